#pragma once
// Negative Harmony: mirrors each note of a chord around the axis halfway between the
// minor and the major third above the root, moved by octaves to within 5 semitones of
// the note. The root is held while its input is unplugged.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::negative_harmony {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t input_chord = 1;
inline constexpr uint8_t output_neg = 0;

struct Data {
    uint64_t element_buffers[16] = {};  // integer pool; buffer i carries output element i
    int16_t last_root = 60;
};

// The mirror image of `pitch` about `root`'s axis, in 16-bit two's complement.
int16_t mirror(int16_t pitch, int16_t root);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::negative_harmony
