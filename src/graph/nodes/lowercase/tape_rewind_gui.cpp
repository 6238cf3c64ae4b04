// Canvas side of the Tape Rewind: five knobs and the Live button in a row, the Rewind
// switch across the node beneath them.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/tape_rewind.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::tape_rewind {

namespace {

using namespace effect_face;

// The controls refer to the Data record within the node's state, so no second set of values has to
// be kept in step with it.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Speed", d.max_speed, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Inertia", d.inertia, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Contact", d.contact, {4, 0, 2, 2.5f}),
        knob("Motor", d.motor, {6, 0, 2, 2.5f}),
        knob("Mix", d.mix, {8, 0, 2, 2.5f}),
        button("Live", d.live, {10, 0, 2, 2.5f}),
        toggle("Rewind", d.rewind, {0, 2.5f, 12, 1.5f}),
    };
    // Input 0 is the audio input, so the modulation inputs run from 1 for Speed to 7 for Rewind,
    // in the header's order.
    constexpr uint8_t m = input_first_mod;
    // The switches go through toggleParam because their fields are ModToggle, not ModParam. The
    // closing number of each row is its control's position in components.
    const ModulatedParam params[] = {
        floatParam("Speed", "Speed Mod", d.max_speed, m + 0, 0),
        floatParam("Inertia", "Inertia Mod", d.inertia, m + 1, 1),
        floatParam("Contact", "Contact Mod", d.contact, m + 2, 2),
        floatParam("Motor", "Motor Mod", d.motor, m + 3, 3),
        floatParam("Mix", "Mix Mod", d.mix, m + 4, 4),
        toggleParam("Live", "Live Mod", d.live, m + 5, 5),
        toggleParam("Rewind", "Rewind Mod", d.rewind, m + 6, 6),
    };
    // Six controls 2 wide make the width of 12; the 2.5 of the knob row and the 1.5 of the switch
    // make the height of 4.
    return buildFace(memory, gui_node, NodeType::TapeRewind, 12, 4, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::TapeRewind, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::tape_rewind
