// Canvas side of Cybernet: eight knobs in two rows; Pitch shows its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/cybernet.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::cybernet {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // The indices 0 to 7 in this order are the last arguments of the floatParam calls below, so
    // moving a knob here means renumbering there.
    const gui::NodeComponent components[] = {
        // 2.25 apart: "Coupling" and "Regulate" are wider than their knobs.
        knob("Gain", d.gain, {0, 0, 2, 2.5f}),
        knob("Coupling", d.coupling, {2.25f, 0, 2, 2.5f}),
        knob("Regulate", d.regulate, {4.5f, 0, 2, 2.5f}),
        knob("Chaos", d.chaos, {6.75f, 0, 2, 2.5f}),
        knob("Pitch", d.pitch, {0, 2.5f, 2, 2.5f}, {.show_value = true}),
        knob("Size", d.size, {2.25f, 2.5f, 2, 2.5f}),
        knob("Input", d.input, {4.5f, 2.5f, 2, 2.5f}),
        knob("Level", d.level, {6.75f, 2.5f, 2, 2.5f}),
    };
    // Port 0 is the audio input, so modulation starts at 1 and Pitch, for example, lands on port
    // 5. The offsets must follow the order parameters() uses in the engine, or a cable would move
    // a different knob.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Gain", "Gain Mod", d.gain, m + 0, 0),
        floatParam("Coupling", "Coupling Mod", d.coupling, m + 1, 1),
        floatParam("Regulate", "Regulate Mod", d.regulate, m + 2, 2),
        floatParam("Chaos", "Chaos Mod", d.chaos, m + 3, 3),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 4, 4),
        floatParam("Size", "Size Mod", d.size, m + 5, 5),
        floatParam("Input", "Input Mod", d.input, m + 6, 6),
        floatParam("Level", "Level Mod", d.level, m + 7, 7),
    };
    // The last knob column starts at 6.75 and is 2 wide, which gives 8.75; two rows of 2.5 give 5.
    // Both match the width and height in the node's definition.
    return buildFace(memory, gui_node, NodeType::Cybernet, 8.75f, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Cybernet, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::cybernet
