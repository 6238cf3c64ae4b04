// Canvas side of the ChangeDetect node: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/change_detect.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::change_detect {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ChangeDetect);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ChangeDetect, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::change_detect
