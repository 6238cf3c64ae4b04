#pragma once
// Mute: passes its input or silences it, under a toggle on the node or a gate on the
// toggle's modulation input. Audio, control, gate and integer signals.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::mute {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_state_mod = 1;  // gate
inline constexpr uint8_t output_out = 0;

struct Data {
    ModToggle state = ModToggle::make(false);  // true silences the output
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::mute
