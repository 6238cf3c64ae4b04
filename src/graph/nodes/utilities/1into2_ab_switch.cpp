/*
 * Declares the ports and definition of the switch that sends one input to either of two outputs,
 * and leaves the signal work to ab_routing. Both init and process name the toggle selection, and
 * they have to agree.
 */
#include "graph/nodes/utilities/1into2_ab_switch.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::utilities::one_into_two_ab_switch {

namespace {

// Inputs and outputs are numbered separately, in this order, to match the header's indices: Ctrl
// 0, In 1, then A 0, B 1.
constexpr PortDef ports[] = {
    inputPort("Ctrl", 1.0f, SignalKind::Gate),
    inputPort("In", 2.5f, SignalKind::Generic),
    outputPort("A", 1.0f, SignalKind::Generic, 6, true, true),
    outputPort("B", 2.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "1\u21922 Switch",
    .description = "Routes one input to one of two outputs, toggling on gate rising edge",
    .flags = node_flags::Utility,
    .ports = ports,
    .width = 3,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return ab_routing::initNode(id, arena, pool, ports, NodeType::OneIntoTwoABswitch, process,
                                ab_routing::Selection::toggle);
}

void process(Node& node) { ab_routing::processSplit(node, ab_routing::Selection::toggle); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::OneIntoTwoABswitch, definition, init);
    // Registers the switch's data under the field list held in ab_routing.
    registerNodeData<Data>(tables, NodeType::OneIntoTwoABswitch, ab_routing::switch_data_fields);
}

}  // namespace graph::nodes::utilities::one_into_two_ab_switch
