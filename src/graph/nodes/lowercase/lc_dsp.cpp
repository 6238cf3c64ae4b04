/*
 * Turns times and frequencies into per-sample filter factors, steps the random generator and the
 * drift built on it, and runs resonators four at a time. The coefficient functions keep no state;
 * their results reach the bank through setLane. The bank carries its ringing from call to call in
 * the caller's states and adds into `sum`, which must therefore hold valid samples beforehand.
 */
#include "graph/nodes/lowercase/lc_dsp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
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
    // Lets sineAt read entry m + 1 at m = 4095 without a wrap; copying entry 0 closes the cycle
    // exactly, where a computed sin(2 pi) would be slightly off 0.
    table[sine_table_size] = table[0];
    return table;
}
}  // namespace

const std::array<float, sine_table_size + 1> sine_table = makeSineTable();

uint32_t nextRandom(uint32_t& rng) {
    // Xorshift maps 0 to 0, so an unseeded state would stay stuck; setting bit 0 rules out a zero
    // seed.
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
        // The factor lies in [0.5, 1.5) and averages 1: at 48 kHz and 2 Hz the next target comes
        // after 12,000 to 36,000 frames.
        countdown = (sr / r) * (uniform(rng) + 0.5f);
    }
    // One step covers all `frames`, so the glide speed does not depend on block size. k stays
    // within 0 to 1, which keeps both stages between their old values and the target.
    const float k = 1.0f - std::exp(-two_pi * r * float(frames) / sr);
    stage1 += (target - stage1) * k;
    value += k * (stage1 - value);
    return value;
}

float lagCoefficientForTime(float tau, float sr) { return effect_common::onePoleCoefficient(tau, sr); }

float lagCoefficientForCorner(float hz, float sr) { return std::exp(-two_pi * hz / sr); }

double decayCoefficient(double seconds, double sr, double constant) { return std::exp(-constant / (seconds * sr)); }

ResonatorCoefficients resonatorCoefficients(float hz, float seconds, float sr, float upper_limit) {
    // Written as negated comparisons so that a NaN frequency also returns the silent set.
    if (!(hz > 0.0f) || !(hz < upper_limit)) return {};
    const double r = decayCoefficient(std::fmax(double(seconds), 0.001), sr);  // NaN: 1 ms
    const double w = 2.0 * std::numbers::pi * double(hz) / double(sr);
    const double cw = std::cos(w);
    const double r2 = r * r;
    // The inverse of the resonator's noise power gain, times 1 + r2. It nears 0 for long decays,
    // where rounding could spoil the root, hence the 1e-12 floor below.
    const double spread = (1.0 - r2) * ((1.0 + r2) * (1.0 + r2) - 4.0 * r2 * cw * cw);
    return {.a1 = float(2.0 * r * cw),
            .a2 = float(-r2),
            .gain = float(std::sqrt(std::max(spread, 1e-12) / (1.0 + r2))),
            .sine = float(std::sin(w))};
}


void runResonatorBank(const ResonatorGroup* groups, ResonatorGroupState* states, size_t count, const float* weight,
                      const float* input, float* sum, uint64_t frames) {
    using V = lanes::LaneVector<bank_lanes>::type;
    using I = lanes::LaneVector<bank_lanes>::index;
    const V largest = V{} + std::numeric_limits<float>::max();
    const V least = V{} + least_state;
    const I magnitude_bits = I{} + 0x7fffffff;
    for (size_t g = 0; g < count; ++g) {
        const V a1 = lanes::loadLanes<bank_lanes>(groups[g].a1);
        const V a2 = lanes::loadLanes<bank_lanes>(groups[g].a2);
        const V drive = lanes::loadLanes<bank_lanes>(groups[g].drive);
        V y1 = lanes::loadLanes<bank_lanes>(states[g].y1);
        V y2 = lanes::loadLanes<bank_lanes>(states[g].y2);
        const float* w = weight + g * bank_lanes;
        for (uint64_t f0 = 0; f0 < frames; f0 += bank_lanes) {
            // The last tile may be short: 10 frames run as 4, 4 and 2, with the unused rows left
            // at 0.
            const uint64_t n = std::min<uint64_t>(bank_lanes, frames - f0);
            // rows[t]: the four resonators at frame f0 + t.
            V rows[bank_lanes] = {};
            for (uint64_t t = 0; t < n; ++t) {
                const V y = drive * input[f0 + t] + a1 * y1 + a2 * y2;
                const V size = V(I(y) & magnitude_bits);
                const I finite = size <= largest;  // false for NaN and Inf
                // Tests the new y and the old y1, the two values about to become the state pair,
                // so a lane is cleared only when both are tiny.
                const I tiny = (size < least) & (V(I(y1) & magnitude_bits) < least);
                const I keep = finite & ~tiny;
                // y2 must take the old y1 before the next line replaces it. The output row is
                // masked by `finite` alone, so a tiny y is still heard, as in `resonate`.
                y2 = V(I(y1) & keep);
                y1 = V(I(y) & keep);
                rows[t] = V(I(y) & finite);
            }
            // rows[k]: resonator k at the four frames, added in resonator order.
            lanes::transposeSquare(rows);
            // Going through `tile` keeps the four-wide load and store from touching `sum` past its
            // end on a short tile.
            float tile[bank_lanes] = {};
            std::copy(sum + f0, sum + f0 + n, tile);
            V acc = lanes::loadLanes<bank_lanes>(tile);
            for (size_t k = 0; k < bank_lanes; ++k) acc += rows[k] * w[k];
            lanes::storeLanes<bank_lanes>(tile, acc);
            std::copy(tile, tile + n, sum + f0);
        }
        lanes::storeLanes<bank_lanes>(states[g].y1, y1);
        lanes::storeLanes<bank_lanes>(states[g].y2, y2);
    }
}

}  // namespace graph::nodes::lowercase::lc_dsp
