#pragma once
// Organic Delay: a slow stereo delay that never repeats the same way twice. Three Drifts
// and two slow wobbles move the read heads and the feedback; the repeats pass a high-pass
// and low-pass tone pair and a soft clip on their way back into the lines, so each is
// darker and softer than the last. The right line runs 7 % longer than the left.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::organic_delay {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Time, Feedback, Drift, Tone, Cross, Mix
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 864016;   // 4.5 s at 192 kHz, and 16
inline constexpr float longest_read = 864008.0f;  // samples

struct Data {
    ModParam time = ModParam::make(0.9f, 0.02f, 4.2f, 2.0f);  // seconds
    ModParam feedback = ModParam::make(0.55f, 0.0f, 1.0f);
    ModParam drift = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam tone = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam cross = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(0.4f, 0.0f, 1.0f);
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    audio_effects_general::delay_lines::Line left, right;
    uint32_t rng = 0;  // the node generator; 0 until seeded
    lc_dsp::Drift drift_a, drift_b, drift_c;
    double phase_left = 0, phase_right = 0.37;  // the wobbles, in cycles
    // The gliding delay times in samples; 0 until the first block jumps to the target.
    // In double: in single precision the glide stops up to 34 samples short of a target.
    double smoothed_left = 0, smoothed_right = 0;
    float read_left = 0, read_right = 0;  // the last frame's read delays, samples
    lc_dsp::SvfState high_left, low_left, high_right, low_right;
};
static_assert(sizeof(State) <= node_arena_size);

// Takes both lines (the node's reserved long buffers, or new ones off the audio thread);
// OutOfBuffers when one cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands both lines back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::organic_delay
