#pragma once
// Tape Rewind: a tape transport on a stereo signal. The input is recorded into an
// eight-second loop and normally played back at once. Holding Rewind slows the tape,
// reverses it and winds back through the recording at up to Speed times normal speed
// with a motor whine and a clunk; releasing brakes, spins back up with a decaying wobble
// and replays the past from where the tape stopped. Live crossfades back to the present.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_loop.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::tape_rewind {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Speed, Inertia, Contact, Motor, Mix, Live, Rewind
inline constexpr uint8_t output_out = 0;

inline constexpr uint64_t line_length = 1536016;  // 8 s at 192 kHz, and 16
inline constexpr float loop_seconds = 8.0f;

// The transport. Play and spin-up glide toward normal speed, rewinding toward -Speed,
// braking toward a stop in half the inertia time.
enum Mode : uint8_t { mode_play = 0, mode_rewind = 1, mode_brake = 2, mode_spin_up = 3 };

struct Data {
    ModParam max_speed = ModParam::make(8.0f, 1.5f, 30.0f, 2.0f);  // times normal speed
    ModParam inertia = ModParam::make(0.6f, 0.05f, 4.0f, 2.0f);    // seconds
    ModParam contact = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam motor = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
    ModToggle live = ModToggle::make(false);
    ModToggle rewind = ModToggle::make(false);
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    audio_effects_general::delay_lines::Line left, right;  // their buffers; positions in `loop`
    lc_loop::Loop loop;
    double offset = 2.0;     // E: how far the head reads behind the write position, samples
    float velocity = 1.0f;   // v, times normal speed (negative backwards)
    uint8_t mode = mode_play;
    uint8_t live_was_on = 0;
    double crossfade = 0;    // the Live crossfade's amount, 1 down to 0 over 0.15 s
    float wobble_phase = 0, wobble_amplitude = 0;
    float motor_phase = 0;
    float clunk_envelope = 0;
    lc_dsp::SvfState clunk;
    uint32_t rng = 0;  // the node generator; 0 until seeded
    lc_dsp::SvfState contact_left, contact_right;
    float inertia_used = -1.0f, glide = 0;  // the glide coefficient of the last glide time
    // Both tapes and both contact filters hold the same (effect_common::markOneChannelKept).
    bool lines_same = true;
};
static_assert(sizeof(State) <= node_arena_size);

// The tap's level law at effective speed `speed` (times normal, either direction) and
// contact `contact`: above 1.2 times normal speed the tap is blended toward its
// contact-filtered self and its level toward 0.6 x contact (fully at 3.2 times); below a
// quarter of normal speed it fades toward silence.
struct TapeLevel {
    float gain = 1;
    float blend = 0;  // h: 0 the plain tap, 1 the filtered one
};
TapeLevel tapeLevel(float speed, float contact);

// Takes both lines (the node's reserved long buffers, or new ones off the audio thread);
// OutOfBuffers when one cannot be had.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Hands both lines back through the deferred-free ring.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::tape_rewind
