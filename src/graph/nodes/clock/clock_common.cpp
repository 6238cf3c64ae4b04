/*
 * Settles for the clocked nodes which buffer an input reads, how long a pulse lasts and whether a
 * block holds an edge. The input functions return a pointer straight into a buffer: the cable's if
 * there is one, then for clocks, resets and roots the engine's global buffer, and last the pool's
 * buffer 0. Callers therefore depend on buffer 0 staying silent.
 */
#include "graph/nodes/clock/clock_common.h"

#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock {

namespace gc = global_context;

// An empty block counts as steady whatever `before` is, so a caller that reads the last frame must
// rule out zero frames itself.
bool steadyGate(const uint8_t* gate, uint64_t frames, uint8_t before) {
    // Eight frames at a time: the OR of the low bits says whether any is high, the AND
    // whether all are.
    constexpr uint64_t low_bits = 0x0101010101010101ull;
    uint64_t any = 0, all = low_bits;
    uint64_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        uint64_t word;
        // Copied rather than cast, so `gate` needs no 8-byte alignment.
        std::memcpy(&word, gate + i, 8);
        any |= word;
        all &= word;
    }
    // The last 0 to 7 frames; 20 frames make two words and a tail of four.
    uint8_t any_tail = 0, all_tail = 1;
    for (; i < frames; ++i) {
        any_tail |= gate[i];
        all_tail &= gate[i];
    }
    if (isHigh(before)) return (all & low_bits) == low_bits && (all_tail & 1);
    return (any & low_bits) == 0 && !(any_tail & 1);
}

const uint8_t* gateInput(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    return node.pool->gate(port.connection_count > 0 ? port.buffer_index : 0);
}

const uint8_t* globalClock(const Node& node) {
    return gc::global_clock_buffer ? gc::global_clock_buffer : node.pool->gate(0);
}

const uint8_t* globalReset(const Node& node) {
    return gc::global_reset_buffer ? gc::global_reset_buffer : node.pool->gate(0);
}

const uint8_t* clockInput(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    return port.connection_count > 0 ? node.pool->gate(port.buffer_index) : globalClock(node);
}

const uint8_t* resetInput(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    return port.connection_count > 0 ? node.pool->gate(port.buffer_index) : globalReset(node);
}

const int16_t* rootInput(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    if (port.connection_count > 0) return node.pool->integer(port.buffer_index);
    return gc::global_pitch_buffer ? gc::global_pitch_buffer : node.pool->integer(0);
}

// Pulse widths and periods are computed from this rate, so NaN, infinity and anything below 1 are
// replaced here.
float clockSampleRate() {
    const float rate = sampleRate();
    return std::isfinite(rate) && rate >= 1.0f ? rate : 44100.0f;
}

// A NaN rate fails the comparison and gives 1 rather than reaching the cast.
uint32_t pulseFramesRoundedUp(float rate) {
    const float width = rate / 1000.0f;
    const float whole = std::ceil(width);
    return whole >= 1.0f ? uint32_t(whole) : 1u;
}

uint32_t pulseFramesTruncated(float rate) {
    const float width = rate / 1000.0f;
    return width >= 1.0f ? uint32_t(width) : 1u;
}

}  // namespace graph::nodes::clock
