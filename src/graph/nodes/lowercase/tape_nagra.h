#pragma once
// Tape Nagra: a reel-to-reel machine as a stereo insert. A short modulated line gives wow
// and capstan flutter, a saturation stage between pre- and de-emphasis gives oxide drive,
// a speed-dependent head bump, low cut and roll-off shape the tone, "Inv EQ" carves a dip
// in the mids, and motor hum with rumble and a high-passed pink hiss are mixed in.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::tape_nagra {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Speed, Wow, Flutter, Drive, Inv EQ, Motor, Hiss, Mix
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 9616;   // 50 ms at 192 kHz, and 16
inline constexpr float longest_read = 9612.0f;  // samples

// The filters' damping k = 1 / Q.
inline constexpr float bump_damping = 0.71428573f;  // Q 1.4
inline constexpr float shelf_damping = 1.6666666f;  // Q 0.6: low cut, roll-off, hiss
inline constexpr float dip_damping = 1.4285715f;    // Q 0.7

struct Data {
    ModParam speed = ModParam::make(1.0f, 0.25f, 2.0f, 1.6f);  // tape speed factor
    ModParam wow = ModParam::make(0.25f, 0.0f, 1.0f);
    ModParam flutter = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam drive = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam eq = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam motor = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam hiss = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
};

struct Channel {
    audio_effects_general::delay_lines::Line line;
    float pre = 0, de = 0;  // the drive stage's pre- and de-emphasis lags
    lc_dsp::SvfState bump, low_cut, roll_off, dip, hiss_shape;
    lc_dsp::PinkFilter pink;
    lc_dsp::DcBlocker dc;
};

// What the tone stage's filters are for one speed (coefficients once per block).
struct ToneFilters {
    lc_dsp::SvfCoefficients bump, low_cut, roll_off, dip, hiss_shape, rumble;
    float bump_gain = 1;  // G = 10^(B / 20), B = 7.5 (sp^2 - 0.25) - 3 dB
};
ToneFilters toneFilters(float speed, float sr);

struct State {
    Data data;  // first: the saved record sits at offset 0
    Channel channels[2];
    uint32_t rng = 0;  // the node generator; 0 until seeded
    lc_dsp::Drift drift;
    double wow_phase = 0, flutter_phase = 0, motor_phase = 0;  // cycles
    float flutter_noise = 0;
    float rumble_walk = 0;
    lc_dsp::SvfState rumble;
    float speed = 1.0f;  // the smoothed speed
};
static_assert(sizeof(State) <= node_arena_size);

// Takes both lines (the node's reserved long buffers, or new ones off the audio thread);
// OutOfBuffers when one cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands both lines back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::tape_nagra
