// Canvas side of the Crossover: Lo/Mid and Mid/Hi knobs, the three band outputs and
// the knobs' modulation ports.
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/crossover.h"
#include "graph/nodes/filters/filter_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::filters::crossover {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    auto made = filter_gui::setupTwoKnobGUI(
        memory, gui_node, NodeType::Crossover3,
        {data.low_mid_crossover, data.mid_high_crossover, "Lo/Mid", "Mid/Hi", "Lo/Mid Mod", "Mid/Hi Mod"});
    if (!made) return made;
    gui_node.height = 3;
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::Crossover3, setupGUI, nullptr); }

}  // namespace graph::nodes::filters::crossover
