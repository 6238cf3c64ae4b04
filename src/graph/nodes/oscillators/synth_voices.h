#pragma once
// What the eight-voice synthesizers share: their note slots and the rule that picks a
// slot for a note-on and for a note-off, the watch that releases held notes when the
// Notes cable goes, and the linear ADSR step of the simpler instruments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "graph/core/lanes.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/registry/node_def.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::synth_voices {

inline constexpr size_t voice_count = 8;

// A parameter's value where a synthesizer uses it. A file keeps what it held, so a set
// value is held inside the parameter's range here (a NaN as its minimum); a modulated
// value is inside it already. Audio thread.
inline float setValueInRange(const ModParam& p) { return effect_common::clampToRange(p.setValue(), p.min, p.max); }
inline float valueInRange(const ModParam& p, uint64_t frame) { return p.modulated ? p.at(frame) : setValueInRange(p); }
// The block's value (read at frame 0, shown while modulated), in range.
inline float blockInRange(ModParam& p) { return p.modulated ? p.block() : setValueInRange(p); }

// The init of a synthesizer whose state `State` holds its saved record in `data`: ports
// from `ports`, then one modulation input per row of `mod_inputs` that has one; the
// record's defaults with `bind` tying its parameters to those inputs; process and pause.
template <typename State>
Result<Node> initSynth(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                       std::span<const PortDef> ports, std::span<const ParamDef> mod_inputs, NodeType type,
                       ProcessFn process, NodeHookFn on_pause, void (*bind)(decltype(State::data)&)) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, mod_inputs); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.data = defaultRecord<decltype(State::data)>();
    bind(s.data);
    node.state = &s;
    node.process = process;
    node.onPause = on_pause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    node.flags = 0;
    return node;
}

// One voice's note. A slot is free while `active` is clear; `released` is set by a
// note-off (the instruments that also end a note by themselves leave it clear then).
struct NoteSlot {
    float velocity = 0;  // note velocity / 127
    uint32_t age = 0;    // the node's note counter at the note-on
    uint8_t active = 0;
    uint8_t released = 0;
    uint8_t pitch = 0;
    uint8_t channel = 0;  // kept, never compared
};

// The slot a note-on takes: the lowest-index free one, else the one with the smallest
// age (the lowest index on a tie), whether it still holds its note or releases.
inline size_t chooseNoteOnSlot(std::span<const NoteSlot> slots) {
    size_t oldest = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].active) return i;
        if (slots[i].age < slots[oldest].age) oldest = i;
    }
    return oldest;
}

// Takes a slot for a note-on and fills it; returns its index. The counter is raised
// first, so the first note after a reset has age 1 (u32, wrapping). `stolen`, when
// given, tells whether the slot was still active.
inline size_t startNote(std::span<NoteSlot> slots, uint32_t& counter, uint8_t pitch, uint8_t velocity, uint8_t channel,
                        bool* stolen = nullptr) {
    const size_t i = chooseNoteOnSlot(slots);
    if (stolen) *stolen = slots[i].active != 0;
    ++counter;
    slots[i] = NoteSlot{.velocity = float(velocity) / 127.0f,
                        .age = counter,
                        .active = 1,
                        .released = 0,
                        .pitch = pitch,
                        .channel = channel};
    return i;
}

// The slot a note-off of `pitch` ends: the lowest-index active slot of that pitch not
// yet released, else the lowest-index one already released; none when no active slot
// holds the pitch. The channel is not compared.
inline std::optional<size_t> noteOffSlot(std::span<const NoteSlot> slots, uint8_t pitch) {
    std::optional<size_t> released;
    for (size_t i = 0; i < slots.size(); ++i) {
        const NoteSlot& s = slots[i];
        if (!s.active || s.pitch != pitch) continue;
        if (!s.released) return i;
        if (!released) released = i;
    }
    return released;
}

// Follows whether the Notes input has a cable, block by block. True once, on the first
// block after the cable went: the instrument then releases every held note as a
// note-off would, so no note is left sounding for ever. Audio thread.
inline bool notesUnplugged(bool connected, uint8_t& was_connected) {
    const bool lost = was_connected && !connected;
    was_connected = connected ? 1 : 0;
    return lost;
}

using envelopes::EnvelopeStage;

