// Canvas side of the ControlToAudio node: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/control_to_audio.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::control_to_audio {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ControlToAudio);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ControlToAudio, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::control_to_audio
