// Canvas side of the Low Pass Gate: four knobs over the mode selector.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::low_pass_gate {

namespace {

using namespace effect_face;

// Binds the controls straight to the node's own Data, so the references must not outlive the
// node's state. Positions and the 8 x 4 size repeat those in the node's definition and have to
// change with them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Offset", d.offset, {0, 0, 2, 2.5f}),
        knob("Decay", d.decay, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Strike", d.strike, {4, 0, 2, 2.5f}),
        knob("Res", d.resonance, {6, 0, 2, 2.5f}),
        segmentSelector(d.mode, mode_options, {0, 2.5f, 8, 1.5f}),
    };
    constexpr uint8_t m = input_first_mod;
    // The knobs take modulation inputs 3 to 6, and the last number counts them from 0 in the order
    // above. The mode has no entry, being a plain integer without modulation.
    const ModulatedParam params[] = {
        floatParam("Offset", "Offset Mod", d.offset, m + 0, 0),
        floatParam("Decay", "Decay Mod", d.decay, m + 1, 1),
        floatParam("Strike", "Strike Mod", d.strike, m + 2, 2),
        floatParam("Res", "Res Mod", d.resonance, m + 3, 3),
    };
    return buildFace(memory, gui_node, NodeType::LowPassGate, 8, 4, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::LowPassGate, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::low_pass_gate
