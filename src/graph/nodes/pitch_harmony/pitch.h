#pragma once
// Pitch: a constant MIDI pitch from a knob, moved frame by frame by its integer
// modulation input " Mod" (the node's only input), clamped to 0 to 127.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::pitch {

inline constexpr uint8_t input_pitch_mod = 0;  // integer
inline constexpr uint8_t output_pitch = 0;

struct Data {
    ModIntParam pitch = ModIntParam::make(60, 0, 127);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::pitch
