#pragma once
// Pitches: up to eight rows, each a switch and a semitone offset from the root; the
// rows switched on make the list, packed from element 0 in row order. The root is
// followed frame by frame (the project's root while unplugged).
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::pitches {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t output_pitches = 0;
inline constexpr size_t row_count = 8;

constexpr ModIntParam offset(int32_t semitones) { return ModIntParam::make(semitones, -24, 24); }

struct Data {
    ModToggle en_1 = ModToggle::make(true);
    ModIntParam off_1 = offset(0);
    ModToggle en_2 = ModToggle::make(false);
    ModIntParam off_2 = offset(7);
    ModToggle en_3 = ModToggle::make(false);
    ModIntParam off_3 = offset(12);
    ModToggle en_4 = ModToggle::make(false);
    ModIntParam off_4 = offset(-12);
    ModToggle en_5 = ModToggle::make(false);
    ModIntParam off_5 = offset(0);
    ModToggle en_6 = ModToggle::make(false);
    ModIntParam off_6 = offset(0);
    ModToggle en_7 = ModToggle::make(false);
    ModIntParam off_7 = offset(0);
    ModToggle en_8 = ModToggle::make(false);
    ModIntParam off_8 = offset(0);
    uint64_t element_buffers[row_count] = {};  // integer pool; the i-th row switched on goes into buffer i
};

// The rows in order: switch and offset.
struct Row {
    ModToggle Data::* on;
    ModIntParam Data::* offset;
};
inline constexpr Row rows[row_count] = {
    {&Data::en_1, &Data::off_1}, {&Data::en_2, &Data::off_2}, {&Data::en_3, &Data::off_3},
    {&Data::en_4, &Data::off_4}, {&Data::en_5, &Data::off_5}, {&Data::en_6, &Data::off_6},
    {&Data::en_7, &Data::off_7}, {&Data::en_8, &Data::off_8},
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::pitches
