#pragma once
// Pan: sums its stereo input to mono and places it with a linear pan law.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::panner {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_pan_mod = 1;

struct Data {
    ModParam pan = ModParam::make(0.0f, -1.0f, 1.0f);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::panner
