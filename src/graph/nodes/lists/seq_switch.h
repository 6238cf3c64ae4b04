#pragma once
// Seq Switch: one element of a list as a single signal, the pick moved by rising edges
// of "+", "-", "rst" and "rnd", sample-accurately within the block. While the pick lies
// beyond a shrunken list, element 0 is output.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::seq_switch {

inline constexpr uint8_t input_list = 0;
inline constexpr uint8_t input_up = 1;
inline constexpr uint8_t input_down = 2;
inline constexpr uint8_t input_reset = 3;
inline constexpr uint8_t input_random = 4;

struct SeqSwitchState {
    uint8_t position = 0;
    uint8_t prev_up = 0, prev_down = 0, prev_reset = 0, prev_random = 0;
};

// The gates of frame `frame` for a list of `count` elements (above 0), in the order
// "rst", "rnd", "+", "-"; a null buffer is an unconnected gate and changes nothing.
void processGates(SeqSwitchState& state, uint8_t count, const uint8_t* reset, const uint8_t* up,
                  const uint8_t* down, const uint8_t* random, uint32_t frame);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::seq_switch
