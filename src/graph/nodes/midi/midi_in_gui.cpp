// Canvas side of MIDI In: the channel knob and the device menu, and the note output.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/midi/midi_in.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::midi::midi_in {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MidiInState& state = node.data<MidiInState>();
    state.device_binding = {state.data.device_name, &state.data.device_name_len, device_name_capacity};
    gui_node.width = 10;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 1, 0); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &state.data.channel},
                              .label = "Ch",
                              .rect = {0, 0, 1.5f, 2}};
    gui_node.components[1] = {.kind = gui::ComponentKind::midi_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &state.device_binding},
                              .rect = {2, 0.25f, 8, 1.5f}};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(NodeType::MIDIIn).ports[0], output_out);
    return {};
}

}  // namespace

// The refresh hook is the node's own (the device hand-over), set by its init.
void registerGUI() { registerNodeGUI(NodeType::MIDIIn, setupGUI, nullptr); }

}  // namespace graph::nodes::midi::midi_in
