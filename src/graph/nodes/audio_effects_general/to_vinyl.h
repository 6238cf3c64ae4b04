#pragma once
// To Vinyl: prepares a stereo signal the way a vinyl cutting chain would. A slew-driven
// de-esser per channel, mid and side, a steep high-pass on each (the side cut higher),
// a groove stage that smooths the slope of mid and side toward their recent average,
// and back to left and right, blended with the dry input. Double precision inside.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::to_vinyl {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_mid_freq_mod = 1;
inline constexpr uint8_t input_side_freq_mod = 2;
inline constexpr uint8_t input_de_ess_mod = 3;
inline constexpr uint8_t input_groove_mod = 4;
inline constexpr uint8_t input_mix_mod = 5;
inline constexpr uint8_t output_out = 0;

inline constexpr int highpass_stages = 26;
inline constexpr int slope_ring_length = 10;

struct DeEsser {
    double history[3] = {};  // the input 1, 2 and 3 frames back
    double slew_a = 0;       // tracks |x - x[n-1]|
    double slew_b = 0;       // tracks |x - x[n-2]|
};

struct Data {
    ModParam mid_freq = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam side_freq = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam de_ess = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam groove = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    DeEsser left{};
    DeEsser right{};
    double mid_chain[highpass_stages] = {};
    double side_chain[highpass_stages] = {};
    double mid_slopes[slope_ring_length] = {};
    double side_slopes[slope_ring_length] = {};
    double last_mid = 0;
    double last_side = 0;
    uint64_t slope_index = 0;
};

// 26 first-order stages in series, each the input less its one-pole low-pass with
// coefficient `a`: a 26th-order high-pass. Returns the filtered sample.
double cascadedHP(double* chain, double x, double a);

// The high-pass coefficient of a Mid HP or Side HP setting at rate scale `scale`
// (engine rate / 44,100): setting x 0.06 / scale, at most 1.
double highpassCoefficient(double setting, double scale);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::to_vinyl
