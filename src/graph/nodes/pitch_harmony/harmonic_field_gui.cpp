// Canvas side of Harmonic Field: the density knob and its hidden integer port
// "Density Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/harmonic_field.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::harmonic_field {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const gui::NodeComponent knob = ef::intKnob("Density", data.density, {1, 0, 2, 2.5f});
    const ef::ModulatedParam params[] = {ef::intParam("Density", "Density Mod", data.density, input_density_mod, 0)};
    return ef::buildFace(memory, gui_node, NodeType::HarmonicField, 4, 2.5f, {&knob, 1}, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::HarmonicField, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::harmonic_field
