// Canvas side of the Double Pendulum: both bobs' traces over Speed, Length and Mass.
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/simulation_face_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::double_pendulum {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& state = node.data<State>();
    const gui::NodeComponent display{
        .kind = gui::ComponentKind::xy_display, .binding = {gui::BindingTag::xy, &state.trace}, .rect = {0, 0, 6, 6}};
    ModParam* const knobs[] = {&state.data.speed, &state.data.length, &state.data.mass};
    return simulationFace(memory, gui_node, NodeType::DoublePendulum, {&display, 1}, knobs);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DoublePendulum, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::double_pendulum
