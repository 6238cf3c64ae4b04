// Canvas side of the Comb: Delay and Fbck knobs with their modulation ports.
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/comb_filter.h"
#include "graph/nodes/filters/filter_gui.h"

namespace graph::nodes::filters::comb_filter {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    return filter_gui::setupTwoKnobGUI(memory, gui_node, NodeType::CombFilter,
                                       {data.delay_ms, data.amount, "Delay", "Fbck", "Delay Mod", "Fbck Mod"});
}

void registerGUI() { registerNodeGUI(NodeType::CombFilter, setupGUI, nullptr); }

}  // namespace graph::nodes::filters::comb_filter
