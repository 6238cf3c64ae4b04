// Canvas side of the Wavefolder: the Drive knob beside the Bias, Sym and Mix fields.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/wavefolder.h"

namespace graph::nodes::audio_effects_general::wavefolder {

namespace {

using namespace distortion_gui;

// Takes its control addresses straight from the node's Data, so the widgets act on the same params
// that process reads.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Drive", data.drive, {0, 0, 2, 3}),
        dragFloat("Bias", data.bias, {2.5f, 0, 3.5f, 1}),
        dragFloat("Sym", data.symmetry, {2.5f, 1, 3.5f, 1}),
        dragFloat("Mix", data.mix, {2.5f, 2, 3.5f, 1}),
    };
    // The last number is the control's place in components, 0 to 3, so both lists have to keep the
    // same order.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", data.drive, input_drive_mod, 0),
        floatParam("Bias", "Bias Mod", data.bias, input_bias_mod, 1),
        floatParam("Sym", "Sym Mod", data.symmetry, input_symmetry_mod, 2),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 3),
    };
    // The size matches the definition: the fields end at 2.5 + 3.5 = 6, and three rows of height 1
    // fill the 3 units beside the Drive knob.
    return buildFace(memory, gui_node, NodeType::Wavefolder, 6, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Wavefolder, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::wavefolder
