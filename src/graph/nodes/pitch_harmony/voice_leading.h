#pragma once
// Voice Leading: reorders each new chord so that every voice of the last one moves to
// the nearest note of the new one; notes no voice takes follow in input order. It never
// transposes a note.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::voice_leading {

inline constexpr uint8_t input_chord = 0;
inline constexpr uint8_t output_voiced = 0;

struct Data {
    uint64_t element_buffers[16] = {};  // integer pool; buffer i carries output element i
    int16_t previous_voicing[16] = {};
    uint8_t previous_count = 0;
};

// The voicing of `notes` (n of them) that follows `previous` (p voices), into `voicing`
// (n pitches).
void leadVoices(const int16_t* previous, uint8_t p, const int16_t* notes, uint8_t n, int16_t* voicing);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::voice_leading
