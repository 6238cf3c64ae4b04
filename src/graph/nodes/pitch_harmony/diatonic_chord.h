#pragma once
// Diatonic Chord: 3 to 5 notes stacked in thirds inside an incoming scale list, from a
// scale degree. The scale is taken in its own order; degrees past its end repeat it an
// octave higher, negative degrees wrap to its top an octave lower.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::diatonic_chord {

inline constexpr uint8_t input_scale = 0;
inline constexpr uint8_t input_degree = 1;
inline constexpr uint8_t input_notes_mod = 2;  // integer
inline constexpr uint8_t output_chord = 0;

struct Data {
    ModIntParam degree = ModIntParam::make(0, 0, 6);      // of the lowest note, from 0
    ModIntParam note_count = ModIntParam::make(3, 3, 5);
    uint64_t element_buffers[16] = {};  // integer pool; only the first five carry notes
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::diatonic_chord
