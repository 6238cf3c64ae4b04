// Canvas side of the Magnetic Particle: the trace over Speed, Field and Warp.
#include "graph/nodes/simulations/magnetic_particle.h"
#include "graph/nodes/simulations/simulation_face_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::magnetic_particle {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MovingPointState& state = node.data<MovingPointState>();
    const gui::NodeComponent display{
        .kind = gui::ComponentKind::xy_display, .binding = {gui::BindingTag::xy, &state.trace}, .rect = {0, 0, 6, 6}};
    // The order must be that of the knob definitions: simulationFace pairs entry k with the k-th
    // knob and ties input k to component 1 + k, the display being component 0. Field, input 1, is
    // therefore component 2.
    ModParam* const knobs[] = {&state.params.speed, &field(state), &warp(state)};
    return simulationFace(memory, gui_node, NodeType::MagneticParticle, {&display, 1}, knobs);
}

}  // namespace

// No refresh hook is needed, as the trace and the knobs are bound straight to the node's state.
void registerGUI() { registerNodeGUI(NodeType::MagneticParticle, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::magnetic_particle
