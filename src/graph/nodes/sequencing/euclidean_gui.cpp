// Canvas side of the Euclidean node: Steps, Hits and Rot knobs, each with its hidden
// modulation port; Clk, Rst and Out.
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/sequencing/euclidean.h"

namespace graph::nodes::sequencing::euclidean {

namespace {

constexpr uint8_t gui_port_first_mod = 3;  // after Clk, Rst, Out

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The three modulation inputs are numbered 2, 3 and 4 in the same order as the knobs, and the
    // loop below relies on that when it adds k to the first.
    bindModInput(data.steps, input_steps_mod);
    bindModInput(data.hits, input_hits_mod);
    bindModInput(data.rotation, input_rotation_mod);
    // Three knobs, six ports (Clk, Rst, Out and one modulation port per knob) and three
    // parameters; the indices used below must stay within these counts.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 6, 3); !made) return made;
    gui_node.width = 6;
    gui_node.height = 2.5f;
    // These point into the node's own Data, so a knob edits the live parameter and Data must not
    // move while the canvas node uses it.
    ModIntParam* params[] = {&data.steps, &data.hits, &data.rotation};
    constexpr std::string_view labels[] = {"Steps", "Hits", "Rot"};
    constexpr std::string_view mod_names[] = {"Steps Mod", "Hits Mod", "Rot Mod"};
    clock::faces::copyDefPorts(gui_node, NodeType::Euclidean);
    for (uint8_t k = 0; k < 3; ++k) {
        gui_node.components[k] = {.kind = gui::ComponentKind::knob_int,
                                  .binding = {gui::BindingTag::int_param, params[k]},
                                  .label = labels[k],
                                  .rect = {2.0f * k, 0, 2, 2.5f}};
        const uint8_t port = uint8_t(gui_port_first_mod + k);
        // For k = 2 (Rot) this fills port 3 + 2 = 5 for input 2 + 2 = 4, with 1.5 as its last
        // argument.
        gui_node.ports[port] =
            clock::faces::modulationPort(mod_names[k], uint8_t(input_steps_mod + k), k, SignalKind::Integer, 0.5f * k + 0.5f);
        gui_node.params[k] = {labels[k], params[k], gui::ParamKind::Integer, port, 1};
    }
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Euclidean, setupGUI, nullptr); }

}  // namespace graph::nodes::sequencing::euclidean
