// Canvas side of the Buffer Scrambler: Size (sync knob), Chunks, Scatter, the Sync, Rev
// and Freeze toggles, and the Smth and Mix faders.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"

namespace graph::nodes::audio_effects_general::buffer_scrambler {

namespace {

using namespace distortion_gui;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    data.sync_knob_binding = {&data.size, &data.division, &data.sync, division_options, &data.shown_division};
    const gui::NodeComponent components[] = {
        {.kind = gui::ComponentKind::sync_knob,
         .binding = {gui::BindingTag::sync_knob, &data.sync_knob_binding},
         .label = "Size",
         .rect = {0, 0, 2, 2.5f}},
        intKnob("Chunks", data.chunks, {2, 0, 2, 2.5f}),
        knob("Scatter", data.scatter, {4, 0, 2, 2.5f}),
        toggle("Sync", data.sync, {0, 3, 2, 2}),
        toggle("Rev", data.reverse, {2, 3, 2, 2}),
        toggle("Freeze", data.freeze, {4, 3, 2, 2}),
        slider("Smth", data.smooth, {6.5f, 0, 1, 5}),
        slider("Mix", data.mix, {8, 0, 1, 5}),
    };
    const ModulatedParam params[] = {
        floatParam("Size", "Size Mod", data.size, input_size_mod, 0, 0.0f),
        intParam("Chunks", "Chunks Mod", data.chunks, input_chunks_mod, 1, 0.5f),
        floatParam("Scatter", "Scatter Mod", data.scatter, input_scatter_mod, 2, 1.5f),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 7, 2.5f),
        floatParam("Smooth", "Smooth Mod", data.smooth, input_smooth_mod, 6, 3.0f),
    };
    // The canvas node is larger than the type's default size.
    return buildFace(memory, gui_node, NodeType::BufferScrambler, 9, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::BufferScrambler, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::buffer_scrambler
