#pragma once
// What the two-knob filter nodes share: their ports, parameters and flags, and the
// block frame of the stereo biquads (highpass, bandpass, notch).
#include <cmath>
#include <cstdint>
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"
#include "graph/nodes/effect_common.h"

namespace graph::nodes::filters::filter_common {

using effect_common::BiquadCoefficients;
using effect_common::BiquadHistory;

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;   // cutoff or centre frequency
inline constexpr uint8_t input_second_mod = 2;  // resonance or width
inline constexpr uint8_t output_out = 0;

// Cutoffs and centre frequencies stay below this fraction of the engine rate.
inline constexpr float max_cutoff_ratio = 0.49f;

inline constexpr uint64_t stereo_flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Filter;
inline constexpr uint64_t poly_flags =
    node_flags::Audio | node_flags::List | node_flags::AudioEffect | node_flags::Filter | node_flags::Poly;
inline constexpr float node_width = 4.0f;
inline constexpr float node_height = 2.5f;

inline constexpr std::string_view cutoff_label = "Cutoff";
inline constexpr std::string_view resonance_label = "Res";
inline constexpr std::string_view freq_label = "Freq";
inline constexpr std::string_view width_label = "Width";
inline constexpr std::string_view cutoff_mod_name = "Cutoff Mod";
inline constexpr std::string_view resonance_mod_name = "Res Mod";
inline constexpr std::string_view freq_mod_name = "Freq Mod";
inline constexpr std::string_view width_mod_name = "Width Mod";

inline constexpr PortDef stereo_ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};
inline constexpr PortDef list_ports[] = {
    inputPort("In", 1.5f, SignalKind::AudioList),
    outputPort("Out", 1.5f, SignalKind::AudioList),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x, SignalKind mod_kind) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{side_left, kindByte(mod_kind)}};
}

inline constexpr ParamDef cutoff_params[] = {
    knob("cutoff", cutoff_label, 0, SignalKind::Control),
    knob("resonance", resonance_label, 2, SignalKind::Control),
};
inline constexpr ParamDef poly_cutoff_params[] = {
    knob("cutoff", cutoff_label, 0, SignalKind::ControlList),
    knob("resonance", resonance_label, 2, SignalKind::ControlList),
};
inline constexpr ParamDef band_params[] = {
    knob("center_freq", freq_label, 0, SignalKind::Control),
    knob("bandwidth", width_label, 2, SignalKind::Control),
};

// Cutoff in Hz, resonance as the filter's Q, centre frequency in Hz, width in octaves
// before warping.
constexpr ModParam cutoffParam() { return ModParam::make(1000.0f, 20.0f, 20000.0f, 4.0f); }
constexpr ModParam resonanceParam() { return ModParam::make(0.707f, 0.1f, 10.0f); }
constexpr ModParam centreFreqParam() { return ModParam::make(1000.0f, 20.0f, 15000.0f, 4.0f); }
constexpr ModParam widthParam() { return ModParam::make(1.0f, 0.1f, 4.0f); }

// A second-order section in the trapezoidal state-variable form, run on its integrators'
// own values (band and low) rather than on states that fold the coefficients in: each
// frame's update is a contraction, so the section stays bounded however the cutoff or
// the damping move from frame to frame, and a change of setting never changes the
// energy it holds. For a fixed setting it has the bilinear-transform response of
// (c2 s^2 + c1 s + c0) / (s^2 + k s + 1) prewarped at g = tan(w / 2), as the cookbook
// biquads have; its output is m0 x + m1 band + m2 low.
//
// The states are kept near the input's size whatever the setting, so that what one
// setting stored cannot come out multiplied under the next: a band output weighed by
// the damping (a constant-peak bandpass, a notch) takes its weight at the input, and
// where the low integrator is not heard its value is kept divided by max(k, 1), which
// in a wide band holds the input's slow part times k.
struct SvfSection {
    // band' = bb band - lb low + bs (x1 + x); low' = bl band + ll low + ls (x1 + x)
    float bb = 1, lb = 0, bl = 0, ll = 1, bs = 0, ls = 0;
    float m0 = 0, m1 = 0, m2 = 0;
    bool usable = false;  // false: no stable form (the biquad it came from is not stable)
};
struct SvfSectionState {
    float band = 0, low = 0;  // the low state as the section keeps it (see above)
    float x1 = 0;             // the previous input
};
// The section for a prewarped frequency g > 0, a damping k >= 0 and an output mix.
SvfSection svfSection(double g, double k, float m0, float m1, float m2);
// The state-variable form of a biquad (normalised by a0); not usable unless its poles lie
// inside the unit circle.
SvfSection svfSectionOf(const BiquadCoefficients& c);
// The states with which `section` (the form of `c`) goes on as the direct-form-I biquad
// `c` with history `h` would; zero when the history cannot be told from them.
SvfSectionState svfStateFromHistory(const SvfSection& section, const BiquadCoefficients& c, const BiquadHistory& h);

