// Canvas side of the CLAP node: a "GUI" button when the plugin has an editor, its audio
// and note ports, one hidden modulation port per parameter named after it, and the
// node search's way of placing a CLAP plugin.
#include <algorithm>

#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_placeholder_gui.h"
#include "graph/plugins/clap_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_search.h"
#include "gui/nodes/gui_node.h"
#include "gui/canvas/canvas_state.h"

namespace graph::nodes::clap_node {

namespace {

OpenEditorFn editor_opener = nullptr;

// The button binding, the port names and the parameter entries all point into the node's State, so
// that State and its arrays must stay in place as long as the GUI node uses them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    if (s.placeholder) return plugin_placeholder::setupGUI(memory, gui_node, node, face_width, face_height);
    const size_t fixed_ports = size_t(s.has_audio_input) + size_t(s.has_note_input) + size_t(s.has_audio_output);
    const size_t components = s.editor_available ? 1 : 0;
    // These counts must match the writes below, which fill the slots without a bounds check. With
    // audio in, note in, audio out and 10 parameters, that is 13 ports and 10 params.
    if (auto made = gui::allocateGUINode(memory, gui_node, components, fixed_ports + s.param_count, s.param_count);
        !made)
        return made;
    gui_node.width = face_width;
    gui_node.height = face_height;
    if (s.editor_available) {
        gui_node.components[0] = {.kind = gui::ComponentKind::button,
                                  .binding = {gui::BindingTag::bool_field, &s.open_editor_request},
                                  .label = "GUI",
                                  .rect = {0.5f, 0.5f, 5, 2},
                                  .config = {.pulse_seconds = 0.175f}};
    }
    size_t next = 0;
    const auto fixed = [&](std::string_view name, uint8_t index, bool is_output, SignalKind kind) {
        gui::GUIPort& port = gui_node.ports[next++];
        port.name = name;
        port.index = index;
        port.position = float(index) + 1;
        port.side = is_output ? side_right : side_left;
        port.is_output = is_output;
        port.kind = kindByte(kind);
        port.visible = 1;
        port.is_default = 1;
    };
    if (s.has_audio_input) fixed("in", 0, false, SignalKind::Audio);
    // Inputs are numbered without gaps: note is input 1 after an audio input, or input 0 without
    // one.
    if (s.has_note_input) fixed("note", uint8_t(s.has_audio_input ? 1 : 0), false, SignalKind::Note);
    if (s.has_audio_output) fixed("out", 0, true, SignalKind::Audio);
    for (uint16_t i = 0; i < s.param_count; ++i) {
        // The sum must fit in a byte. With two fixed inputs, parameter 0 is input 2 and sits at
        // position 3.
        const uint8_t input = uint8_t(s.fixed_inputs + i);
        gui::GUIPort port = gui::modPort(std::string_view(s.names[i]), input, 0xFF);
        port.position = float(input) + 1;
        port.kind = kindByte(SignalKind::Control);
        port.hideable = 1;
        // Takes the slot in the ports array, not the input index, so it must be read before next
        // advances. With three fixed ports, parameter 0 has slot 3 though its input is 2.
        gui_node.params[i] = {std::string_view(s.names[i]), &s.params[i], gui::ParamKind::Float, uint8_t(next), 1,
                            paramSteps(s, i)};
        gui_node.ports[next++] = port;
    }
    return {};
}

void refreshGUI(gui::GUINode& gui_node, Node& node) {
    State& s = node.data<State>();
    if (s.placeholder) return;
    // Clearing the flag makes one press count once. The counter rises even with no opener set, and
    // wraps to 0 after 255.
    if (s.open_editor_request) {
        s.open_editor_request = false;
        ++s.editor_requests;
        if (editor_opener && s.plugin) editor_opener(node.id, s.plugin);
    }
    // Shown modulation ports always fit the body.
    float height = face_height;
    // Starts again from the minimum on each refresh, so the body also shrinks when ports are
    // hidden. A lowest visible input at position 6 gives height 6.5; one at position 2 leaves it
    // at 3.
    for (const gui::GUIPort& port : gui_node.ports)
        if (port.visible && !port.is_output && port.side == side_left) height = std::max(height, port.position + 0.5f);
    gui_node.height = height;
}

Status createFromSearch(gui::CanvasState& gui, size_t index, std::array<float, 2> position) {
    // Guards the narrowing below: 65536 would become 0 and place another plugin.
    if (index > 0xFFFF) return std::unexpected(Error::Overflow);
    return gui::node_search::placeMainThreadNode(gui, NodeType::CLAPNode, position, [&](uint16_t id) {
        return addClapNodeMainThread(*gui.graph, uint16_t(index), id);
    });
}

}  // namespace

// Passing null makes refreshGUI go back to only counting presses.
void setEditorOpener(OpenEditorFn open) { editor_opener = open; }

void registerGUI() {
    registerNodeGUI(NodeType::CLAPNode, setupGUI, refreshGUI);
    gui::node_search::g_catalogues.clap_plugins.create = createFromSearch;
}

}  // namespace graph::nodes::clap_node
