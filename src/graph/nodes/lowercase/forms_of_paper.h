#pragma once
// Forms of Paper: paper handled on a contact microphone. One gesture at a time (crumple,
// tear, slide or fold), high-passed like a contact pickup and ringing four resonant
// modes of a surface (paper, wood, glass or metal) detuned between left and right.
// Gestures start by themselves at a rate set by Activity, or on Trig.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::forms_of_paper {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_first_mod = 1;  // Activity, Size, Body, Tone, Level
inline constexpr uint8_t output_out = 0;

// Any other stored gesture plays as Crumple; a material beyond the list as Metal.
enum Gesture : int32_t { gesture_crumple = 0, gesture_tear = 1, gesture_slide = 2, gesture_fold = 3 };
enum Material : int32_t { material_paper = 0, material_wood = 1, material_glass = 2, material_metal = 3 };
inline constexpr std::string_view gesture_options[] = {"Crumple", "Tear", "Slide", "Fold"};
inline constexpr std::string_view material_options[] = {"Paper", "Wood", "Glass", "Metal"};

inline constexpr size_t mode_count = 4;

struct Data {
    ModParam activity = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam size = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam body = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam tone = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    int32_t gesture = gesture_crumple;
    int32_t material = material_paper;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    lc_dsp::SvfState contact;
    float elapsed = 0, duration = 0;  // seconds; duration 0: no gesture running
    float intensity = 0, envelope = 0;
    lc_dsp::Drift crumple_drift;
    float event_phase = 0;  // tear rips and slide grains
    float thump = 0, crackle = 0;
    lc_dsp::SvfState tear;
    uint32_t rng = 0;
    lc_dsp::SvfState fold;
    lc_dsp::PinkFilter slide_pink;
    lc_dsp::SvfState slide;
    // The surface: left modes, then right ones.
    lc_dsp::ResonatorCoefficients modes_l[mode_count], modes_r[mode_count];
    lc_dsp::ResonatorState rings_l[mode_count], rings_r[mode_count];
    int32_t last_material = -1;
    float last_size = -1;
    lc_dsp::SvfState tone_l, tone_r;
    lc_dsp::DcBlocker dc_l, dc_r;
    float pan = 0, pan_target = 0;
    float level_smooth = 0;
    uint8_t trig_flag = 0;
};
static_assert(sizeof(State) <= node_arena_size);

// A gesture's envelope at `p`, the share of its duration gone: rising over the first
// 15 %, falling over the last 35 %.
inline float gestureEnvelope(float p) {
    const float rise = lc_dsp::bound(p / 0.15f, 0.0f, 1.0f);
    const float fall = lc_dsp::bound((1.0f - p) / 0.35f, 0.0f, 1.0f);
    return rise * fall * fall;
}

struct Stereo {
    float left = 0, right = 0;
};

// The surface and the direct pickup `h` mixed by Body `b` in [0, 1]; the pickup panned
// by `pan`, the surface not.
inline Stereo bodyMix(float b, float bank_l, float bank_r, float h, lc_dsp::PanGains pan) {
    const float dry = (1.0f - 0.7f * b) * h;
    return {0.5f * b * bank_l + 1.4f * dry * pan.left, 0.5f * b * bank_r + 1.4f * dry * pan.right};
}

// The tone stage: the low-pass `low` of `in` blended back toward `in` by t^2 (t = 1
// passes `in` unchanged).
inline float toneStage(float in, float low, float t) {
    const float w = t * t;
    return w * in + (1.0f - w) * low;
}

// Starts a gesture: elapsed 0, a duration from the gesture's range, an intensity and a
// pan target; a fold also starts its thump.
void startGesture(State& s, int32_t gesture);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::forms_of_paper
