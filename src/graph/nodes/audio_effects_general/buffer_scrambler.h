#pragma once
// Buffer Scrambler: of two banks one records the input while the other plays back in
// equal chunks in a shuffled order; every rising edge at "Trig" swaps the banks and
// draws a new order from the node's own generator.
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

namespace graph::nodes::audio_effects_general::buffer_scrambler {

using glitch_common::division_options;
using glitch_common::input_in;
using glitch_common::input_trig;
using glitch_common::output_out;
inline constexpr uint8_t input_size_mod = 2;
inline constexpr uint8_t input_chunks_mod = 3;  // integer
inline constexpr uint8_t input_scatter_mod = 4;
inline constexpr uint8_t input_mix_mod = 5;
inline constexpr uint8_t input_smooth_mod = 6;

inline constexpr uint64_t bank_length = 384000;  // samples per channel and bank
inline constexpr uint64_t longest_capture = bank_length - 1;
inline constexpr int32_t max_chunks = 64;
inline constexpr uint64_t longest_crossfade = 1024;
// Any fixed non-zero value: every new node draws the same sequence of orders.
inline constexpr uint64_t generator_seed = 0x9E3779B97F4A7C15ull;

struct Data {
    ModParam size = ModParam::make(0.5f, 0.01f, 2.0f, 3.0f);  // seconds
    ModIntParam chunks = ModIntParam::make(8, 2, max_chunks);
    ModParam scatter = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam smooth = ModParam::make(0.0f, 0.0f, 1.0f);
    int32_t division = glitch_common::default_division;
    bool sync = false;
    bool reverse = false;
    bool freeze = false;
    float* banks_left[2] = {};   // bank_length samples each
    float* banks_right[2] = {};
    bool banks_same = true;  // the two channels' banks hold the same (effect_common::markOneChannelKept)
    uint64_t record_position = 0;
    uint64_t capture_length = 1;
    uint64_t chunk_count = 1;
    uint64_t chunk_length = 1;
    uint64_t chunk_slot = 0;
    uint64_t position_in_chunk = 0;
    uint64_t generator = generator_seed;
    SyncKnobBinding sync_knob_binding{};  // written by setupGUI
    float shown_division = std::numeric_limits<float>::quiet_NaN();
    uint8_t playing_bank = 0;  // the other one records
    uint8_t permutation[max_chunks] = {};
    uint8_t previous_gate = 0;
};

// Takes the four bank buffers; OutOfBuffers when one cannot be had (nothing stays taken).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// onPause: recording and playback start again from the beginning of their banks;
// the banks, the order and the lengths stay. Audio thread.
void reset(Node& node);
// Hands the four bank buffers back through the pool's deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::buffer_scrambler
