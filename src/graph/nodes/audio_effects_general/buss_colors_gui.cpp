// Canvas side of Buss Colors: Input, Output and Mix knobs over the model selector.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/buss_colors.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"

namespace graph::nodes::audio_effects_general::buss_colors {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        modeSelect(data.mode, mode_options, {0, 2.5f, 6, 1}),
        knob("Input", data.input_gain, {0, 0, 2, 2.5f}),
        knob("Output", data.output_gain, {2, 0, 2, 2.5f}),
        knob("Mix", data.mix, {4, 0, 2, 2.5f}),
    };
    // The mode has no label, so its port is " Mod" and its descriptor shows the key.
    const ModulatedParam params[] = {
        intParam("mode", " Mod", data.mode, input_mode_mod, 0),
        floatParam("Input", "Input Mod", data.input_gain, input_input_gain_mod, 1),
        floatParam("Output", "Output Mod", data.output_gain, input_output_gain_mod, 2),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 3),
    };
    return buildFace(memory, gui_node, NodeType::BussColors, 6, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::BussColors, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::buss_colors
