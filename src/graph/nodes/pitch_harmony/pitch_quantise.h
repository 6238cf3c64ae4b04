#pragma once
// Pitch Quantise: moves every pitch to the nearest pitch class of an incoming scale (up
// on a tritone, the earlier class on a tie), then folds it by octaves into [min, max].
#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::pitch_quantise {

inline constexpr uint8_t input_pitch = 0;
inline constexpr uint8_t input_scale = 1;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModIntParam min = ModIntParam::make(0, 0, 127);
    ModIntParam max = ModIntParam::make(127, 0, 127);
};

// For each pitch class 0 to 11, the move in semitones (-5 to 6) to the nearest of
// `classes` (each 0 to 11); all 0 without classes.
std::array<int32_t, 12> nearestClassMoves(std::span<const int32_t> classes);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::pitch_quantise
