#pragma once
// Waveshaper: bends a stereo signal through one of four curves (a rational soft
// curve, a hard clip, a triangle fold, an amplitude crush) and blends it with the dry
// signal.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio_effects_general::waveshaper {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_drive_mod = 1;
inline constexpr uint8_t input_mode_mod = 2;  // integer
inline constexpr uint8_t input_mix_mod = 3;
inline constexpr uint8_t output_out = 0;

enum class Mode : int32_t { Soft = 0, Hard = 1, Fold = 2, Crush = 3 };
inline constexpr std::string_view mode_options[] = {"Soft", "Hard", "Fold", "Crush"};

struct Data {
    ModParam drive = ModParam::make(0.5f, 0.0f, 1.0f);
    ModIntParam mode = ModIntParam::make(0, 0, 3);
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
};

// The rational soft curve u (u^2 + 27) / (9 u^2 + 27): 28/36 at 1, exactly 1 at 3 with
// zero slope, and beyond +-3 rising again roughly as u / 9. Shared with the Clipper.
// Beyond 1e6 the curve is u / 9 to within single precision (it differs by 24 u /
// (9 u^2 + 27)), and its own terms would overflow from about 7e12: the cube to Inf, the
// square too from 1.8e19, giving Inf / Inf = NaN.
inline constexpr float soft_curve_linear_from = 1e6f;
inline float softCurve(float u) {
    if (std::fabs(u) > soft_curve_linear_from) return u / 9.0f;
    return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f);
}

// The triangle fold of `a` with period 4: a - 1 on [0, 2), 3 - a on [2, 4), repeated.
inline float triangleFold(float a) {
    float t = a - 4.0f * std::trunc(a / 4.0f);
    if (t < 0.0f) t += 4.0f;
    return t < 2.0f ? t - 1.0f : 3.0f - t;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio_effects_general::waveshaper
