// Canvas side of Shuffle: 2 x 2, the list and "trig" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/shuffle.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::shuffle {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListShuffle);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListShuffle, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::shuffle
