#include "graph/nodes/lowercase/lc_dsp.h"

#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::lowercase::lc_dsp {

namespace {
constexpr float least_rate = 1e-4f;
constexpr float two_pi = 6.2831855f;
}  // namespace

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

}  // namespace graph::nodes::lowercase::lc_dsp
