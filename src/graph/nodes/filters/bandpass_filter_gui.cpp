// Canvas side of the Bandpass and the Notch.
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/filter_gui.h"

namespace graph::nodes::filters::bandpass_filter {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    using namespace filter_common;
    Data& data = node.data<Data>();
    // The type comes from the node because this function serves both filters; reading either
    // record as Data works since the Notch's Data is an alias of this one.
    return filter_gui::setupTwoKnobGUI(
        memory, gui_node, node.nodeType(),
        {data.center_freq, data.bandwidth, freq_label, width_label, freq_mod_name, width_mod_name});
}

void registerGUI() {
    registerNodeGUI(NodeType::BandpassFilter, setupGUI, nullptr);
    // The Notch gets its canvas record here.
    registerNodeGUI(NodeType::BandrejectFilter, setupGUI, nullptr);
}

}  // namespace graph::nodes::filters::bandpass_filter
