#pragma once
// Gain: a stereo level with a modulation input. GainPoly: the same per voice of an
// audio list, each voice written to one of the node's own 16 buffers.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::gain {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_level_mod = 1;
inline constexpr size_t voice_count = 16;

struct Data {
    ModParam level = ModParam::make(1.0f, 0.0f, 1.5f);
};

struct PolyData {
    ModParam level = ModParam::make(1.0f, 0.0f, 1.5f);
    uint64_t voice_buffers[voice_count] = {};  // audio pool indices, owned from init to deinit
};

static_assert(sizeof(PolyData) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

Result<Node> initPoly(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void processPoly(Node& node);  // audio thread
void deinitPoly(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::gain
