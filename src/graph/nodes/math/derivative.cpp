/*
 * Turns a control signal into its slope by scaling the difference between neighbouring samples by
 * the sample rate. init allocates the SlopeState that process uses to carry the last input sample
 * into the next block.
 */
#include "graph/nodes/math/derivative.h"

#include "graph/core/engine_globals.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::math::derivative {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Control),
    outputPort("Out", 1.0f, SignalKind::Control),
};

constexpr NodeDef definition{
    .name = "Slope",
    .description = "Outputs the rate of change of a control signal",
    .flags = node_flags::Control,
    .ports = ports,
    .width = 2,
    .height = 1,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<SlopeState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Derivative);
    return node;
}

void process(Node& node) {
    SlopeState& state = node.data<SlopeState>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const float* in = pool.control(node.inputs[0].buffer_index);
    float* out = pool.control(node.outputs[0].buffer_index);
    const float rate = sampleRate();
    float previous = state.previous;
    for (uint64_t i = 0; i < n; ++i) {
        // At 48000 samples per second, a rise from 0.25 to 0.5 between two samples gives 12000.
        // The stored sample starts at 0, so a new node whose first input is 0.5 begins with a
        // single value of 24000.
        out[i] = (in[i] - previous) * rate;
        previous = in[i];
    }
    // Without this the first difference of the next block would be taken against an old sample and
    // show as a spike.
    state.previous = previous;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::Derivative, definition, init); }

}  // namespace graph::nodes::math::derivative
