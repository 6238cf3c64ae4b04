#pragma once
// Limiter: a stereo peak limiter without look-ahead on linear amplitudes. Each channel's
// peak envelope follows its input; the louder one sets a target gain that the gain
// follows at the attack and release rates.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::compression::limiter {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Thresh, Atk, Rel, Gain
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam threshold = ModParam::make(0.9f, 0.05f, 1.0f);       // linear amplitude
    ModParam attack = ModParam::make(0.01f, 0.001f, 0.1f, 3.0f);  // s
    ModParam release = ModParam::make(0.1f, 0.01f, 1.0f, 3.0f);   // s
    ModParam makeup_gain = ModParam::make(1.0f, 0.0f, 4.0f);      // linear factor

    float envelope_left = 0.0f;
    float envelope_right = 0.0f;
    float gain = 1.0f;
    float attack_coefficient = 0.0f;
    float release_coefficient = 0.0f;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::compression::limiter
