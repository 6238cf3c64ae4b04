// Canvas side of the additive oscillator: 16 amplitude bars and the Spread knob.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/additive_oscillator.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::additive_oscillator {

namespace {
constexpr uint8_t gui_port_spread_mod = 2;  // after "Freq" and "Out"
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The bar component below points at this binding, so it is kept in the node's Data and not in
    // a local that would end with this call.
    data.amplitude_bars = {data.harmonic_amplitudes, partial_count};
    gui_node.width = 10;
    gui_node.height = 2.5f;
    // Makes room for the two components, three ports and one parameter filled in below. None of
    // them may be indexed before this succeeds, and a failure goes straight back to the caller.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 3, 1); !made) return made;

    gui::NodeComponent& bars = gui_node.components[0];
    bars.kind = gui::ComponentKind::bar_editor;
    bars.binding = {gui::BindingTag::bar_editor, &data.amplitude_bars};
    bars.rect = {0, 0, 8, 2.5f};

    gui::NodeComponent& spread = gui_node.components[1];
    spread.kind = gui::ComponentKind::knob;
    spread.binding = {gui::BindingTag::float_param, &data.spread};
    spread.label = "Spread";
    // The bars span 0 to 8 and the knob 8 to 10, which fills the width of 10.
    spread.rect = {8, 0, 2, 2.5f};

    const NodeDef def = getNodeDef(NodeType::AdditiveOsc);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[0].position = 1.5f;
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[1].position = 1.5f;
    // Two numberings meet here: the canvas port is index 2, while the engine input is index 1
    // because inputs are counted apart from outputs.
    gui_node.ports[gui_port_spread_mod] = gui::modPort("Sprd", input_spread_mod, 1);
    gui_node.ports[gui_port_spread_mod].position = 1.0f;
    gui_node.ports[gui_port_spread_mod].kind = kindByte(SignalKind::Control);

    gui_node.params[0] = {"Spread", &data.spread, gui::ParamKind::Float, gui_port_spread_mod, 1};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::AdditiveOsc, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::additive_oscillator
