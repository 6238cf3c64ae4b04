#pragma once
// Ring Modulator: multiplies a carrier by a modulator plus a bias, blended with the
// carrier.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::ring_modulator {

inline constexpr uint8_t input_carrier = 0;
inline constexpr uint8_t input_modulator = 1;
inline constexpr uint8_t input_mix_mod = 2;
inline constexpr uint8_t input_bias_mod = 3;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam bias = ModParam::make(0.0f, 0.0f, 1.0f);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::ring_modulator
