#pragma once
// FM Synth: eight voices of three sine operators in phase modulation, routed by one of
// five algorithms, each operator with its own feedback and its own curved ADSR; glide
// between notes; the voices are summed into Out. A voice lasts while any of its
// carriers' envelopes runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/nodes/oscillators/synth_voices.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::fm_synth {

using synth_voices::voice_count;
using NoteSlot = synth_voices::NoteSlot;
using envelopes::EnvelopeBinding;

inline constexpr size_t operator_count = 3;
inline constexpr size_t algorithm_count = 5;
inline constexpr std::string_view algorithm_options[algorithm_count] = {"3>2>1", "2\u00b73>1", "3>1\u00b72", "3>2 +1",
                                                                        "Add"};

// route[k][j]: operator j's output modulates operator k (only higher-numbered operators
// modulate, so op3, op2, op1 in turn always has each modulator ready); carrier[k]:
// operator k is heard.
struct AlgorithmRoute {
    uint8_t route[operator_count][operator_count];
    uint8_t carrier[operator_count];
};
inline constexpr AlgorithmRoute algorithm_routes[algorithm_count] = {
    {{{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, {1, 0, 0}},  // 3>2>1
    {{{0, 1, 1}, {0, 0, 0}, {0, 0, 0}}, {1, 0, 0}},  // 2·3>1
    {{{0, 0, 1}, {0, 0, 1}, {0, 0, 0}}, {1, 1, 0}},  // 3>1·2
    {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {1, 1, 0}},  // 3>2 +1
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 1, 1}},  // Add
};

// Inputs: Notes, then the 18 modulation inputs in parameter order.
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_algorithm_mod = 1;
inline constexpr uint8_t input_fm_depth_mod = 2;
inline constexpr uint8_t input_master_vol_mod = 3;
// Level, attack, decay, sustain and release of operator k: 4 + 5k to 8 + 5k.
inline constexpr uint8_t input_first_operator_mod = 4;
inline constexpr uint8_t output_out = 0;

// One operator's twelve parameters, in record order. Times in seconds, fine in cents,
// phase in cycles.
struct OperatorParams {
    ModParam ratio, level, fine, phase, feedback;
    ModParam attack, decay, sustain, release;
    ModParam atk_curve, dec_curve, rel_curve;
};

// An operator's parameters with their defaults.
constexpr OperatorParams defaultOperator(float ratio, float level, float decay, float sustain) {
    return {.ratio = ModParam::make(ratio, 0.25f, 16.0f, 2.0f),
            .level = ModParam::make(level, 0.0f, 1.0f),
            .fine = ModParam::make(0.0f, -50.0f, 50.0f),
            .phase = ModParam::make(0.0f, 0.0f, 1.0f),
            .feedback = ModParam::make(0.0f, 0.0f, 1.0f),
            .attack = ModParam::make(0.005f, 0.001f, 10.0f, 2.0f),
            .decay = ModParam::make(decay, 0.001f, 10.0f, 2.0f),
            .sustain = ModParam::make(sustain, 0.001f, 1.0f),
            .release = ModParam::make(0.3f, 0.001f, 10.0f, 2.0f),
            .atk_curve = envelopes::curveParam(),
            .dec_curve = envelopes::curveParam(),
            .rel_curve = envelopes::curveParam()};
}

// The saved record: 40 parameters.
struct Data {
    ModIntParam algorithm = ModIntParam::make(0, 0, 4);
    ModParam glide = ModParam::make(0.0f, 0.0f, 2.0f, 2.0f);
    ModParam fm_depth = ModParam::make(1.0f, 0.0f, 2.0f);
    ModParam master_vol = ModParam::make(0.5f, 0.0f, 1.0f);
    OperatorParams ops[operator_count] = {defaultOperator(1.0f, 0.8f, 0.4f, 0.9f),
                                          defaultOperator(2.0f, 0.5f, 0.5f, 0.5f),
                                          defaultOperator(3.0f, 0.0f, 0.5f, 0.8f)};
};

// An operator's envelope. Segments are shaped as progress^(3^-curve).
struct ADSRState {
    float level = 0;
    float time = 0;  // seconds since the stage began
    float release_start = 0;
    float attack_start = 0;
    uint8_t stage = 0;  // EnvelopeStage in the low three bits; 5 to 7 act as release

    // The current settings of one sample: times (floored at 0.1 ms here), sustain level,
    // and the three curves.
    struct Settings {
        float attack, decay, sustain, release, attack_curve, decay_curve, release_curve;
    };
    // Advances one sample of `dt` seconds; returns the level. Audio thread.
    float processSample(const Settings& p, float dt);
    // Begins the release from the present level (any stage but idle).
    void release();
};

struct OperatorState {
    float phase = 0;            // cycles, in [0, 1)
    float previous_output = 0;  // the feedback source
    ADSRState envelope;
};

struct VoiceState {
    OperatorState ops[operator_count];
    float frequency = 440.0f;  // the current, gliding frequency in Hz
};

// The eight voices side by side, one vector lane each (structure of arrays), so that a
// frame's operators and envelopes run for every voice at once. Lane n is voice n.
struct alignas(64) VoiceBank {
    struct Operator {
        alignas(32) float phase[voice_count] = {};            // cycles, in [0, 1)
        alignas(32) float previous_output[voice_count] = {};  // the feedback source
        alignas(32) float level[voice_count] = {};            // the envelope's
        alignas(32) float time[voice_count] = {};             // seconds since the stage began
        alignas(32) float release_start[voice_count] = {};
        alignas(32) float attack_start[voice_count] = {};
        alignas(32) int32_t stage[voice_count] = {};  // EnvelopeStage, 0 to 4
    };
    Operator ops[operator_count];
    alignas(32) float frequency[voice_count] = {440, 440, 440, 440, 440, 440, 440, 440};  // gliding, Hz
    alignas(32) float target[voice_count] = {};    // the note's own frequency, Hz
    alignas(32) float velocity[voice_count] = {};  // the slot's
    alignas(32) int32_t active[voice_count] = {};  // -1 while the slot is active, else 0
    static_assert(voice_count == 8);
};

struct State {
    Data data;
    uint64_t display_voice = 0;  // the voice started last; the envelope displays follow it
    EnvelopeBinding envelope_bindings[operator_count];  // filled by the face
    PresetBrowserState preset_browser;                  // the face's; never saved
    // Audio thread only, but for the positions the displays read.
    VoiceBank bank;
    NoteSlot slots[voice_count];
    uint32_t note_counter = 0;
    float last_frequency = 440.0f;
    // Where each operator's envelope of the display voice stands: -1 none, 0..1 attack,
    // 1..2 decay, 2.5 sustain, 3..4 release.
    float envelope_positions[operator_count] = {-1.0f, -1.0f, -1.0f};
    uint8_t notes_connected = 0;

    // Voice n's lane of the bank, as one record.
    VoiceState voice(size_t n) const;
};

// The algorithm a stored or modulated index plays: above 3 "Add", below 0 the first.
size_t algorithmIndex(int32_t value);

// Binds the 18 parameters with modulation inputs to their inputs.
void bindModInputs(Data& data);
// Points the three envelope displays' records at their operators. Main thread.
void bindEnvelopes(State& state);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Several FM Synths at once, each as its own process computes it. Audio thread.
void processBatch(Node* const* nodes, uint16_t count);
void onPause(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::fm_synth
