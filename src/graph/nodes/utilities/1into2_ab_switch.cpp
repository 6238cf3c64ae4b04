#include "graph/nodes/utilities/1into2_ab_switch.h"

#include <algorithm>

#include "graph/engine_globals.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/pools.h"

namespace graph::nodes::utilities::one_into_two_ab_switch {

namespace {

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
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::OneIntoTwoABswitch);
    return node;
}

void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    // Input 1 decides the kind; the node's generic ports share it.
    const SignalKind kind = node.inputs[1].signalKind();
    if (!ab_routing::routable(kind)) return;
    const Port& in = node.inputs[input_in];
    const Port& ctrl_port = node.inputs[input_ctrl];
    const Port& a = node.outputs[output_a];
    const Port& b = node.outputs[output_b];
    if (a.buffer_index == 0 || b.buffer_index == 0) return;  // no buffers of their own yet
    if (ctrl_port.connection_count == 0 || in.connection_count == 0 || a.connection_count == 0 ||
        b.connection_count == 0) {
        ab_routing::clearOutput(pool, kind, a.buffer_index, frames);
        ab_routing::clearOutput(pool, kind, b.buffer_index, frames);
        return;
    }
    const uint8_t* ctrl = pool.gate(ctrl_port.buffer_index);
    uint8_t sel[max_block_length];
    ab_routing::toggleFrames(node.data<Data>(), ctrl, sel, frames);
    ab_routing::split(pool, kind, in.buffer_index, a.buffer_index, b.buffer_index, sel, false, frames);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::OneIntoTwoABswitch, definition, init);
    registerNodeData<Data>(tables, NodeType::OneIntoTwoABswitch, ab_routing::switch_data_fields);
}

}  // namespace graph::nodes::utilities::one_into_two_ab_switch