// A block's note events, applied frame by frame in buffer order: an event waits for its
// frame and every later event waits behind it; events past the block are never applied.
class NoteEvents {
public:
    explicit NoteEvents(const NoteBuffer* buffer)
        : events_(buffer ? buffer->events : nullptr),
          count_(buffer ? std::min<uint16_t>(buffer->count, NoteBuffer::capacity) : 0) {}

    // Whether an event not yet applied falls on `frame` or before it.
    bool due(uint64_t frame) const { return next_ < count_ && events_[next_].frame <= frame; }

    // Applies the events not yet applied whose frame is at most `frame`. Audio thread.
    template <typename Apply>
    void applyUpTo(uint64_t frame, Apply&& apply) {
        for (; next_ < count_ && events_[next_].frame <= frame; ++next_) apply(events_[next_]);
    }

private:
    const NoteEvent* events_;
    uint16_t count_;
    uint16_t next_ = 0;
};

// The Notes input `input` of a block: its events while it has a cable, none otherwise.
// On the first block after the cable went, `release(i)` runs for every held slot (active,
// not released), as a note-off would. Audio thread.
template <typename Release>
NoteEvents openNoteInput(const Node& node, uint8_t input, std::span<const NoteSlot> slots, uint8_t& was_connected,
                         Release&& release) {
    const Port& port = node.inputs[input];
    const bool connected = port.connection_count > 0;
    if (notesUnplugged(connected, was_connected)) {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].active && !slots[i].released) release(i);
    }
    return NoteEvents(connected ? &node.pool->note(port.buffer_index) : nullptr);
}

// A linear attack-decay-sustain-release envelope (level 0..1 at full velocity).
struct LinearEnvelope {
    float level = 0;
    float time = 0;           // seconds in the current stage
    float release_level = 0;  // the level the release began at
    uint8_t stage = 0;        // EnvelopeStage; anything above release acts as release
};

// Times are raised to 1 ms where the envelopes use them, so no stage divides by zero.
inline constexpr float min_stage_seconds = 0.001f;

struct LinearAdsr {
    float attack, decay, sustain, release;  // seconds, level, seconds
};

// Starts a note from silence.
inline void startEnvelope(LinearEnvelope& e) { e = LinearEnvelope{.stage = uint8_t(EnvelopeStage::attack)}; }

// Begins the release from the current level (any stage but idle).
inline void releaseEnvelope(LinearEnvelope& e) {
    if (e.stage == uint8_t(EnvelopeStage::idle)) return;
    e.release_level = e.level;
    e.stage = uint8_t(EnvelopeStage::release);
    e.time = 0;
}

// Advances one frame of `dt` seconds and returns the new level; the stage is idle again
// once the release is over. Times in `p` are at least min_stage_seconds where
// the instruments read them.
// Audio thread.
inline float stepEnvelope(LinearEnvelope& e, const LinearAdsr& p, float dt) {
    e.time += dt;
    switch (EnvelopeStage(e.stage)) {
        case EnvelopeStage::idle:
            e.level = 0;
            break;
        case EnvelopeStage::attack: {
            const float r = envelopes::stageFraction(e.time, p.attack);
            if (r < 1.0f) {
                e.level = r;
            } else {
                e.level = 1;
                e.time = 0;
                e.stage = uint8_t(EnvelopeStage::decay);
            }
            break;
        }
        case EnvelopeStage::decay: {
            const float r = envelopes::stageFraction(e.time, p.decay);
            if (r < 1.0f) {
                e.level = 1.0f + (p.sustain - 1.0f) * r;
            } else {
                e.level = p.sustain;
                e.time = 0;
                e.stage = uint8_t(EnvelopeStage::sustain);
            }
            break;
        }
        case EnvelopeStage::sustain:
            e.level = p.sustain;
            break;
        default: {
            const float r = envelopes::stageFraction(e.time, p.release);
            if (r < 1.0f) {
                e.level = (1.0f - r) * e.release_level;
            } else {
                e.level = 0;
                e.stage = uint8_t(EnvelopeStage::idle);
            }
            break;
        }
    }
    return e.level;
}

// A synthesizer's voice loop built for one instruction set and lane count. The first of
// an instrument's list is chosen when the program starts and used by its process hook;
// the others are there for the tests to compare.
struct LaneVariant {
    const char* name;
    int lanes;
    ProcessFn process;
};

