#pragma once
// The gate a clocked node reads: its own input while it has a cable, otherwise the
// engine's global clock of the block (silence before the global buffers exist).
// Audio thread.
#include <cstdint>

#include "graph/services/global_context.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"

namespace graph::nodes::control {

inline const uint8_t* gateOrGlobalClock(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    if (port.connection_count > 0) return node.pool->gate(port.buffer_index);
    const uint8_t* clock = global_context::global_clock_buffer;
    return clock ? clock : node.pool->gate(0);
}

// A rising edge: bit 0 set now and clear on the frame before.
constexpr bool risingEdge(uint8_t previous, uint8_t current) { return (current & 1) && !(previous & 1); }

}  // namespace graph::nodes::control
