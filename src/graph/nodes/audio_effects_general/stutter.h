#pragma once
// Stutter: records its input continuously; a rising edge at "Trig" freezes the most
// recent slice and plays it a set number of times, then the dry signal returns.
#include <cstdint>
#include <limits>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::stutter {

using glitch_common::input_in;
using glitch_common::input_trig;
using glitch_common::output_out;
inline constexpr uint8_t input_length_mod = 2;
inline constexpr uint8_t input_repeats_mod = 3;  // integer
inline constexpr uint8_t input_mix_mod = 4;

inline constexpr uint64_t capture_length = 192000;  // samples per channel
inline constexpr uint64_t longest_slice = capture_length - 1;

struct Data {
    ModParam length = ModParam::make(0.1f, 0.001f, 1.0f, 4.0f);  // seconds
    ModIntParam repeats = ModIntParam::make(4, 1, 32);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    int32_t division = glitch_common::default_division;
    bool sync = false;
    float* capture_left = nullptr;   // capture_length samples each
    float* capture_right = nullptr;
    bool captures_same = true;  // the two captures hold the same (effect_common::markOneChannelKept)
    uint64_t write_position = 0;
    uint64_t slice_start = 0;
    uint64_t slice_length = 0;
    uint64_t read_position = 0;
    uint64_t frames_played = 0;      // in the current pass
    SyncKnobBinding sync_knob_binding{};  // written by setupGUI
    int32_t repeat_count = 0;
    int32_t repeat_target = 1;
    float shown_division = std::numeric_limits<float>::quiet_NaN();
    uint8_t active = 0;
    uint8_t previous_gate = 0;
};

// Takes the two capture buffers; OutOfBuffers when one cannot be had (nothing stays taken).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// onPause: stops playing a slice; the recording and its position stay. Audio thread.
void reset(Node& node);
// Hands both capture buffers back through the pool's deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::stutter
