#pragma once
// Bitcrusher: quantises its input to a number of bits and holds each captured frame
// for a number of frames, blended with the dry signal.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::bitcrusher {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_bits_mod = 1;
inline constexpr uint8_t input_rate_mod = 2;
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam bits = ModParam::make(8.0f, 4.0f, 16.0f);
    ModParam rate = ModParam::make(4.0f, 1.0f, 32.0f);  // frames each captured value is held
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    float held_left = 0;
    float held_right = 0;
    uint32_t hold_counter = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::bitcrusher
