// Canvas side of Zip: 2 x 2, lists A and B on the left, the interleaved list on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/zip.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::zip {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListZip);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListZip, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::zip
