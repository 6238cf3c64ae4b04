#pragma once
// Vibrato: a sine vibrato in semitones on a normalised frequency control (x stands for
// 20 Hz x 1000^x), the result held within 20 Hz to 20 kHz.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::vibrato {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t output_freq = 0;

struct Data {
    ModParam rate = ModParam::make(5.0f, 0.1f, 20.0f);  // Hz
    ModParam depth = ModParam::make(0.5f, 0.0f, 2.0f);  // semitones
    float phase = 0;                                   // cycles, in [0, 1)
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::vibrato
