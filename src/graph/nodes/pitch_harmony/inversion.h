#pragma once
// Inversion: positive amounts move the lowest notes of a chord up an octave one by one
// (the list rotates and stays ascending); negative amounts lower the highest notes an
// octave in place. Amounts beyond the chord's size move every note by whole octaves.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::inversion {

inline constexpr uint8_t input_chord = 0;
inline constexpr uint8_t input_inv = 1;
inline constexpr uint8_t output_out = 0;

struct Data {
    ModIntParam inversion = ModIntParam::make(0, -8, 8);
    uint64_t element_buffers[16] = {};  // integer pool; buffer i carries output element i
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::inversion
