#pragma once
// Envelopes side by side in vector lanes. Between the frames where something happens to
// an envelope (a gate edge, a stage reaching its time), its level is a closed form of the
// frames its stage has run, a `Segment`:
//
//   x = min(frames x x_step, 1)           progress through the stage (x_step = period / time)
//   g = x, or x^exponent for a curve
//   target = base + slope x g             the stage's line (or curve)
//   k = min(frames x blend_step, 1)       the glide from the level the stage began at
//   level = start + (target - start) x k
//
// (a product that is not a number counts as 1, as a quotient 0 / 0 does in the stage
// rules), so a frame costs a few multiplications and no division. `runEnvelopeLanes`
// steps up to 16 envelopes a vector (4, 8 or 16 lanes to an instruction), each lane
// between its own events, and hands every event frame to the envelope type's own frame
// rule, in scalar code; an envelope whose parameters move every frame takes that rule at
// every frame. The closed form and the frame rule compute the same operations in the same
// order, so a lane gives, bit for bit, what its node alone gives.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "graph/core/node.h"


namespace graph::nodes::envelopes {

struct Segment {
    float start = 0;  // the level the stage began at
    float base = 0, slope = 0;
    float x_step = 0;      // stage progress per frame
    float blend_step = 0;  // glide progress per frame
    float exponent = 1;    // the curve's power; 1 is the straight line
};

inline constexpr float never = std::numeric_limits<float>::infinity();

// Progress per frame through a stage or glide of `seconds`: period / seconds, or +inf
// for one that is not above 0 (done at once, as a quotient 0 / 0 counts as done).
inline float perFrame(float period, float seconds) { return seconds > 0.0f ? period / seconds : never; }

// v, at most 1; not a number counts as 1.
inline float belowOne(float v) { return v < 1.0f ? v : 1.0f; }

// The curve law's power for curve `c`: 3^-c, or 1 (the straight line) for |c| below 0.01
// (or a curve that is not a number).
float curveExponent(float c);

// x^exponent for x in [0, 1] through the vector math library, as the lanes take it.
float curvePower(float x, float exponent);

inline float segmentProgress(const Segment& s, float frames) { return belowOne(frames * s.x_step); }

// The level after `frames` frames of the stage.
inline float segmentLevel(const Segment& s, float frames) {
    const float x = segmentProgress(s, frames);
    const float g = s.exponent == 1.0f ? x : curvePower(x, s.exponent);
    const float target = s.base + s.slope * g;
    const float k = belowOne(frames * s.blend_step);
    return s.start + (target - s.start) * k;
}

// Whether a stage of `seconds` is over after `frames` frames of `period` (the seconds in
// the stage, in single precision); a time that is not a number ends at once.
inline bool stageOver(float frames, float period, float seconds) { return !(frames * period < seconds); }

// The least frame count at which stageOver holds; `never` when no count a stage can reach
// (frames stop counting at 2^24) gets there.
float stageEndFrames(float seconds, float period);

// The lanes' shared state, a group of up to 16 envelopes.
struct SegmentLanes {
    static constexpr int width = 16;
    alignas(64) float frames[width];
    alignas(64) float level[width];
    alignas(64) float start[width];
    alignas(64) float base[width];
    alignas(64) float slope[width];
    alignas(64) float x_step[width];
    alignas(64) float blend_step[width];
    alignas(64) float exponent[width];

