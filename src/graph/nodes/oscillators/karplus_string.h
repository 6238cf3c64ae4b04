#pragma once
// Plucked strings on a recirculating delay line. A rising trigger edge injects a
// short excitation (white or pink noise, a click, one sine cycle, or a stretch of a
// dropped sample) into a loop whose length sets the pitch; a one-pole lowpass in the
// loop sets the brightness, a per-period gain the 60 dB decay time, and a comb on the
// excitation the pick position. Mono plays one string; Poly one per pitch-list element.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/waveform_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::karplus_string {

enum class ImpulseType : uint32_t { White = 0, Pink = 1, Click = 2, Sine = 3, Sample = 4 };
inline constexpr std::string_view impulse_type_options[] = {"White", "Pink", "Click", "Sine", "Sample"};

inline constexpr uint64_t line_samples = 9600;
inline constexpr float max_period = 9596.0f;  // keeps every read inside a line
inline constexpr float min_period = 4.0f;
inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
inline constexpr size_t max_name_length = 63;
inline constexpr size_t voice_count = 16;
inline constexpr std::string_view no_sample_name = "No Sample";

// Node ports: inputs 0 and 1, then the six parameters' modulation inputs 2 to 7.
inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_trig = 1;
inline constexpr uint8_t first_mod_input = 2;
inline constexpr uint8_t output_out = 0;

// The saved record, shared by both node types.
struct Data {
    char sample_path[path_capacity] = {};
    uint64_t sample_path_len = 0;
    char display_name[name_capacity] = {};
    uint64_t display_name_len = 0;
    ImpulseType impulse_type = ImpulseType::White;
    ModParam decay = ModParam::make(2.0f, 0.05f, 20.0f, 3.0f);        // seconds to fall 60 dB
    ModParam brightness = ModParam::make(0.5f, 0.02f, 1.0f);          // loop lowpass coefficient
    ModParam position = ModParam::make(0.18f, 0.01f, 0.99f);          // pick point, fraction of a period
    ModParam level = ModParam::make(0.8f, 0.0f, 1.5f);                // excitation gain
    ModParam duration = ModParam::make(4.0f, 0.2f, 40.0f, 2.0f);      // excitation length, ms
    ModParam tune = ModParam::make(1.0f, 0.25f, 4.0f);                // sample exciter rate factor
    float region_start = 0.0f;  // fractions of the sample's frames
    float region_end = 1.0f;
};

struct CircularLine {
    float* samples = nullptr;
    uint64_t capacity = 0;
    uint64_t write_index = 0;
    uint64_t length = 0;  // capacity limited to line_samples

    // The value written k samples ago (1 = the last one), read before this frame's write.
    float ago(uint64_t k) const {
        const uint64_t back = k < length - 1 ? k : length - 1;
        return samples[(write_index + length - back) % length];
    }
    void push(float value) {
        samples[write_index] = value;
        write_index = write_index + 1 == length ? 0 : write_index + 1;
    }
};

struct StringVoice {
    CircularLine loop_line;
    CircularLine pick_line;
    float lowpass_state = 0;
    float sample_position = 0;  // frames into the exciter sample
    uint32_t excite_count = 0;
    uint32_t excite_length = 0;
    lowercase::lc_dsp::PinkFilter pink;
    uint8_t trigger_was_high = 0;
    uint8_t exciting = 0;
    // The loop read delay is the period less the loop lowpass's phase delay at the
    // string's frequency; kept for the last frequency and brightness.
    float tuned_period = -1;
    float tuned_brightness = -1;
    float loop_delay = 0;
};

// What the canvas needs, at the head of both node types' states.
struct Shared {
    assets::SampleSlot sample_slot;
    Data data;
    assets::WaveformView waveform_binding;
};

struct MonoState {
    Shared shared;
    StringVoice voice;
};

struct PolyState {
    Shared shared;
    StringVoice voices[voice_count];
    uint64_t voice_buffers[voice_count] = {};
    LongBuffer long_buffer;
};

// The values one string reads at one frame.
struct FrameInputs {
    float freq_hz;
    bool trigger;
    float decay, brightness, position, level, duration, tune;
};

// One frame of one string (steps shared by both node types). Audio thread.
float runString(StringVoice& voice, const Data& data, ImpulseType type, const assets::Sample* sample,
                const FrameInputs& in, float rate);
// One sample of pink noise from the voice's filter state. Audio thread.
float pinkStep(StringVoice& voice);
// The display name of a path: the bytes after its last "/" or "\", at most 63.
std::string_view nameFromPath(std::string_view path);

// Hooks both node types share (main thread).
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);

struct Mono {
    static constexpr uint64_t long_buffer_sizes[] = {line_samples, line_samples};
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    static void deinit(Node& node);
    static Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
};

struct Poly {
    static constexpr uint64_t long_buffer_sizes[] = {voice_count * 2 * line_samples};
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    // Releases the sample, the long buffer and the sixteen voice buffers.
    static void deinit(Node& node);
    static Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
};

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::karplus_string
