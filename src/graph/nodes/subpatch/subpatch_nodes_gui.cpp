// Canvas side of the subpatch node types: the boundary nodes show only their inner
// port; the container's face gets its ports from its record (the exposed controls and
// the final size come from the face rebuild).
#include <algorithm>

#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::subpatch {

namespace {

// Both ports are made in either case and only their visibility differs, so the input stays at
// index 0 of ports and the output at index 1. Each is number 0 on its own side, as in the node's
// definition.
Status setupBoundary(allocators::MemorySource& memory, gui::GUINode& gui_node, bool show_output) {
    gui_node.width = 4;
    gui_node.height = 1;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, 2, 0); !made) return made;
    gui::GUIPort& in = gui_node.ports[0];
    in.name = "In";
    in.side = side_left;
    in.position = 1.0f;
    in.index = 0;
    in.is_output = 0;
    in.visible = show_output ? 0 : 1;
    gui::GUIPort& out = gui_node.ports[1];
    out.name = "Out";
    out.side = side_right;
    out.position = 1.0f;
    out.index = 0;
    out.is_output = 1;
    out.visible = show_output ? 1 : 0;
    return {};
}

// Inside its view a Subpatch In shows only its output, a Subpatch Out only its input.
Status setupInput(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupBoundary(memory, gui_node, true);
}
Status setupOutput(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupBoundary(memory, gui_node, false);
}

Status setupContainer(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    const ContainerData& data = node.data<ContainerData>();
    // Widened from 8 bits before adding: three counts of 255 make 765, which a byte could not
    // hold.
    const uint32_t inputs = data.num_inputs, outputs = data.num_outputs, mods = data.num_mod_controls;
    message_log::info("SubpatchContainer.setupGUI: num_in={}, num_out={}, num_mod={}, total={}", inputs, outputs, mods,
                      inputs + outputs + mods);
    // A u8 port number reaches 255 at most.
    const uint32_t total = std::min<uint32_t>(inputs + outputs + mods, 256);
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, total, 0); !made) return made;
    // p runs on through all three loops, giving one numbering: inputs, then outputs, then
    // modulation ports. With 2 inputs, 1 output and 1 modulation port the numbers are 0 and 1, 2,
    // and 3. This matches container_port_index in the boundary record. When the total is capped,
    // the ports at the end are the ones left out.
    uint32_t p = 0;
    for (uint32_t i = 0; i < inputs && p < total; ++i, ++p) {
        gui::GUIPort& port = gui_node.ports[p];
        port = {};
        port.name = "In";
        port.side = side_left;
        // Ports sit 1.5 units apart from 2 down: 2, 3.5, 5. Outputs use the same places on the
        // right side.
        port.position = 2.0f + 1.5f * float(i);
        port.index = uint8_t(p);
        port.kind = kindByte(SignalKind::Generic);
        port.visible = 1;
    }
    for (uint32_t j = 0; j < outputs && p < total; ++j, ++p) {
        gui::GUIPort& port = gui_node.ports[p];
        port = {};
        port.name = "Out";
        port.side = side_right;
        port.position = 2.0f + 1.5f * float(j);
        port.index = uint8_t(p);
        port.is_output = 1;
        port.kind = kindByte(SignalKind::Generic);
        port.visible = 1;
    }
    // Modulation ports start hidden at provisional places, one unit apart. component holds k,
    // counted from 0 within this group, whereas index counts over all ports.
    for (uint32_t k = 0; k < mods && p < total; ++k, ++p) {
        gui::GUIPort& port = gui_node.ports[p];
        port = {};
        port.name = "Mod";
        port.side = side_left;
        port.position = float(k);
        port.index = uint8_t(p);
        port.kind = kindByte(SignalKind::Control);
        port.visible = 0;
        port.is_mod_port = 1;
        port.component = uint8_t(k);
    }
    float width = std::max(gui_node.width, 7.0f);
    // The busier side sets the height: 3 inputs and 1 output give 2 * 3 + 5 = 11.
    float height = std::max(2.0f * float(std::max(inputs, outputs)) + 5.0f, 5.0f);
    // A negative override means automatic. Zero or more replaces the computed size but not the
    // minimum, so a width override of 4 still gives 7, while one of 12 gives 12.
    if (data.override_width >= 0) width = std::max(float(data.override_width), 7.0f);
    if (data.override_height >= 0) height = std::max(float(data.override_height), 5.0f);
    gui_node.width = width;
    gui_node.height = height;
    return {};
}

}  // namespace

// Each type gets its own setup function, as the boundary setups differ in which port they show.
void registerGUI() {
    registerNodeGUI(NodeType::SubpatchInput, setupInput, nullptr);
    registerNodeGUI(NodeType::SubpatchOutput, setupOutput, nullptr);
    registerNodeGUI(NodeType::SubpatchContainer, setupContainer, nullptr);
}

}  // namespace graph::nodes::subpatch
