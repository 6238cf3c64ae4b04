#pragma once
// Chord: one of 17 fixed chord shapes on a root pitch, as an integer list; the shape is
// chosen from a menu or through its integer modulation input " Mod" (wrapping).
#include <array>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::chord {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t input_chord_mod = 1;  // integer
inline constexpr uint8_t output_chord = 0;

// Semitone offsets above the root, in menu order.
inline constexpr std::array<IntervalRow<5>, 17> chord_interval_table{{
    {"Maj", 3, {0, 4, 7}},
    {"Min", 3, {0, 3, 7}},
    {"Dim", 3, {0, 3, 6}},
    {"Aug", 3, {0, 4, 8}},
    {"Maj7", 4, {0, 4, 7, 11}},
    {"Min7", 4, {0, 3, 7, 10}},
    {"Dom7", 4, {0, 4, 7, 10}},
    {"MinMaj7", 4, {0, 3, 7, 11}},
    {"Dim7", 4, {0, 3, 6, 9}},
    {"HalfDim7", 4, {0, 3, 6, 10}},
    {"Sus2", 3, {0, 2, 7}},
    {"Sus4", 3, {0, 5, 7}},
    {"Maj6", 4, {0, 4, 7, 9}},
    {"Min6", 4, {0, 3, 7, 9}},
    {"Add9", 4, {0, 4, 7, 14}},
    {"Maj9", 5, {0, 4, 7, 11, 14}},
    {"Min9", 5, {0, 3, 7, 10, 14}},
}};
inline constexpr auto chord_names = rowNames(chord_interval_table);

struct Data {
    ModIntParam chord_type = ModIntParam::make(0, 0, 16, true);
    uint64_t element_buffers[5] = {};  // integer pool; buffer i holds the chord's i-th note
    int16_t last_root = 60;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::chord
