#pragma once
// Density: a sine-based saturator behind a one-pole high-pass. One control sweeps from
// expansion (density below 0.2) through clean (0.2) to ever harder saturation.
// Double precision inside.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::density {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_density_mod = 1;
inline constexpr uint8_t input_highpass_mod = 2;
inline constexpr uint8_t input_output_mod = 3;
inline constexpr uint8_t input_mix_mod = 4;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam density = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam highpass = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam output = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    double slots_left[2] = {};  // the high-pass integrator, two slots used in turn
    double slots_right[2] = {};
    uint8_t slot_flip = 0;
};

// The high-pass integrator coefficient for a highpass setting at rate scale `scale`
// (engine rate / 44,100): h^3 / scale, held in 0..1 where the integrator is stable at
// every rate.
double highpassCoefficient(double highpass, double scale);

// The saturation of one high-passed sample `a` at density `d` (0 expands, 0.2 is the
// identity, 1 applies sixteen sine stages).
double saturate(double a, double d);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::density
