// Canvas side of the Ball Pit: the box with its balls over eight knobs; the ports as
// defined, all shown.
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/simulations/ball_pit.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations::ball_pit {

namespace {

// Gives the node one display and one knob per parameter. Their bindings point into the node's
// State, so the components work on the live values and must not outlive it.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& state = node.data<State>();
    Data& data = state.data;
    const NodeDef def = getNodeDef(NodeType::BallPit);
    gui_node.width = def.width;
    gui_node.height = def.height;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1 + def.params.size(), def.ports.size(), 0); !made)
        return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::ball_pit_display,
                              .binding = {gui::BindingTag::ball_pit, &state.view},
                              .rect = {0, 0, 16, 8}};
    // Must follow the order of the definition's params, since the loop pairs them by index; a swap
    // would leave a knob's label over another value.
    void* const bound[] = {&data.speed,    &data.gravity,  &data.turbulence, &data.bounce,
                           &data.min_size, &data.max_size, &data.ball_count, &data.note_length_ms};
    for (size_t k = 0; k < def.params.size(); ++k) {
        const ParamDef& param = def.params[k];
        // The pointers are untyped, so the binding tag alone tells how the target is read. The
        // ball count is the one ModIntParam and needs the integer tag.
        const bool integer = param.kind == ParamDefKind::IntKnob;
        gui_node.components[1 + k] = {
            .kind = integer ? gui::ComponentKind::knob_int : gui::ComponentKind::knob,
            .binding = {integer ? gui::BindingTag::int_param : gui::BindingTag::float_param, bound[k]},
            .label = param.label,
            .rect = {param.rect->x, param.rect->y, param.rect->width, param.rect->height}};
    }
    clock::faces::copyDefPorts(gui_node, NodeType::BallPit);
    return {};
}

}  // namespace

// Nothing appears on the canvas side until this has run; setupGUI is then applied to each node
// separately.
void registerGUI() { registerNodeGUI(NodeType::BallPit, setupGUI, nullptr); }

}  // namespace graph::nodes::simulations::ball_pit
