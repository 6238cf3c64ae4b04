// Canvas side of Pitch: one integer knob and its hidden integer port " Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::pitch {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent knob = effect_face::intKnob("", data.pitch, {0.25f, 0, 2, 2.5f});
    const effect_face::ModulatedParam params[] = {effect_face::intParam("pitch", " Mod", data.pitch, input_pitch_mod, 0)};
    return effect_face::buildFace(memory, gui_node, NodeType::Pitch, 2.5f, 2.5f, {&knob, 1}, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Pitch, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::pitch
