/*
 * Declares the ports and definition of the node that routes one input by the level of a gate, and
 * leaves the signal work to ab_routing with the gate selection.
 */
#include "graph/nodes/utilities/1into2_gate.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::utilities::one_into_two_gate {

namespace {

// The order gives the header's indices: Gate 0 and In 1 as inputs, A 0 and B 1 as outputs.
constexpr PortDef ports[] = {
    inputPort("Gate", 1.0f, SignalKind::Gate),
    inputPort("In", 2.5f, SignalKind::Generic),
    outputPort("A", 1.0f, SignalKind::Generic, 6, true, true),
    outputPort("B", 2.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "1\u21922 Gate",
    .description = "Routes input to A (gate low) or B (gate high)",
    .flags = node_flags::Utility,
    .ports = ports,
    .width = 3,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return ab_routing::initNode(id, arena, pool, ports, NodeType::OneIntoTwoGate, process, ab_routing::Selection::gate);
}

void process(Node& node) { ab_routing::processSplit(node, ab_routing::Selection::gate); }

// Registers no saved data, unlike the 1->2 Switch.
void registerNodes(NodeTables& tables) { tables.add(NodeType::OneIntoTwoGate, definition, init); }

}  // namespace graph::nodes::utilities::one_into_two_gate
