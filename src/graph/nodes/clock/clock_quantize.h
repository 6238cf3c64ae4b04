#pragma once
// Clock Quant: queues trigger edges and lets one out per clock edge, as a pulse of
// about 1 ms starting on that clock edge.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock::clock_quantize {

inline constexpr uint8_t input_trigger = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t output_quantized = 0;

struct Data {
    int32_t remaining_pulse_frames = 0;
    uint16_t pending_triggers = 0;  // saturates at 65,535
    uint8_t previous_trigger = 0;
    uint8_t previous_clock = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock::clock_quantize
