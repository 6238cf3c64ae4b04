#pragma once
// Control to integer: a control signal in 0..1 scaled to the integers 0..range.
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::converters::control_to_integer {

// The saved record: only the value of `range` is written.
struct ControlToIntegerData {
    // Out-of-range modulation is clamped, not wrapped.
    ModIntParam range = ModIntParam::make(5, 1, 127);
};

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_range_mod = 1;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::control_to_integer
