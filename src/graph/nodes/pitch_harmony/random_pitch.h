#pragma once
// Random Pitch: on every rising clock edge, a weighted draw among the steps switched on
// (0 to 12 semitones above the root), lifted by a random number of whole octaves, and
// optionally made to differ from the pitch before. Draws from the process-wide
// generator.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::random_pitch {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_root = 1;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t step_count = 13;
inline constexpr int force_change_draws = 50;

// Range 0 to 4 octaves; a new node starts at 0, the reset default is 1.
constexpr ModIntParam octaveRange(int32_t value) {
    ModIntParam p = ModIntParam::make(value, 0, 4);
    p.default_value = 1;
    return p;
}

struct Data {
    uint64_t last_class = 0;  // the step of the last draw; the face marks it (written by the audio thread)
    ModToggle enabled_pitches[step_count] = {ModToggle::make(true)};
    ModIntParam octave_range = octaveRange(0);
    ModParam pitch_probabilities[step_count] = {
        ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1),
        ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1),
        ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1),
        ModParam::make(1, 0, 1)};
    ModToggle force_change = ModToggle::make(false);
    uint16_t current_pitch = 0;  // 0: none drawn yet
    uint8_t last_gate = 0;
};

// Writes step k's weight back clamped to [0, 1] (NaN as 1) and returns it. Any thread
// that owns the weights at the time (the audio thread, or the GUI's set-up).
float sanitiseWeight(ModParam& weight);

// One draw from `root`: writes the sanitised weights back and, when a step is chosen,
// `last_class`; the root itself (unclamped) when no step can be drawn. Audio thread.
uint16_t getRandomPitch(Data& data, int16_t root);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::random_pitch
