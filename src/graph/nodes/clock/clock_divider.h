#pragma once
// Clock Div: passes every N-th clock pulse (N 1 to 16). A passed pulse starts on the
// frame of the edge that completes the group and lasts one frame longer than it came in.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock::clock_divider {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_division_mod = 1;  // integer
inline constexpr uint8_t output_clock = 0;

struct Data {
    ModIntParam division = ModIntParam::make(2, 1, 16);
    uint32_t edge_count = 0;
    uint8_t previous_input = 0;
    uint8_t output_level = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock::clock_divider
