// Canvas side of the Gravity Sequencer: Gravity, Bounce, Chaos and Rate, their hidden
// modulation ports, and the inspector's four entries.
#include <algorithm>
#include <iterator>

#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/simulations/gravity_sequencer.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::gravity_sequencer {

namespace {

struct Knob {
    ModParam Data::*param;
    std::string_view label;
    std::string_view mod_label;
    uint8_t input;
};
// In the order of the face, left to right.
constexpr Knob knobs[] = {
    {&Data::gravity, "Gravity", "Gravity Mod", input_gravity_mod},
    {&Data::bounce_factor, "Bounce", "Bounce Mod", input_bounce_mod},
    {&Data::chaos, "Chaos", "Chaos Mod", input_chaos_mod},
    {&Data::spawn_rate, "Rate", "Rate Mod", input_rate_mod},
};

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<State>().data;
    for (const Knob& k : knobs) bindModInput(data.*k.param, k.input);
    const size_t static_ports = getNodeDef(NodeType::GravitySequencer).ports.size();
    if (auto made =
            gui::allocateGUINode(memory, gui_node, std::size(knobs), static_ports + std::size(knobs), std::size(knobs));
        !made)
        return made;
    gui_node.width = 8;
    gui_node.height = 2.5f;
    clock::faces::copyDefPorts(gui_node, NodeType::GravitySequencer);
    for (uint8_t c = 0; c < std::size(knobs); ++c) {
        const Knob& k = knobs[c];
        gui_node.components[c] = {.kind = gui::ComponentKind::knob,
                                  .binding = {gui::BindingTag::float_param, &(data.*k.param)},
                                  .label = k.label,
                                  .rect = {2.0f * c, 0, 2, 2.5f}};
        // Mod ports follow the static ones in input order.
        gui_node.ports[static_ports + k.input - input_gravity_mod] =
            clock::faces::modulationPort(k.mod_label, k.input, c, SignalKind::Control, 0);
    }
    // The inspector lists them in input order.
    for (uint8_t i = 0; i < std::size(knobs); ++i) {
        const uint8_t input = uint8_t(input_gravity_mod + i);
        const Knob* k =
            std::find_if(std::begin(knobs), std::end(knobs), [&](const Knob& x) { return x.input == input; });
        gui_node.params[i] = {k->label, &(data.*k->param), gui::ParamKind::Float, uint8_t(static_ports + i), 1};
    }
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::GravitySequencer, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::gravity_sequencer
