// Canvas side of Poly Voice: the allocation mode over the voice count, "Notes" and the
// three list outputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/poly_voice.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::notes::poly_voice {

namespace {

// The controls are bound to the addresses of the parameters in the node's state, so the state must
// outlive the face.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    PolyVoiceData& data = node.data<PolyVoiceState>().data;
    gui_node.width = 3;
    gui_node.height = 3.5f;
    // The counts are components, ports and parameters, and must cover the indices filled below. A
    // failure returns before any of those arrays is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::int_param, &data.mode},
                              .rect = {0.25f, 0.25f, 2.5f, 0.9f},
                              .config = {.options = mode_options, .default_index = 0}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.voices},
                              .label = "Voices",
                              .rect = {0.75f, 1.4f, 1.5f, 1.6f}};
    const NodeDef def = getNodeDef(NodeType::PolyVoice);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    // The definition lists the input first, so output o is port 1 + o there, while the second
    // argument counts outputs from 0: Vel is port 3 but output 2.
    for (uint8_t o = 0; o < 3; ++o) gui_node.ports[1 + o] = gui::portFromDef(def.ports[1 + o], o);
    // These entries point at the same two parameters as the controls above, so both routes reach
    // one value.
    gui_node.params[0] = {"mode", &data.mode, gui::ParamKind::Integer, 0, 0};
    gui_node.params[1] = {"Voices", &data.voices, gui::ParamKind::Integer, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PolyVoice, setupGUI, nullptr); }

}  // namespace graph::nodes::notes::poly_voice
