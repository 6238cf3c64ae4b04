// Canvas side of the Bouncing Ball: the trace over Speed, Shape and Gravity.
#include "graph/nodes/simulations/bouncing_ball.h"
#include "graph/nodes/simulations/simulation_face_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::bouncing_ball {

namespace {

// The node is const here, but its state is reached as mutable, because the knobs need pointers to
// parameters they can change.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MovingPointState& state = node.data<MovingPointState>();
    const gui::NodeComponent display{
        .kind = gui::ComponentKind::xy_display, .binding = {gui::BindingTag::xy, &state.trace}, .rect = {0, 0, 6, 6}};
    // shape() and gravity() pick the second and third parameters, so the knobs follow the order of
    // the modulation inputs.
    ModParam* const knobs[] = {&state.params.speed, &shape(state), &gravity(state)};
    return simulationFace(memory, gui_node, NodeType::BouncingBall, {&display, 1}, knobs);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::BouncingBall, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::bouncing_ball
