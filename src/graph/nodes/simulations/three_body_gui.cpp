// Canvas side of the Three Body: the three bodies' traces over Speed, Mass, Zoom and
// Bound.
#include "graph/nodes/simulations/simulation_face_gui.h"
#include "graph/nodes/simulations/three_body.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::three_body {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& state = node.data<State>();
    const gui::NodeComponent display{
        .kind = gui::ComponentKind::xy_display, .binding = {gui::BindingTag::xy, &state.trace}, .rect = {0, 0, 8, 6}};
    ModParam* const knobs[] = {&state.data.speed, &state.data.mass, &state.data.zoom, &state.data.boundary};
    return simulationFace(memory, gui_node, NodeType::ThreeBody, {&display, 1}, knobs);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ThreeBody, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::three_body
