// Canvas side of Negative Harmony: no controls, its three ports.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/negative_harmony.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::negative_harmony {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return effect_face::buildFace(memory, gui_node, NodeType::NegativeHarmony, 5, 2, {}, {});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::NegativeHarmony, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::negative_harmony
