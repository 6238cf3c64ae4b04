// Canvas side of Sizzle: Drive and Tone knobs over the Mix field.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/sizzle.h"

namespace graph::nodes::audio_effects_general::sizzle {

namespace {

using namespace distortion_gui;

// Mix starts at 2.5, where the knobs end, and its height of 1 brings it to the face height of 3.5.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Drive", data.drive, {0, 0, 2, 2.5f}),
        knob("Tone", data.tone, {2, 0, 2, 2.5f}),
        dragFloat("Mix", data.mix, {0, 2.5f, 4, 1}),
    };
    // The order is drive, tone, mix, as in components and in the header's input numbers 1 to 3;
    // the last argument is the matching position in components, so the lists must move together.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", data.drive, input_drive_mod, 0),
        floatParam("Tone", "Tone Mod", data.tone, input_tone_mod, 1),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 2),
    };
    return buildFace(memory, gui_node, NodeType::Sizzle, 4, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Sizzle, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::sizzle
