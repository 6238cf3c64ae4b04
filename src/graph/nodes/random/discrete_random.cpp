/*
 * Turns clock edges into a stepped random control signal. `process` walks the clock byte by byte,
 * draws from the shared generator on each rising edge and repeats the held value in between. The
 * held value and the last clock byte live in the node's state, so neither the output nor edge
 * detection breaks at a block boundary. Until the first edge the output is 0.
 */
#include "graph/nodes/random/discrete_random.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/control/clock_input.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::discrete_random {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock", 1.0f, SignalKind::Gate),
    outputPort("Out", 1.0f, SignalKind::Control),
};

constexpr NodeDef definition{
    .name = "Discrete Random",
    .description = "On each clock trigger, outputs and holds a random value from -1 to 1",
    .flags = node_flags::Control | node_flags::Random,
    .ports = ports,
    .width = 4.5f,
    .height = 1,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<DiscreteRandomState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::DiscreteRandom);
    return node;
}

void process(Node& node) {
    DiscreteRandomState& state = node.data<DiscreteRandomState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint8_t* clock = control::gateOrGlobalClock(node, input_clock);
    const Port& out_port = node.outputs[output_out];
    // Edges are taken and draws made whether or not anything listens.
    float* out = out_port.connection_count > 0 ? pool.control(out_port.buffer_index) : nullptr;
    uint8_t previous = state.previous_clock;
    for (uint64_t f = 0; f < frames; ++f) {
        // Only a byte of exactly 1 starts a new value.
        if (clock[f] == 1 && !(previous & 1)) state.held = drawUnit() * 2.0f - 1.0f;
        previous = clock[f];
        if (out) out[f] = state.held;
    }
    // Without this a clock held high across two blocks would count as a new edge at the start of
    // the second.
    state.previous_clock = previous;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::DiscreteRandom, definition, init); }

}  // namespace graph::nodes::random::discrete_random
