/*
 * Steps a count on each rising clock edge and holds it on the Count output between edges. process
 * first looks for a block without edges, which it fills in one go, and otherwise walks the frames,
 * taking the reset before the clock and then writing both outputs. Count, travel direction,
 * unfinished Trig pulse and last gate values are kept in Data, and both paths have to leave them
 * ready for the next block.
 */
#include "graph/nodes/clock/counter.h"

#include <algorithm>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock::counter {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock", 2.0f, SignalKind::Gate),
    inputPort("Reset", 1.0f, SignalKind::Gate),
    outputPort("Count", 2.0f, SignalKind::Integer),
    outputPort("Trig", 1.0f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "limit",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Limit",
     .rect = ParamRect{0.5f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "direction",
     .kind = ParamDefKind::Select,
     .payload = {.options = direction_options},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 2.5f, 3, 1}},
};

// The saved record has just the limit and the direction. The running count, the pulse and the edge
// history are not listed, so a new node starts them from the defaults in Data.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, limit),
    JSON_ENUM(Data, direction, direction_options),
};

constexpr NodeDef definition{
    .name = "Counter",
    .description = "Counter with configurable limit that increments on clock rising edge",
    .flags = node_flags::Clock | node_flags::Integer,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 3.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    // Clock and Reset are inputs 0 and 1, so the limit's modulation input follows as 2.
    bindModInput((*data)->limit, input_limit_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Counter);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.limit.check(node);
    const uint32_t trig_frames = pulseFramesTruncated(clockSampleRate());
    const bool has_reset = node.inputs[input_reset].connection_count > 0;
    const uint8_t* clock = clockInput(node, input_clock);
    const uint8_t* reset = gateInput(node, input_reset);
    int16_t* count_out = pool.integer(node.outputs[output_count].buffer_index);
    uint8_t* trig_out = pool.gate(node.outputs[output_trig].buffer_index);

    // The test for frames also protects the reads of clock[frames - 1] and reset[frames - 1]
    // below, which would fall outside an empty block.
    if (frames > 0 && steadyGate(clock, frames, data.previous_clock) &&
        (!has_reset || steadyGate(reset, frames, data.previous_reset))) {
        // No clock or reset edge: the count holds and a running Trig pulse runs on.
        const uint64_t trig = std::min<uint64_t>(data.remaining_trig_frames, frames);
        // With 48 pulse frames left and a block of 32, all 32 are high and 16 remain for the next
        // block. With 10 left, 10 are high and 22 low.
        std::memset(trig_out, 1, trig);
        std::memset(trig_out + trig, 0, frames - trig);
        data.remaining_trig_frames -= uint32_t(trig);
        std::fill_n(count_out, frames, data.count);
        data.previous_clock = clock[frames - 1];
        if (has_reset) data.previous_reset = reset[frames - 1];
        return;
    }
    // The limit is evaluated at the first clock edge of the block (from the block's
    // first modulation sample) and held for the rest of it.
    int32_t limit = 0;
    int32_t count = data.count;
    uint32_t remaining = data.remaining_trig_frames;
    uint8_t rising = data.rising;
    uint8_t previous_clock = data.previous_clock;
    uint8_t previous_reset = data.previous_reset;
    // Read once, so a change made on the canvas during the block takes effect in the next one.
    const Direction direction = loadRelaxed(data.direction);
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t c = clock[i];
        if (has_reset) {
            const uint8_t r = reset[i];
            // Reset is taken before the clock, so when both rise on one frame the count is cleared
            // and then stepped: "Up" gives 1 on that frame. A Trig pulse already running is not
            // cut short.
            if (isRising(r, previous_reset)) {
                count = 0;
                rising = 1;
            }
            previous_reset = r;
        }
        if (isRising(c, previous_clock)) {
            // 0 means the limit has not been read in this block. The range starts at 2, so no real
            // limit is mistaken for it.
            if (limit == 0) limit = boundedValue(data.limit, data.limit.block());
            bool fire = false;
            if (direction == Direction::Down) {
                // With a limit of 4 the count goes 3, 2, 1, 0, 3, and Trig fires on the step from
                // 0 back to 3.
                if (--count < 0) {
                    count = limit - 1;
                    fire = true;
                }
            } else if (direction == Direction::UpDown) {
                if (rising) {
                    // With a limit of 4 the count goes 0, 1, 2, 3, 2, 1, 0, 1. It turns on
                    // reaching 3 and again on reaching 0, firing once at each end without
                    // repeating the end value.
                    if (++count >= limit - 1) {
                        rising = 0;
                        fire = true;
                    }
                } else if (count-- < 2) {
                    // The test sees the count before the step: 1 is below 2, so the step to 0 is
                    // the one that turns.
                    rising = 1;
                    fire = true;
                }
            } else if (++count >= limit) {  // "Up", and any value no file should hold
                // With a limit of 4 the count goes 0, 1, 2, 3, 0, and Trig fires with the 0.
                count = 0;
                fire = true;
            }
            if (fire) remaining = trig_frames;
        }
        trig_out[i] = remaining != 0 ? 1 : 0;
        if (remaining != 0) --remaining;
        count_out[i] = int16_t(count);
        previous_clock = c;
    }
    data.count = int16_t(count);
    data.remaining_trig_frames = remaining;
    data.rising = rising;
    data.previous_clock = previous_clock;
    data.previous_reset = previous_reset;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Counter, definition, init);
    registerNodeData<Data>(tables, NodeType::Counter, data_fields);
}

}  // namespace graph::nodes::clock::counter
