#pragma once
// The waveform oscillator: sine, square, saw or triangle from a normalised Freq
// control. Mono plays one voice on a stereo audio output; Poly plays one voice per
// element of a control list into an audio list of up to 16 voices.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/signals/list.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::multi_waveform_osc {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t voice_count = ListBuffer::max_elements;

// The increment last worked out from a Freq value held over a block: the Freq rule (a
// power) runs again only when the value's bits or the sample rate change. Run-time state.
struct StepCache {
    uint32_t freq_bits = 0;
    uint32_t per_sample_bits = 0;  // 0: nothing cached (no sample rate gives it)
    float step = 0;
};

struct Data {
    OscWaveform waveform = OscWaveform::Sine;
    float phase = 0;  // cycles, 0 <= phase < 1
    StepCache step_cache;
};

struct PolyData {
    uint64_t voice_buffers[voice_count] = {};  // private audio buffers, one per voice
    OscWaveform waveform = OscWaveform::Sine;
    float voice_phases[voice_count] = {};
};

// Renders one voice over `frames` frames into `left` and `right` (0.5 x the waveform,
// the same on both channels) and returns the advanced phase. `freq` holds the Freq
// control values, or is null when the input has no cable. Audio thread.
float renderVoice(OscWaveform waveform, float phase, const float* freq, float* left, float* right, uint64_t frames);

// When the Freq values (or the lack of a cable) hold over the block, sets `step` to the
// phase increment of every frame (0: silent throughout) and returns true. With a cache,
// the increment of the value it holds is taken from it (the same bits). `one_value`: the
// writer has marked the Freq buffer as holding one value, so its frames are not compared.
bool steadyStep(const float* freq, uint64_t frames, float& step, StepCache* cache = nullptr, bool one_value = false);

struct Mono {
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    static void processBatch(Node* const* nodes, uint16_t count);  // audio thread
    static Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
};

struct Poly {
    // Takes 16 audio buffers from the pool; gives them all back when it fails.
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    // Returns the voice buffers to the pool.
    static void deinit(Node& node);
    static Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
};

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::multi_waveform_osc
