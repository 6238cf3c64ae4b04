// Canvas side of Harmonic Shimmer: five knobs over the series selector.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/harmonic_shimmer.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::harmonic_shimmer {

namespace {

using namespace effect_face;

// Describes the face twice: as the components it draws and as the parameters that take modulation,
// then hands both to buildFace. Series appears only among the components because it has no
// modulation input.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        // 2.125 apart: "Density" and "Shimmer" are wider than their knobs.
        knob("Freq", d.freq, {0, 0, 2, 2.5f}),
        knob("Density", d.density, {2.125f, 0, 2, 2.5f}),
        knob("Shimmer", d.shimmer, {4.25f, 0, 2, 2.5f}),
        knob("Decay", d.decay, {6.375f, 0, 2, 2.5f}),
        knob("Level", d.level, {8.5f, 0, 2, 2.5f}),
        segmentSelector(d.series, series_options, {0, 2.5f, 10.5f, 1}),
    };
    // Inputs 0 and 1 are Pitch and Excite, so modulation starts at input 2: Freq is 2 and Level is
    // 6, in the order given beside input_first_mod.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Freq", "Freq Mod", d.freq, m + 0, 0),
        floatParam("Density", "Density Mod", d.density, m + 1, 1),
        floatParam("Shimmer", "Shimmer Mod", d.shimmer, m + 2, 2),
        floatParam("Decay", "Decay Mod", d.decay, m + 3, 3),
        floatParam("Level", "Level Mod", d.level, m + 4, 4),
    };
    // The width ends with Level (8.5 + 2) and the height with the selector (2.5 + 1).
    return buildFace(memory, gui_node, NodeType::HarmonicShimmer, 10.5f, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::HarmonicShimmer, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::harmonic_shimmer
