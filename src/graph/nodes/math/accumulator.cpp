/*
 * Counts rising edges on three gate inputs and writes the count as one 16-bit integer per sample.
 * init builds the ports and parameters and allocates an AccumulatorData, which process then reads
 * and updates block by block. The count and the last gate bytes live there, so an edge is found
 * even across a block boundary. Each up or down edge goes through step, which alone applies the
 * clamp or wrap rule.
 */
#include "graph/nodes/math/accumulator.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::math::accumulator {

namespace {

// The order of the three inputs must match input_up, input_down and input_reset, which process
// uses to index the ports and the stored previous bytes.
constexpr PortDef ports[] = {
    inputPort("+", 1.0f, SignalKind::Gate),
    inputPort("-", 2.0f, SignalKind::Gate),
    inputPort("rst", 3.0f, SignalKind::Gate),
    outputPort("", 2.0f, SignalKind::Integer),
};

constexpr ParamDef params[] = {
    {.key = "lo",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Min",
     .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "hi",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Max",
     .rect = ParamRect{2, 0, 2, 2.5f}},
    {.key = "mode",
     .kind = ParamDefKind::Segmented,
     .payload = {.options = mode_tags},
     .placed = true,
     .rect = ParamRect{0, 2.5f, 4, 1.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(AccumulatorData, lo),
    NODE_PARAM(AccumulatorData, hi),
    JSON_ENUM(AccumulatorData, mode, mode_tags),
};

constexpr NodeDef definition{
    .name = "Accumulator",
    .description = "Integer counter with +1, -1, and reset clock inputs. Clamps or wraps within range.",
    .flags = node_flags::Math,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 4,
};

}  // namespace

// value is 64 bits wide so that a count at either 32-bit limit can be passed in plus or minus one
// without overflow.
int32_t step(AccumulatorMode mode, int64_t value, int32_t lo, int32_t hi) {
    if (mode == AccumulatorMode::Wrap) {
        // Must come before the remainder: with lo equal to hi + 1 the span would be 0 and the
        // division undefined.
        if (lo >= hi) return lo;
        const int64_t span = int64_t(hi) - lo + 1;  // at most 2^32: no overflow in 64 bits
        // For the range 0 to 8 the span is 9: a value of 9 gives 0, while -1 gives a remainder of
        // -1, raised by 9 to 8.
        int64_t r = (value - lo) % span;
        if (r < 0) r += span;
        return int32_t(lo + r);
    }
    // Taking the minimum first and the maximum last stays defined when lo > hi, where std::clamp
    // would not be.
    return int32_t(std::max<int64_t>(lo, std::min<int64_t>(value, hi)));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<AccumulatorData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Accumulator);
    return node;
}

void process(Node& node) {
    AccumulatorData& data = node.data<AccumulatorData>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const int32_t lo = loadRelaxed(data.lo.value);
    const int32_t hi = loadRelaxed(data.hi.value);
    // A stored value other than Clamp counts as Wrap, so step sees only the two known modes.
    const AccumulatorMode mode = loadRelaxed(data.mode) == AccumulatorMode::Clamp ? AccumulatorMode::Clamp : AccumulatorMode::Wrap;
    // An unconnected input has no edges and keeps its stored previous byte.
    const uint8_t* in[3] = {};
    for (uint8_t k = 0; k < 3; ++k) {
        if (node.inputs[k].connection_count > 0) in[k] = pool.gate(node.inputs[k].buffer_index);
    }
    // Compares bit 0 with the stored byte, then stores the new one. Call it once per input and
    // sample: a second call would compare the sample with itself and find no edge.
    const auto rises = [&](uint8_t k, uint64_t i) {
        if (!in[k]) return false;
        const bool rose = (data.previous_inputs[k] & 1) == 0 && (in[k][i] & 1) != 0;
        data.previous_inputs[k] = in[k][i];
        return rose;
    };
    int16_t* out = pool.integer(node.outputs[0].buffer_index);
    int32_t value = data.value;
    for (uint64_t i = 0; i < n; ++i) {
        // Edges on the same sample apply in the order reset, up, down. With the range 0 to 8 all
        // three together give 0, 1, 0. Without an up or down edge the count is not fitted to the
        // range again, so a count of 7 stays 7 after Max drops to 4.
        if (rises(input_reset, i)) value = lo;
        if (rises(input_up, i)) value = step(mode, int64_t(value) + 1, lo, hi);
        if (rises(input_down, i)) value = step(mode, int64_t(value) - 1, lo, hi);
        // Only the output is limited to 16 bits; the stored count keeps its 32-bit value.
        out[i] = int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
    }
    data.value = value;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Accumulator, definition, init);
    registerNodeData<AccumulatorData>(tables, NodeType::Accumulator, data_fields);
}

}  // namespace graph::nodes::math::accumulator
