// Canvas side of the Waveshaper: the mode selector above the Drive and Mix knobs.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"

namespace graph::nodes::audio_effects_general::waveshaper {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        modeSelect(data.mode, mode_options, {0, 0, 4, 1}),
        knob("Drive", data.drive, {0, 1, 2, 2.5f}),
        knob("Mix", data.mix, {2, 1, 2, 2.5f}),
    };
    // The mode has no label, so its port is " Mod" and its descriptor shows the key.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", data.drive, input_drive_mod, 1),
        intParam("mode", " Mod", data.mode, input_mode_mod, 0),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 2),
    };
    return buildFace(memory, gui_node, NodeType::Waveshaper, 4, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Waveshaper, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::waveshaper
