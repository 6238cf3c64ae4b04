/*
 * Declares the ports and definition of the node that picks one of two inputs by the level of a
 * gate, and leaves the signal work to ab_routing with the gate selection.
 */
#include "graph/nodes/utilities/2into1_gate.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::utilities::two_into_one_gate {

namespace {

// Inputs are numbered in this order: Gate 0, A 1, B 2; the output counts from 0 again.
constexpr PortDef ports[] = {
    inputPort("Gate", 1.0f, SignalKind::Gate),
    inputPort("A", 2.0f, SignalKind::Generic, 6, true, true),
    inputPort("B", 3.0f, SignalKind::Generic),
    outputPort("Out", 2.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "2\u21921 Gate",
    .description = "Selects input A (gate low) or B (gate high)",
    .flags = node_flags::Utility,
    .ports = ports,
    .width = 3,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return ab_routing::initNode(id, arena, pool, ports, NodeType::TwoIntoOneGate, process, ab_routing::Selection::gate);
}

void process(Node& node) { ab_routing::processMerge(node, ab_routing::Selection::gate, false); }

// Registers no saved data, unlike the 2->1 Switch.
void registerNodes(NodeTables& tables) { tables.add(NodeType::TwoIntoOneGate, definition, init); }

}  // namespace graph::nodes::utilities::two_into_one_gate
