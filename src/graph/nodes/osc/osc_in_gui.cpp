// Canvas side of OSC In: the "RX" light, the address menu (which offers only "None":
// no address is ever seen) and the typed address, and the gate and CV outputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/osc/osc_in.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::osc::osc_in {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    OscInState& state = node.data<OscInState>();
    // The bindings are kept in the node's state because the components below store their
    // addresses, and locals would be gone after setup. Each ties a text buffer to its length and
    // capacity, so that an edit changes the very fields process reads.
    state.address_binding = {state.data.address, &state.data.address_len, address_capacity};
    state.dropdown_binding = {state.data.dropdown_address, &state.data.dropdown_address_len, address_capacity};
    gui_node.width = 8;
    gui_node.height = 4.5f;
    // Room for three components and two ports, with no parameters: the addresses are text, bound
    // through the components alone.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 2, 0); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::light,
                              .binding = {gui::BindingTag::bool_field, &state.gate},
                              .label = "RX",
                              .rect = {0, 0, 1.5f, 1}};
    // The menu writes dropdown_address, which process uses only while the typed address is empty;
    // text in the Address field overrides the choice without erasing it.
    gui_node.components[1] = {.kind = gui::ComponentKind::osc_address_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &state.dropdown_binding},
                              .label = "Recent (fallback)",
                              .rect = {0, 1.3f, 8, 1.5f}};
    gui_node.components[2] = {.kind = gui::ComponentKind::text_input,
                              .binding = {gui::BindingTag::name_buffer, &state.address_binding},
                              .label = "Address",
                              .rect = {0, 3, 8, 1.5f}};
    const NodeDef def = getNodeDef(NodeType::OSCIn);
    // Both ports are outputs, so the port index and the output index are the same here.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_gate);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_cv);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::OSCIn, setupGUI, nullptr); }

}  // namespace graph::nodes::osc::osc_in
