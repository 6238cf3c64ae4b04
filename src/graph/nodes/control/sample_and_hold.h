#pragma once
// Sample & Hold: follows its signal while the trigger gate is high and holds the value
// of the last high frame while it is low. Without a trigger cable it is clocked by the
// global clock. Audio (left channel held, on both), control, gate and integer signals.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::control::sample_and_hold {

inline constexpr uint8_t input_trigger = 0;
inline constexpr uint8_t input_signal = 1;  // generic
inline constexpr uint8_t output_out = 0;    // generic

struct SampleAndHoldState {
    float held_value = 0;    // control, or the audio's left channel
    int16_t held_integer = 0;
    uint8_t held_gate = 0;
};
static_assert(sizeof(SampleAndHoldState) == 8);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control::sample_and_hold
