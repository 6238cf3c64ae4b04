// Canvas side of the Allpass: Delay and a bipolar Gain knob with their modulation ports.
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/allpass_filter.h"
#include "graph/nodes/filters/filter_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::filters::allpass_filter {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    auto made = filter_gui::setupTwoKnobGUI(memory, gui_node, NodeType::AllpassFilter,
                                            {data.delay_ms, data.amount, "Delay", "Gain", "Delay Mod", "Gain Mod"});
    if (!made) return made;
    gui_node.components[1].config.centered = true;  // the gain's arc starts at 0
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::AllpassFilter, setupGUI, nullptr); }

}  // namespace graph::nodes::filters::allpass_filter
