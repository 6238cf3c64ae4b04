#pragma once
// Phase Garden: records its input into an eight-second loop and plays the most recent
// stretch of it with up to ten voices at once, voice k at speed Base + Step x k, so one
// sound spreads into a slowly phasing cluster. Each voice has its own place in the stereo
// field, moved by one of four pan modes. Freeze holds the loop; Stretch plays each voice
// through two crossfading grains instead of two heads half a loop apart.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/lowercase/lc_loop.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::phase_garden {

inline constexpr uint8_t input_in = 0;
// Base, Step, Length, Pan Rate, Width, Mix, Voices, Stretch, Freeze, Grain, Level
inline constexpr uint8_t input_first_mod = 1;
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 1536016;  // 8 s at 192 kHz, and 16
inline constexpr size_t voice_count = 10;

// Any other stored value plays as LFO.
enum PanMode : int32_t { pan_fan = 0, pan_lfo = 1, pan_loop = 2, pan_loop_lr = 3 };
inline constexpr std::string_view pan_mode_options[] = {"Fan", "LFO", "Loop", "Loop L&R"};

struct Data {
    ModParam base = ModParam::make(0.5f, 0.05f, 2.0f, 1.5f);    // speed of voice 0
    ModParam step = ModParam::make(0.1f, -0.25f, 0.25f);        // speed added per voice
    ModParam length = ModParam::make(2.0f, 0.1f, 7.5f, 2.0f);   // loop length, seconds
    ModParam pan_rate = ModParam::make(0.07f, 0.002f, 4.0f, 3.0f);  // Hz
    ModParam width = ModParam::make(0.9f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(0.7f, 0.0f, 1.0f);
    ModIntParam voices = ModIntParam::make(10, 1, 10);
    int32_t pan_mode = pan_lfo;
    ModToggle stretch = ModToggle::make(false);
    ModToggle freeze = ModToggle::make(false);
    ModParam grain = ModParam::make(0.12f, 0.02f, 0.5f);  // grain length, seconds
    ModParam level = ModParam::make(0.6f, 0.0f, 1.0f);
};

// Positions and phases in double: in single precision a loop of several seconds would
// round a voice's step of a tenth of a sample, and the smoothed length would stall tens
// of samples short of its target.
struct Voice {
    double offset = 0;       // samples into the loop window, [0, S)
    double grain_phase = 0;  // Stretch's grains, 0 to 1
    double pan_phase = 0;    // the pan LFO, cycles
    float pan = 0;           // the smoothed place, -1 to 1
    float gain = 0;          // fades in and out with the voice count
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    LongBuffer line;
    lc_loop::Loop loop;
    uint64_t anchor = 0;  // the write position when Freeze came on
    Voice voices[voice_count];
    double loop_length = 0;  // S, the smoothed loop length in samples; 0 until the first frame
    uint8_t freeze_was_on = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// Takes the recording line (the node's reserved long buffer, or a new one off the audio
// thread); OutOfBuffers when it cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands the line back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::phase_garden
