#pragma once
// Swap2: a fixed two-phase exchange of neighbouring elements, stepped by each rising
// edge of "clk"; on three elements it alternates (C, B, A) and (A, B, C).
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/lists/shuffle.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::swap2 {

// One step for a list of `count` elements (2 or more): exchange pairs (0, 1), (2, 3), ...;
// then the last slot with slot 0; then, unless there are two elements, pairs (1, 2), (3, 4), ...
void step(shuffle::PermutationState& state, uint8_t count);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::swap2
