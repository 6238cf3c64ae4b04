/*
 * Declares the ports and definition of the switch that passes one of two inputs to a single
 * output, and leaves the signal work to ab_routing. Both init and process name the toggle
 * selection, and they have to agree.
 */
#include "graph/nodes/utilities/2into1_ab_switch.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::utilities::two_into_one_ab_switch {

namespace {

// The order gives the header's indices: Ctrl 0, A 1 and B 2 as inputs, and Out 0 as the only
// output.
constexpr PortDef ports[] = {
    inputPort("Ctrl", 1.0f, SignalKind::Gate),
    inputPort("A", 2.0f, SignalKind::Generic, 6, true, true),
    inputPort("B", 3.0f, SignalKind::Generic),
    outputPort("Out", 2.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "2\u21921 Switch",
    .description = "Selects one of two inputs to pass to the output, toggling on gate rising edge",
    .flags = node_flags::Utility,
    .ports = ports,
    .width = 3,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return ab_routing::initNode(id, arena, pool, ports, NodeType::TwoIntoOneABswitch, process,
                                ab_routing::Selection::toggle);
}

void process(Node& node) { ab_routing::processMerge(node, ab_routing::Selection::toggle, true); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TwoIntoOneABswitch, definition, init);
    // Registers the switch's data under the field list held in ab_routing.
    registerNodeData<Data>(tables, NodeType::TwoIntoOneABswitch, ab_routing::switch_data_fields);
}

}  // namespace graph::nodes::utilities::two_into_one_ab_switch
