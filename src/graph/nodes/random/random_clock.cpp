/*
 * Produces a gate signal by counting frames. Two counters in the node's state carry it across
 * blocks: one runs down to the next gate, the other holds the output high while it is above 0.
 * When the first reaches 0, process reloads both, drawing the new interval between the bounds it
 * read at the start of the block. init has to load the first countdown, or the first gate would
 * start on the very first frame. Times in seconds pass through framesFor, which keeps each frame
 * count at 1 or more.
 */
#include "graph/nodes/random/random_clock.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::random_clock {

namespace {

constexpr PortDef ports[] = {outputPort("Out", 1.5f, SignalKind::Gate)};

// The order Min, Max, Gate matches input_min_mod, input_max_mod and input_gate_mod, which init
// binds.
constexpr ParamDef params[] = {
    {.key = "min_time",
     .placed = true,
     .label = "Min",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "max_time",
     .placed = true,
     .label = "Max",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "gate_length",
     .placed = true,
     .label = "Gate",
     .rect = ParamRect{4, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

// The two counters are not listed; a new node starts from the countdown drawn in init.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(RandomClockData, min_time),
    NODE_PARAM(RandomClockData, max_time),
    NODE_PARAM(RandomClockData, gate_length),
};

constexpr NodeDef definition{
    .name = "Random Clock",
    .description = "Generates triggers at random intervals between min and max time",
    .flags = node_flags::Random | node_flags::Clock | node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 2.5f,
};

// NaN needs its own case, since a clamp would pass it on and converting it to an integer is
// undefined.
float bounded(float seconds) {
    return std::isnan(seconds) ? shortest_time : std::clamp(seconds, shortest_time, longest_time);
}

}  // namespace

uint32_t framesFor(float seconds, float sample_rate) {
    // In single precision, as the rate and the times are kept; an hour at any engine rate
    // stays far inside 32 bits.
    const float frames = sample_rate * bounded(seconds);
    // The cast drops the fraction: 0.001 s at 44100 Hz is 44.1, so 44 frames. The upper limit lies
    // below 2^32, where the cast would no longer be defined.
    return uint32_t(std::clamp(frames, 1.0f, 4.0e9f));
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<RandomClockData>(arena);
    if (!data) return std::unexpected(data.error());
    RandomClockData& state = **data;
    bindModInput(state.min_time, input_min_mod);
    bindModInput(state.max_time, input_max_mod);
    bindModInput(state.gate_length, input_gate_mod);
    // The first interval lies between 0.1 and 1 s, whatever the settings.
    state.countdown = framesFor(0.1f + 0.9f * drawUnit(), sampleRate());
    node.state = &state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RandomClock);
    return node;
}

void process(Node& node) {
    RandomClockData& data = node.data<RandomClockData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float rate = sampleRate();
    data.min_time.check(node);
    data.max_time.check(node);
    data.gate_length.check(node);
    const float lo = bounded(data.min_time.block());
    // Raising hi to at least lo keeps the span from going negative: with Min at 2 s and Max at 1
    // s, each interval is 2 s.
    const float hi = std::max(lo, bounded(data.max_time.block()));
    const float span = hi - lo;
    const uint32_t gate_frames = framesFor(data.gate_length.block(), rate);

    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    for (uint64_t f = 0; f < frames; ++f) {
        // The reload comes before the output is written, so the gate starts on this very frame. An
        // interval of 480 frames with a gate of 48 gives 48 high frames, then 432 low ones. If the
        // gate is as long as the interval or longer, the output stays high into the next gate with
        // no edge between them.
        if (data.countdown == 0) {
            data.gate_remaining = gate_frames;
            data.countdown = framesFor(lo + drawUnit() * span, rate);
        }
        out[f] = data.gate_remaining != 0 ? 1 : 0;
        if (data.gate_remaining > 0) --data.gate_remaining;
        // Cannot wrap below 0, because a countdown of 0 was just replaced by at least 1.
        --data.countdown;
    }
}

void registerNodes(NodeTables& tables) {
    // Registers under the same type that init stores in node.type.
    tables.add(NodeType::RandomClock, definition, init);
    registerNodeData<RandomClockData>(tables, NodeType::RandomClock, data_fields);
}

}  // namespace graph::nodes::random::random_clock
