#pragma once
// Compressor: a stereo compressor whose detector listens to the side chain ("SC") when
// it has a cable, else to "In", through a high-pass. A stereo-linked peak detector in
// dB, a soft-knee gain computer, attack and release smoothing of the gain reduction
// (with a program-dependent release), makeup gain, optional tanh drive and a dry/wet mix.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::compression::compressor {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_side_chain = 1;
inline constexpr uint8_t input_first_mod = 2;  // then one per parameter, in record order
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t parameter_count = 9;

inline constexpr float initial_detector_db = -120.0f;
// Knees at most this wide are hard.
inline constexpr float hard_knee_db = 0.001f;
// The release of the gain reduction slows from a quarter of the release time to the
// whole of it as the slow detector lies this far above the fast one.
inline constexpr float release_blend_db = 6.0f;

struct Data {
    ModParam threshold = ModParam::make(-12.0f, -60.0f, 0.0f);      // dB
    ModParam ratio = ModParam::make(4.0f, 1.0f, 20.0f);             // dB in per dB out above the threshold
    ModParam knee = ModParam::make(6.0f, 0.0f, 24.0f);              // dB, the whole width
    ModParam attack = ModParam::make(0.005f, 0.0001f, 0.2f, 3.0f);  // s
    ModParam release = ModParam::make(0.15f, 0.005f, 2.0f, 3.0f);   // s
    ModParam makeup_gain = ModParam::make(0.0f, 0.0f, 40.0f);       // dB
    ModParam sc_hpf = ModParam::make(80.0f, 20.0f, 500.0f, 2.0f);   // Hz
    ModParam drive = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);  // wet fraction

    // Filled by setupGUI; process never touches it.
    CompressorDisplayView display_view{};
    // Written once per block by the audio thread, read by the display without a lock.
    float gain_reduction_db = 0.0f;  // zero or negative
    float detector_level_db = initial_detector_db;

    effect_common::BiquadHistory sc_left{}, sc_right{};
    effect_common::BiquadCoefficients sc_coefficients = effect_common::biquad_pass_through;
    float cutoff_used = -1.0f;  // Hz the side-chain coefficients were made for
    float cutoff_rate_used = -1.0f;
    effect_common::SmoothingCoefficient attack_coefficient{};
    effect_common::SmoothingCoefficient release_coefficient{};       // a quarter of the release time
    effect_common::SmoothingCoefficient slow_release_coefficient{};  // the whole release time
    // A second detector with the same attack and the whole release time, for the
    // program-dependent release.
    float slow_level_db = initial_detector_db;
};

// The static curve: gain in dB (zero or negative) for a detector level `over` dB above
// the threshold. Quadratic inside the knee, meeting 0 at its lower edge and the line of
// slope 1/ratio - 1 at its upper edge; hard for knees of at most 0.001 dB. Also drawn
// by the compressor display.
inline float gainComputerDb(float over, float ratio, float knee) {
    const float half = 0.5f * knee;
    const float slope = 1.0f / ratio - 1.0f;
    if (knee > hard_knee_db && over > -half && over < half) {
        const float into = over + half;
        return slope * into * into / (2.0f * knee);
    }
    return over >= half ? over * slope : 0.0f;
}

// The side-chain high-pass for a cut-off of `cutoff` Hz (kept below 0.49 of the rate).
effect_common::BiquadCoefficients sideChainCoefficients(float cutoff, float sample_rate);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::compression::compressor
