#pragma once
// The subpatch node types. Subpatch In and Subpatch Out carry one signal of any kind
// across a subpatch's edge (their kind is fixed by their first cable and kept); the
// SubpatchContainer stands for the subpatch in the parent view and does nothing on the
// audio thread: its canvas ports lead to the boundary nodes inside.
#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/subpatch/subpatch_records.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::subpatch {

// Both boundary types: one input "In" and one output "Out", kind 1 without the generic
// flag, so a resolved kind stays after the cables go.
Result<Node> initInput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initOutput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initContainer(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
// Copies the input to the output, or clears the output when nothing is connected.
void processBoundary(Node& node);  // audio thread

bool isBoundary(NodeType type);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::subpatch
