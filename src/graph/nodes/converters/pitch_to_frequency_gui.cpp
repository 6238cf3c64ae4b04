// Canvas side of Pitch -> Freq: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/converters/pitch_to_frequency.h"

namespace graph::nodes::converters::pitch_to_frequency {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::Pitch2Frequency);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Pitch2Frequency, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::pitch_to_frequency