// One frame before any guard: the output and the state that follows.
struct SvfSectionFrame {
    float y;
    SvfSectionState next;
};
inline SvfSectionFrame svfSectionFrame(const SvfSection& s, const SvfSectionState& st, float x) {
    const float sum = st.x1 + x;
    const float band = s.bb * st.band - s.lb * st.low + s.bs * sum;
    const float low = s.bl * st.band + s.ll * st.low + s.ls * sum;
    return {s.m0 * x + s.m1 * band + s.m2 * low, {band, low, x}};
}
// One frame. A non-finite result (a NaN or Inf in the input) clears the state and gives
// 0, so it cannot stay in the filter. Audio thread.
inline float svfSectionStep(const SvfSection& s, SvfSectionState& st, float x) {
    const SvfSectionFrame r = svfSectionFrame(s, st, x);
    if (!std::isfinite(r.y) || !std::isfinite(r.next.band) || !std::isfinite(r.next.low)) {
        st = {};
        return 0.0f;
    }
    st = r.next;
    return r.y;
}

// The state-variable states of a biquad node's two channels while its coefficients move
// frame by frame, and whether they go on from the last block (false after a block with
// fixed coefficients: the direct-form history is then the one to take over from).
struct FramedState {
    SvfSectionState left, right;
    uint8_t current = 0;
};

// Refreshes both parameters for the block and shows the value of frame 0 while modulated.
// Audio thread.
void refreshParams(const Node& node, ModParam& first, ModParam& second);

// The coefficients for two parameter values at `sample_rate`.
using BiquadDesign = BiquadCoefficients (*)(float first, float second, float sample_rate);

struct BiquadState {
    ModParam& first;
    ModParam& second;
    BiquadHistory& left;
    BiquadHistory& right;
    BiquadCoefficients& coefficients;
    FramedState& framed;
};

// One block of a stereo biquad filter node: parameters refreshed, silence without an
// input, else coefficients once per block (neither parameter modulated), run in direct
// form I, or once per frame, run in the state-variable form below, which a cutoff moving
// at audio rate cannot make unstable (a direct-form memory is only right for the
// coefficients that made it). Either form leaves the direct-form history of the last two
// frames, so the next block takes over from it. Returns whether the filter ran. Audio
// thread.
bool processBiquadNode(Node& node, const BiquadState& state, BiquadDesign design);

// Second-order sections of the crossovers and equalisers, from the usual cookbook
// formulas (alpha = sin w0 / 2q), worked out in double. The frequency is held inside
// [1 Hz, max_cutoff_ratio of the rate], so no section becomes unstable at low rates.
enum class SectionShape : uint8_t { Lowpass, Highpass, Bandpass, Allpass };
struct ExactCoefficients {
    double a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
};
ExactCoefficients cookbookExact(SectionShape shape, double freq, double q, double sample_rate);
// The same rounded to single precision.
BiquadCoefficients cookbookSection(SectionShape shape, double freq, double q, double sample_rate);

}  // namespace graph::nodes::filters::filter_common
