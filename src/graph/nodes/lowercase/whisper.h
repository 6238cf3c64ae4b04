#pragma once
// Whisper: a whispering voice without pitch. White noise runs through three band-passes
// at vowel formants; a phrase scheduler strings syllables into words and words into
// phrases, opens each phrase with an inhale and ends it with a short exhale, and starts
// syllables with noise consonants. Mouth clicks, a drifting stereo place, a proximity
// lift of the lows and a faint out-of-phase room complete it. "Trig" starts a phrase.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::whisper {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_first_mod = 1;  // Talk, Breath, Sibil., Clicks, Close, Level
inline constexpr uint8_t output_out = 0;

enum Phrase : uint8_t { phrase_idle = 0, phrase_syllable = 1, phrase_pause = 2, phrase_inhale = 3 };

inline constexpr size_t vowel_count = 6;
inline constexpr float vowels[vowel_count][3] = {
    {800, 1250, 2650}, {520, 1900, 2600}, {320, 2350, 3050}, {520, 880, 2500}, {360, 720, 2400}, {580, 1500, 2550},
};
inline constexpr size_t consonant_types = 6;  // 0: none

struct Data {
    ModParam talk = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam breath = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam sibilance = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam clicks = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam close = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.6f, 0.0f, 1.0f);
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint8_t phrase = phrase_idle;
    float timer = 0;  // seconds left in the current phrase state
    uint8_t words_left = 0, syllables_left = 0;
    uint8_t consonant = 0;
    float consonant_amplitude = 0, consonant_decay = 0;
    float vowel_target = 0, vowel = 0;
    float breath_target = 0, breath = 0;
    float formant_targets[3] = {580, 1500, 2550};
    float formants[3] = {580, 1500, 2550};
    lc_dsp::SvfState formant_filters[3], aspiration, consonant_filter, breath_filter;
    lc_dsp::ResonatorState click;
    lc_dsp::ResonatorCoefficients click_tuning;  // fed through sin w
    float proximity = 0;
    float room_l = 0, room_r = 0;
    lc_dsp::DcBlocker dc_l, dc_r;
    float level_smooth = 0;
    lc_dsp::Drift pan_drift;
    uint32_t rng = 0;
    uint8_t trig_flag = 0;
    uint64_t phrases = 0, syllables = 0, mouth_clicks = 0;  // started so far
    uint64_t consonants[consonant_types] = {};              // syllables started with each consonant type
};
static_assert(sizeof(State) <= node_arena_size);

// The proximity stage: `low` follows the voice `v` through its 300 Hz lag (coefficient
// `c`), and the voice comes out as (0.6 + 0.8 close)(v + 2.5 close low): at Close 1 the
// lows are lifted 3.5 times, at Close 0 the voice is only scaled by 0.6.
inline float proximity(float& low, float v, float close, float c) {
    lc_dsp::lag(low, v, c);
    return (0.6f + 0.8f * close) * (v + 2.5f * close * low);
}

// The phrase scheduler's transitions. Audio thread.
void startInhale(State& s);
void startWord(State& s);
void startSyllable(State& s);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::whisper
