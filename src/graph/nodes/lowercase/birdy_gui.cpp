// Canvas side of Birdy: four knobs in a row; Freq shows its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/birdy.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::birdy {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // Four knobs, each 2 wide, fill the width of 8.
    const gui::NodeComponent components[] = {
        knob("Freq", d.freq, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Density", d.density, {2, 0, 2, 2.5f}),
        knob("Chaos", d.chaos, {4, 0, 2, 2.5f}),
        knob("Level", d.level, {6, 0, 2, 2.5f}),
    };
    constexpr uint8_t m = input_first_mod;
    // Each entry ties a parameter to its modulation input, counted from input_first_mod, and to
    // its place in the row. The order has to stay that of the header: Freq, Density, Chaos, Level.
    const ModulatedParam params[] = {
        floatParam("Freq", "Freq Mod", d.freq, m + 0, 0),
        floatParam("Density", "Density Mod", d.density, m + 1, 1),
        floatParam("Chaos", "Chaos Mod", d.chaos, m + 2, 2),
        floatParam("Level", "Level Mod", d.level, m + 3, 3),
    };
    // Width and height repeat those of the node's definition in birdy.cpp; change both together.
    return buildFace(memory, gui_node, NodeType::Birdy, 8, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Birdy, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::birdy
