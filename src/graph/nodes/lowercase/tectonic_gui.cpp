// Canvas side of Tectonic: the sixteen harmonics as bars over seven knobs.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/tectonic.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::tectonic {

namespace {

using namespace effect_face;

// Lays out the face and lists the parameters behind it. Each modulated parameter goes by number to
// its input and to its control, so the two lists below have to change together.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // Only the face reads the view; the audio thread never does.
    s.harmonic_bars = {d.harmonics, harmonic_count};
    // The bars fill rows 0 to 3 and the knobs rows 3 to 5.5, which gives the 14 by 5.5 passed to
    // buildFace. The bar editor comes last so that the knobs keep places 0 to 6.
    const gui::NodeComponent components[] = {
        knob("Freq", d.freq, {0, 3, 2, 2.5f}, {.show_value = true}),
        knob("Motion", d.motion, {2, 3, 2, 2.5f}),
        knob("Shape", d.shape, {4, 3, 2, 2.5f}),
        knob("Dark", d.dark, {6, 3, 2, 2.5f}),
        knob("Sub", d.sub, {8, 3, 2, 2.5f}),
        knob("Swell", d.swell, {10, 3, 2, 2.5f}, {.show_value = true}),
        knob("Level", d.level, {12, 3, 2, 2.5f}),
        barEditor(s.harmonic_bars, {0, 0, 14, 3}),
    };
    constexpr uint8_t m = input_first_mod;
    // Swell has no modulation port, so Level takes input m + 5 while its last number stays 6, its
    // place among the components.
    const ModulatedParam params[] = {
        floatParam("Freq", "Freq Mod", d.freq, m + 0, 0),
        floatParam("Motion", "Motion Mod", d.motion, m + 1, 1),
        floatParam("Shape", "Shape Mod", d.shape, m + 2, 2),
        floatParam("Dark", "Dark Mod", d.dark, m + 3, 3),
        floatParam("Sub", "Sub Mod", d.sub, m + 4, 4),
        floatParamWithoutPort("Swell", d.swell),
        floatParam("Level", "Level Mod", d.level, m + 5, 6),
    };
    return buildFace(memory, gui_node, NodeType::Tectonic, 14, 5.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Tectonic, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::tectonic
