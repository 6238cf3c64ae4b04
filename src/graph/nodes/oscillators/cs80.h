#pragma once
// CS-80: an eight-voice dual-line synthesizer. Each voice plays two lines (edge-corrected
// saw and pulse plus noise through a high-pass and a low-pass biquad, each line with a
// filter envelope of the initial-level/attack-level kind, an amplitude ADSR and a sine
// added after the filters); a shared sub-oscillator moves pitch, cutoffs and level; an
// envelope-swept ring modulator and a three-tap ensemble chorus end in a stereo Out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/nodes/oscillators/synth_voices.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/node_def.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::cs80 {

using envelopes::EnvelopeBinding;
using synth_voices::voice_count;
using ShapeBinding = graph::ShapeDisplayBinding;

inline constexpr std::string_view porta_options[] = {"Off", "Porta", "Gliss"};
inline constexpr std::string_view sub_wave_options[] = {"Sine", "Tri", "Saw", "Ramp", "Sqr", "S&H"};

inline constexpr size_t line_count = 2;
inline constexpr size_t line_param_count = 26;
inline constexpr size_t param_count = 72;
inline constexpr size_t mod_input_count = 30;
inline constexpr size_t ensemble_length = 8192;  // samples; a power of two
inline constexpr uint32_t noise_seed = 2654435769u;

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_out = 0;

// One line's 26 parameters in record order. Times in seconds, cutoffs in Hz.
struct LineParams {
    ModToggle saw, pulse;
    ModParam pw, pwm, pwm_speed, noise, sine;
    ModParam hpf, lpf, res, kbd, level;
    ModParam il, al, fa, fd, fr, fa_crv, fd_crv;
    ModParam a, d, s, r, a_crv, d_crv, r_crv;
};

constexpr LineParams defaultLine(bool saw, bool pulse, float pw, float pwm) {
    return {.saw = ModToggle::make(saw),
            .pulse = ModToggle::make(pulse),
            .pw = ModParam::make(pw, 0.05f, 0.95f),
            .pwm = ModParam::make(pwm, 0.0f, 1.0f),
            .pwm_speed = ModParam::make(0.6f, 0.05f, 10.0f, 2.0f),
            .noise = ModParam::make(0.0f, 0.0f, 1.0f),
            .sine = ModParam::make(0.0f, 0.0f, 1.0f),
            .hpf = ModParam::make(20.0f, 20.0f, 20000.0f, 4.0f),
            .lpf = ModParam::make(8000.0f, 20.0f, 20000.0f, 4.0f),
            .res = ModParam::make(0.8f, 0.5f, 10.0f, 2.0f),
            .kbd = ModParam::make(0.5f, 0.0f, 1.0f),
            .level = ModParam::make(0.8f, 0.0f, 1.0f),
            .il = ModParam::make(-0.4f, -1.0f, 1.0f),
            .al = ModParam::make(0.5f, -1.0f, 1.0f),
            .fa = ModParam::make(0.08f, 0.001f, 10.0f, 4.0f),
            .fd = ModParam::make(0.6f, 0.001f, 10.0f, 4.0f),
            .fr = ModParam::make(0.3f, 0.005f, 10.0f, 3.0f),
            .fa_crv = envelopes::curveParam(),
            .fd_crv = envelopes::curveParam(),
            .a = ModParam::make(0.04f, 0.001f, 10.0f, 3.0f),
            .d = ModParam::make(0.5f, 0.001f, 10.0f, 3.0f),
            .s = ModParam::make(0.8f, 0.0f, 1.0f),
            .r = ModParam::make(0.4f, 0.001f, 10.0f, 3.0f),
            .a_crv = envelopes::curveParam(),
            .d_crv = envelopes::curveParam(),
            .r_crv = envelopes::curveParam()};
}

// The saved record: 72 parameters in the order the JSON writer keeps.
struct Data {
    ModIntParam porta_mode = ModIntParam::make(0, 0, 2);
    ModParam porta = ModParam::make(0.15f, 0.01f, 3.0f, 2.5f);
    ModParam detune2 = ModParam::make(6.0f, -50.0f, 50.0f);  // cents
    ModParam touch_level = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam touch_brill = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam master_vol = ModParam::make(0.5f, 0.0f, 1.0f);
    LineParams lines[line_count] = {defaultLine(true, false, 0.5f, 0.0f), defaultLine(false, true, 0.35f, 0.25f)};
    ModIntParam sub_wave = ModIntParam::make(0, 0, 5);
    ModParam sub_speed = ModParam::make(4.5f, 0.05f, 30.0f, 3.0f);
    ModParam sub_vco = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam sub_vcf = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam sub_vca = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam rm_depth = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam rm_speed = ModParam::make(120.0f, 0.5f, 2000.0f, 4.0f);
    ModParam rm_sweep = ModParam::make(0.0f, -1.0f, 1.0f);
    ModParam rm_atk = ModParam::make(0.3f, 0.005f, 5.0f, 3.0f);
    ModParam rm_dec = ModParam::make(1.0f, 0.005f, 5.0f, 3.0f);
    ModParam ens_depth = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam ens_rate = ModParam::make(0.6f, 0.05f, 8.0f, 2.0f);
    ModParam ens_mix = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam brilliance = ModParam::make(0.0f, -1.0f, 1.0f);
};

