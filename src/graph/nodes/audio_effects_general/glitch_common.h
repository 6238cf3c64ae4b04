#pragma once
// What the Stutter and the Buffer Scrambler share: their ports, the tempo divisions of
// their length knob, the length in sync mode, slice lengths in frames and the trigger.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "graph/services/global_context.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"
#include "graph/nodes/effect_common.h"

namespace graph::nodes::audio_effects_general::glitch_common {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_trig = 1;
inline constexpr uint8_t output_out = 0;

inline constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Audio),
    inputPort("Trig", 2.0f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

inline constexpr uint64_t flags = node_flags::Audio | node_flags::AudioEffect;

// The note values of the length knob in sync mode, longest first.
inline constexpr int32_t division_count = 13;
inline constexpr int32_t default_division = 7;  // "1/8"
inline constexpr std::string_view division_options[division_count] = {
    effect_common::note_values[0].label,  effect_common::note_values[1].label,  effect_common::note_values[2].label,
    effect_common::note_values[3].label,  effect_common::note_values[4].label,  effect_common::note_values[5].label,
    effect_common::note_values[6].label,  effect_common::note_values[7].label,  effect_common::note_values[8].label,
    effect_common::note_values[9].label,  effect_common::note_values[10].label, effect_common::note_values[11].label,
    effect_common::note_values[12].label,
};
static_assert(effect_common::note_value_count == division_count);

// Beats of division `index`; an index outside the list (only from a saved file) is an
// eighth note.
inline float divisionBeats(int32_t index) {
    return index >= 0 && index < division_count ? effect_common::note_values[index].beats : 0.5f;
}

// The length in seconds that sync mode gives for the block. With a cable on the time
// parameter's Mod input, its first frame moves the division across the list, and the
// division in effect is shown; otherwise the shown division is NaN. Audio thread.
inline float syncSeconds(int32_t division, const ModParam& time, float& shown_division) {
    int32_t index = division;
    if (time.modulated) {
        float m = time.modulation()[0];
        if (!std::isfinite(m)) m = 0.0f;  // a broken modulation reads as none
        const float position = effect_common::clampNumber(float(division) / 12.0f + m, 0.0f, 1.0f);
        index = int32_t(std::round(position * 12.0f));
        index = index < 0 ? 0 : index > 12 ? 12 : index;
        storeRelaxed(shown_division, float(index));
    } else {
        storeRelaxed(shown_division, std::numeric_limits<float>::quiet_NaN());
    }
    float bpm = global_context::global_bpm.load(std::memory_order_relaxed);
    bpm = effect_common::clampNumber(bpm, 1.0f, 400.0f);
    return effect_common::beatsToSeconds(divisionBeats(index), bpm);
}

// trunc(seconds x rate) frames, at least 1 and at most `limit` (a NaN gives 1). The
// product is taken in single precision, so 0.01 s at 44,100 Hz is 441 frames.
inline uint64_t sliceFrames(float seconds, float rate, uint64_t limit) {
    const float frames = seconds * rate;
    if (!(frames >= 1.0f)) return 1;
    if (frames >= float(limit)) return limit;
    return uint64_t(frames);
}

// Whether frame `frame` of a gate is a rising edge: bit 0 high while the previous
// frame (kept across blocks in `previous_high`) was low. No gate reads as low.
inline bool risingEdge(uint8_t& previous_high, const uint8_t* gate, uint64_t frame) {
    const uint8_t high = gate != nullptr ? (gate[frame] & 1) : 0;
    const bool rising = high != 0 && previous_high == 0;
    previous_high = high;
    return rising;
}

}  // namespace graph::nodes::audio_effects_general::glitch_common
