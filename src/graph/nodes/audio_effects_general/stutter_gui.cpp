// Canvas side of the Stutter: Sync toggle, Len (sync knob), Rpts and Mix.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/stutter.h"

namespace graph::nodes::audio_effects_general::stutter {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The binding lives in the node's Data and not on the stack, because the Len component holds
    // its address after this function has returned.
    data.sync_knob_binding = {&data.length, &data.division, &data.sync, glitch_common::division_options,
                              &data.shown_division};
    const gui::NodeComponent components[] = {
        toggle("Sync", data.sync, {0, 0, 1.5f, 2.5f}),
        {.kind = gui::ComponentKind::sync_knob,
         .binding = {gui::BindingTag::sync_knob, &data.sync_knob_binding},
         .label = "Len",
         .rect = {1.5f, 0, 2, 2.5f}},
        intKnob("Rpts", data.repeats, {3.5f, 0, 2, 2.5f}),
        knob("Mix", data.mix, {5.5f, 0, 2, 2.5f}),
    };
    // The number after each input index is the place of the control in components: 1, 2 and 3,
    // since the Sync toggle takes 0 and has no modulation port.
    const ModulatedParam params[] = {
        floatParam("Len", "Len Mod", data.length, input_length_mod, 1, 0.5f),
        intParam("Rpts", "Rpts Mod", data.repeats, input_repeats_mod, 2, 1.5f),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 3, 2.5f),
    };
    // 7.5 by 2.5 repeats the size in the node's definition; the Mix knob ends at 5.5 + 2 = 7.5.
    return buildFace(memory, gui_node, NodeType::Stutter, 7.5f, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Stutter, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::stutter
