#pragma once
// Shuffle: the elements of a list in an order drawn at random on each rising edge of
// "trig". The order is kept as a permutation applied to whatever list arrives, and it
// changes at the exact frame of the edge. Swap2 shares the permutation and its edge
// handling and only steps it differently.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::shuffle {

// The state of Shuffle and Swap2 (not saved: a loaded node starts in order).
struct PermutationState {
    uint8_t permutation[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};  // output k shows input [k]
    uint8_t prev_trigger = 0;  // bit 0 of the trigger at the previous frame
};

// How the permutation changes on a rising edge, for a list of `count` elements (2 or more).
using PermutationStep = void (*)(PermutationState& state, uint8_t count);

// Fisher-Yates over the first `count` slots from the top, drawing from the shared
// generator. Slots at `count` and above are left as they are.
void reshuffle(PermutationState& state, uint8_t count);

// The 16 output references for an input row: element k < count shows input element
// permutation[k], unless that lies at or beyond `count` (left by a longer list), when
// it stays in place. Slots at `count` and above keep the input's.
void applyPermutation(const PermutationState& state, uint8_t count, const uint16_t* row, uint16_t* refs);

// One block of a permuting node whose list is input 0 and trigger input 1. Audio thread.
void processPermuting(Node& node, PermutationStep step);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::shuffle