    void set(int k, const Segment& s) {
        start[k] = s.start;
        base[k] = s.base;
        slope[k] = s.slope;
        x_step[k] = s.x_step;
        blend_step[k] = s.blend_step;
        exponent[k] = s.exponent;
    }
    Segment segment(int k) const { return {start[k], base[k], slope[k], x_step[k], blend_step[k], exponent[k]}; }
    // A lane no envelope uses: level 0 for ever.
    void clear(int k) {
        set(k, Segment{});
        frames[k] = 0;
        level[k] = 0;
    }
};

// Steps the lanes [0, used) `count` frames (the vectors holding them, so a few more),
// writing lane k's level at frame f to laid[f * 16 + k]; `curved`: some lane's exponent
// is not 1. At most lane_chunk frames. Audio thread.
inline constexpr uint64_t lane_chunk = 64;
void advanceSegments(SegmentLanes& lanes, int used, float* laid, uint64_t count, bool curved);
// One envelope's segment over `count` frames (at most lane_chunk) after `frames` frames,
// its frames side by side in the vectors: out[f] is the level of frame f. Returns the
// frame count after them and leaves the last level in `level`. The same operations as
// the lanes take, so the same bits. Audio thread.
float advanceFrames(const Segment& segment, float frames, float& level, float* out, uint64_t count);
// rows[k][start + f] = laid[f * 16 + k] for the frames [0, count) and the lanes [0, used).
// Audio thread.
void writeLaneRows(const float* laid, float* const* rows, uint64_t start, int used, uint64_t count);
// out[f] = levels[f] x in[f]: an envelope applied to a signal. `out` may be `in`. Audio
// thread.
void applyLevels(const float* levels, const float* in, float* out, uint64_t frames);

// One envelope (a node, or one voice of a node) in the lanes. `T`, the envelope type,
// gives:
//   State  its state, with `float level` and `float stage_frames` (frames in the stage)
//   Block  what the block holds fixed for it (parameters, output buffers)
//   static bool high(uint8_t gate)                 the gate level of a gate sample
//   static bool gateActs(const State&, const Block&, bool high)   whether the frame rule's
//       gate step would act on a frame of that level
//   static Segment segment(const State&, const Block&)   the stage's closed form
//   static float endFrames(const State&, const Block&)   frame count ending the stage
//                                                        (`never`: not timed)
//   static float step(State&, Block&, int gate, uint64_t frame)   the whole frame rule
//       (gate -1 without a gate input), which writes the frame's pulses; returns the level
//   static void finish(State&, Block&, bool stepped_last)   after the block (displays);
//       `stepped_last`: the last frame went through `step`
template <typename T>
struct EnvelopeLane {
    typename T::State* state = nullptr;
    typename T::Block* block = nullptr;
    const uint8_t* gate = nullptr;  // null: no gate input
    float* env = nullptr;           // the block's levels, one per frame
    bool every_frame = false;       // the frame rule at every frame (moving parameters)
};

namespace lanes_detail {

// The first frame in [from, end) whose gate level differs from `level`; `end` if none.
template <typename T>
uint64_t nextGateChange(const uint8_t* gate, uint64_t from, uint64_t end, bool level) {
    uint64_t f = from;
    // Gates are mostly runs of 0 or of 1: eight frames of the run's byte at a time.
    const uint64_t run = level ? 0x0101010101010101ull : 0;
    for (; f + 8 <= end; f += 8) {
        uint64_t word;
        std::memcpy(&word, gate + f, sizeof word);
        if (word != run) break;
    }
    for (; f < end; ++f) {
        if (T::high(gate[f]) != level) return f;
    }
    return end;
}

// The next frame at or after `from` with an event for the lane (`frames` if none): a
// frame whose gate step would act (the first frame), or whose gate level differs from
// the frame before's; or the frame the stage ends.
template <typename T>
uint64_t nextEvent(const EnvelopeLane<T>& lane, uint64_t from, uint64_t frames) {
    if (lane.every_frame) return from;
    uint64_t next = frames;
    const typename T::State& s = *lane.state;
    if (lane.gate && from < frames) {
        if (from == 0) {
            const bool first = T::high(lane.gate[0]);
            next = T::gateActs(s, *lane.block, first) ? 0 : nextGateChange<T>(lane.gate, 1, frames, first);
        } else {
            next = nextGateChange<T>(lane.gate, from, frames, T::high(lane.gate[from - 1]));
        }
    }
    const float end = T::endFrames(s, *lane.block);
    if (end != never) {
        // Frame from + j leaves the count at stage_frames + j + 1.
        const double ahead = std::max(0.0, double(end) - double(s.stage_frames) - 1.0);
        if (ahead < double(frames - from)) next = std::min(next, from + uint64_t(ahead));
    }
    return next;
}

}  // namespace lanes_detail

// One envelope alone, its frames side by side between its events. Audio thread.
template <typename T>
void runEnvelopeAlone(EnvelopeLane<T>& lane, uint64_t frames) {
    typename T::State& s = *lane.state;
    Segment seg = T::segment(s, *lane.block);
    float counted = s.stage_frames;
    float level = s.level;
    bool stepped_last = false;
    uint64_t next = lanes_detail::nextEvent(lane, 0, frames);
    for (uint64_t f = 0; f < frames;) {
        if (next > f) {
            for (uint64_t done = f; done < next; done += lane_chunk) {
                const uint64_t n = std::min(lane_chunk, next - done);
                counted = advanceFrames(seg, counted, level, lane.env + done, n);
            }
            f = next;
            stepped_last = false;
            if (f == frames) break;
        }
        s.stage_frames = counted;
        s.level = level;
        const int gate = lane.gate ? int(T::high(lane.gate[f])) : -1;
        level = T::step(s, *lane.block, gate, f);
        seg = T::segment(s, *lane.block);
        counted = s.stage_frames;
        lane.env[f] = level;
        stepped_last = true;
        next = lanes_detail::nextEvent(lane, f + 1, frames);
        ++f;
    }
    s.stage_frames = counted;
    s.level = level;
    T::finish(s, *lane.block, stepped_last);
}

// Runs `count` envelopes over the block's `frames` frames: groups of up to 16 side by
// side in the lanes, and one left over with its frames side by side. Audio thread.
template <typename T>
void runEnvelopeLanes(EnvelopeLane<T>* lanes, int count, uint64_t frames) {
    constexpr int width = SegmentLanes::width;
    for (int first = 0; first < count; first += width) {
        const int used = std::min(width, count - first);
        if (used == 1) {
            runEnvelopeAlone(lanes[first], frames);
            continue;
        }
        EnvelopeLane<T>* group = lanes + first;
        SegmentLanes sl;
        uint64_t next[width];
        uint64_t last_step[width];
        bool curved = false;
        for (int k = 0; k < width; ++k) {
            next[k] = frames;
            last_step[k] = frames;
            if (k >= used) {
                sl.clear(k);
                continue;
            }
            const typename T::State& s = *group[k].state;
            const Segment seg = T::segment(s, *group[k].block);
            sl.set(k, seg);
            sl.frames[k] = s.stage_frames;
            sl.level[k] = s.level;
            next[k] = lanes_detail::nextEvent(group[k], 0, frames);
        }
        auto anyCurved = [&] {
            for (int k = 0; k < used; ++k) {
                if (sl.exponent[k] != 1.0f) return true;
            }
            return false;
        };
        curved = anyCurved();
        alignas(64) float laid[lane_chunk * width];
        float* rows[width];
        for (int k = 0; k < width; ++k) rows[k] = group[k < used ? k : 0].env;
        for (uint64_t chunk = 0; chunk < frames; chunk += lane_chunk) {
            const uint64_t chunk_end = std::min(frames, chunk + lane_chunk);
            uint64_t f = chunk;
            while (f < chunk_end) {
                uint64_t event = chunk_end;
                for (int k = 0; k < used; ++k) event = std::min(event, next[k]);
                if (event > f) {
                    advanceSegments(sl, used, laid + (f - chunk) * width, event - f, curved);
                    f = event;
                    if (f == chunk_end) break;
                }
                // Frame f: the lanes with an event take their frame rule, the others one
                // step of their segment.
                float* at = laid + (f - chunk) * width;
                bool reshaped = false;
                for (int k = 0; k < used; ++k) {
                    if (next[k] == f) {
                        EnvelopeLane<T>& lane = group[k];
                        typename T::State& s = *lane.state;
                        s.stage_frames = sl.frames[k];
                        s.level = sl.level[k];
                        const int gate = lane.gate ? int(T::high(lane.gate[f])) : -1;
                        const float level = T::step(s, *lane.block, gate, f);
                        sl.set(k, T::segment(s, *lane.block));
                        sl.frames[k] = s.stage_frames;
                        sl.level[k] = level;
                        at[k] = level;
                        last_step[k] = f;
                        next[k] = lanes_detail::nextEvent(lane, f + 1, frames);
                        reshaped = true;
                    } else {
                        sl.frames[k] += 1.0f;
                        sl.level[k] = segmentLevel(sl.segment(k), sl.frames[k]);
                        at[k] = sl.level[k];
                    }
                }
                if (reshaped) curved = anyCurved();
                ++f;
            }
            writeLaneRows(laid, rows, chunk, used, chunk_end - chunk);
        }
        for (int k = 0; k < used; ++k) {
            typename T::State& s = *group[k].state;
            s.stage_frames = sl.frames[k];
            s.level = sl.level[k];
            T::finish(s, *group[k].block, frames > 0 && last_step[k] == frames - 1);
        }
    }
}

// A batch of an envelope type's nodes: `begin(k, lane)` sets node k up and fills its
// lane (false: the node has nothing to step this block); the lanes whose parameters
// hold still run side by side, one whose parameters move (`every_frame`) runs alone at
// once, so the values `begin` took for it may serve the next node; `finish(lane)` after
// each. Audio thread.
template <typename T, typename Begin, typename Finish>
void runEnvelopeBatch(uint16_t count, uint64_t frames, Begin&& begin, Finish&& finish) {
    EnvelopeLane<T> lanes[max_process_batch];
    int laned = 0;
    for (uint16_t k = 0; k < count && k < max_process_batch; ++k) {
        EnvelopeLane<T> lane;
        if (!begin(k, lane)) continue;
        if (lane.every_frame) {
            runEnvelopeAlone(lane, frames);
            finish(lane);
        } else {
            lanes[laned++] = lane;
        }
    }
    runEnvelopeLanes(lanes, laned, frames);
    for (int k = 0; k < laned; ++k) finish(lanes[k]);
}

}  // namespace graph::nodes::envelopes
