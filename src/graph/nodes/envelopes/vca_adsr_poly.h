#pragma once
// VCA ADSR Poly: one plain linear ADSR per voice of an audio list, each driven by the
// matching element of a gate list; every voice is written to one of the node's own
// 16 buffers.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::vca_adsr_poly {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_gate = 1;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t voice_count = 16;

struct Voice {
    float level = 0;
    float stage_time = 0;  // seconds in the current stage
    float attack_start_level = 0;
    float release_start_level = 0;
    EnvelopeStage stage = EnvelopeStage::idle;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)
};

struct Data {
    ModParam attack_time = ModParam::make(0.5f, 0.001f, 10.0f);   // seconds
    ModParam decay_time = ModParam::make(2.5f, 0.001f, 10.0f);    // seconds
    ModParam sustain_level = ModParam::make(0.8f, 0.001f, 1.0f);
    ModParam release_time = ModParam::make(2.0f, 0.001f, 10.0f);  // seconds
    uint64_t voice_buffers[voice_count] = {};  // audio pool indices, owned from init to deinit
    Voice voices[voice_count] = {};
};

static_assert(sizeof(Data) <= node_arena_size);

// The set values a voice's frame reads.
struct VoiceParams {
    float attack = 0, decay = 0, sustain = 0, release = 0;  // seconds; the sustain a level
    float period = 0;                                      // seconds per frame
};

// One voice frame with the gate level; returns the level. Audio thread.
float stepVoice(Voice& voice, bool gate, const VoiceParams& params);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::vca_adsr_poly
