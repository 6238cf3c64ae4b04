#pragma once
// Gate Hold and Gate Len: a gate of a set duration (1 ms to 10 s) per trigger edge.
// Gate Hold restarts a running gate on a new edge, with a one-frame gap so that a
// following envelope sees a new edge; Gate Len queues edges that come while a gate is
// open and plays them back to back. The "Mod" input adds up to 9,999 ms.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::gate::gate_extend {

inline constexpr uint8_t input_trigger = 0;
inline constexpr uint8_t input_mod = 1;  // control, read by the node itself
inline constexpr uint8_t output_gate = 0;

struct Data {
    ModParam duration_ms = ModParam::make(100.0f, 1.0f, 10000.0f, 4.0f);
    int32_t remaining = 0;  // frames left of the running gate
    uint8_t previous_trigger = 0;
};

// Frames of a gate started at frame with "Mod" sample `mod` (0 while unconnected):
// the duration v + mod x 9,999 ms clamped to 1..10,000 ms (a NaN Mod counts as 0).
int32_t gateFrames(float duration_ms, float mod, float rate);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
// The face Gate Hold and Gate Len share (user interface layer).
void registerGUI();

}  // namespace graph::nodes::gate::gate_extend

namespace graph::nodes::gate::gate_length {

using gate_extend::input_mod;
using gate_extend::input_trigger;
using gate_extend::output_gate;

struct Data {
    ModParam duration_ms = ModParam::make(100.0f, 1.0f, 10000.0f, 4.0f);
    int32_t remaining = 0;
    uint16_t pending = 0;  // edges waiting for the running gate to end; saturates at 65,535
    uint8_t previous_trigger = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::gate::gate_length
