#pragma once
// Chorus: per channel, two sine-modulated taps of a delay line averaged with the dry
// sample, that average fed back into the line; the right channel's modulation is
// shifted by the stereo width. Its two lines are long buffers of 19,200 samples.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::chorus {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_rate_mod = 1;
inline constexpr uint8_t input_depth_mod = 2;
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t input_width_mod = 4;
inline constexpr uint8_t input_delay_mod = 5;
inline constexpr uint8_t input_feedback_mod = 6;
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 19200;  // samples per channel
inline constexpr size_t voice_count = 2;

struct Voice {
    float phase = 0;   // radians
    float offset = 0;  // cycles
};

struct Channel {
    delay_lines::Line line{};
    Voice voices[voice_count] = {{0, 1.0f / 3.0f}, {0, 2.0f / 3.0f}};
};

struct Data {
    ModParam rate = ModParam::make(0.3f, 0.1f, 5.0f);    // Hz
    ModParam depth = ModParam::make(0.5f, 0.0f, 1.0f);   // the delay swings by +- depth / 2 of the base
    ModParam delay = ModParam::make(8.0f, 1.0f, 30.0f);  // ms, the base delay
    ModParam feedback = ModParam::make(0.3f, 0.0f, 0.8f);
    ModParam mix = ModParam::make(0.5f, 0.0f, 1.0f);           // the wet share
    ModParam stereo_width = ModParam::make(0.7f, 0.0f, 1.0f);  // of half a cycle
};

struct State {
    Channel left{};
    Channel right{};
    Data data{};
};

// Takes two long buffers (OutOfBuffers when one is missing; nothing stays taken).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::chorus