// Envelope stage codes (the low three bits count; 4 to 7 are all the release).
namespace stage {
inline constexpr uint8_t idle = 0, attack = 1, decay = 2, sustain = 3, held_at_zero = 3, release = 4;
}

// One line of one voice.
struct LineState {
    float phase = 0;  // cycles, shared by saw, pulse and sine
    voice_filter::State high_pass, low_pass;
    float filter_level = 0, filter_time = 0, filter_start = 0;
    float amp_level = 0, amp_time = 0, amp_release_start = 0, amp_attack_start = 0;
    uint8_t filter_stage = 0;  // idle, attack, decay, held at zero, release
    uint8_t amp_stage = 0;     // idle, attack, decay, sustain, release
};

struct VoiceState {
    LineState lines[line_count];
    float current_pitch = 60, target_pitch = 60;  // MIDI note numbers
};

using Voice = synth_voices::NoteSlot;  // `age` is the start stamp

// The ring modulator's sweep: straight attack to 1 and decay to 0.
struct SweepEnvelope {
    float level = 0, time = 0, start = 0;
    uint8_t stage = 0;  // 0 idle, 1 attack, 2 decay
};

struct State {
    Data data;
    uint64_t display_voice = 0;   // the voice started last
    uint64_t ensemble_write = 0;  // frames written into the ensemble line
    // Filled by the panel: line I filter, line II filter, line I amplitude, line II amplitude.
    EnvelopeBinding envelope_bindings[4];
    ShapeBinding shape_bindings[3];  // line I, line II, sub-oscillator
    // Fixed values the filter-envelope displays show as their sustain and release curve.
    ModParam zero_level = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam zero_curve = ModParam::make(0.0f, -1.0f, 1.0f);
    VoiceState voice_states[voice_count];
    Voice voices[voice_count];
    uint32_t note_counter = 0;
    float last_pitch = -1;  // none yet
    float sub_phase = 0, sub_held = 0;
    float pwm_phase[line_count] = {0, 0};
    float ring_phase = 0;
    SweepEnvelope sweep;
    float ensemble_phase = 0;
    uint32_t noise = noise_seed;
    float ensemble_line[ensemble_length] = {};
    // Line I filter, line II filter, line I amplitude, line II amplitude: -1 none,
    // 0..1 attack, 1..2 decay, 2.5 sustain, 3..4 release.
    float playheads[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    double sub_phase_shown = 0;  // the sub-oscillator phase at the end of the last block
    uint8_t notes_connected = 0;
};

// One line's parameter values at one frame.
struct LineFrame {
    bool saw, pulse;
    float pw, pwm, noise, sine, hpf, lpf, res, kbd, level;
    float il, al, fa, fd, fr, fa_crv, fd_crv;
    float a, d, s, r, a_crv, d_crv, r_crv;
};

// The node's noise: xorshift32 (13, 17, 5); the state as a signed integer over 2^31.
float nextNoise(uint32_t& state);

// One frame of one line: advances its envelopes, oscillator and filters; returns the
// line's sample. `frequency` in Hz, `lfo` in -1..1, `pitch` a MIDI note number,
// `filter_offset` in octaves. Audio thread.
float processLine(LineState& line, const LineFrame& p, uint32_t& noise, float sample_rate, float frequency, float lfo,
                  float pitch, float filter_offset);

// The record's parameter rows in record order.
extern const ParamDef params_array[param_count];
// The parameter record of row `row` of params_array (a ModIntParam, ModToggle or ModParam).
void* recordAt(Data& data, size_t row);

// Binds the 30 parameters with modulation inputs to inputs 1 to 30.
void bindModInputs(Data& data);
// Points the panel's envelope and shape displays at the state. Main thread.
void bindDisplays(State& state);

// Waveform previews for x in 0..1, from the plain record values. `state` is the node's
// State. Main thread.
float l1ShapeEval(const void* state, float x);
float l2ShapeEval(const void* state, float x);
float subShapeEval(const void* state, float x);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// CS-80s that nothing between them reads, two at a time side by side (each computing what
// its own process computes, bit for bit). Audio thread.
void processBatch(Node* const* nodes, uint16_t count);
// The voice loops this processor runs, the one process uses first (the lines of the
// voices side by side in vector lanes); each entry's process is the node's process
// built for its lanes.
std::span<const synth_voices::LaneVariant> laneVariants();
void onPause(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::cs80
