#pragma once
// Buss Colors: the colour of one of eight analog consoles. Each channel passes through a
// sine saturator, a 34-tap convolution whose weights move with the programme level, and
// a cosine-shaped soft knee; input and output gains and a dry/wet mix surround it.
// Double precision inside.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::buss_colors {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_mode_mod = 1;  // integer
inline constexpr uint8_t input_input_gain_mod = 2;
inline constexpr uint8_t input_output_gain_mod = 3;
inline constexpr uint8_t input_mix_mod = 4;
inline constexpr uint8_t output_out = 0;

inline constexpr int model_count = 8;
inline constexpr std::string_view mode_options[model_count] = {"Dark", "Rock",  "Lush",  "Vibe",
                                                               "Holo", "Punch", "Steel", "Tube"};

inline constexpr uint64_t history_length = 175;
inline constexpr uint64_t level_ring_length = 50;
inline constexpr int taps = 34;  // the current sample and 33 back

struct Channel {
    double history[history_length] = {};       // saturated input samples
    double level_ring[level_ring_length] = {};  // recent level samples
    double level_average = 0;
    double level_accumulator = 0;
};

struct Data {
    ModIntParam mode = ModIntParam::make(1, 0, model_count - 1);  // "Rock"
    ModParam input_gain = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam output_gain = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    Channel left{};
    Channel right{};
    uint64_t history_index = 0;  // H, 0 to 174
    uint64_t level_index = 0;    // L, 0 to 49
    bool channels_same = true;   // the two channel states (effect_common::markOneChannelKept)
};

// The gain law of the Input and Output controls: 10^((36 g - 18) / 14), unity at 0.5.
double gainFor(double control);

// The soft knee, y - (1 - cos y) above zero and y + (1 - cos y) below, with y held to
// +-pi/2 first: there the knee's slope reaches zero, so the curve is unchanged up to
// that point and flat beyond it, and the result never leaves +-(pi/2 - 1).
double knee(double y);
inline constexpr double knee_ceiling = 1.5707963267948966 - 1.0;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::buss_colors
