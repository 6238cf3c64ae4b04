// Canvas side of Pitch -> Freq Poly: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/converters/pitch_to_frequency_poly.h"

namespace graph::nodes::converters::pitch_to_frequency_poly {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::Pitch2FrequencyPoly);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Pitch2FrequencyPoly, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::pitch_to_frequency_poly
