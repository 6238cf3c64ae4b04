// Canvas side of the Chaotic LFO: the attractor menu, the trace, and Speed, Amp, A and
// B. The refresh hook makes a choice on the menu the node's attractor.
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/simulation_face_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::lorenz_lfo {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& state = node.data<State>();
    followMenu(state);  // the menu starts at the attractor the node holds
    const gui::NodeComponent leading[] = {
        {.kind = gui::ComponentKind::dropdown_menu,
         .binding = {gui::BindingTag::u32_field, &state.menu_attractor},
         .rect = {0, 0, 8, 1.5f},
         .config = {.options = attractor_options}},
        {.kind = gui::ComponentKind::xy_display,
         .binding = {gui::BindingTag::xy, &state.trace},
         .rect = {0, 1.5f, 8, 6}},
    };
    ModParam* const knobs[] = {&state.data.speed, &state.data.amplitude, &state.data.param_a, &state.data.param_b};
    return simulationFace(memory, gui_node, NodeType::LorenzLFO, leading, knobs);
}

void refreshGUI(gui::GUINode&, Node& node) { followMenu(node.data<State>()); }

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::LorenzLFO, setupGUI, refreshGUI); }

}  // namespace graph::nodes::simulations::lorenz_lfo
