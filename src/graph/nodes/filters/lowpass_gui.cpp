// Canvas side of the Lowpass Poly (the Lowpass uses the Highpass's).
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_gui.h"
#include "graph/nodes/filters/lowpass.h"

namespace graph::nodes::filters::lowpass {

// Hands the cutoff and resonance held in the node's state to the shared two-knob setup and returns
// its Status unchanged; registerGUI ties this to PolyFilter.
Status Poly::setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    using namespace filter_common;
    PolyData& data = node.data<PolyData>();
    // The braced values go by position: cutoff precedes resonance among the parameters, labels and
    // modulation names alike.
    return filter_gui::setupTwoKnobGUI(
        memory, gui_node, NodeType::PolyFilter,
        {data.cutoff, data.resonance, cutoff_label, resonance_label, cutoff_mod_name, resonance_mod_name});
}

void registerGUI() { registerNodeGUI(NodeType::PolyFilter, Poly::setupGUI, nullptr); }

}  // namespace graph::nodes::filters::lowpass
