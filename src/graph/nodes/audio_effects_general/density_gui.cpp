// Canvas side of Density: the Density knob beside the HP, Out and Mix fields.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/density.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"

namespace graph::nodes::audio_effects_general::density {

namespace {

using namespace distortion_gui;

// The knob fills x 0 to 2 over the full height of 3; the fields run from x 2.5 to 6 (2.5 + 3.5) in
// three rows of height 1, matching the 6 and 3 given to buildFace.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Density", data.density, {0, 0, 2, 3}),
        dragFloat("HP", data.highpass, {2.5f, 0, 3.5f, 1}),
        dragFloat("Out", data.output, {2.5f, 1, 3.5f, 1}),
        dragFloat("Mix", data.mix, {2.5f, 2, 3.5f, 1}),
    };
    // The last number runs 0 to 3, one less than the input constant beside it, because input 0
    // carries the audio. Reordering the constants in density.h means revisiting these pairs.
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", data.density, input_density_mod, 0),
        floatParam("HP", "HP Mod", data.highpass, input_highpass_mod, 1),
        floatParam("Out", "Out Mod", data.output, input_output_mod, 2),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 3),
    };
    return buildFace(memory, gui_node, NodeType::Density, 6, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Density, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::density
