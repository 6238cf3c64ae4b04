/*
 * Measures the frames between rising edges of a clock and spreads evenly spaced pulses over that
 * period. In process, one counter runs from the last input edge and another through the current
 * output step. Output begins at the second edge, since a single edge gives no period, and each
 * later edge updates the period and realigns the steps. All of this is kept in Data between
 * blocks, so a measurement can span many of them.
 */
#include "graph/nodes/clock/clock_multiplier.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock::clock_multiplier {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock In", 2.0f, SignalKind::Gate),
    outputPort("Clock Out", 2.0f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "multiplier",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, multiplier)};

constexpr NodeDef definition{
    .name = "Clock Mult",
    .description = "Multiplies an incoming clock signal by a configurable ratio",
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
    bindModInput((*data)->multiplier, input_multiplier_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ClockMultiplier);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModIntParam& multiplier = data.multiplier;
    multiplier.check(node);
    // Added frame by frame in the loop, so the ratio can change within a block; the display shows
    // the first frame's value.
    const int16_t* mod = multiplier.modulated ? pool.integer(multiplier.mod_buffer) : nullptr;
    // Summed in 64 bits and clamped, since a stored value near the int32 limit plus the modulation
    // would overflow.
    if (mod)
        storeRelaxed(
            multiplier.display,
            float(boundedValue(multiplier, int32_t(std::clamp<int64_t>(int64_t(loadRelaxed(multiplier.value)) + mod[0],
                                                                       INT32_MIN, INT32_MAX)))));

    const float width = clockSampleRate() / 1000.0f;
    const uint8_t* in = clockInput(node, input_clock);
    uint8_t* out = pool.gate(node.outputs[output_clock].buffer_index);
    float phase = data.output_phase;
    float interval = data.interval_counter;
    float period = data.measured_period;
    uint8_t previous = data.previous_input;
    uint8_t seen = data.seen_edge;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t s = in[i];
        // A stored value outside 1..16 (a file is not range-checked) is a divisor here.
        const int64_t wanted = int64_t(loadRelaxed(multiplier.value)) + (mod ? mod[i] : 0);
        const float n = float(boundedValue(multiplier, int32_t(std::clamp<int64_t>(wanted, INT32_MIN, INT32_MAX))));
        if (isRising(s, previous)) {
            // The counter is 1 after the edge's own frame, so at the next edge it equals the
            // distance: edges 100 frames apart give 100.
            if (seen) period = interval;
            seen = 1;
            interval = 0;
            if (!(phase < width)) phase = 0;  // a pulse being output is not cut short
        }
        interval += 1;
        // The input counts as stopped after one and a half periods: with a period of 100, output
        // ends when the counter reaches 151. Two new edges are then needed before it resumes.
        if (period > 0 && interval > 1.5f * period) {
            period = 0;
            phase = 0;
            seen = 0;
        }
        if (period > 0) {
            // Raised before the comparison, so a step starts at 1 and its pulse is high for 44
            // frames at 44.1 kHz and 47 at 48 kHz, if the step is that long.
            phase += 1;
            out[i] = phase < width ? 1 : 0;
            // Steps round up to whole frames: a period of 22050 at ratio 4 wants 5512.5 and gets
            // 5513. The excess does not build up, because the next input edge cuts the fourth step
            // to 5511.
            if (phase >= period / n) phase = 0;
        } else {
            out[i] = 0;
        }
        previous = s;
    }
    data.output_phase = phase;
    data.interval_counter = interval;
    data.measured_period = period;
    data.previous_input = previous;
    data.seen_edge = seen;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ClockMultiplier, definition, init);
    registerNodeData<Data>(tables, NodeType::ClockMultiplier, data_fields);
}

}  // namespace graph::nodes::clock::clock_multiplier
