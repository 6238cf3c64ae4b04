// Canvas side of MIDI CC: channel and controller knobs, the Learn toggle and the device
// menu, and the control output.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/midi/midi_cc.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::midi::midi_cc {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MidiCCState& state = node.data<MidiCCState>();
    state.device_binding = {state.data.device_name, &state.data.device_name_len, device_name_capacity};
    gui_node.width = 8;
    gui_node.height = 4;
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 1, 0); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &state.data.channel},
                              .label = "Ch",
                              .rect = {0, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &state.data.cc_number},
                              .label = "CC#",
                              .rect = {2, 0, 2, 2.5f}};
    gui_node.components[2] = {.kind = gui::ComponentKind::toggle,
                              .binding = {gui::BindingTag::bool_field, &state.learn},
                              .label = "Learn",
                              .rect = {4.25f, 0, 1, 2.5f}};
    gui_node.components[3] = {.kind = gui::ComponentKind::midi_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &state.device_binding},
                              .rect = {0, 2.5f, 8, 1.5f}};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(NodeType::MIDICC).ports[0], output_cv);
    return {};
}

}  // namespace

// The refresh hook is the node's own (the device hand-over), set by its init.
void registerGUI() { registerNodeGUI(NodeType::MIDICC, setupGUI, nullptr); }

}  // namespace graph::nodes::midi::midi_cc
