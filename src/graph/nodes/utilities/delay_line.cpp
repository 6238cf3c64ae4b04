/*
 * Delays a signal by writing each frame into a ring and reading it back from an earlier place.
 * init takes two long buffers from the pool and wraps them as rings, process turns the time into a
 * Tap and steps the rings frame by frame, and deinit hands the buffers back. tapFor bounds every
 * delay to the ring, which lets step index without a check of its own. The left ring serves all
 * three signal kinds, the right one only audio.
 */
#include "graph/nodes/utilities/delay_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"

namespace graph::nodes::utilities::delay_line {

namespace {

// process finds these by position through input_in and output_out; the Time parameter's modulation
// input follows In as input 1.
constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

constexpr ParamDef params[] = {
    {.key = "delay_time",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Time",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

// Only the time is listed for saving; ring contents and write positions are not.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, delay_time),
};

constexpr NodeDef definition{
    .name = "Delay Line",
    .description = "Simple delay line that works with audio, control, and gate signals",
    .flags = node_flags::Control | node_flags::Utility | node_flags::Delay,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

// A buffer of 400000 samples gives length 400000 and size 384000. The full length is kept because
// deinit must hand back the buffer as it was taken.
Ring makeRing(LongBuffer buffer) {
    return Ring{buffer.samples, buffer.length, 0, std::min(buffer.length, ring_capacity)};
}

// Where to read for one frame: whole samples back and the fraction towards one more.
struct Tap {
    // k0 is the nearer tap and k1 the one a sample older; frac is the weight of k1.
    uint64_t k0, k1;
    float frac;
};

// The delay in samples is bounded by what the line holds (0 to size - 1 samples; NaN
// and negative times read as 0) before it becomes a sample count. The time itself is
// kept as set or restored, below the knob's minimum included.
Tap tapFor(float seconds, float rate, uint64_t size) {
    // 0.25 s at 48000 Hz is 12000 samples: k0 = 12000, k1 = 12001, frac = 0. A delay of 1.5
    // samples gives k0 = 1, k1 = 2, frac = 0.5.
    float samples = seconds * rate;
    if (!(samples > 0.0f)) samples = 0.0f;  // NaN too
    // Needs size of at least 1, or size - 1 wraps; process returns early on an empty ring.
    const float longest = float(size - 1);
    if (samples > longest) samples = longest;
    const float whole = std::floor(samples);
    const uint64_t w = uint64_t(whole);
    // At the longest delay both taps are size - 1, the oldest sample, so k1 does not wrap round to
    // the newest.
    return Tap{w, std::min(w + 1, size - 1), samples - whole};
}

// Writes the frame's input, then reads both taps, so a delay of D samples gives
// input[n - D], interpolated between input[n - w] and input[n - w - 1] (a delay below
// one sample reaches the input itself).
inline float step(Ring& ring, const Tap& tap, float input) {
    const uint64_t size = ring.size;
    const uint64_t pos = ring.position;
    ring.samples[pos] = input;
    // Adding size before subtracting keeps the unsigned index from going below zero: size 4, pos
    // 1, k0 2 reads (1 + 4 - 2) % 4 = 3.
    const float a = ring.samples[(pos + size - tap.k0) % size];
    const float b = ring.samples[(pos + size - tap.k1) % size];
    ring.position = pos + 1 == size ? 0 : pos + 1;
    return a + tap.frac * (b - a);
}

// Writes the frame's input alone: the right ring on the one-channel path.
inline void store(Ring& ring, float input) {
    const uint64_t pos = ring.position;
    ring.samples[pos] = input;
    ring.position = pos + 1 == ring.size ? 0 : pos + 1;
}

void clearOutput(SignalDataPool& pool, const Port& out, uint64_t frames) {
    switch (out.signalKind()) {
        case SignalKind::Audio: effect_common::writeSilence(pool, out.buffer_index, frames); return;
        case SignalKind::Control: std::memset(pool.control(out.buffer_index), 0, frames * sizeof(float)); return;
        case SignalKind::Gate: std::memset(pool.gate(out.buffer_index), 0, frames); return;
        default: return;
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    // Taken after the ports are built, so a failure there has no buffers to give back. Each later
    // failure returns the ones already taken.
    const LongBuffer left = pool.takeLongBuffer(ring_capacity);
    if (left.empty()) return std::unexpected(Error::OutOfBuffers);
    const LongBuffer right = pool.takeLongBuffer(ring_capacity);
    if (right.empty()) {
        pool.freeLongBuffer(left);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto data = allocateState<Data>(arena);
    if (!data) {
        pool.freeLongBuffer(left);
        pool.freeLongBuffer(right);
        return std::unexpected(data.error());
    }
    (*data)->left_ring = makeRing(left);
    (*data)->right_ring = makeRing(right);
    bindModInput((*data)->delay_time, input_time_mod);
    node.state = *data;
    node.process = process;
    // The buffers belong to the pool, not the arena, so the node needs this to return them.
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::DelayLine);
    return node;
}

void deinit(Node& node) {
    Data& data = node.data<Data>();
    // Clearing the ring sets its size to 0, which makes process return before it touches samples.
    for (Ring* ring : {&data.left_ring, &data.right_ring}) {
        node.pool->freeLongBuffer(LongBuffer{ring->samples, ring->length});
        *ring = Ring{};
    }
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam& time = data.delay_time;
    time.check(node);

    const Port& in = node.inputs[input_in];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // not resolved to a kind yet: no buffer of its own
    // The rings stand still while In is unconnected, so their samples are still there when a cable
    // returns.
    if (in.connection_count == 0) {
        clearOutput(pool, out, frames);
        return;
    }
    if (data.left_ring.size == 0 || data.right_ring.size == 0) return;

    const float rate = sampleRate();
    // Shows the time at the block's first frame, one value per block.
    if (time.modulated) storeRelaxed(time.display, time.at(0));
    const bool fixed = !time.modulated;
    // Without modulation one tap serves the whole block, so a knob change is heard from the next
    // block on.
    const Tap fixed_tap = tapFor(loadRelaxed(time.value), rate, data.left_ring.size);
    auto tapAt = [&](uint64_t f, const Ring& ring) {
        return fixed ? fixed_tap : tapFor(time.at(f), rate, ring.size);
    };

    switch (in.signalKind()) {
        case SignalKind::Audio: {
            const AudioBuffer src = pool.audio(in.buffer_index);
            // A one-channel input is not enough by itself: older two-channel audio in the rings
            // would still come out different left and right, hence rings_same.
            const bool one = effect_common::markOneChannelKept(pool, out.buffer_index,
                                                               SignalDataPool::isOneChannel(src), data.rings_same);
            if (one) {
                float* dst = pool.audio(out.buffer_index).left;
                for (uint64_t f = 0; f < frames; ++f) {
                    dst[f] = step(data.left_ring, tapAt(f, data.left_ring), src.left[f]);
                    // Keeps the right ring's samples and position level with the left, so a later
                    // two-channel block finds its history there.
                    store(data.right_ring, src.left[f]);
                }
                return;
            }
            const AudioBuffer dst = pool.audio(out.buffer_index);
            for (uint64_t f = 0; f < frames; ++f) {
                // One tap serves both rings, which relies on their being the same size.
                const Tap tap = tapAt(f, data.left_ring);
                dst.left[f] = step(data.left_ring, tap, src.left[f]);
                dst.right[f] = step(data.right_ring, tap, src.right[f]);
            }
            return;
        }
        case SignalKind::Control: {
            // The right ring is not written here and falls behind the left.
            data.rings_same = false;
            const float* src = pool.control(in.buffer_index);
            float* dst = pool.control(out.buffer_index);
            for (uint64_t f = 0; f < frames; ++f) dst[f] = step(data.left_ring, tapAt(f, data.left_ring), src[f]);
            return;
        }
        case SignalKind::Gate: {
            data.rings_same = false;
            const uint8_t* src = pool.gate(in.buffer_index);
            uint8_t* dst = pool.gate(out.buffer_index);
            for (uint64_t f = 0; f < frames; ++f) {
                // The gate is delayed as 0 or 1 and cut at one half. On a rising edge a fraction
                // of 0.25 gives 0.75, high; a fraction of 0.5 gives exactly 0.5, still low, and
                // the gate rises one frame later.
                const float level = step(data.left_ring, tapAt(f, data.left_ring), src[f] != 0 ? 1.0f : 0.0f);
                dst[f] = level > 0.5f ? 1 : 0;
            }
            return;
        }
        default: return;  // other kinds are refused when the cable is made
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DelayLine, definition, init);
    registerNodeData<Data>(tables, NodeType::DelayLine, data_fields);
}

}  // namespace graph::nodes::utilities::delay_line
