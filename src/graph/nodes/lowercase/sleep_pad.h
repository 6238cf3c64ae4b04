#pragma once
// Sleep Pad 432: a slow drone pad tuned to A4 = 432 Hz. A four-note chord on a root and
// octave, each tone three detuned band-limited saws spread left, centre and right with
// wandering tuning; a breathing "warmth" low-pass; two sines an octave below the root
// beating slowly; band-passed pink noise high above; a gate swelling the whole pad in
// and out over seconds.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::sleep_pad {

inline constexpr uint8_t input_gate = 0;
inline constexpr uint8_t input_first_mod = 1;  // Warmth, Motion, Detune, Sub, Air, Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t tone_count = 4;
inline constexpr size_t voices_per_tone = 3;
inline constexpr size_t voice_count = tone_count * voices_per_tone;  // voice k = 3 x tone + v

inline constexpr std::string_view root_options[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
inline constexpr std::string_view chord_options[] = {"Fifth", "Minor", "Major", "Sus", "Open"};
// Semitones above the root note, per chord.
inline constexpr int32_t chord_tones[][tone_count] = {
    {0, 7, 12, 19}, {0, 3, 7, 10}, {0, 4, 7, 11}, {0, 5, 7, 14}, {0, 7, 14, 21},
};
inline constexpr int32_t lowest_octave = -2, highest_octave = 1;

// The frequency of note `x` with A4 (note 69) at 432 Hz.
double noteHz(double x);

struct Data {
    ModParam warmth = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam motion = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam detune = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam sub = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam air = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    int32_t root = 9;  // "A"
    int32_t octave = -1;
    int32_t chord = 0;  // "Fifth"
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;
    float phases[voice_count] = {};  // turns, spread by init
    lc_dsp::Drift tuning_drifts[voice_count];
    lc_dsp::Drift level_drifts[tone_count - 1];  // tones 1 to 3
    lc_dsp::Drift warmth_drift, breath_drift, air_drift;
    double tone_hz[tone_count] = {};  // gliding; 0 until the first block
    // This block's phase increments, tone gains and filters.
    float voice_steps[voice_count] = {};
    float tone_gains[tone_count] = {};
    float sub_steps[2] = {};
    lc_dsp::SvfCoefficients warmth_filter{}, air_filter{};
    lc_dsp::SvfState warmth_l, warmth_r;
    float sub_phases[2] = {};
    lc_dsp::PinkFilter pink_l, pink_r;
    lc_dsp::SvfState air_l, air_r;
    double envelope = 0;  // the gate's swell, 0 to 1
    float level_smooth = 0;
    lc_dsp::DcBlocker dc_l, dc_r;
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::sleep_pad
