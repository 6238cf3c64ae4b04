#pragma once
// Harmonic Field: the pitch classes (0 to 11, not MIDI pitches) that sound well against
// every note of a chord: the chord's own classes, and each other class whose summed
// consonance with the chord's notes reaches the density's threshold per note.
#include <array>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::harmonic_field {

inline constexpr uint8_t input_chord = 0;
inline constexpr uint8_t input_density_mod = 1;  // integer
inline constexpr uint8_t output_field = 0;

// Score of the interval in semitones (0 to 11) from a chord note up to a class.
inline constexpr std::array<int8_t, 12> consonance = {10, -3, 2, 5, 6, 7, -2, 8, 4, 5, 1, 0};
// Least score per chord note, by density 0 to 4.
inline constexpr std::array<int8_t, 5> density_threshold = {-2, 2, 4, 6, 7};

struct Data {
    ModIntParam density = ModIntParam::make(1, 0, 4);
    uint64_t element_buffers[12] = {};  // integer pool; buffer i carries output element i
};

// The field of the chord `notes` (n of them, n above 0) at `density` (0 to 4), ascending
// into `classes`; returns how many.
uint8_t field(const int16_t* notes, uint8_t n, int32_t density, int16_t* classes);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::harmonic_field
