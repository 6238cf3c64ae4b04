// Canvas side of Sampler Reservoir: six knobs under the status line, the three option
// rows, the ring length and the record switch; the status line is the last component.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/sampler_reservoir.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::sampler_reservoir {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // The label is tied to the text and length inside State, so refreshGUI can change what it
    // shows without rebuilding the face. This must come before the array below, where label()
    // takes the binding.
    s.status_label = {s.status.text, &s.status.length, folder_slots::status_capacity};
    const gui::NodeComponent components[] = {
        intKnob("Select", d.select, {0, 1, 2, 2.5f}),
        knob("Pitch", d.pitch, {2, 1, 2, 2.5f}, {.centered = true}),
        knob("Start", d.start, {4, 1, 2, 2.5f}),
        knob("Perc", d.perc, {6, 1, 2, 2.5f}),
        knob("Scatter", d.scatter, {8, 1, 2, 2.5f}),
        knob("Level", d.level, {10, 1, 2, 2.5f}),
        segmentSelector(d.mode, mode_options, {0, 3.5f, 4, 1.5f}),
        segmentSelector(d.env_mode, env_options, {4, 3.5f, 4, 1.5f}),
        segmentSelector(d.source, source_options, {8, 3.5f, 4, 1.5f}),
        dragFloat("Rec Len", d.rec_len, {0, 5, 6, 1}),
        toggle("Rec", d.rec, {6, 5, 6, 1}),
        label(s.status_label, {0, 0, 12, 1}),
    };
    // The last number is the widget's position in components. It jumps from 5 to 9 because 6 to 8
    // are the option rows, which have no Mod input. The status label comes last, so it shifts none
    // of these.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        intParam("Select", "Select Mod", d.select, m + 0, 0),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 1, 1),
        floatParam("Start", "Start Mod", d.start, m + 2, 2),
        floatParam("Perc", "Perc Mod", d.perc, m + 3, 3),
        floatParam("Scatter", "Scatter Mod", d.scatter, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
        floatParam("Rec Len", "Rec Len Mod", d.rec_len, m + 6, 9),
        toggleParam("Rec", "Rec Mod", d.rec, m + 7, 10),
    };
    // 12 by 6 matches the width and height in the node's definition.
    return buildFace(memory, gui_node, NodeType::SamplerReservoir, 12, 6, components, params);
}

}  // namespace

// refreshGUI has to be registered here: it polls the file loads and keeps the status line current.
void registerGUI() { registerNodeGUI(NodeType::SamplerReservoir, setupGUI, refreshGUI); }

}  // namespace graph::nodes::lowercase::sampler_reservoir