// The variants of an instrument whose loops are `avx512` (16 lanes), `avx2` (8), `avx2_wide`
// (16 lanes on AVX2: the arithmetic of the 16-lane loop, for the tests) and `plain` (4,
// every x86-64 processor), those this processor runs. The 8-lane AVX2 loop comes first
// wherever AVX2 runs, AVX-512 processors included: the compiler builds the 16-lane loops
// (lane-count-generic code inlined into a function of the wider instruction set) with
// part of their mask arithmetic moved lane by lane through scalar registers, so until a
// processor with AVX-512 has timed them against the 8-lane loop they are not chosen.
struct LaneVariants {
    LaneVariant list[4];
    size_t count = 0;
    std::span<const LaneVariant> all() const { return {list, count}; }
};
inline LaneVariants detectLaneVariants(ProcessFn avx512, ProcessFn avx2, ProcessFn avx2_wide, ProcessFn plain) {
    LaneVariants v;
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool has_avx2 = avx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (has_avx2) v.list[v.count++] = {"avx2 x8", 8, avx2};
    if (avx512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        v.list[v.count++] = {"avx512 x16", 16, avx512};
    if (has_avx2) v.list[v.count++] = {"avx2 x16", 16, avx2_wide};
#endif
    v.list[v.count++] = {"plain x4", 4, plain};
    return v;
}

// The same envelope for several voices side by side in vector lanes, each lane with its
// own times and sustain (so one vector may hold amplitude and filter envelopes): stage
// by stage what stepEnvelope does, lane by lane. Lanes whose mask is clear keep their
// state. Inlined into functions built for one instruction set each (lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int Width>
struct EnvelopeLanes {
    using V = typename lanes::LaneVector<Width>::type;
    using I = typename lanes::LaneVector<Width>::index;
    V level, time, release_level;
    I stage;
};

template <int Width>
struct AdsrLanes {
    using V = typename lanes::LaneVector<Width>::type;
    V attack, decay, sustain, release;  // at least min_stage_seconds where they are times
};

template <int Width>
[[gnu::always_inline]] inline void stepEnvelopeLanes(EnvelopeLanes<Width>& e, const AdsrLanes<Width>& p,
                                                     const typename lanes::LaneVector<Width>::type& dt,
                                                     const typename lanes::LaneVector<Width>::index& mask) {
    using V = typename lanes::LaneVector<Width>::type;
    using I = typename lanes::LaneVector<Width>::index;
    const I attack = e.stage == int32_t(EnvelopeStage::attack), decay = e.stage == int32_t(EnvelopeStage::decay);
    const I sustain = e.stage == int32_t(EnvelopeStage::sustain), idle = e.stage == int32_t(EnvelopeStage::idle);
    const I release = ~(attack | decay | sustain | idle);
    const V one = lanes::broadcast<Width>(1.0f), zero = {};
    const V time = e.time + dt;
    const V r = time / (attack ? p.attack : (decay ? p.decay : p.release));
    const I ends = ~(r < one);  // as the plain step's test, for a NaN too
    V level = idle ? zero : p.sustain;
    level = attack ? (ends ? one : r) : level;
    level = decay ? (ends ? p.sustain : one + (p.sustain - one) * r) : level;
    level = release ? (ends ? zero : (one - r) * e.release_level) : level;
    const I advance = (attack | decay) & ends;
    I stage = advance ? e.stage + 1 : e.stage;
    stage = release & ends ? I{} : stage;
    const V next_time = advance ? zero : time;
    e.level = mask ? level : e.level;
    e.time = mask ? next_time : e.time;
    e.stage = mask ? stage : e.stage;
}

// The oscillators' edge term (osc_common's edgeCorrection) lane by lane, for phases `t`
// and increments `dt`.
template <int Width>
[[gnu::always_inline]] inline typename lanes::LaneVector<Width>::type edgeLanes(
    const typename lanes::LaneVector<Width>::type& t, const typename lanes::LaneVector<Width>::type& dt) {
    using V = typename lanes::LaneVector<Width>::type;
    const V one = lanes::broadcast<Width>(1.0f), half = lanes::broadcast<Width>(0.5f), zero = {};
    const V u = t / dt, w = (t - one) / dt;
    const V rising = u * u / 2.0f - u + half, falling = w * w / 2.0f + w + half;
    return t < dt ? rising : (t > one - dt ? falling : zero);
}

#pragma GCC diagnostic pop

}  // namespace graph::nodes::oscillators::synth_voices
