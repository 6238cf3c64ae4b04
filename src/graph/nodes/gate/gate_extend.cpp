/*
 * Turns rising trigger edges into gates of a set length by counting frames down, for two nodes
 * that differ in how they treat an edge during a running gate. Each init builds the ports,
 * allocates the node's state in the arena and sets the process function. A process call handles
 * one block: it reads the duration once, then calls the shared gateFrames at the frame where a
 * gate is started or restarted. The countdown and last trigger level are kept in the node's Data,
 * so a gate can run across many blocks.
 */
#include "graph/nodes/gate/gate_extend.h"

#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::gate::gate_extend {

namespace {

using clock::clockInput;
using clock::isRising;

// The order fixes the port indices: Trigger and Mod must stay at input_trigger (0) and input_mod
// (1), and Gate at output_gate (0).
constexpr PortDef ports[] = {
    inputPort("Trigger", 0.75f, SignalKind::Gate, 6, true, true),
    inputPort("Mod", 1.75f, SignalKind::Control),
    outputPort("Gate", 1.25f, SignalKind::Gate),
};

// duration_ms has no modulation input of its own: "Mod" is an ordinary input.
constexpr ParamDef params[] = {
    {.key = "duration_ms",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f}},
};

// Only the duration is listed; the countdown and the last trigger level are running state.
constexpr json::FieldDesc extend_fields[] = {NODE_PARAM(Data, duration_ms)};

constexpr NodeDef extend_definition{
    .name = "Gate Hold",
    .description = "Extends a short clock tick into a gate of configurable duration",
    .flags = node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

int32_t gateFrames(float duration_ms, float mod, float rate) {
    // NaN on the cable reads as no modulation; an infinity reaches the end of the range
    // it points to, through the clamp below.
    if (std::isnan(mod)) mod = 0.0f;
    // With a 100 ms setting, a Mod of 0.1 adds 999.9 ms and gives 1,099.9 ms; a negative Mod
    // shortens the gate.
    float ms = duration_ms + mod * 9999.0f;
    // Written so that a NaN lands on the shortest gate.
    ms = ms > 10000.0f ? 10000.0f : (ms >= 1.0f ? ms : 1.0f);
    // The clamp has to come before this conversion, since it keeps the product within int32_t: 10
    // s at 48,000 Hz is 480,000 frames. The fraction is cut off, so a rate below 1,000 Hz can give
    // 0 frames.
    return int32_t(rate / 1000.0f * ms);
}

// Ports come first, then the state; an error from either step is returned at once, so a caller
// never gets a half-built node.
template <typename D>
Result<Node> initGate(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      ProcessFn process) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<D>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initGate<Data>(id, arena, pool, NodeType::GateExtend, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float rate = clock::clockSampleRate();
    const uint8_t* trigger = clockInput(node, input_trigger);
    // An unconnected Mod reads buffer 0, which spares the loop a separate case.
    const float* mod = pool.control(node.inputs[input_mod].connection_count > 0 ? node.inputs[input_mod].buffer_index : 0);
    uint8_t* out = pool.gate(node.outputs[output_gate].buffer_index);
    const float duration = loadRelaxed(data.duration_ms.value);
    int32_t remaining = data.remaining;
    uint8_t previous = data.previous_trigger;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t t = trigger[i];
        if (isRising(t, previous)) {
            const int32_t length = gateFrames(duration, mod[i], rate);
            if (remaining <= 0) {
                // The edge's own frame is already high and counts as the first, so a length of 48
                // leaves 47 frames to go.
                remaining = length - 1;
                out[i] = length > 0 ? 1 : 0;
            } else {
                // A retrigger shows as a one-frame gap, then the full new length.
                remaining = length;
                out[i] = 0;
            }
        } else {
            out[i] = remaining > 0 ? 1 : 0;
            // The output is chosen before the count drops, so a remaining of 1 still gives one
            // high frame.
            if (remaining > 0) --remaining;
        }
        previous = t;
    }
    data.remaining = remaining;
    data.previous_trigger = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::GateExtend, extend_definition, init);
    registerNodeData<Data>(tables, NodeType::GateExtend, extend_fields);
}

}  // namespace graph::nodes::gate::gate_extend

namespace graph::nodes::gate::gate_length {

namespace {

using clock::clockInput;
using clock::isRising;
using gate_extend::gateFrames;

constexpr json::FieldDesc length_fields[] = {NODE_PARAM(Data, duration_ms)};

constexpr PortDef ports[] = {
    inputPort("Trigger", 0.75f, SignalKind::Gate, 6, true, true),
    inputPort("Mod", 1.75f, SignalKind::Control),
    outputPort("Gate", 1.25f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "duration_ms",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f}},
};

constexpr NodeDef length_definition{
    .name = "Gate Len",
    .description = "Outputs fixed-duration gate pulses for each trigger edge",
    .flags = node_flags::Clock | node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

// Takes the same steps as initGate, but with this namespace's Data, port table and process.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::GateLength);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float rate = clock::clockSampleRate();
    const uint8_t* trigger = clockInput(node, input_trigger);
    const float* mod = pool.control(node.inputs[input_mod].connection_count > 0 ? node.inputs[input_mod].buffer_index : 0);
    uint8_t* out = pool.gate(node.outputs[output_gate].buffer_index);
    const float duration = loadRelaxed(data.duration_ms.value);
    int32_t remaining = data.remaining;
    uint16_t pending = data.pending;
    uint8_t previous = data.previous_trigger;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t t = trigger[i];
        // Stopping at the maximum matters: one more increment would wrap the counter to 0 and lose
        // the whole queue.
        if (isRising(t, previous) && pending < UINT16_MAX) ++pending;
        // Runs after the edge is counted, so an edge on an idle node opens its gate on the same
        // frame. With 48-frame gates and edges at frames 0 and 10, the second waits until frame 48
        // and the output stays high through frame 95. Mod is sampled when the gate starts, not
        // when its edge arrived.
        if (remaining <= 0 && pending > 0) {
            const int32_t length = gateFrames(duration, mod[i], rate);
            // At least one frame, so that a queued edge is not used up without a high output.
            remaining = length > 1 ? length : 1;
            --pending;
        }
        out[i] = remaining > 0 ? 1 : 0;
        if (remaining > 0) --remaining;
        previous = t & 1;
    }
    data.remaining = remaining;
    data.pending = pending;
    data.previous_trigger = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::GateLength, length_definition, init);
    registerNodeData<Data>(tables, NodeType::GateLength, length_fields);
}

}  // namespace graph::nodes::gate::gate_length
