// Canvas side of Counterpoint: "Range" and "Var" over the voicing selector; the melody,
// scale and four clock inputs, then the hidden ports "Range Mod" and "Var Mod".
#include "graph/nodes/pitch_harmony/counterpoint.h"
#include "graph/nodes/pitch_harmony/counterpoint_face_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::counterpoint {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const auto components = face::voiceControls(data.range, data.variety, data.voicing);
    const auto params = face::voiceParams(data.range, data.variety, input_range_mod, input_variety_mod);
    return effect_face::buildFace(memory, gui_node, NodeType::Counterpoint, 5, 6, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Counterpoint, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::counterpoint
