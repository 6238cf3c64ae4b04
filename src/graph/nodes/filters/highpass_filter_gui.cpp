// Canvas side of the Highpass, also used by the Lowpass.
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_gui.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"

namespace graph::nodes::filters::highpass_filter {

// The state behind the node differs by type, so the type decides which Data is read. Any type
// other than LowpassFilter is read as this namespace's Data, so another filter sharing this set-up
// needs its own case.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    using namespace filter_common;
    const NodeType type = node.nodeType();
    ModParam& cutoff = type == NodeType::LowpassFilter ? node.data<lowpass::Data>().cutoff : node.data<Data>().cutoff;
    ModParam& resonance =
        type == NodeType::LowpassFilter ? node.data<lowpass::Data>().resonance : node.data<Data>().resonance;
    return filter_gui::setupTwoKnobGUI(
        memory, gui_node, type,
        {cutoff, resonance, cutoff_label, resonance_label, cutoff_mod_name, resonance_mod_name});
}

void registerGUI() {
    // Both types register here, since setupGUI tells them apart by the node's type.
    registerNodeGUI(NodeType::HighpassFilter, setupGUI, nullptr);
    registerNodeGUI(NodeType::LowpassFilter, setupGUI, nullptr);
}

}  // namespace graph::nodes::filters::highpass_filter
