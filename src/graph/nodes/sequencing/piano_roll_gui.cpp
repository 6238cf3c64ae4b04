// Canvas side of the Piano Roll: the clip menu filling the node with its hidden "Clip"
// modulation port (the clip by number), Play, and Notes.
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::sequencing::piano_roll {

namespace {

constexpr uint8_t gui_port_clip = 2;  // the type's third port, after Play and Notes

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& state = node.data<State>();
    bindModInput(state.data.clip_index, input_clip_mod);
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 0); !made) return made;
    gui_node.width = 7;
    gui_node.height = 2;
    // Room for the longest clip name (32 bytes) and its terminator.
    state.name_binding = {state.data.clip_name, &state.data.clip_name_len, piano_roll_clips::max_name_length + 1};
    gui_node.components[0] = {.kind = gui::ComponentKind::clip_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &state.name_binding},
                              .rect = {0, 0, 7, 2}};
    clock::faces::copyDefPorts(gui_node, NodeType::PianoRoll);
    gui_node.ports[gui_port_clip] = clock::faces::modulationPort("Clip", input_clip_mod, 0, SignalKind::Integer, 0);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PianoRoll, setupGUI, nullptr); }

}  // namespace graph::nodes::sequencing::piano_roll
