#pragma once
// The global context nodes. Global Clock, Global Reset and Global Pitch put the engine's
// clock gate, reset gate and root pitch of the block on a cable; Global Set drives the
// global tempo and root pitch from integer signals and requests a transport reset from
// a gate, as the top bar's controls do.
//
// The readers copy the engine's buffer into their own output every block rather than
// pointing their pool entry at it: a removed reader's buffer index goes back to the
// pool and may be handed to any node, which must never write into the engine's buffers.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::global_context {

namespace global_clock {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace global_clock

namespace global_clock_reset {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace global_clock_reset

namespace global_pitch {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace global_pitch

namespace global_context_set {
inline constexpr uint8_t input_bpm = 0;
inline constexpr uint8_t input_root = 1;
inline constexpr uint8_t input_reset = 2;

struct Data {
    uint8_t reset_was_high = 0;  // the Reset input had a high frame in the previous block
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
}  // namespace global_context_set

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::global_context
