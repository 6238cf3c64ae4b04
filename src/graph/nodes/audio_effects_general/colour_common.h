#pragma once
// What the saturation, tape, vinyl and console colour effects share. They compute in
// double precision and scale their rate-dependent constants by the engine rate over
// 44,100 Hz (effect_common::rateScale).
#include <cmath>
#include <numbers>

namespace graph::nodes::audio_effects_general::colour_common {

inline constexpr double half_pi = std::numbers::pi / 2.0;

// Samples this close to zero are replaced by a small constant before they enter the
// recursive filters, whose states would otherwise sink into subnormal numbers.
inline constexpr double denormal_threshold = 1.18e-23;
inline constexpr double denormal_replacement = 1.18e-17;
inline double denormalGuard(double x) { return std::abs(x) < denormal_threshold ? denormal_replacement : x; }

// sin(clamp(v, -pi/2, pi/2)): a sine saturator that holds +-1 beyond a quarter turn.
// A NaN stays a NaN, so a broken state shows in the output and can be cleared.
inline double sineClip(double v) { return std::sin(v < -half_pi ? -half_pi : v > half_pi ? half_pi : v); }

}  // namespace graph::nodes::audio_effects_general::colour_common
