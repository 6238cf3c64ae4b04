#pragma once
// Insight: a stochastic step sequencer drawn as two rows of sixteen bars, the values each
// step plays and the chance each step sounds. It steps on "Clock" or its own rate, in
// one of four orders, scales every chance by Density, jitters the played value and lets
// the drawn values drift; it sends a gate, the value, a scale-quantised pitch and notes.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::insight {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_reset = 1;
inline constexpr uint8_t input_first_mod = 2;  // Density, Jitter, Mutate, Length, Rate
inline constexpr uint8_t input_random_mod = 7;
inline constexpr uint8_t output_gate = 0;
inline constexpr uint8_t output_cv = 1;
inline constexpr uint8_t output_pitch = 2;
inline constexpr uint8_t output_notes = 3;

inline constexpr size_t step_count = 16;

// Any other stored mode plays as "Forward".
enum Mode : int32_t { mode_forward = 0, mode_pendulum = 1, mode_random = 2, mode_walk = 3 };
inline constexpr std::string_view mode_options[] = {"Forward", "Pendulum", "Random", "Walk"};
inline constexpr std::string_view scale_options[] = {"Penta", "Minor", "Major", "Chrom"};

struct Scale {
    uint8_t count;
    uint8_t degrees[12];
};
inline constexpr Scale scales[] = {
    {5, {0, 3, 5, 7, 10}},
    {7, {0, 2, 3, 5, 7, 8, 10}},
    {7, {0, 2, 4, 5, 7, 9, 11}},
    {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};

struct Data {
    // Each element is read and written with relaxed atomics: the audio thread mutates and
    // redraws them while the bar editors read and write them.
    float values[step_count] = {0.2f, 0.5f, 0.35f, 0.8f, 0.1f, 0.6f, 0.45f, 0.9f,
                                0.3f, 0.55f, 0.15f, 0.7f, 0.4f, 0.65f, 0.25f, 0.85f};
    float probs[step_count] = {1.0f, 0.4f, 0.7f, 0.3f, 0.9f, 0.2f, 0.6f, 0.5f,
                               1.0f, 0.3f, 0.5f, 0.4f, 0.8f, 0.2f, 0.6f, 0.35f};
    ModParam density = ModParam::make(0.8f, 0.0f, 1.0f);
    ModParam jitter = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam mutate = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam gate_len = ModParam::make(0.5f, 0.02f, 1.0f);  // a fraction of the step period
    ModParam rate = ModParam::make(4.0f, 0.1f, 30.0f, 2.5f);  // steps per second when free-running
    ModToggle randomize = ModToggle::make(false);
    int32_t steps = 16;
    int32_t mode = mode_forward;
    int32_t scale = 0;
    int32_t root = 48;  // MIDI note
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    oscillators::BarEditorBinding value_bars, prob_bars;
    int32_t shown = 16;  // the bars the editors show: the step count held to 1..16
    uint32_t rng = 0;
    int32_t step = -1;
    int32_t direction = 1;
    double phase = 1.0;  // free-running; at 1 the first frame steps at once
    uint32_t gate_countdown = 0;
    uint32_t step_period = 0;  // frames
    uint32_t since_edge = 0;   // frames since the last Clock edge, saturating
    float cv = 0;
    uint16_t pitch = 48;
    uint8_t clock_flag = 0, reset_flag = 0, random_flag = 0;
    uint8_t gate_on = 0;
    uint8_t note = 0, note_sounding = 0;
    // A note-off the full note buffer refused, written first at frame 0 of the next block.
    uint8_t held_off = 0, held_off_pitch = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// The pitch a value plays: two octaves of the scale above the root, the root's double
// octave at 1; held to 0..127.
uint16_t pitchFor(float cv, int32_t scale, int32_t root);
// The note-on velocity of a step with chance `prob`: trunc(prob x 87 + 40), held to 1..127.
uint8_t velocityFor(float prob);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::insight
