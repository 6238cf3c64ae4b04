// Canvas side of Herbario Bells: seven knobs in a row, Seed an integer knob.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/herbario_bells.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::herbario_bells {

namespace {

using namespace effect_face;

// Ties seven knobs to the node's own Data and lists the same seven as modulation targets for
// buildFace.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // These positions repeat the ones in the node's params table, each knob 2 wide and set edge to
    // edge, so a move here needs the same move there.
    const gui::NodeComponent components[] = {
        knob("Density", d.density, {0, 0, 2, 2.5f}),
        knob("Pitch", d.pitch, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Irregular", d.irregular, {4, 0, 2, 2.5f}),
        knob("Decay", d.decay, {6, 0, 2, 2.5f}, {.show_value = true}),
        knob("Rustle", d.rustle, {8, 0, 2, 2.5f}),
        intKnob("Seed", d.seed, {10, 0, 2, 2.5f}),
        knob("Level", d.level, {12, 0, 2, 2.5f}),
    };
    // Input 0 is Trig, so Density takes input 1, Seed 6 and Level 7. This must stay in the order
    // init binds them, or a knob would show another parameter's input.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", d.density, m + 0, 0),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 1, 1),
        floatParam("Irregular", "Irregular Mod", d.irregular, m + 2, 2),
        floatParam("Decay", "Decay Mod", d.decay, m + 3, 3),
        floatParam("Rustle", "Rustle Mod", d.rustle, m + 4, 4),
        intParam("Seed", "Seed Mod", d.seed, m + 5, 5),
        floatParam("Level", "Level Mod", d.level, m + 6, 6),
    };
    // The width of 14 ends with Level (12 + 2) and equals the one in the node's definition.
    return buildFace(memory, gui_node, NodeType::HerbarioBells, 14, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::HerbarioBells, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::herbario_bells
