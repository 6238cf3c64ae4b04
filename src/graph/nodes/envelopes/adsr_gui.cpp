// Canvas side of ADSR: four knobs, the Gate and Env ports, the hidden stage-end pulses
// and the knobs' modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::adsr {

namespace {

// Gate is port 0, Env 1 and the pulses 2 to 5.
constexpr uint8_t gui_port_first_mod = 6;  // after Gate, Env and the four pulses

// The params entries keep pointers into the node's Data, so the Data must outlive the canvas node.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    gui_node.width = 8;
    gui_node.height = 2.5f;
    // Ten ports are one gate, five outputs and four modulation inputs; the other counts are four
    // knobs and four params.
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 10, 4); !made) return made;

    ModParam* const params[] = {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time};
    constexpr std::string_view labels[] = {"A", "D", "S", "R"};
    constexpr std::string_view mod_names[] = {"A Mod", "D Mod", "S Mod", "R Mod"};
    // For i = 2 this places the S knob at 4, its port at index 8 and its input at 3. It relies on
    // the modulation inputs being numbered in a row from input_attack_mod.
    for (uint8_t i = 0; i < 4; ++i) {
        gui_node.components[i] = knobComponent(*params[i], labels[i], 2.0f * i);
        gui_node.ports[gui_port_first_mod + i] = gui::modPort(mod_names[i], uint8_t(input_attack_mod + i), i);
        gui_node.params[i] = {labels[i], params[i], gui::ParamKind::Float, uint8_t(gui_port_first_mod + i), 1};
    }
    const NodeDef def = getNodeDef(NodeType::ADSR);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_gate);
    // Output number, definition order and port order run in step: out = 1 is A Done, at index 2 in
    // both lists.
    for (uint8_t out = 0; out < 5; ++out) gui_node.ports[1 + out] = gui::portFromDef(def.ports[1 + out], out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ADSR, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::adsr
