#pragma once
// ADSR 2: the ADSR with curved segments, a GATE/TRIG mode and an editable envelope
// display.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::adsr2 {

inline constexpr uint8_t input_gate = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_decay_mod = 2;
inline constexpr uint8_t input_sustain_mod = 3;
inline constexpr uint8_t input_release_mod = 4;
inline constexpr uint8_t output_env = 0;

struct Data {
    ModParam attack_time = ModParam::make(0.5f, 0.001f, 10.0f, 2.0f);   // seconds
    ModParam decay_time = ModParam::make(2.5f, 0.001f, 10.0f, 2.0f);    // seconds
    ModParam sustain_level = ModParam::make(0.8f, 0.001f, 1.0f);
    ModParam release_time = ModParam::make(2.0f, 0.001f, 10.0f, 2.0f);  // seconds
    ModParam attack_curve = curveParam();
    ModParam decay_curve = curveParam();
    ModParam release_curve = curveParam();
    float interpolation_time = 0.05f;  // seconds
    uint32_t trigger_mode = trigger_mode::gate;
    EnvelopeBinding envelope_binding{};
    float level = 0;
    float stage_time = 0;
    float stage_start_level = 0;
    float release_start_level = 0;
    float peak = 1.0f;
    float display_position = -1.0f;  // written by the audio thread, read by the display
    EnvelopeStage stage = EnvelopeStage::idle;
    uint8_t gate_was_high = 0;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)

    // The time part of one frame with the frame's effective values, after its gate step.
    // Audio thread.
    float processSample(const CurvedAdsrParams& frame) { return curvedAdsrAdvance(*this, peak, frame); }
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void bindModInputs(Data& data);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::adsr2
