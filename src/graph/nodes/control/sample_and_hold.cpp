/*
 * Copies a signal to the output while a trigger is high and repeats the last copied value while it
 * is low. process picks the trigger through gateOrGlobalClock, then branches on the kind of the
 * connected signal, since each kind has its own buffers. Audio, control and integer share the
 * sampleAndHold template, while gates have a loop of their own. The held value goes back into the
 * state after each block, so a hold can last over many blocks.
 */
#include "graph/nodes/control/sample_and_hold.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/control/clock_input.h"
#include "graph/core/pools.h"

namespace graph::nodes::control::sample_and_hold {

namespace {

constexpr PortDef ports[] = {
    inputPort("Trigger", 1.0f, SignalKind::Gate),
    inputPort("Signal", 2.0f, SignalKind::Generic, 6, true, true),  // the preferred input
    outputPort("Out", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Sample & Hold",
    .description = "Captures and holds the input value on each clock trigger",
    .flags = node_flags::Control | node_flags::Utility,
    .ports = ports,
    .width = 4,
    .height = 2,
};

// Out[f] = the held value, which takes signal[f] on every frame whose trigger is high.
template <typename T>
T sampleAndHold(const uint8_t* trigger, const T* signal, T* out, T held, uint64_t frames) {
    // With held at 2, triggers 0, 1, 1, 0 and signals 5, 6, 7, 8 give 2, 6, 7, 7. The output
    // follows every high frame, not just the rising edge.
    for (uint64_t f = 0; f < frames; ++f) {
        if (trigger[f] & 1) held = signal[f];
        out[f] = held;
    }
    return held;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<SampleAndHoldState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SampleAndHold);
    return node;
}

void process(Node& node) {
    // Audio and control share held_value, while integers and gates have fields of their own.
    SampleAndHoldState& state = node.data<SampleAndHoldState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& signal = node.inputs[input_signal];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // no kind yet: nothing to write
    const uint8_t* trigger = gateOrGlobalClock(node, input_trigger);
    switch (signal.signalKind()) {
        case SignalKind::Audio: {
            // The left channel is held on both: the output is one channel.
            const AudioBuffer src = pool.audio(signal.buffer_index);
            // When this returns false the right channel is still in use, so it receives a copy of
            // the left after the loop.
            const bool one = pool.markOneChannel(out.buffer_index, true);
            const AudioBuffer dst = pool.audio(out.buffer_index);
            state.held_value = sampleAndHold(trigger, src.left, dst.left, state.held_value, frames);
            if (!one) std::copy_n(dst.left, frames, dst.right);
            return;
        }
        case SignalKind::Control:
            state.held_value = sampleAndHold(trigger, pool.control(signal.buffer_index), pool.control(out.buffer_index),
                                             state.held_value, frames);
            return;
        case SignalKind::Integer:
            state.held_integer = sampleAndHold(trigger, pool.integer(signal.buffer_index),
                                               pool.integer(out.buffer_index), state.held_integer, frames);
            return;
        // This loop keeps bit 0 alone, so a source byte of 3 is held and written as 1; the
        // template would carry the whole byte through.
        case SignalKind::Gate: {
            const uint8_t* src = pool.gate(signal.buffer_index);
            uint8_t* dst = pool.gate(out.buffer_index);
            uint8_t held = state.held_gate;
            for (uint64_t f = 0; f < frames; ++f) {
                if (trigger[f] & 1) held = src[f] & 1;
                dst[f] = held;
            }
            state.held_gate = held;
            return;
        }
        // Neither the output buffer nor the held values are touched here.
        default: return;  // not resolved to a kind
    }
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::SampleAndHold, definition, init); }

}  // namespace graph::nodes::control::sample_and_hold
