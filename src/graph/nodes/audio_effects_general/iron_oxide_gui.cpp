// Canvas side of Iron Oxide: Drive, Speed, Flutter and Mix knobs.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/iron_oxide.h"

namespace graph::nodes::audio_effects_general::iron_oxide {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The knobs are built on the parameters inside the node's own state, the same ones that
    // process reads for each block.
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Drive", data.drive, {0, 0, 2, 2.5f}),
        knob("Speed", data.speed, {2, 0, 2, 2.5f}),
        knob("Flutter", data.flutter, {4, 0, 2, 2.5f}),
        knob("Mix", data.mix, {6, 0, 2, 2.5f}),
    };
    // The last number of each entry runs from 0 to 3 in the order of the knobs above, while the
    // input constants run from 1 to 4 because port 0 is the audio input.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", data.drive, input_drive_mod, 0),
        floatParam("Speed", "Speed Mod", data.speed, input_speed_mod, 1),
        floatParam("Flutter", "Flutter Mod", data.flutter, input_flutter_mod, 2),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 3),
    };
    // Four knobs, each 2 wide, fill the width of 8, which matches the size in the node definition.
    return buildFace(memory, gui_node, NodeType::IronOxide, 8, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::IronOxide, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::iron_oxide
