#pragma once
// AR: attack, hold while the gate is high (GATE) or straight on (TRIG), release;
// curved segments, a fixed 50 ms blend and an envelope display.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/envelopes/envelope_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes::ar {

// The option texts of every envelope's trigger-mode selector.
inline constexpr const auto& TRIGGER_MODE_OPTIONS = trigger_mode_names;

enum class ArStage : uint8_t { idle = 0, attack = 1, hold = 2, release = 3 };

inline constexpr uint8_t input_gate = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_release_mod = 2;
inline constexpr uint8_t output_env = 0;

struct Data {
    ModParam attack_time = ModParam::make(0.1f, 0.001f, 10.0f, 2.0f);   // seconds
    ModParam release_time = ModParam::make(0.3f, 0.001f, 10.0f, 2.0f);  // seconds
    ModParam attack_curve = curveParam();
    ModParam release_curve = curveParam();
    uint32_t trigger_mode = trigger_mode::gate;
    // Only for the display's missing handles; never saved, never heard.
    ModParam display_decay = ModParam::make(0.0f, 0.0f, 10.0f);
    ModParam display_sustain = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam display_decay_curve = curveParam();
    EnvelopeBinding envelope_binding{};
    float level = 0;
    float stage_time = 0;
    float stage_start_level = 0;
    float release_start_level = 0;
    float display_position = -1.0f;
    ArStage stage = ArStage::idle;
    uint8_t gate_was_high = 0;
    float stage_frames = 0;  // frames in the current stage (stage_time in frames)
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void processBatch(Node* const* nodes, uint16_t count);  // audio thread
void bindModInputs(Data& data);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes::ar
