#pragma once
// Min / Max: the smaller (mode 0) or larger (mode 1) of two audio, control or integer
// signals, sample by sample; the mode has an integer modulation input.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::math::min_max {

inline constexpr uint8_t input_a = 0;
inline constexpr uint8_t input_b = 1;
inline constexpr uint8_t input_mode_mod = 2;
inline constexpr std::string_view mode_options[] = {"Min", "Max"};

struct MinMaxData {
    ModIntParam mode = ModIntParam::make(0, 0, 1);  // 0 Min, 1 Max
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::math::min_max
