// Canvas side of the Rhythm Mutator: Density and Chaos knobs with their hidden
// modulation ports; Trigger In, Clock In, Out and Accent.
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/sequencing/rhythm_mutator.h"

namespace graph::nodes::sequencing::rhythm_mutator {

namespace {

constexpr uint8_t gui_port_first_mod = 4;  // after Trigger In, Clock In, Out, Accent

// Builds the face on the node's own Data: the knobs keep pointers into it, so it must outlive the
// face.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.density, input_density_mod);
    bindModInput(data.chaos, input_chaos_mod);
    // Six ports are the four from the definition plus one modulation port per knob.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 6, 2); !made) return made;
    gui_node.width = 4;
    gui_node.height = 2.5f;
    ModParam* params[] = {&data.density, &data.chaos};
    constexpr std::string_view labels[] = {"Density", "Chaos"};
    constexpr std::string_view mod_names[] = {"Density Mod", "Chaos Mod"};
    clock::faces::copyDefPorts(gui_node, NodeType::RhythmMutator);
    for (uint8_t k = 0; k < 2; ++k) {
        gui_node.components[k] = {.kind = gui::ComponentKind::knob,
                                  .binding = {gui::BindingTag::float_param, params[k]},
                                  .label = labels[k],
                                  .rect = {2.0f * k, 0, 2, 2.5f}};
        // Face ports and node inputs are numbered differently: knob 0 uses face port 4 for input
        // 2, and knob 1 uses face port 5 for input 3.
        const uint8_t port = uint8_t(gui_port_first_mod + k);
        gui_node.ports[port] =
            clock::faces::modulationPort(mod_names[k], uint8_t(input_density_mod + k), k, SignalKind::Control, 3.0f + k);
        // The entry names the same face port that was just filled, which ties the parameter to its
        // modulation port.
        gui_node.params[k] = {labels[k], params[k], gui::ParamKind::Float, port, 1};
    }
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RhythmMutator, setupGUI, nullptr); }

}  // namespace graph::nodes::sequencing::rhythm_mutator
