// Canvas side of the Phase LFO: four knobs over the shape and polarity selectors.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/phase_lfo.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::phase_lfo {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // d refers to the node's own state, so the controls are handed live fields. Four knobs, each 2
    // wide, fill the width of 8; the selector rows start at 2.5 and 4 and end at the face height,
    // 5.5.
    const gui::NodeComponent components[] = {
        knob("Rate", d.rate, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Spread", d.spread, {2, 0, 2, 2.5f}),
        knob("Detune", d.detune, {4, 0, 2, 2.5f}),
        knob("Depth", d.depth, {6, 0, 2, 2.5f}),
        segmentSelector(d.shape, shape_options, {0, 2.5f, 8, 1.5f}),
        segmentSelector(d.polarity, polarity_options, {0, 4, 8, 1.5f}),
    };
    // Input 0 is the reset, so Rate takes 1 and Depth 1 + 3 = 4. The last number in each row
    // matches its knob's position in components.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Rate", "Rate Mod", d.rate, m + 0, 0),
        floatParam("Spread", "Spread Mod", d.spread, m + 1, 1),
        floatParam("Detune", "Detune Mod", d.detune, m + 2, 2),
        floatParam("Depth", "Depth Mod", d.depth, m + 3, 3),
    };
    return buildFace(memory, gui_node, NodeType::PhaseLFO, 8, 5.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PhaseLFO, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::phase_lfo
