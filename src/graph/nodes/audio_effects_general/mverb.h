#pragma once
// MVerb: a stereo plate reverb. An input bandwidth filter, early-reflection lines, a
// pre-delay and four input diffusers feed a tank of two halves in a figure-eight loop
// (each half feeds the other); the output is tapped from inside the tank. Lengths and
// filter coefficients are fixed sample counts tuned for 192,000 Hz, so at lower engine
// rates the reverb is proportionally longer and darker. All lines are slices of one
// long buffer taken when the node id is reserved.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::mverb {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // then one per parameter, in record order
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t parameter_count = 9;

inline constexpr uint64_t slice_length = 96000;  // every line's capacity
inline constexpr uint64_t slice_count = 15;
inline constexpr uint64_t long_buffer_length = slice_count * slice_length;
static_assert(long_buffer_length == 1440000);
// Slices in carving order.
enum Slice : uint64_t {
    slice_input_allpass_1 = 0,  // to 4
    slice_tank_allpass_1 = 4,   // T1 to T4
    slice_predelay = 8,
    slice_tank_delay_1 = 9,  // D1 to D4
    slice_early_left = 13,
    slice_early_right = 14,
};

inline constexpr uint64_t control_period = 192;  // frames between filter coefficient updates
inline constexpr float filter_rate = 768000.0f;  // 192,000 Hz, four times oversampled
inline constexpr float size_change_threshold = 0.001f;

// The constant tables, as data. Tank lengths and tap positions are those of size 1;
// a size s scales them by 0.95 s + 0.05.
inline constexpr uint64_t input_allpass_lengths[4] = {921, 691, 2438, 1785};
inline constexpr float input_allpass_gains[4] = {0.75f, 0.75f, 0.625f, 0.625f};
inline constexpr float tank_allpass_lengths[4] = {3840, 11520, 5760, 17088};
inline constexpr float tank_allpass_taps[4][4] = {{0, 0, 0, 0}, {0, 1152, 7872, 0}, {0, 0, 0, 0}, {0, 5952, 2112, 0}};
inline constexpr float tank_delay_lengths[4] = {28800.002f, 23040, 26880, 21120};
inline constexpr float tank_delay_taps[4][4] = {
    {0, 12864, 2112, 23232}, {0, 6911.9995f, 17088, 0}, {0, 1708.8f, 19008, 0}, {0, 12864, 787.2f, 0}};
inline constexpr uint64_t initial_predelay_length = 19200;
inline constexpr uint64_t early_lengths[2] = {17088, 13248};
inline constexpr uint64_t early_taps[2][8] = {{0, 3820, 4204, 6796, 7468, 7948, 13286, 0},
                                              {0, 1900, 2112, 3494, 3628, 4089, 8275, 0}};
inline constexpr float early_tap_weights[8] = {1.0f, 0.0f, 0.6f, 0.4f, 0.3f, 0.3f, 0.1f, 0.1f};

// A line: its slice of the long buffer, where it reads and writes, and how much of the
// slice it uses (never more than slice_length). Taps are further read positions that
// move with index 0.
struct Allpass {
    float* buffer = nullptr;
    uint64_t index = 0;
    uint64_t length = 0;
    float gain = 0;
};
struct TapAllpass {
    float* buffer = nullptr;
    uint64_t index[4] = {};
    uint64_t length = 0;
    float feedback = 0.5f;
};
struct Delay {
    float* buffer = nullptr;
    uint64_t index = 0;
    uint64_t length = 0;
};
struct TapDelay {
    float* buffer = nullptr;
    uint64_t index[4] = {};
    uint64_t length = 0;
};
struct EightTapDelay {
    float* buffer = nullptr;
    uint64_t index[8] = {};
    uint64_t length = 0;
};

// State-variable filter run four times per sample; its output is the lowpass.
struct Filter {
    float low = 0, high = 0, band = 0, notch = 0;
    float f = 0;  // 2 sin(pi x frequency / filter_rate)
};

struct Data {
    ModParam damping = ModParam::make(0.9f, 0.0f, 1.0f);
    ModParam bandwidth = ModParam::make(0.9f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(0.5f, 0.0f, 0.99f);
    ModParam density = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam size = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam predelay = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam early_mix = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam gain = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);

    float* long_buffer = nullptr;
    uint64_t long_buffer_length = 0;
    Allpass input_allpasses[4]{};
    TapAllpass tank_allpasses[4]{};  // T1 to T4
    Delay predelay_line{};
    TapDelay tank_delays[4]{};       // D1 to D4
    EightTapDelay early_lines[2]{};  // left, right
    uint64_t control_counter = 0;
    Filter bandwidth_filters[2]{};  // left, right
    Filter damping_filters[2]{};    // left and right tank halves
    // Smoothed values, moving toward their targets by 1/N of the way each frame.
    float smooth_mix = 0, smooth_early_mix = 0, smooth_bandwidth_hz = 0, smooth_damping_hz = 0;
    float smooth_predelay = 0, smooth_decay = 0, smooth_density = 0;
    float feedback_left = 0, feedback_right = 0;
    float last_size = 1.0f;
};

// The filter coefficient for `frequency` Hz.
float filterCoefficient(float frequency);

// Takes the long buffer (OutOfBuffers when there is none to be had) and lays the lines
// out on it.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the long buffer back through the pool's deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::mverb
