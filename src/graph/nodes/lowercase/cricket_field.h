#pragma once
// Cricket Field: a night field of twelve crickets of three species around a listener.
// Each sings chirps of short tonal pulses at a rate the temperature sets, drifts in rate
// and pitch, rests and resumes on its own and pulls its chirp cycle toward the field's
// mean phase as Sync rises. Nearer crickets sound louder and brighter, each panned by
// its side; a pink-noise night bed runs beneath. The canvas shows the field: the listener
// walks (footsteps quiet nearby crickets), a click stamps crickets quiet, crickets can be
// dragged, and a double-click asks for a new field.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::cricket_field {

inline constexpr uint8_t input_first_mod = 0;  // Density, Temp, Sync, Pitch, Night, Level, Listen X, Listen Y
inline constexpr uint8_t output_out = 0;

inline constexpr size_t cricket_count = cricket_field_crickets;
inline constexpr uint8_t no_pulse = 255;
inline constexpr float stamp_radius = 0.45f;    // a click on the field
inline constexpr float footstep_radius = 0.04f;  // a step of the walking listener

struct Data {
    ModParam density = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam temp = ModParam::make(22.0f, 10.0f, 35.0f);  // degrees Celsius
    ModParam sync = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam pitch = ModParam::make(0.0f, -1.0f, 1.0f);
    ModParam night = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam listen_x = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam listen_y = ModParam::make(0.7f, 0.0f, 1.0f);
    uint32_t seed = 0;  // 0: draw one
    // Field units, x across and y down; negative: not placed yet. Each element is read
    // and written with relaxed atomics, as the canvas drags crickets while the node runs.
    float pos_x[cricket_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    float pos_y[cricket_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct Cricket {
    float carrier = 4500;  // Hz
    float rate_factor = 1, pulse_factor = 1;
    float coupling = 1;
    float jitter = 0.08f;
    float rank = 0;  // counts while below Density
    float phase = 0;
    float period_scale = 1;
    float pulse_time = 0;  // seconds into the current pulse
    float pulse_amp = 1, pulse_duty = 0.6f, pulse_pitch = 1;
    float carrier_phase = 0;
    float activity_timer = 0;  // seconds to the next rest-or-sing decision
    float quiet_timer = 0;     // seconds of forced silence left
    float presence = 0;
    lc_dsp::Drift drift_a, drift_b;  // rate and pitch wander
    lc_dsp::SvfState distance_filter;
    uint8_t species = 0;
    uint8_t pulses_per_chirp = 3;
    uint8_t pulse_count = 3;
    uint8_t pulse_index = no_pulse;
    uint8_t active = 0;  // singing period, else resting
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    // Shared with the field display: flash levels, presence, present flags and the listener
    // written here (relaxed); pokes and new-field requests raised there (release).
    CricketFieldBinding view;
    int32_t new_field_requests = 0;  // the view's new-field count
    uint32_t rng = 0;
    Cricket crickets[cricket_count];
    uint32_t built_seed = 0;
    float lull_timer = 0;
    int32_t seen_pokes = 0, seen_new_fields = 0;
    lc_dsp::PinkFilter pink_l, pink_r;
    lc_dsp::SvfState night_l, night_r;
    float level_smooth = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// The base chirp rate at `degrees`: max((7 T - 30) / 60, 0.3) Hz.
inline float baseChirpRate(float degrees) { return lc_dsp::bound((7.0f * degrees - 30.0f) / 60.0f, 0.3f, 1e9f); }
// The base pulse period at `degrees`: 0.055 - 0.001 T seconds, held to [0.018, 0.05].
inline float basePulsePeriod(float degrees) { return lc_dsp::bound(0.055f - 0.001f * degrees, 0.018f, 0.05f); }

// Grows the twelve crickets' species, carriers, rates, pulses, couplings, jitters and
// ranks from `seed` with the field generator; the node's generator is not touched.
void buildSpecies(State& s, uint32_t seed);
// Draws a pulse's loudness, duty and pitch.
void startPulse(Cricket& c, uint32_t& rng);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::cricket_field
