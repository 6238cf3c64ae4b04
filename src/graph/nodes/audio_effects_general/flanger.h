#pragma once
// Flanger: per channel, one sine-modulated tap of a short delay line with feedback of
// that tap; Classic, Negative (feedback inverted) and Through-Zero (the sweep swings
// around the base delay). The right channel's LFO runs half the width of a cycle later.
// Both lines live in the node's state.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::flanger {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_rate_mod = 1;
inline constexpr uint8_t input_depth_mod = 2;
inline constexpr uint8_t input_feedback_mod = 3;
inline constexpr uint8_t input_offset_mod = 4;
inline constexpr uint8_t input_width_mod = 5;
inline constexpr uint8_t input_mix_mod = 6;
inline constexpr uint8_t output_out = 0;

enum class FlangerType : uint32_t { Classic, Negative, Through_Zero };
inline constexpr std::string_view type_tags[] = {"Classic", "Negative", "Through_Zero"};
inline constexpr std::string_view type_options[] = {"Classic", "Negative", "Through-Zero"};

// 20 ms at 192 kHz plus one sample; the delay read is held inside [0, line_length - 1].
inline constexpr uint64_t line_length = 3841;

struct Data {
    ModParam rate = ModParam::make(0.2f, 0.05f, 10.0f, 2.0f);  // Hz
    ModParam depth = ModParam::make(0.7f, 0.0f, 1.0f);         // of the sweep
    ModParam feedback = ModParam::make(0.6f, -0.95f, 0.95f);
    ModParam delay_offset = ModParam::make(1.0f, 0.1f, 10.0f);  // ms, the base delay
    ModParam stereo_width = ModParam::make(0.7f, 0.0f, 1.0f);   // of half a cycle
    ModParam mix = ModParam::make(0.5f, 0.0f, 1.0f);            // the wet share
    FlangerType flanger_type = FlangerType::Classic;
};

struct Line {
    uint64_t write_position = 0;
    float samples[line_length] = {};
};

struct State {
    Data data{};
    Line left{};
    Line right{};
    float lfo_phase = 0;  // cycles
    float last_tap[2] = {0, 0};  // left, right: fed back into the next frame
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::flanger
