/*
 * Thins out a clock gate by counting its rising edges and letting through the pulse that completes
 * each group. The count, the output level and the last input sample live in Data, so groups and
 * pulses run on across block borders. process fills a block without an edge in one go and steps
 * through the others frame by frame, with one division for the whole block. It relies on the state
 * and pool that init puts into the node.
 */
#include "graph/nodes/clock/clock_divider.h"

#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock::clock_divider {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock In", 2.0f, SignalKind::Gate),
    outputPort("Divided Clock", 2.0f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "division",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, division)};

constexpr NodeDef definition{
    .name = "Clock Div",
    .description = "Divides an incoming clock signal by a configurable ratio",
    .flags = node_flags::Clock | node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->division, input_division_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ClockDivider);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.division.check(node);
    // The clamp to 1..16 must come before the cast: a stored -3 becomes 1 here, while cast
    // directly it would be over four billion and no group would ever complete.
    const uint32_t n = uint32_t(boundedValue(data.division, data.division.block()));
    const uint8_t* in = clockInput(node, input_clock);
    uint8_t* out = pool.gate(node.outputs[output_clock].buffer_index);
    // The test for frames also guards the read of the last sample below.
    if (frames > 0 && steadyGate(in, frames, data.previous_input)) {  // no edge: the level holds
        std::memset(out, data.output_level, frames);
        data.previous_input = in[frames - 1];
        return;
    }
    uint32_t count = data.edge_count;
    uint8_t level = data.output_level;
    uint8_t previous = data.previous_input;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t s = in[i];
        if (isRising(s, previous)) {
            const uint32_t c = count + 1;
            // With a division of 3, two edges only count and the third raises the output. The test
            // is >= because the division can drop in mid-group: at a count of 5, a change from 8
            // to 3 lets the next edge through.
            if (c >= n) {
                level = 1;
                count = 0;
            } else {
                count = c;
            }
        }
        out[i] = level;
        // Lowered after the frame is written: the passed pulse is one frame longer.
        if (isFalling(s, previous)) level = 0;
        // Updated last, as both edge tests above compare with the sample before.
        previous = s;
    }
    data.edge_count = count;
    data.output_level = level;
    data.previous_input = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ClockDivider, definition, init);
    registerNodeData<Data>(tables, NodeType::ClockDivider, data_fields);
}

}  // namespace graph::nodes::clock::clock_divider
