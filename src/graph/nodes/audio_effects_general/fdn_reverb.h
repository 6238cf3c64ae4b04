#pragma once
// Reverb: a stereo feedback-delay-network reverb. Each channel runs its own network: a
// pre-delay, four diffusing allpasses, eight modulated delay lines with two-stage
// damping and an 8 x 8 Hadamard feedback matrix. Six early reflections of the mono sum,
// a mid/side width and a dry/wet mix make the output. All buffers are slices of one
// long buffer taken when the node id is reserved.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::fdn_reverb {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // then one per parameter, in record order
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t parameter_count = 11;

inline constexpr size_t lines_per_channel = 8;
inline constexpr size_t allpasses_per_channel = 4;
inline constexpr size_t early_taps = 6;
// Buffer lengths in samples; all powers of two, so positions wrap with a mask.
inline constexpr uint64_t line_length = 16384;
inline constexpr uint64_t allpass_length = 1024;
inline constexpr uint64_t predelay_length = 16384;
inline constexpr uint64_t early_length = 2048;
inline constexpr uint32_t max_line_delay = line_length - 1;
// Carved in this order: 16 lines (left, then right), 8 allpasses (left, then right),
// the left and right pre-delay, the early reflections.
inline constexpr uint64_t lines_offset = 0;
inline constexpr uint64_t allpasses_offset = lines_offset + 2 * lines_per_channel * line_length;
inline constexpr uint64_t predelay_offset = allpasses_offset + 2 * allpasses_per_channel * allpass_length;
inline constexpr uint64_t early_offset = predelay_offset + 2 * predelay_length;
inline constexpr uint64_t long_buffer_length = early_offset + early_length;
static_assert(long_buffer_length == 305152);

// The constant tables, as data.
inline constexpr float line_base_ms[lines_per_channel] = {37.1f, 41.3f, 47.3f, 53.7f, 61.0f, 71.3f, 79.0f, 89.1f};
inline constexpr uint32_t allpass_delays[2][allpasses_per_channel] = {{142, 379, 587, 907}, {165, 402, 610, 930}};
inline constexpr float allpass_gain = 0.7f;
inline constexpr float early_tap_seconds[early_taps] = {0.007f, 0.011f, 0.013f, 0.017f, 0.019f, 0.023f};
inline constexpr float early_tap_gains[early_taps] = {0.8f, 0.75f, 0.7f, 0.65f, 0.6f, 0.55f};
inline constexpr float early_weights_left[early_taps] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
inline constexpr float early_weights_right[early_taps] = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
inline constexpr float injection_gain = 0.17677669f;  // 1 / sqrt(32)
inline constexpr float hadamard_scale = 0.35355338f;  // 1 / sqrt(8)
inline constexpr float damping_state_floor = 1e-20f;  // smaller states are 0

// One channel's network. Its eight lines and four allpasses (and the early-reflection
// line) all advance once per frame, so they share one running position; each ring reads
// and writes at that position plus an origin of its own.
struct Network {
    float* lines = nullptr;                  // eight lines of line_length, one after another
    float* allpasses = nullptr;              // four allpasses of allpass_length, one after another
    uint32_t delay[lines_per_channel] = {};  // samples, as computed for the last frame
    float damping_a[lines_per_channel] = {};
    float damping_b[lines_per_channel] = {};
    float line_offset_ms[lines_per_channel] = {};  // 0 on the left, 1 + k/2 on the right
};

struct Data {
    ModParam size = ModParam::make(0.85f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(0.85f, 0.0f, 0.99f);
    ModParam damping = ModParam::make(0.4f, 0.0f, 0.99f);      // "Hi Damp"
    ModParam low_damping = ModParam::make(0.2f, 0.0f, 0.99f);  // "Lo Damp"
    ModParam diffusion = ModParam::make(0.88f, 0.0f, 0.99f);
    ModParam early_mix = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam mod_depth = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam mod_rate = ModParam::make(0.3f, 0.0f, 5.0f);    // Hz
    ModParam pre_delay = ModParam::make(0.02f, 0.0f, 0.2f);  // s
    ModParam width = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam dry_wet = ModParam::make(0.3f, 0.0f, 1.0f);  // "Mix"

    float* long_buffer = nullptr;
    uint64_t long_buffer_length = 0;
    Network networks[2]{};    // left, right
    uint64_t position = 0;    // lines, allpasses and early reflections
    float* predelay[2] = {};  // left, right
    uint64_t predelay_position = 0;  // advances only while there is a pre-delay
    float* early = nullptr;
    uint32_t early_delay[early_taps] = {};  // samples, from the rate at init
    float phases[lines_per_channel] = {};   // modulation, in cycles
};

// The lane layouts the networks can run in on this processor ("avx2", "baseline"), the
// one in use first. Every layout gives the same bits; tests select each in turn (main
// thread, no block running). Returns false for a layout this processor lacks.
std::span<const std::string_view> laneLayouts();
bool selectLaneLayout(std::string_view name);

// Takes the long buffer (OutOfBuffers when there is none to be had) and lays the
// network out on it.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the long buffer back through the pool's deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::fdn_reverb
