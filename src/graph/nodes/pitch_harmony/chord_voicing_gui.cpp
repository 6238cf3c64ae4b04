// Canvas side of Voicing: one integer knob for the voicing and its hidden port " Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/chord_voicing.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::chord_voicing {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent knob = effect_face::intKnob("", data.voicing, {0.25f, 0, 2, 2.5f});
    const effect_face::ModulatedParam params[] = {
        effect_face::intParam("voicing", " Mod", data.voicing, input_voicing_mod, 0)};
    return effect_face::buildFace(memory, gui_node, NodeType::ChordVoicing, 2.5f, 2.5f, {&knob, 1}, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ChordVoicing, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::chord_voicing
