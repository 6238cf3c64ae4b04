#pragma once
// Tavrin: a self-running generator of slow ambient texture. Up to four pad voices, each
// eight slightly detuned wavetable oscillators on a minor pentatonic note, are born and
// released on their own timers and fade in and out over seconds; over them a rhythm of
// tiny clicks (sine blips and resonator pings) is chosen step by step from seven
// sixteen-step patterns that morph into each other; a stereo reverb of eight combs and
// four allpasses per channel joins the two. Enigma lets every voice glide between
// octaves. The rhythm runs on its own tempo, or steps on the edges of "Clock".
#include <array>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::tavrin {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_first_mod = 1;  // Density, Chaos, Bright, Pad, Reverb, Level, then Enigma (gate)
inline constexpr uint8_t input_enigma_mod = 7;
inline constexpr uint8_t output_out = 0;

inline constexpr size_t voice_count = 4;
inline constexpr size_t oscillators_per_voice = 8;
inline constexpr size_t click_count = 8;
inline constexpr size_t pattern_count = 7;
inline constexpr size_t step_count = 16;
inline constexpr size_t comb_count = 8;
inline constexpr size_t allpass_count = 4;

inline constexpr size_t table_count = 10;
inline constexpr size_t table_length = 1024;  // one cycle; each table holds a copy of sample 0 after it
using Wavetable = std::array<float, table_length + 1>;

inline constexpr uint64_t buffer_length = 112068;  // the reverb's 24 lines, back to back
inline constexpr int32_t lowest_transpose = -48, highest_transpose = 24;
inline constexpr int32_t base_note = 57;

// Line lengths at 44,100 Hz; the right channel's are the left's plus 23.
inline constexpr uint32_t comb_lengths[comb_count] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr uint32_t allpass_lengths[allpass_count] = {556, 441, 341, 225};
inline constexpr uint32_t stereo_spread = 23;

inline constexpr float patterns[pattern_count][step_count] = {
    {1, 0, 0, 0, 0.6f, 0, 0, 0, 1, 0, 0, 0, 0.6f, 0, 0, 0},
    {1, 0, 0.4f, 0, 0, 0, 0.7f, 0, 0, 0.4f, 0, 0, 0.8f, 0, 0, 0.3f},
    {0.8f, 0.3f, 0, 0.5f, 0, 0.3f, 0.6f, 0, 0.8f, 0, 0.3f, 0.5f, 0, 0.3f, 0.6f, 0},
    {1, 0, 0, 0.9f, 0, 0, 0.8f, 0, 0, 0.7f, 0, 0, 0.6f, 0, 0.5f, 0},
    {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.4f, 0.8f},
    {0, 0.7f, 0, 0.7f, 0, 0.7f, 0, 0.7f, 0, 0.7f, 0, 0.7f, 0, 0.7f, 0, 0.7f},
};
inline constexpr int32_t pentatonic[5] = {0, 3, 5, 7, 10};

struct Data {
    ModParam density = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam chaos = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam bright = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam pad = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam reverb = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    int32_t voices = 3;
    int32_t transpose = 0;  // semitones
    ModParam tempo = ModParam::make(72.0f, 30.0f, 180.0f);  // BPM, no modulation input
    ModToggle enigma = ModToggle::make(false);
};

struct Oscillator {
    float phase = 0;  // [0, 1)
    float ratio = 1;  // detune factor
};

struct Voice {
    float frequency = 220;  // Hz, before the octave glide
    Oscillator oscillators[oscillators_per_voice];
    double envelope = 0;  // 0 to 1; in double, so 6 s of per-frame steps land on time
    float life = 0;       // seconds until release
    float octave = 0, octave_target = 0;
    float octave_timer = 0;  // seconds until Enigma draws a new target
    lc_dsp::Drift drift;
    bool active = false, releasing = false;
};

struct Click {
    float amplitude = 0;  // sounds while at least 0.0001
    float decay = 0;      // per frame
    float phase = 0, increment = 0;
    lc_dsp::ResonatorState ring;
    lc_dsp::ResonatorCoefficients tuning;  // fed through sin w
    float excitation = 0;
    float pan_l = 0.70710678f, pan_r = 0.70710678f;
    bool sine = false;  // a sine blip, else a resonator ping
};

// One reverb line inside the long buffer.
struct Line {
    uint64_t offset = 0, length = 1, position = 0;
    float store = 0;  // the combs' low-pass feedback state
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    LongBuffer buffer;
    Line combs[2][comb_count];        // left, right
    Line allpasses[2][allpass_count];  // left, right
    uint32_t rng = 0;
    Voice voices[voice_count];
    float spawn_timer = 0;
    lc_dsp::SvfState pad_l, pad_r;
    double clock_phase = 0;  // in double: a step period of 9,187.5 frames keeps its length
    float morph = 0;
    float ratchet_timer = 0;
    Click clicks[click_count];
    uint64_t next_click = 0;
    float laid_out_rate = 0;  // the rate the reverb lines were laid out for; 0 before the first block
    double fade_in = 0;       // 0 to 1 over the first 6 s
    float level_smooth = 0;
    uint8_t step = 0, pattern_a = 0, pattern_b = 1, ratchets = 0, clock_flag = 0;
    uint64_t hits = 0;   // clicks started so far
    uint64_t steps = 0;  // steps made so far
};
static_assert(sizeof(State) <= node_arena_size);

// The ten wavetables every Tavrin reads, harmonics 1, 4, ..., 28 from a fixed seed, each
// at peak 1. Built on the main thread when the family registers (or by the first init,
// should none have); published with release and read with acquire.
const std::array<Wavetable, table_count>& tables();
bool tablesBuilt();
void buildTables();

// The reverb laid out for `sr` in the long buffer: line lengths trunc(f L) with
// f = sr / 44100 (held so the 24 lines fit the buffer), positions, stores and the
// buffer cleared. Returns the samples the lines take. Audio thread.
uint64_t layOutReverb(State& s, float sr);

// Starts a click of amplitude `a` in the next click slot (whatever it still plays).
void hit(State& s, float a);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the long buffer back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::tavrin
