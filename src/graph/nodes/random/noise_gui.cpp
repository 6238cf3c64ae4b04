// Canvas side of Noise: the colour selector and the two outputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/noise.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::noise {

namespace {

// One component and two ports are allocated, and exactly those are filled below.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    NoiseData& data = node.data<NoiseData>();
    gui_node.width = 3;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 2, 0); !made) return made;
    // The selector is bound straight to the field `process` reads, so a new choice is heard from
    // the next block. It stores the option's position, so `noise_type_options` must keep the order
    // of `NoiseType`: "Pink" is second and stores 1.
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::u32_field, &data.noise_type},
                              .rect = {0, 0.5f, 3, 1},
                              .config = {.options = noise_type_options, .default_index = 0}};
    const NodeDef def = getNodeDef(NodeType::Noise);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_audio);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_ctrl);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Noise, setupGUI, nullptr); }

}  // namespace graph::nodes::random::noise
