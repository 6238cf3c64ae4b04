#pragma once
// AD: an edge-triggered one-shot envelope, a linear rise to 1 and a linear fall to 0.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::ad {

enum class AdStage : uint8_t { idle = 0, attack = 1, decay = 2 };

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_decay_mod = 2;
inline constexpr uint8_t output_env = 0;

struct Data {
    ModParam attack_time = ModParam::make(0.01f, 0.001f, 10.0f, 2.0f);  // seconds
    ModParam decay_time = ModParam::make(0.1f, 0.001f, 10.0f, 2.0f);    // seconds
    float level = 0;
    float stage_time = 0;
    AdStage stage = AdStage::idle;
    uint8_t gate_was_high = 0;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void bindModInputs(Data& data);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::ad
