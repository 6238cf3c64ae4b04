/*
 * Holds trigger edges back until the clock rises. init builds the ports and the state; process
 * then adds each rising trigger to a count and spends one from it at each rising clock, starting
 * an output pulse. The count, the unfinished pulse and the last gate values are kept in Data, so
 * all of them carry over from block to block.
 */
#include "graph/nodes/clock/clock_quantize.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock::clock_quantize {

namespace {

// The order gives the input indices that process uses: Trigger In is 0 and Clock In is 1.
constexpr PortDef ports[] = {
    inputPort("Trigger In", 1.0f, SignalKind::Gate, 6, true, true),
    inputPort("Clock In", 2.0f, SignalKind::Gate),
    outputPort("Quantized", 1.5f, SignalKind::Gate),
};

constexpr NodeDef definition{
    .name = "Clock Quant",
    .description = "Queues trigger edges and emits them on the next clock pulse",
    .flags = node_flags::Clock | node_flags::Gate,
    .ports = ports,
    .width = 3.5f,
    .height = 2,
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
    node.type = toIndex(NodeType::ClockQuantize);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const int32_t pulse = int32_t(pulseFramesTruncated(clockSampleRate()));
    const bool has_trigger = node.inputs[input_trigger].connection_count > 0;
    const uint8_t* trigger = gateInput(node, input_trigger);
    const uint8_t* clock = clockInput(node, input_clock);
    uint8_t* out = pool.gate(node.outputs[output_quantized].buffer_index);
    int32_t remaining = data.remaining_pulse_frames;
    uint16_t pending = data.pending_triggers;
    // Without a trigger cable no edges are counted, but triggers already queued still leave on
    // clock edges.
    uint8_t previous_trigger = has_trigger ? data.previous_trigger : 0;
    uint8_t previous_clock = data.previous_clock;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t t = trigger[i];
        const uint8_t c = clock[i];
        // Counting comes before the clock test, so a trigger rising on the same frame as the clock
        // leaves on that frame. At 65,535 further edges are dropped, where a wrap to 0 would lose
        // the whole queue.
        if (has_trigger && isRising(t, previous_trigger) && pending < UINT16_MAX) ++pending;
        if (isRising(c, previous_clock) && pending > 0) {
            // The length is set, not added: a clock edge during a pulse starts its frames again.
            remaining = pulse;
            --pending;
        }
        const bool high = remaining > 0;
        out[i] = high ? 1 : 0;
        if (high) --remaining;
        previous_trigger = t;
        previous_clock = c;
    }
    data.remaining_pulse_frames = remaining;
    data.pending_triggers = pending;
    data.previous_trigger = previous_trigger;
    data.previous_clock = previous_clock;
}

// Nothing is saved: the record is the empty object.
void registerNodes(NodeTables& tables) { tables.add(NodeType::ClockQuantize, definition, init); }

}  // namespace graph::nodes::clock::clock_quantize
