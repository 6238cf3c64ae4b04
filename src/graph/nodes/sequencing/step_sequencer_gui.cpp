// Canvas side of the Step Sequencer: the sequence menu filling the node, and "Notes".
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/sequencing/step_sequencer.h"

namespace graph::nodes::sequencing::step_sequencer {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 0); !made) return made;
    gui_node.width = 7;
    gui_node.height = 2;
    // Room for the longest sequence name (32 bytes) and its terminator.
    State& state = node.data<State>();
    state.name_binding = {state.data.sequence_name, &state.data.sequence_name_len, step_sequences::max_name_length + 1};
    gui_node.components[0] = {.kind = gui::ComponentKind::sequence_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &state.name_binding},
                              .rect = {0, 0, 7, 2}};
    clock::faces::copyDefPorts(gui_node, NodeType::StepSequencer);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::StepSequencer, setupGUI, nullptr); }

}  // namespace graph::nodes::sequencing::step_sequencer
