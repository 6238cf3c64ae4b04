#pragma once
// Schall: a micro-time granulator. It fires tiny grains, a few milliseconds long, taken
// from the last four seconds of input, from short sine partials or from struck resonant
// clicks, and groups them into phrases whose grain rate follows a figure: steady,
// accelerating, slowing down, or a burst followed by near silence. A very slow drift
// breathes the overall density.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_loop.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::schall {

inline constexpr uint8_t input_in = 0;
// Size, Density, Figure, Pitch, Scatter, Mix, Spread, Freeze, Level
inline constexpr uint8_t input_first_mod = 1;
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 768016;  // 4 s at 192 kHz, and 16
inline constexpr size_t grain_slots = 64;

// Below 0 counts as Input, above 2 as Clicks.
enum Source : int32_t { source_input = 0, source_sines = 1, source_clicks = 2 };
inline constexpr std::string_view source_options[] = {"Input", "Sines", "Clicks"};

// The phrase figures: the grain rate's multiplier over a phrase.
enum Figure : uint8_t { figure_steady = 0, figure_accelerando = 1, figure_rallentando = 2, figure_burst = 3 };

struct Data {
    ModParam size = ModParam::make(25.0f, 1.0f, 120.0f, 2.5f);     // grain length, ms
    ModParam density = ModParam::make(40.0f, 1.0f, 600.0f, 3.0f);  // grains per second
    ModParam figure = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam pitch = ModParam::make(0.0f, -24.0f, 24.0f);  // semitones
    ModParam scatter = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    int32_t source = source_input;
    ModParam spread = ModParam::make(0.7f, 0.0f, 1.0f);
    ModToggle freeze = ModToggle::make(false);
    ModParam level = ModParam::make(0.6f, 0.0f, 1.0f);
};

struct Grain {
    double position = 0;  // input grains: where they read, samples into the loop
    double rate = 0;      // playback ratio
    float window = 0;     // window phase, 0 to 1
    float window_step = 0;
    float sine_phase = 0, sine_step = 0;  // cycles
    lc_dsp::ResonatorCoefficients click;   // clicks: struck through sin w
    lc_dsp::ResonatorState ring;
    float impulse = 0;  // the strike still to come
    float amplitude = 0;
    float left = 0, right = 0;  // pan gains
    uint8_t active = 0;
    uint8_t kind = source_input;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    LongBuffer line;
    lc_loop::Loop loop;
    Grain grains[grain_slots];
    uint32_t rng = 0;  // the node generator; 0 until seeded
    lc_dsp::Drift macro;
    double phrase_clock = 0;  // seconds since the phrase began
    float phrase_length = 1.0f;  // seconds
    uint8_t figure = figure_steady;
    float timer = 0;  // grains become due when it reaches 1
};
static_assert(sizeof(State) <= node_arena_size);

// Takes the recording line (the node's reserved long buffer, or a new one off the audio
// thread); OutOfBuffers when it cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the line back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::schall
