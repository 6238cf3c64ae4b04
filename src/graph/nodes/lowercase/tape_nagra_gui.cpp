// Canvas side of the Tape Nagra: eight knobs in two rows; Speed shows its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/tape_nagra.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::tape_nagra {

namespace {

using namespace effect_face;

// The returned face takes every control from the Data record inside the node's own state, reached
// through a reference, so the knobs name the fields the audio side reads.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Speed", d.speed, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Wow", d.wow, {2, 0, 2, 2.5f}),
        knob("Flutter", d.flutter, {4, 0, 2, 2.5f}),
        knob("Drive", d.drive, {6, 0, 2, 2.5f}),
        knob("Inv EQ", d.eq, {0, 2.5f, 2, 2.5f}),
        knob("Motor", d.motor, {2, 2.5f, 2, 2.5f}),
        knob("Hiss", d.hiss, {4, 2.5f, 2, 2.5f}),
        knob("Mix", d.mix, {6, 2.5f, 2, 2.5f}),
    };
    // The modulation inputs follow the audio input at 0, so Speed is input 1 and Mix is input 8.
    // This order has to stay the one the header lists beside input_first_mod.
    constexpr uint8_t m = input_first_mod;
    // The last number in each row is the position of its knob in components, so a knob that moves
    // there needs its row here changed too.
    const ModulatedParam params[] = {
        floatParam("Speed", "Speed Mod", d.speed, m + 0, 0),       floatParam("Wow", "Wow Mod", d.wow, m + 1, 1),
        floatParam("Flutter", "Flutter Mod", d.flutter, m + 2, 2), floatParam("Drive", "Drive Mod", d.drive, m + 3, 3),
        floatParam("Inv EQ", "Inv EQ Mod", d.eq, m + 4, 4),        floatParam("Motor", "Motor Mod", d.motor, m + 5, 5),
        floatParam("Hiss", "Hiss Mod", d.hiss, m + 6, 6),          floatParam("Mix", "Mix Mod", d.mix, m + 7, 7),
    };
    // Four knobs 2 wide and two rows 2.5 high fill the 8 by 5 face.
    return buildFace(memory, gui_node, NodeType::TapeNagra, 8, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::TapeNagra, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::tape_nagra
