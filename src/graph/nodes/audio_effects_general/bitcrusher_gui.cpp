// Canvas side of the Bitcrusher: Bits, Rate and Mix knobs.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/bitcrusher.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"

namespace graph::nodes::audio_effects_general::bitcrusher {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The rectangles repeat those of the parameter definitions in bitcrusher.cpp, so a knob has to
    // be moved in both places.
    const gui::NodeComponent components[] = {
        knob("Bits", data.bits, {0, 0, 2, 2.5f}),
        knob("Rate", data.rate, {2, 0, 2, 2.5f}),
        knob("Mix", data.mix, {4, 0, 2, 2.5f}),
    };
    // The last argument is the place of the matching knob in components; reordering that list
    // means renumbering here.
    const ModulatedParam params[] = {
        floatParam("Bits", "Bits Mod", data.bits, input_bits_mod, 0),
        floatParam("Rate", "Rate Mod", data.rate, input_rate_mod, 1),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 2),
    };
    // The size is the same as the width and height in the node's definition.
    return buildFace(memory, gui_node, NodeType::Bitcrusher, 6, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Bitcrusher, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::bitcrusher
