// Canvas side of Merge: 2 x 2, lists A and B on the left, the joined list on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/merge.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::merge {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListMerge);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListMerge, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::merge
