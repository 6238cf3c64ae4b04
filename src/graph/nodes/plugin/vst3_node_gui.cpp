// Canvas side of the VST3 node: the "GUI" button when the plugin has an editor, the fixed
// ports, one hidden modulation port per parameter, and a height that grows with the
// parameter ports the user shows.
#include <algorithm>

#include "graph/nodes/plugin/plugin_placeholder_gui.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/plugins/vst3_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::vst3_node {

namespace {

constexpr float face_width = 6.0f;
constexpr float min_height = 3.0f;

OpenEditorFn editor_opener = nullptr;

// The port starts visible and marked as default. `index` is the node's own input or output number,
// not the port's place in `gui_node.ports`.
gui::GUIPort fixedPort(std::string_view name, uint8_t side, float position, uint8_t index, bool output) {
    gui::GUIPort port;
    port.name = name;
    port.side = side;
    port.position = position;
    port.index = index;
    port.is_output = output;
    port.visible = 1;
    port.is_default = 1;
    return port;
}

// Fills the arrays in one pass after a single allocation, so the counts asked for must match what
// the code below writes. A placeholder goes to its own setup before `layout` and `params` are
// read.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (isPlaceholder(node)) return plugin_placeholder::setupGUI(memory, gui_node, node, face_width, min_height);
    const Layout l = layout(node);
    const Params p = params(node);
    const size_t fixed = size_t(l.has_audio_in) + size_t(l.has_note_in) + size_t(l.has_audio_out);
    // Each parameter needs both a port and a knob entry. With audio in, note in, audio out and 10
    // parameters that is 3 + 10 = 13 ports and 10 params.
    if (auto made = gui::allocateGUINode(memory, gui_node, l.has_editor ? 1 : 0, fixed + p.count, p.count); !made)
        return made;
    if (l.has_editor) {
        gui_node.components[0] = {.kind = gui::ComponentKind::button,
                                  .binding = {gui::BindingTag::bool_field, editorFlag(node)},
                                  .label = "GUI",
                                  .rect = {0.5f, 0.5f, 5.0f, 2.0f},
                                  .config = {.pulse_seconds = 0.175f}};
    }
    // `next` walks the canvas port array and `input` counts node inputs. They part at "out", which
    // takes a place in the array but no input number.
    size_t next = 0;
    uint8_t input = 0;
    if (l.has_audio_in) gui_node.ports[next++] = fixedPort("in", side_left, 1.0f, input++, false);
    if (l.has_note_in) {
        // The note port sits at 2.0 below an audio input and moves up to 1.0 when there is none.
        gui_node.ports[next++] = fixedPort("note", side_left, float(input) + 1.0f, input, false);
        ++input;
    }
    if (l.has_audio_out) gui_node.ports[next++] = fixedPort("out", side_right, 1.0f, 0, true);
    for (uint32_t i = 0; i < p.count; ++i) {
        const uint8_t port_index = p.records[i].mod_port;
        gui::GUIPort port = gui::modPort(paramName(node, i), port_index, 0xFF);
        port.position = float(port_index) + 1.0f;
        port.hideable = 1;
        gui_node.ports[next] = port;
        // Here `mod_port` is the port's place in `gui_node.ports`, hence `next` and not
        // `port_index`, which numbers the node's input.
        gui_node.params[i] = {.label = paramName(node, i),
                              .param = &p.records[i],
                              .kind = gui::ParamKind::Float,
                              .mod_port = uint8_t(next),
                              .has_mod_port = 1,
                              .steps = p.steps[i]};
        ++next;
    }
    gui_node.width = face_width;
    gui_node.height = min_height;
    return {};
}

void refreshGUI(gui::GUINode& gui_node, Node& node) {
    if (isPlaceholder(node)) return;
    // An edit in the plugin's own editor changes the project as a knob's edit does, though
    // nothing in the main window moved.
    if (refreshNode(node)) gui::command_system::markDirty();
    // The opener is tested first because taking a request clears it; with no opener yet, the
    // request stays waiting.
    if (editor_opener && takeEditorRequest(node)) editor_opener(node);
    // Starts from the minimum each time, so the node shrinks again when ports are hidden. A lowest
    // visible left port at 6.0 gives a height of 6.5.
    float height = min_height;
    for (const gui::GUIPort& port : gui_node.ports) {
        if (port.visible && !port.is_output && port.side == side_left) height = std::max(height, port.position + 0.5f);
    }
    gui_node.height = height;
}

}  // namespace

void setEditorOpener(OpenEditorFn open) { editor_opener = open; }

void registerGUI() { registerNodeGUI(NodeType::VST3Node, setupGUI, refreshGUI); }

}  // namespace graph::nodes::vst3_node
