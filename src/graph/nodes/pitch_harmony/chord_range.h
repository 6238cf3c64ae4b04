#pragma once
// Chord Range: folds every note of a chord by whole octaves into the window
// [min, min + range) (never narrower than an octave) and sorts the result.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::chord_range {

inline constexpr uint8_t input_chord = 0;
inline constexpr uint8_t input_min = 1;
inline constexpr uint8_t input_range = 2;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModIntParam min_pitch = ModIntParam::make(48, 0, 127);
    ModIntParam range = ModIntParam::make(24, 12, 60);
    uint64_t element_buffers[16] = {};  // integer pool; buffer i carries output element i
};

// x moved by whole octaves into [lo, hi) (hi - lo at least 12), in 64 bits: no loop, so
// any window ends at once.
int64_t foldIntoWindow(int64_t x, int64_t lo, int64_t hi);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::chord_range
