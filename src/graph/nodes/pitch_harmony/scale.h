#pragma once
// Scale: one of 16 fixed scales on a root pitch, as an integer list; the scale is chosen
// from a menu or through its integer modulation input " Mod" (wrapping).
#include <array>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::scale {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t input_scale_mod = 1;  // integer
inline constexpr uint8_t output_scale = 0;

// Semitone offsets above the root, in menu order.
inline constexpr std::array<IntervalRow<12>, 16> scale_interval_table{{
    {"Major", 7, {0, 2, 4, 5, 7, 9, 11}},
    {"NaturalMinor", 7, {0, 2, 3, 5, 7, 8, 10}},
    {"HarmonicMinor", 7, {0, 2, 3, 5, 7, 8, 11}},
    {"MelodicMinor", 7, {0, 2, 3, 5, 7, 9, 11}},
    {"Dorian", 7, {0, 2, 3, 5, 7, 9, 10}},
    {"Phrygian", 7, {0, 1, 3, 5, 7, 8, 10}},
    {"Lydian", 7, {0, 2, 4, 6, 7, 9, 11}},
    {"Mixolydian", 7, {0, 2, 4, 5, 7, 9, 10}},
    {"Locrian", 7, {0, 1, 3, 5, 6, 8, 10}},
    {"PentatonicMajor", 5, {0, 2, 4, 7, 9}},
    {"PentatonicMinor", 5, {0, 3, 5, 7, 10}},
    {"Blues", 6, {0, 3, 5, 6, 7, 10}},
    {"WholeTone", 6, {0, 2, 4, 6, 8, 10}},
    {"Chromatic", 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"Diminished", 8, {0, 2, 3, 5, 6, 8, 9, 11}},
    {"Augmented", 6, {0, 3, 4, 7, 8, 11}},
}};
inline constexpr auto scale_names = rowNames(scale_interval_table);

struct Data {
    ModIntParam scale_type = ModIntParam::make(0, 0, 15, true);
    uint64_t element_buffers[12] = {};  // integer pool; buffer i holds the scale's i-th pitch
    int16_t last_root = 60;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::scale
