// Canvas side of Mono Voice: the gate mode selector, "Notes", "Pitch", "Gate", "Vel".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/mono_voice.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::notes::mono_voice {

namespace {

// Lays out one selector and four ports by hand, bound to the node's own data.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MonoVoiceData& data = node.data<MonoVoiceData>();
    gui_node.width = 3;
    gui_node.height = 4;
    // The counts, one component and four ports, must match the entries filled in below.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 4, 0); !made) return made;
    // GateMode is stored as a uint32_t, which the u32 binding relies on, and its values are the
    // positions in the option list.
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::u32_field, &data.gate_mode},
                              .rect = {0, 2.75f, 3, 1},
                              .config = {.options = gate_mode_options, .default_index = 0}};
    const NodeDef def = getNodeDef(NodeType::MonoVoice);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    // The definition lists the input first, so output o sits at o + 1: output 2, the velocity,
    // comes from entry 3.
    for (uint8_t o = 0; o < 3; ++o) gui_node.ports[1 + o] = gui::portFromDef(def.ports[1 + o], o);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MonoVoice, setupGUI, nullptr); }

}  // namespace graph::nodes::notes::mono_voice
