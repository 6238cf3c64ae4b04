#pragma once
// Pitch Grid: 12 pitch classes by 5 octaves of switches above the root, shifted by a
// base octave; the cells switched on make an ascending list of at most 16 pitches
// within 0 to 127.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::pitch_grid {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t output_notes = 0;
inline constexpr size_t octave_rows = 5;
inline constexpr size_t cell_count = 12 * octave_rows;
inline constexpr int32_t max_base = 4;

struct Data {
    ModToggle cells[cell_count] = {ModToggle::make(true)};  // cell 12 r + k: class k of octave row r
    ModIntParam base = ModIntParam::make(0, -max_base, max_base);  // octave shift of the whole grid
    uint64_t element_buffers[16] = {};  // integer pool; buffer i holds the i-th output pitch
    int16_t last_root = 60;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::pitch_grid
