#pragma once
// Rainy Day: raindrops falling at random on a chosen surface. Each drop is an impulse
// with a short burst of noise that rings three tuned modes of the material (wood, glass,
// metal, leaves) or, on water, a rising sine bubble. Drops scatter across the stereo
// field, their size sets pitch and loudness, a tone filter darkens or brightens them,
// and a wind bed of band-passed pink noise with slow gusts runs beneath. "Trig" adds
// drops on demand.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::rainy_day {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_first_mod = 1;  // Density, Size, Bright, Spread, Wind, Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t voice_count = 16;

// 0 or below drops on water; above 4 rings leaves.
enum MaterialIndex : int32_t { water = 0, wood = 1, glass = 2, metal = 3, leaf = 4 };
inline constexpr std::string_view material_options[] = {"Water", "Wood", "Glass", "Metal", "Leaf"};

struct Material {
    float lowest, highest;  // Hz, the range of drop frequencies
    float ratios[3];        // the modes' frequencies over the drop's
    float gains[3];
    float decay;            // seconds, 60 dB, of the first mode
    float factors[3];       // each mode's decay over the first's
    float noise;            // the burst's level
};
inline constexpr Material materials[5] = {
    {400, 3500, {1, 1, 1}, {0, 0, 0}, 0.02f, {1, 1, 1}, 0.15f},
    {250, 1500, {1, 2.57f, 4.1f}, {1, 0.5f, 0.25f}, 0.03f, {1, 0.6f, 0.4f}, 0.4f},
    {1500, 6500, {1, 2.32f, 4.25f}, {1, 0.6f, 0.35f}, 0.18f, {1, 0.8f, 0.6f}, 0.25f},
    {700, 4000, {1, 1.59f, 2.14f}, {1, 0.8f, 0.6f}, 0.45f, {1, 0.9f, 0.75f}, 0.2f},
    {1800, 7000, {1, 1.7f, 3.1f}, {1, 0.5f, 0.3f}, 0.008f, {1, 0.8f, 0.6f}, 0.7f},
};

struct Data {
    ModParam density = ModParam::make(6.0f, 0.2f, 300.0f, 3.0f);  // drops per second
    ModParam size = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam bright = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam spread = ModParam::make(0.8f, 0.0f, 1.0f);
    ModParam wind = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    int32_t material = water;
};

struct Mode {
    lc_dsp::ResonatorCoefficients resonator;  // struck through sin w
    lc_dsp::ResonatorState ring;
};

struct Drop {
    Mode modes[3];
    float gains[3] = {};
    float impulse = 0;         // the strike for the next frame
    int32_t noise_frames = 0;  // of the burst still to come
    float noise = 0;           // the burst's level, the drop's material's
    float bubble_phase = 0;    // cycles
    float bubble_hz = 0;
    float bubble_glide = 1;    // per-frame factor on the bubble's frequency
    float bubble_envelope = 0; // 0: the drop rings its modes instead
    float bubble_decay = 0;
    float amp = 0;
    float left = 0.70710678f, right = 0.70710678f;
    uint8_t active = 0;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint64_t next_voice = 0;
    uint32_t rng = 0;  // the node generator; 0 until seeded
    Drop drops[voice_count];
    lc_dsp::SvfState tone[2], wind[2];
    lc_dsp::PinkFilter pink[2];
    lc_dsp::Drift wind_drift, gust_drift;
    float level = 0;  // the smoothed level: a new node fades in
    uint8_t trig_high = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// Starts a drop on the next voice (the seventeenth takes the oldest-started one, its
// modes ringing on from where they were) for size `s` and spread `p`, both in [0, 1].
// Audio thread.
void spawn(State& s, float size, float spread, float sr);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::rainy_day
