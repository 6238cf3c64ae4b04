#pragma once
// What the two-knob filter nodes share: their ports, parameters and flags, and the
// block frame of the stereo biquads (highpass, bandpass, notch).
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
};

// One block of a stereo biquad filter node: parameters refreshed, silence without an
// input, else coefficients once per block (neither parameter modulated) or once per
// frame. Returns whether the filter ran. Audio thread.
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
