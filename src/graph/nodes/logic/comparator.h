#pragma once
// Comparator: a gate that is high while A stands in the chosen relation to B, or to the
// node's threshold while B has no cable. A and B take control or integer signals.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::logic::comparator {

inline constexpr uint8_t input_a = 0;
inline constexpr uint8_t input_b = 1;
inline constexpr uint8_t input_threshold_mod = 2;

enum class ComparatorMode : uint32_t { Greater = 0, Less = 1, GreaterEq = 2, LessEq = 3, Equal = 4 };
inline constexpr std::string_view mode_tags[] = {"Greater", "Less", "GreaterEq", "LessEq", "Equal"};
inline constexpr std::string_view mode_labels[] = {">", "<", ">=", "<=", "=="};
// Equal holds while the two values are closer than this.
inline constexpr float equal_tolerance = 0.001f;

struct ComparatorData {
    ModParam threshold = ModParam::make(0.5f, -1.0f, 1.0f);
    ComparatorMode mode = ComparatorMode::Greater;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::logic::comparator
