// Canvas side of the Ring Modulator: Mix and Bias knobs.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/ring_modulator.h"

namespace graph::nodes::audio_effects_general::ring_modulator {

namespace {

using namespace distortion_gui;

// The two knobs, each 2 wide, fill the face width of 4.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Mix", data.mix, {0, 0, 2, 2.5f}),
        knob("Bias", data.bias, {2, 0, 2, 2.5f}),
    };
    // Input numbers come from the header, the same ones init binds; the last argument matches the
    // knob's position in components, so a new or moved knob needs both lists changed.
    const ModulatedParam params[] = {
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 0),
        floatParam("Bias", "Bias Mod", data.bias, input_bias_mod, 1),
    };
    return buildFace(memory, gui_node, NodeType::RingModulator, 4, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RingModulator, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::ring_modulator
