// Canvas side of the clocked step sequencers.
// - Sequencer: per step a pitch knob over an on/off switch lit at the playing step, and
//   the Steps knob whose hidden modulation port is the "Steps" input.
// - Matrix Sequencer: 64 cells, column c and row r at (c, r), lit at the current cell.
// - Control Sequencer: a bar editor over the 16 values (-1 to 1) showing num_steps bars,
//   and the Steps knob.
#include <string_view>

#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/sequencing/sequencer.h"

namespace graph::nodes::sequencing::sequencer {

namespace {

// Steps take components 0 to 31, two each, so the knob comes last at 32.
constexpr uint8_t component_steps_knob = 2 * step_count;

// Lays out the steps as pairs, knob at 2i and switch at 2i + 1, with the parameter list in the
// same order. Components keep pointers into the node's Data, so edits reach the running pattern
// directly and Data must outlive the face.
Status setupSequencer(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.num_steps, input_steps);
    constexpr size_t components = 2 * step_count + 1;
    // 33 components and as many parameters; the seven ports are four inputs and three outputs.
    if (auto made = gui::allocateGUINode(memory, gui_node, components, 7, components); !made) return made;
    gui_node.width = 26;
    gui_node.height = 3;
    for (size_t i = 0; i < step_count; ++i) {
        // Columns start right of the Steps knob, which is 2 wide. Step 15 begins at 24.5 and ends
        // at 26, the node's full width.
        const float x = 2.0f + 1.5f * float(i);
        gui_node.components[2 * i] = {.kind = gui::ComponentKind::knob_int,
                                      .binding = {gui::BindingTag::int_param, &data.pitches[i]},
                                      .rect = {x, 0, 1.5f, 2}};
        // Each switch gets its own index and a pointer to the shared position, and can compare the
        // two to tell whether its step is playing.
        gui_node.components[2 * i + 1] = {.kind = gui::ComponentKind::step_sequencer_switch,
                                          .binding = {gui::BindingTag::bool_param, &data.steps[i]},
                                          .rect = {x, 2, 1.5f, 1},
                                          .step_index = i,
                                          .current_step = &data.position};
        gui_node.params[2 * i] = {"", &data.pitches[i], gui::ParamKind::Integer, 0, 0};
        gui_node.params[2 * i + 1] = {"", &data.steps[i], gui::ParamKind::Bool, 0, 0};
    }
    gui_node.components[component_steps_knob] = {.kind = gui::ComponentKind::knob_int,
                                                 .binding = {gui::BindingTag::int_param, &data.num_steps},
                                                 .label = "Steps",
                                                 .rect = {0, 0.25f, 2, 2.5f}};
    clock::faces::copyDefPorts(gui_node, NodeType::Sequencer);
    // The "Steps" input is the knob's modulation port, hidden until shown.
    gui::GUIPort& steps = gui_node.ports[input_steps];
    // These settings must follow copyDefPorts, which fills the ports from the definition. The
    // component index links the port to the knob, and the parameter entry below links back through
    // input_steps.
    steps.is_mod_port = 1;
    steps.component = component_steps_knob;
    steps.visible = 0;
    gui_node.params[component_steps_knob] = {"Steps", &data.num_steps, gui::ParamKind::Integer, input_steps, 1};
    return {};
}

// Builds one component and one parameter per cell, both at the same index as the cell's pitch.
Status setupMatrix(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    using matrix_sequencer::size;
    auto& data = node.data<matrix_sequencer::Data>();
    constexpr size_t cells = size * size;
    if (auto made = gui::allocateGUINode(memory, gui_node, cells, 8, cells); !made) return made;
    gui_node.width = 8;
    gui_node.height = 8;
    for (uint64_t c = 0; c < size; ++c) {
        for (uint64_t r = 0; r < size; ++r) {
            // Must stay the formula that process uses for pitches and cell_active: column 2, row 3
            // is cell 19 in both. Swapping the two would light and edit the mirrored cell.
            const uint64_t k = c * size + r;
            gui_node.components[k] = {.kind = gui::ComponentKind::matrix_cell,
                                      .binding = {gui::BindingTag::int_param, &data.pitches[k]},
                                      .rect = {float(c), float(r), 1, 1},
                                      .highlight = &data.cell_active[k]};
            // The trailing zeros mark a parameter without a modulation port, where the Steps knob
            // above passes its port and 1.
            gui_node.params[k] = {"", &data.pitches[k], gui::ParamKind::Integer, 0, 0};
        }
    }
    clock::faces::copyDefPorts(gui_node, NodeType::MatrixSequencer);
    return {};
}

// Two components but a single parameter entry: the bars are edited through bar_binding and only
// the step count is listed as a parameter.
Status setupControl(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& data = node.data<control_sequencer::Data>();
    // The binding is kept in Data because the bar editor holds its address after this function
    // returns. All 16 values are bound, while shown points at the live step count, so the number
    // of bars follows the knob.
    data.bar_binding = {.values = data.values, .count = step_count, .shown = &data.num_steps.value};
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 3, 1); !made) return made;
    gui_node.width = 10;
    gui_node.height = 2.5f;
    // The editor's range stays -1 to 1 in either output range, since process does the mapping to 0
    // to 1.
    gui_node.components[0] = {.kind = gui::ComponentKind::bar_editor,
                              .binding = {gui::BindingTag::bar_editor, &data.bar_binding},
                              .rect = {0, 0, 8, 2.5f},
                              .config = {.min = -1.0f, .max = 1.0f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.num_steps},
                              .label = "Steps",
                              .rect = {8, 0, 2, 2.5f}};
    gui_node.params[0] = {"Steps", &data.num_steps, gui::ParamKind::Integer, 0, 0};
    clock::faces::copyDefPorts(gui_node, NodeType::ControlSequencer);
    return {};
}

}  // namespace

// Covers the same three node types as registerNodes, so a type added there needs its face added
// here.
void registerGUI() {
    registerNodeGUI(NodeType::Sequencer, setupSequencer, nullptr);
    registerNodeGUI(NodeType::MatrixSequencer, setupMatrix, nullptr);
    registerNodeGUI(NodeType::ControlSequencer, setupControl, nullptr);
}

}  // namespace graph::nodes::sequencing::sequencer
