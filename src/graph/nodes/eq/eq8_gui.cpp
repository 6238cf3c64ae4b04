// Canvas side of the EQ-8: eight vertical gain sliders, one per band; no modulation.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/eq/eq8.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::eq::eq8 {

// Each slider is bound to the address of a gain inside the node's Data, so that state has to
// outlive the canvas node.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    gui_node.width = 8;
    gui_node.height = 3;
    // Asks for eight components, two ports and no params; the arrays are indexed below only once
    // this has succeeded.
    if (auto made = gui::allocateGUINode(memory, gui_node, band_count, 2, 0); !made) return made;
    for (size_t k = 0; k < band_count; ++k) {
        gui::NodeComponent& slider = gui_node.components[k];
        slider.kind = gui::ComponentKind::slider;
        slider.binding = {gui::BindingTag::float_param, &data.band_gains[k]};
        slider.label = bands[k].label;
        // Band k fills the column from k to k + 1, so the eight sliders exactly cover the width of
        // 8.
        slider.rect = {float(k), 0, 1, 3};
        slider.config.vertical = true;
    }
    const NodeDef def = getNodeDef(NodeType::EQ8);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[0].position = 2;  // drawn lower than the definition places them
    gui_node.ports[1].position = 2;
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::EQ8, setupGUI, nullptr); }

}  // namespace graph::nodes::eq::eq8
