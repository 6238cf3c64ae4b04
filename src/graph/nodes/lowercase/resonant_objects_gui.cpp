// Canvas side of Resonant Objects: eight knobs and the Random button.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/resonant_objects.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::resonant_objects {

namespace {

using namespace effect_face;

// The widgets and the Mod list are built from the same Data fields, so a control and its Mod input
// act on one value.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Pitch", d.pitch, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Ratio", d.ratio, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("FM", d.fm, {4, 0, 2, 2.5f}),
        knob("Tone", d.tone, {6, 0, 2, 2.5f}),
        knob("Decay", d.decay, {8, 0, 2, 2.5f}, {.show_value = true}),
        knob("Drift", d.drift, {0, 2.5f, 2, 2.5f}),
        knob("Auto", d.auto_rate, {2, 2.5f, 2, 2.5f}),
        knob("Level", d.level, {4, 2.5f, 2, 2.5f}),
        button("Random", d.randomize, {6, 2.5f, 4, 2.5f}),
    };
    // m + k is the input port of a knob's Mod, and the last number is the widget's position in
    // components. Decay, fifth in the array, has m + 4 and 4. Moving a widget means renumbering
    // here; Random takes its port from its own constant, not from m.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 0, 0),
        floatParam("Ratio", "Ratio Mod", d.ratio, m + 1, 1),
        floatParam("FM", "FM Mod", d.fm, m + 2, 2),
        floatParam("Tone", "Tone Mod", d.tone, m + 3, 3),
        floatParam("Decay", "Decay Mod", d.decay, m + 4, 4),
        floatParam("Drift", "Drift Mod", d.drift, m + 5, 5),
        floatParam("Auto", "Auto Mod", d.auto_rate, m + 6, 6),
        floatParam("Level", "Level Mod", d.level, m + 7, 7),
        toggleParam("Random", "Random Mod", d.randomize, input_random_mod, 8),
    };
    // The 10 by 5 face is just filled: two rows 2.5 high, the lower one ending with the button at
    // 6 + 4.
    return buildFace(memory, gui_node, NodeType::ResonantObjects, 10, 5, components, params);
}

}  // namespace

// No refresh callback is given, as no text on this face changes by itself.
void registerGUI() { registerNodeGUI(NodeType::ResonantObjects, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::resonant_objects
