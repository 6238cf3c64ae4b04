#pragma once
// What every clocked node agrees on.
//
// - A gate sample is high when its lowest bit is set; producers write only 0 and 1.
// - A rising edge is a high sample after a low one. The sample before a block's first
//   frame is the last sample of the block before, which each node keeps in its state
//   (0 at creation), so an edge on a block boundary is seen exactly once and a level
//   held for many frames is one edge.
// - A clock pulse is a high level of about 1 ms; nodes react to its rising edge only.
// - A clock or trigger input without a cable reads the engine's global clock gate of
//   the block, where the node says so, so an unpatched node follows the transport.
//   Unconnected resets and roots read the global reset gate and root pitch likewise.
#include <cstdint>
#include <string_view>

#include "graph/core/node.h"

namespace graph::nodes::clock {

constexpr bool isHigh(uint8_t sample) { return (sample & 1) != 0; }
constexpr bool isRising(uint8_t now, uint8_t before) { return (now & 1) != 0 && (before & 1) == 0; }
constexpr bool isFalling(uint8_t now, uint8_t before) { return (now & 1) == 0 && (before & 1) != 0; }

// The loopers' quantise grid: its labels, and the beats of a step by value (0, and any
// value outside 1..6, is no grid).
inline constexpr std::string_view quantise_options[] = {"None", "1/16", "1/8", "1/4", "1/2", "Bar", "2 Bar"};
inline constexpr double quantise_grid[] = {0, 0.25, 0.5, 1, 2, 4, 8};
constexpr double quantiseBeats(int32_t quantise) {
    return quantise >= 1 && quantise <= 6 ? quantise_grid[quantise] : 0.0;
}
// The grid step a position of `steps` steps lies in: truncated; a negative position (or
// not a number) in step 0.
constexpr uint64_t gridStep(double steps) {
    if (!(steps > 0)) return 0;
    return steps < 9.0e18 ? uint64_t(steps) : UINT64_MAX;
}

// True when no frame of `gate` starts or ends a high level, given the sample before
// the block: every frame's lowest bit equals `before`'s. Most blocks of a clock are
// like this, and a node can then do the block's work at once.
bool steadyGate(const uint8_t* gate, uint64_t frames, uint8_t before);

// The gate an input reads: its cable's buffer, or the silent buffer.
const uint8_t* gateInput(const Node& node, uint8_t input);
// The gate a clock or trigger input reads: its cable's buffer, or the global clock.
const uint8_t* clockInput(const Node& node, uint8_t input);
// A reset input: its cable's buffer, or the global reset gate.
const uint8_t* resetInput(const Node& node, uint8_t input);
// A root pitch input: its cable's buffer, or the global root pitch.
const int16_t* rootInput(const Node& node, uint8_t input);
// The engine's gates of the block (the silent buffer while the engine has none).
const uint8_t* globalClock(const Node& node);
const uint8_t* globalReset(const Node& node);

// The sample rate processes use: the engine's, or 44,100 Hz when it is not a usable rate.
float clockSampleRate();
// Frames of a pulse that lasts while a frame counter from 0 stays below rate / 1000:
// the smallest whole number not below it (45 at 44.1 kHz, 48 at 48 kHz).
uint32_t pulseFramesRoundedUp(float rate);
// rate / 1000 truncated, at least 1 (44 at 44.1 kHz).
uint32_t pulseFramesTruncated(float rate);

// An integer parameter's value clamped to its own range: where a stored value (a file
// is not range-checked) becomes a count, a divisor or an index.
template <typename P>
int32_t boundedValue(const P& param, int32_t value) {
    if (param.min > param.max) return value;
    return value < param.min ? param.min : value > param.max ? param.max : value;
}

}  // namespace graph::nodes::clock
