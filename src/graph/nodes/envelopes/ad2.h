#pragma once
// AD 2: a one-shot attack-decay envelope with curved segments, a fixed 50 ms blend and
// an envelope display. TRIG plays the whole shape; GATE lets a falling gate cut the
// attack short.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::ad2 {

using ad::AdStage;

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_decay_mod = 2;
inline constexpr uint8_t output_env = 0;

struct Data {
    ModParam attack_time = ModParam::make(0.01f, 0.001f, 10.0f, 2.0f);  // seconds
    ModParam decay_time = ModParam::make(0.3f, 0.001f, 10.0f, 2.0f);    // seconds
    ModParam attack_curve = curveParam();
    ModParam decay_curve = curveParam();
    uint32_t trigger_mode = trigger_mode::trig;
    // Only for the display's missing handles; never saved, never heard.
    ModParam display_sustain = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam display_release = ModParam::make(0.0f, 0.0f, 10.0f);
    ModParam display_release_curve = curveParam();
    EnvelopeBinding envelope_binding{};
    float level = 0;
    float stage_time = 0;
    float stage_start_level = 0;
    float decay_start_level = 1.0f;
    float display_position = -1.0f;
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

}  // namespace graph::nodes::envelopes::ad2
