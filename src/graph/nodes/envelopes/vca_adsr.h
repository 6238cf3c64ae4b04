#pragma once
// VCA ADSR: a curved ADSR (the ADSR 2 step) scaled by the velocity taken at each gate
// rise, multiplying a stereo input; also outputs the envelope and a one-frame pulse
// when the release begins.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::vca_adsr {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_gate = 1;
inline constexpr uint8_t input_vel = 2;
inline constexpr uint8_t input_attack_mod = 3;
inline constexpr uint8_t input_decay_mod = 4;
inline constexpr uint8_t input_sustain_mod = 5;
inline constexpr uint8_t input_release_mod = 6;
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_env = 1;
inline constexpr uint8_t output_rel_trig = 2;

struct Data {
    ModParam attack_time = ModParam::make(0.01f, 0.001f, 10.0f, 2.0f);   // seconds
    ModParam decay_time = ModParam::make(0.15f, 0.001f, 10.0f, 2.0f);    // seconds
    ModParam sustain_level = ModParam::make(0.8f, 0.001f, 1.0f);
    ModParam release_time = ModParam::make(0.2f, 0.001f, 10.0f, 2.0f);   // seconds
    ModParam attack_curve = curveParam();
    ModParam decay_curve = curveParam();
    ModParam release_curve = curveParam();
    float interpolation_time = 0.02f;  // seconds
    int32_t trigger_mode = int32_t(trigger_mode::gate);
    EnvelopeBinding envelope_binding{};
    float level = 0;
    float stage_time = 0;
    float stage_start_level = 0;
    float release_start_level = 0;
    float velocity = -1.0f;  // taken at the last gate rise
    float display_position = -1.0f;
    EnvelopeStage stage = EnvelopeStage::idle;
    uint8_t gate_was_high = 0;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)
};

// A Vel sample as a scale: values above 1 are MIDI velocities (divided by 127), the
// result is kept in 0..1.
float velocityScale(float vel);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void bindModInputs(Data& data);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::vca_adsr
