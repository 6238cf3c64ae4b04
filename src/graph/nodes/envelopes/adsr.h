#pragma once
// ADSR: a level-triggered linear envelope with a blend into each stage and one-frame
// pulses at the end of every stage.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::adsr {

inline constexpr uint8_t input_gate = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_decay_mod = 2;
inline constexpr uint8_t input_sustain_mod = 3;
inline constexpr uint8_t input_release_mod = 4;
inline constexpr uint8_t output_env = 0;
inline constexpr uint8_t output_attack_done = 1;
inline constexpr uint8_t output_decay_done = 2;
inline constexpr uint8_t output_sustain_done = 3;
inline constexpr uint8_t output_release_done = 4;

struct Data {
    ModParam attack_time = ModParam::make(0.5f, 0.001f, 10.0f);   // seconds
    ModParam decay_time = ModParam::make(2.5f, 0.001f, 10.0f);    // seconds
    ModParam sustain_level = ModParam::make(0.8f, 0.001f, 1.0f);
    ModParam release_time = ModParam::make(2.0f, 0.001f, 10.0f);  // seconds
    float interpolation_time = 0.05f;  // seconds over which a stage blends in
    float level = 0;
    float stage_time = 0;  // seconds in the current stage
    float stage_start_level = 0;
    float release_start_level = 0;
    float peak = 1.0f;
    EnvelopeStage stage = EnvelopeStage::idle;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)

    // The time part of one frame with the frame's effective values (straight segments),
    // after its gate step. Audio thread.
    float processSample(const CurvedAdsrParams& frame);
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void bindModInputs(Data& data);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::adsr
