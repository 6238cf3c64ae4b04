// Canvas side of the AudioToControl node: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/audio_to_control.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::audio_to_control {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::AudioToControl);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AudioToControl, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::audio_to_control
