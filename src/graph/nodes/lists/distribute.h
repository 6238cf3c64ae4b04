#pragma once
// List builders: single signals in, a list out. Distribute makes a list of
// `num_channels` elements in which one element, the position, carries the input signal
// and the others are silent; each rising edge of "clk" moves the position one element
// on, a new row at the edge's frame. The module also holds the resolved-kind rule of
// every list builder.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/signal_kind.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::distribute {

inline constexpr uint8_t input_signal = 0;
inline constexpr uint8_t input_clock = 1;
inline constexpr uint8_t input_channels_mod = 2;

struct DistributeData {
    ModIntParam num_channels = ModIntParam::make(4, 2, 16);
    uint8_t position = 0;    // the element carrying the input (not saved)
    uint8_t prev_clock = 0;  // bit 0 of "clk" at the previous frame (not saved)
};

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::distribute
