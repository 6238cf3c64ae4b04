// Canvas side of Voice Leading: no controls, its two ports.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/voice_leading.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::voice_leading {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return effect_face::buildFace(memory, gui_node, NodeType::VoiceLeading, 3.5f, 1, {}, {});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::VoiceLeading, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::voice_leading
