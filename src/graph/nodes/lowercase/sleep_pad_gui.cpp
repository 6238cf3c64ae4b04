// Canvas side of Sleep Pad 432: six knobs over the root, octave and chord.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/nodes/lowercase/sleep_pad.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::sleep_pad {

namespace {

using namespace effect_face;
using lc_node::indexField;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // A mutable reference into the node's own state, although the node is const: the controls bind
    // to the very fields that process reads.
    Data& d = node.data<State>().data;
    // The rectangles, ranges and defaults repeat the parameter table in the node's definition;
    // change both together.
    const gui::NodeComponent components[] = {
        knob("Warmth", d.warmth, {0, 0, 2, 2.5f}),
        knob("Motion", d.motion, {2, 0, 2, 2.5f}),
        knob("Detune", d.detune, {4, 0, 2, 2.5f}),
        knob("Sub", d.sub, {6, 0, 2, 2.5f}),
        knob("Air", d.air, {8, 0, 2, 2.5f}),
        knob("Level", d.level, {10, 0, 2, 2.5f}),
        dragSelect(indexField(d.root), root_options, 9, {0, 2.5f, 2.5f, 1}, "Root"),
        dragInt("Oct", d.octave, lowest_octave, highest_octave, -1, {0, 3.5f, 2.5f, 1}),
        segmentSelector(indexField(d.chord), chord_options, {2.5f, 2.5f, 9.5f, 2}),
    };
    constexpr uint8_t m = input_first_mod;
    // Each row ties a knob to its modulation input, m + n, and to its position n among the
    // components above. Inserting a control before the knobs would shift these positions. Root,
    // octave and chord have no modulation input and so no row.
    const ModulatedParam params[] = {
        floatParam("Warmth", "Warmth Mod", d.warmth, m + 0, 0),
        floatParam("Motion", "Motion Mod", d.motion, m + 1, 1),
        floatParam("Detune", "Detune Mod", d.detune, m + 2, 2),
        floatParam("Sub", "Sub Mod", d.sub, m + 3, 3),
        floatParam("Air", "Air Mod", d.air, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
    };
    // The size 12 by 4.5 matches the width and height in the node's definition.
    return buildFace(memory, gui_node, NodeType::SleepPad, 12, 4.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::SleepPad, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::sleep_pad
