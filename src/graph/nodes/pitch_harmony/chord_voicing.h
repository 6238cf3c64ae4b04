#pragma once
// Voicing: sorts a chord and applies one of four voicings: close (every note brought
// within an octave of the lowest, strictly ascending), drop-2, drop-3, drop-2-and-4 (the
// dropped notes lowered an octave in place).
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::chord_voicing {

inline constexpr uint8_t input_chord = 0;
inline constexpr uint8_t input_voicing_mod = 1;  // integer
inline constexpr uint8_t output_out = 0;

namespace voicing {
inline constexpr int32_t sorted = 0;
inline constexpr int32_t close = 1;
inline constexpr int32_t drop_2 = 2;
inline constexpr int32_t drop_3 = 3;
inline constexpr int32_t drop_2_and_4 = 4;
}  // namespace voicing

struct Data {
    ModIntParam voicing = ModIntParam::make(voicing::sorted, voicing::sorted, voicing::drop_2_and_4);
    uint64_t element_buffers[16] = {};  // integer pool; buffer i carries output element i
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::chord_voicing
