#pragma once
// Sizzle: a tone-tilted pre-filter into a cubic soft clip, blended back in. Low tone
// drives the full range, high tone mostly the top end.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::sizzle {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_drive_mod = 1;
inline constexpr uint8_t input_tone_mod = 2;
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModParam drive = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam tone = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(0.5f, 0.0f, 1.0f);
    float previous_left = 0;  // the last input sample of each channel
    float previous_right = 0;
};

// The pre-filter's coefficient k = RC / (RC + 1 / rate), RC = 1 / (2 pi fc), with fc
// from 200 Hz (tone 0) to 10 kHz (tone 1) along tone^2.
float toneCoefficient(float tone, float rate);
// The pre-filter: the input less (1 - k) times the previous input.
inline float preFilter(float x, float previous, float k) { return x - (1.0f - k) * previous; }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::sizzle
