#pragma once
// Noise Designer: a stereo noise generator with no audio input. Four lanes run side by
// side in each channel, each bent its own way: driven, hard-clipped pink noise; noise
// sampled and held at a set rate; slowly wandering noise forced onto a few steps; and
// random words with their low bits masked away, held for a few samples. Each lane has a
// level knob with a cubic taper; the sum passes a tone low-pass, a DC blocker and a
// level stage with a soft clip.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::noise_designer {

// Drive, Rate, Levels, Bits, Clip, Step, Round, Crush, Tone, Level
inline constexpr uint8_t input_first_mod = 0;
inline constexpr uint8_t output_out = 0;

enum Lane : uint8_t { lane_clip = 0, lane_step = 1, lane_round = 2, lane_crush = 3 };

struct Data {
    ModParam drive = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam rate = ModParam::make(800.0f, 5.0f, 16000.0f, 3.0f);  // Hz, the step lane's
    ModParam levels = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam bits = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam clip = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam step = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam round = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam crush = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam tone = ModParam::make(0.7f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
};

struct Channel {
    lc_dsp::PinkFilter pink;
    double step_phase = 0;  // 0 to 1; in double, so slow rates keep their period
    float held = 0;         // the step lane's value
    float smoothed = 0;     // the round lane's wandering noise
    int32_t word = 0;       // the crush lane's held word
    uint32_t hold = 0;      // frames the word is held still
    lc_dsp::SvfState tone;
    lc_dsp::DcBlocker dc;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;  // the node generator, shared by both channels; 0 until seeded
    Channel channels[2];
    float gains[4] = {};  // the smoothed lane gains: a new node fades in
    float level = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// The clip lane's value for its pink noise: driven by 1 + 24 drive (25 at "drive" 1),
// then hard-clipped at +-1.
float clipLane(float pink, float drive);

// The round lane's value for its smoothed noise `smoothed`: on Q steps over [-1, 1],
// Q = round(30 (1 - levels)) + 2 (32 at "levels" 0, 2 at 1), rounded half away from zero.
float roundLane(float smoothed, float levels);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::noise_designer
