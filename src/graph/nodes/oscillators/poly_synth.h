#pragma once
// Simp Synth: an eight-voice subtractive synthesizer. Each voice runs up to four
// detuned, panned unison copies of two oscillators (the second phase-modulated by the
// first), a soft-clipping waveshaper, a resonant biquad swept by its own envelope and an
// amplitude envelope; the voices are summed into a stereo Out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/oscillators/synth_voices.h"
#include "graph/nodes/oscillators/voice_filter.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::poly_synth {

using synth_voices::voice_count;
using NoteSlot = synth_voices::NoteSlot;
using Envelope = synth_voices::LinearEnvelope;

inline constexpr size_t max_unison = 4;
inline constexpr std::string_view unison_options[] = {"1", "2", "3", "4"};
inline constexpr std::string_view filter_type_options[] = {"Lowpass", "Highpass", "Bandpass"};
enum class FilterType : int32_t { Lowpass = 0, Highpass = 1, Bandpass = 2 };

// Inputs: Notes, then the modulation inputs in this order.
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_osc1_mod = 1;
inline constexpr uint8_t input_osc2_mod = 2;
inline constexpr uint8_t input_unison_mod = 3;
inline constexpr uint8_t input_filter_type_mod = 4;
inline constexpr uint8_t input_cutoff_mod = 5;
inline constexpr uint8_t input_res_mod = 6;
inline constexpr uint8_t output_out = 0;

// The saved record: 22 parameters.
struct Data {
    ModIntParam osc1_waveform = ModIntParam::make(0, 0, 3);
    ModIntParam osc2_waveform = ModIntParam::make(0, 0, 3);
    ModParam osc_mix = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam osc2_detune = ModParam::make(0.5f, 0.0f, 1.0f);  // +-24 semitones about 0.5
    ModParam osc2_fine = ModParam::make(0.5f, 0.0f, 1.0f);    // +-100 cents about 0.5
    ModParam fm_amount = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam waveshape = ModParam::make(0.0f, 0.0f, 1.0f);
    ModIntParam filter_type = ModIntParam::make(0, 0, 2);
    ModParam filter_cutoff = ModParam::make(8000.0f, 20.0f, 20000.0f, 4.0f);  // Hz
    ModParam filter_res = ModParam::make(0.707f, 0.1f, 10.0f);                // Q
    ModParam filter_env = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam amp_attack = ModParam::make(0.01f, 0.001f, 10.0f, 4.0f);
    ModParam amp_decay = ModParam::make(0.3f, 0.001f, 10.0f, 4.0f);
    ModParam amp_sustain = ModParam::make(0.7f, 0.0f, 1.0f);
    ModParam amp_release = ModParam::make(0.3f, 0.001f, 10.0f, 4.0f);
    ModParam filt_attack = ModParam::make(0.01f, 0.001f, 10.0f, 4.0f);
    ModParam filt_decay = ModParam::make(0.5f, 0.001f, 10.0f, 4.0f);
    ModParam filt_sustain = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam filt_release = ModParam::make(0.5f, 0.001f, 10.0f, 4.0f);
    ModIntParam unison_voices = ModIntParam::make(0, 0, 3);  // copies minus one
    ModParam unison_spread = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam master_vol = ModParam::make(0.5f, 0.0f, 1.0f);
};

// One unison copy of a voice: both oscillator phases (cycles), and the detune (cents)
// and pan position (-1..1) given at its note-on.
struct UnisonOsc {
    float phase1 = 0, phase2 = 0;
    float detune = 0;
    float pan = 0;
    float ratio = 1;  // 2^(detune / 1200), worked out at the note-on
};

struct VoiceState {
    UnisonOsc unison[max_unison];
    Envelope amp_env;
    Envelope filter_env;
    voice_filter::State left, right;  // the filter of each channel
    float frequency = 0;              // the note's frequency in Hz, from its pitch
};

struct State {
    Data data;
    PresetBrowserState preset_browser;  // the face's; never saved
    VoiceState voices[voice_count];     // audio thread only, like what follows
    NoteSlot slots[voice_count];
    uint32_t note_counter = 0;
    uint8_t notes_connected = 0;
};

// Start phases (oscillator 1, oscillator 2) of unison copies 0 to 3.
inline constexpr float unison_start_phases[max_unison][2] = {{0, 0}, {0.17f, 0.31f}, {0.34f, 0.62f}, {0.51f, 0.93f}};

// The filter's cutoff in Hz for the cutoff knob, the filter envelope's amount and level:
// cutoff x (1 + 2 x amount x level) held in 20 Hz .. 20 kHz, then below 0.49 x the rate,
// then at least 20 Hz again.
float filterCutoff(float cutoff, float env_amount, float env_level, float sample_rate);

// Binds the six parameters with modulation inputs to their inputs.
void bindModInputs(Data& data);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// The voice loops this processor runs, the one process uses first (voices side by side
// in vector lanes); each entry's process is the node's process built for its lanes.
std::span<const synth_voices::LaneVariant> laneVariants();
void onPause(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::poly_synth
