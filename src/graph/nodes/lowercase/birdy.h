#pragma once
// Birdy: a chaotic microsound oscillator. It schedules its own short chirps, each a
// crackle map read at an audio rate that bends up or down while it decays, through a
// high-pass and low-pass pair whose corners follow Freq; a bed of random impulses runs
// beneath through a high-pass. "Trig" adds chirps on demand.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::birdy {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_first_mod = 1;  // Freq, Density, Chaos, Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t voice_count = 6;

struct Data {
    ModParam freq = ModParam::make(2500.0f, 20.0f, 16000.0f, 3.0f);  // Hz
    ModParam density = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam chaos = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
};

struct Voice {
    float map = 0.3f;       // the crackle map's value
    float previous = 0.0f;  // the value before it
    float segment_start = 0, segment_end = 0;
    float phase = 0;         // between two map steps, 0 to 1
    float rate = 1.0f;       // the map step rate's multiplier, 0.05 to 20
    float glide = 1.0f;      // per-sample factor on the rate
    float envelope = 0;
    float decay = 0;         // per-sample factor on the envelope
    float ramp = 0, ramp_step = 0;  // the 1.5 ms attack
    float gain = 0;
    float left = 0.70710678f, right = 0.70710678f;
    lc_dsp::SvfState low, high;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint64_t next_voice = 0;
    uint32_t rng = 0;  // the node generator; 0 until seeded
    Voice voices[voice_count];
    float level = 0;   // the smoothed level: a new node fades in
    lc_dsp::SvfState dust[2];
    uint8_t trig_high = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// Starts a chirp on the next voice (the seventh takes the oldest-started one, its
// filters ringing on) for chaos `c` and density `d`, both in [0, 1]. Audio thread.
void spawn(State& s, float c, float d, float sr);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::birdy
