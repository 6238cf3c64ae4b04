#include "graph/nodes/lowercase/lc_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::lowercase::lc_dsp {

namespace {
constexpr float least_rate = 1e-4f;
constexpr float two_pi = 6.2831855f;

std::array<float, sine_table_size + 1> makeSineTable() {
    std::array<float, sine_table_size + 1> table{};
    for (uint32_t i = 0; i < sine_table_size; ++i) {
        table[i] = float(std::sin(2.0 * std::numbers::pi * double(i) / double(sine_table_size)));
    }
    table[sine_table_size] = table[0];
    return table;
}
}  // namespace

const std::array<float, sine_table_size + 1> sine_table = makeSineTable();

uint32_t nextRandom(uint32_t& rng) {
    if (rng == 0) rng = random::shared_rng_state.next() | 1u;
    rng = random::xorshift32(rng);
    return rng;
}

float Drift::tick(uint32_t& rng, uint64_t frames, float rate) {
    const float sr = sampleRate();
    countdown -= float(frames);
    const float r = std::fmax(rate, least_rate);  // fmax gives the bound for NaN
    if (countdown <= 0.0f) {
        target = bipolar(rng);
        countdown = (sr / r) * (uniform(rng) + 0.5f);
    }
    const float k = 1.0f - std::exp(-two_pi * r * float(frames) / sr);
    stage1 += (target - stage1) * k;
    value += k * (stage1 - value);
    return value;
}

float lagCoefficientForTime(float tau, float sr) { return effect_common::onePoleCoefficient(tau, sr); }

float lagCoefficientForCorner(float hz, float sr) { return std::exp(-two_pi * hz / sr); }

double decayCoefficient(double seconds, double sr, double constant) { return std::exp(-constant / (seconds * sr)); }

ResonatorCoefficients resonatorCoefficients(float hz, float seconds, float sr, float upper_limit) {
    if (!(hz > 0.0f) || !(hz < upper_limit)) return {};
    const double r = decayCoefficient(std::fmax(double(seconds), 0.001), sr);  // NaN: 1 ms
    const double w = 2.0 * std::numbers::pi * double(hz) / double(sr);
    const double cw = std::cos(w);
    const double r2 = r * r;
    const double spread = (1.0 - r2) * ((1.0 + r2) * (1.0 + r2) - 4.0 * r2 * cw * cw);
    return {.a1 = float(2.0 * r * cw),
            .a2 = float(-r2),
            .gain = float(std::sqrt(std::max(spread, 1e-12) / (1.0 + r2))),
            .sine = float(std::sin(w))};
}

}  // namespace graph::nodes::lowercase::lc_dsp
