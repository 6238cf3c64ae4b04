#pragma once
// Delay: a stereo feedback delay whose time is free (seconds) or one of 13 note values
// at the global tempo. Two 960,000-sample long lines; the read position glides toward
// the target and is read with linear interpolation.
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::delay {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_time_mod = 1;
inline constexpr uint8_t input_feedback_mod = 2;
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t output_out = 0;

// The note values of the synced time, shortest first; an index outside them is one beat.
inline constexpr int32_t division_count = 13;
inline constexpr std::string_view division_options[division_count] = {
    "1/16T", "1/16.", "1/16", "1/8T", "1/8.", "1/8", "1/4T", "1/4.", "1/4", "1/2T", "1/2.", "1/2", "1/1",
};
inline constexpr int32_t default_division = 8;  // "1/4"
float divisionBeats(int32_t index);

struct Data {
    ModParam delay_time = ModParam::make(0.5f, 0.01f, 5.0f);  // seconds
    ModParam feedback = ModParam::make(0.3f, 0.0f, 0.99f);
    ModParam mix = ModParam::make(0.5f, 0.0f, 1.0f);  // the wet share
    int32_t division = default_division;
    float smoothing_factor = 0.9999f;  // of the glide; saved, no widget
    bool sync = false;
    delay_lines::Line left{};
    delay_lines::Line right{};
    SyncKnobBinding sync_knob_binding{};  // written by setupGUI
    delay_lines::Glide glide{};           // starts at half a second (init)
    float shown_division = std::numeric_limits<float>::quiet_NaN();  // while Time Mod moves the division
    bool lines_same = true;  // the two lines hold the same samples (effect_common::markOneChannelKept)
};

// Takes two long buffers (OutOfBuffers when one is missing; nothing stays taken).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands both lines back through the pool's deferred-free ring.
void deinit(Node& node);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::delay
