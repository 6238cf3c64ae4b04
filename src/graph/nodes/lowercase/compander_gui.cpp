// Canvas side of the Compander: six knobs in a row; Output's arc starts at 0 dB.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/compander.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::compander {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // Six knobs, each 2 wide, fill the width of 12. The four set in dB show their values; Speed
    // and Mix do not.
    const gui::NodeComponent components[] = {
        knob("Lift", d.lift, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Thresh", d.thresh, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Ceiling", d.ceiling, {4, 0, 2, 2.5f}, {.show_value = true}),
        knob("Speed", d.speed, {6, 0, 2, 2.5f}),
        knob("Output", d.output, {8, 0, 2, 2.5f}, {.show_value = true, .centered = true}),
        knob("Mix", d.mix, {10, 0, 2, 2.5f}),
    };
    constexpr uint8_t m = input_first_mod;
    // Each entry ties a parameter to its modulation input, counted from input_first_mod, and to
    // its place in the row. The order has to stay that of the header: Lift, Thresh, Ceiling,
    // Speed, Output, Mix.
    const ModulatedParam params[] = {
        floatParam("Lift", "Lift Mod", d.lift, m + 0, 0),
        floatParam("Thresh", "Thresh Mod", d.thresh, m + 1, 1),
        floatParam("Ceiling", "Ceiling Mod", d.ceiling, m + 2, 2),
        floatParam("Speed", "Speed Mod", d.speed, m + 3, 3),
        floatParam("Output", "Output Mod", d.output, m + 4, 4),
        floatParam("Mix", "Mix Mod", d.mix, m + 5, 5),
    };
    // Width and height repeat those of the node's definition in compander.cpp; change both
    // together.
    return buildFace(memory, gui_node, NodeType::Compander, 12, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Compander, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::compander
