/*
 * Writes the smaller or larger of two signals, sample by sample. process settles the mode once per
 * block and calls run with it as a template argument; run then picks the buffers by the kind of
 * input A and hands them to the matching pick overload. The only state is the mode parameter in
 * MinMaxData, which init allocates and ties to its modulation input.
 */
#include "graph/nodes/math/min_max.h"

#include <algorithm>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::math::min_max {

namespace {

constexpr PortDef ports[] = {
    inputPort("A", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("B", 2.0f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

// The modulation input declared here comes after A and B, which is why input_mode_mod is 2.
// Another input port would move it.
constexpr ParamDef params[] = {
    {.key = "mode",
     .kind = ParamDefKind::Select,
     .payload = {.options = mode_options, .default_index = 0},
     .placed = true,
     .rect = ParamRect{0, 0.5f, 3, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(MinMaxData, mode),
};

constexpr NodeDef definition{
    .name = "Min / Max",
    .description = "Outputs the minimum or maximum of two signals",
    .flags = node_flags::Math,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 2,
};

// fmin and fmax take the other operand when one is NaN.
template <bool maximum>
void pick(const float* a, const float* b, float* out, uint64_t n) {
    // The condition is a compile-time constant, so the loop does not test the mode. A NaN comes
    // out only when both operands are NaN.
    for (uint64_t i = 0; i < n; ++i) out[i] = maximum ? std::fmax(a[i], b[i]) : std::fmin(a[i], b[i]);
}

template <bool maximum>
void pick(const int16_t* a, const int16_t* b, int16_t* out, uint64_t n) {
    // The result is one of the two operands, so unlike a sum it needs no saturation.
    for (uint64_t i = 0; i < n; ++i) out[i] = maximum ? std::max(a[i], b[i]) : std::min(a[i], b[i]);
}

template <bool maximum>
void run(const Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const uint64_t a = node.inputs[input_a].buffer_index;
    const uint64_t b = node.inputs[input_b].buffer_index;
    const uint64_t out = node.outputs[0].buffer_index;
    switch (node.inputs[input_a].signalKind()) {
        case SignalKind::Audio: {
            // One rule for both channels: one-channel inputs (silence included) give a
            // one-channel output.
            const bool one = pool.markOneChannel(out, (a == 0 || SignalDataPool::isOneChannel(pool.audio(a))) &&
                                                          (b == 0 || SignalDataPool::isOneChannel(pool.audio(b))));
            pick<maximum>(pool.audio(a).left, pool.audio(b).left, pool.audio(out).left, n);
            // A one-channel output gets only its left samples, so the right side is skipped.
            if (!one) pick<maximum>(pool.audio(a).right, pool.audio(b).right, pool.audio(out).right, n);
            return;
        }
        case SignalKind::Control: pick<maximum>(pool.control(a), pool.control(b), pool.control(out), n); return;
        case SignalKind::Integer: pick<maximum>(pool.integer(a), pool.integer(b), pool.integer(out), n); return;
        // Gate and note signals have no rule here, and the output stays untouched.
        default: return;
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<MinMaxData>(arena);
    if (!data) return std::unexpected(data.error());
    // Has to follow the allocation, since it ties the parameter inside the new state to input 2.
    // The GUI setup makes the same binding.
    bindModInput((*data)->mode, input_mode_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MinMax);
    return node;
}

void process(Node& node) {
    ModIntParam& mode = node.data<MinMaxData>().mode;
    // The mode is updated before the test for an output buffer, so this happens in each block,
    // even while the node has no kind yet.
    mode.check(node);
    const int32_t m = mode.block();
    if (node.outputs[0].buffer_index == 0) return;  // no kind yet
    // A mode other than 1 is treated as Min.
    if (m == 1) run<true>(node);
    else run<false>(node);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MinMax, definition, init);
    registerNodeData<MinMaxData>(tables, NodeType::MinMax, data_fields);
}

}  // namespace graph::nodes::math::min_max
