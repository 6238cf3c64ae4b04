#pragma once
// Fifths Walker: each clock pulse moves one step further round a cycle of `steps`
// positions; position k sounds the root plus k intervals, folded into the octave above
// the root. Interval 7 with 12 steps walks the circle of fifths.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::fifths_walker {

inline constexpr uint8_t input_clock = 0;  // the global clock while unplugged
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t input_root = 2;
inline constexpr uint8_t input_interval_mod = 3;  // integer
inline constexpr uint8_t input_steps_mod = 4;     // integer
inline constexpr uint8_t output_pitch = 0;

struct Data {
    ModIntParam interval = ModIntParam::make(7, 1, 11);  // semitones per step
    ModIntParam steps = ModIntParam::make(12, 2, 12);    // positions in the cycle
    int32_t position = 0;
    int16_t last_root = 60;
    uint8_t previous_clock = 0;
    uint8_t previous_reset = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::fifths_walker
