#include "graph/nodes/samplers/spectral_freeze.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/sample_drop.h"
#include "graph/core/sleef_avx.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/samplers/sample_playback.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::samplers::spectral_freeze {

namespace {

constexpr PortDef ports[] = {
    outputPort("Out", 3.5f, SignalKind::Audio),
};

// In the order of their modulation inputs 0, 1 and 2.
constexpr ParamDef params[] = {
    modulatedKnob("position", "Pos"),
    modulatedKnob("brightness", "Bright"),
    modulatedKnob("shimmer", "Shimmer"),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, position),
    NODE_PARAM(Data, brightness),
    NODE_PARAM(Data, shimmer),
};

constexpr NodeDef definition{
    .name = "Spectral Freeze",
    .description = "Freezes the spectrum at a scrub position and resynthesizes as a sustained texture",
    .flags = node_flags::Audio | node_flags::Sampler,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 6,
};

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr float two_pi_f = float(two_pi);
constexpr uint64_t ring_mask = ring_size - 1;
static_assert((ring_size & ring_mask) == 0);

// The transform's constant tables: the bit-reversed index of every point and
// e^(i 2 pi m / fft_size) for m below fft_size / 2 (a stage of length L uses every
// (fft_size / L)-th entry).
// For the butterflies, each stage's entries also lie side by side: those of the stage with
// half-length h at [h, 2 h).
struct Tables {
    uint16_t reversed[fft_size];
    float cos[fft_size / 2];
    float sin[fft_size / 2];
    alignas(64) float stage_cos[fft_size];
    alignas(64) float stage_sin[fft_size];
    // The same entries each twice, beside the complex values they multiply: the cosine as
    // (c, c) and the sine as (-s, s).
    alignas(64) float pair_cos[2 * fft_size];
    alignas(64) float pair_sin[2 * fft_size];
    // The phase advance of bin k over one hop at the rate it was analysed for: its
    // frequency times the hop, 2 pi k x hop / fft_size.
    alignas(64) float advance[bin_count];
    // The pairs the bit-reversal permutation exchanges, each once.
    std::pair<uint16_t, uint16_t> swaps[fft_size / 2];
    size_t swap_count = 0;
    Tables() {
        constexpr unsigned bits = std::countr_zero(fft_size);
        for (size_t i = 0; i < fft_size; ++i) {
            unsigned r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
            reversed[i] = uint16_t(r);
            if (i < r) swaps[swap_count++] = {uint16_t(i), uint16_t(r)};
        }
        for (size_t m = 0; m < fft_size / 2; ++m) {
            cos[m] = float(std::cos(two_pi * double(m) / double(fft_size)));
            sin[m] = float(std::sin(two_pi * double(m) / double(fft_size)));
        }
        for (size_t half = 1; half < fft_size; half <<= 1) {
            for (size_t j = 0; j < half; ++j) {
                stage_cos[half + j] = cos[j * (fft_size / (2 * half))];
                stage_sin[half + j] = sin[j * (fft_size / (2 * half))];
            }
        }
        for (size_t i = 1; i < fft_size; ++i) {
            pair_cos[2 * i] = pair_cos[2 * i + 1] = stage_cos[i];
            pair_sin[2 * i] = -stage_sin[i];
            pair_sin[2 * i + 1] = stage_sin[i];
        }
        const double per_bin = two_pi * double(hop) / double(fft_size);
        for (size_t k = 0; k < bin_count; ++k) advance[k] = float(per_bin * double(k));
    }
};
const Tables fft_tables;

// Whether this processor runs the loops built for AVX2 (asked once, at start-up).
[[maybe_unused]] bool runsAvx2() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void bindParameters(Data& data) {
    bindModInput(data.position, input_position_mod);
    bindModInput(data.brightness, input_brightness_mod);
    bindModInput(data.shimmer, input_shimmer_mod);
}

void resetView(State& s) {
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.position.value;
    s.waveform_view.markers[1] = &s.region_end;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
    s.waveform_view.single_marker = 1;
}

// The periodic Hann window.
void fillWindow(float* w) {
    for (size_t i = 0; i < fft_size; ++i) w[i] = float(0.5 - 0.5 * std::cos(two_pi * double(i) / double(fft_size)));
}

// A new sample: empty rings, fresh random phases, nothing analysed.
void restart(State& s) {
    s.analysed_position = -1;
    s.analysed = false;
    s.analysis_pending = false;
    s.spectrum_valid = false;
    std::memset(s.ring[0], 0, ring_size * sizeof(float));
    std::memset(s.ring[1], 0, ring_size * sizeof(float));
    s.read_index = 0;
    s.write_index = 0;
    for (size_t k = 0; k < bin_count; ++k) {
        s.phase[0][k] = two_pi_f * random::drawUnit();
        s.phase[1][k] = two_pi_f * random::drawUnit();
    }
}

// The magnitudes of channel `channel` of `sample` over the 2,048 frames around frame
// `centre` (frames before 0 and from `frames` on read 0) into `out`.
void analyseChannel(State& s, const assets::Sample& sample, uint64_t frames, uint64_t centre, uint32_t channel,
                    float* out) {
    Complex* x = s.work[0];
    for (size_t k = 0; k < fft_size; ++k) {
        const int64_t frame = int64_t(centre) - int64_t(fft_size / 2) + int64_t(k);
        const float value = frame >= 0 && uint64_t(frame) < frames ? sample.value(uint64_t(frame), channel) : 0.0f;
        x[k] = {value * s.window[k], 0.0f};
    }
    transform(x, false);
    for (size_t k = 0; k < fft_size; ++k) out[k] = std::hypot(x[k].re, x[k].im);
}

void analyse(State& s, const assets::Sample& sample, float p) {
    const uint64_t frames = sample.frameCount();
    const uint64_t centre = uint64_t(double(p) * double(frames));
    analyseChannel(s, sample, frames, centre, 0, s.magnitude[0]);
    if (sample.channels >= 2) analyseChannel(s, sample, frames, centre, 1, s.magnitude[1]);
    else std::memcpy(s.magnitude[1], s.magnitude[0], fft_size * sizeof(float));
}

// Makes the analysis asked for, if any, unless the arrays already hold it.
void analysePending(State& s, const assets::Sample& sample) {
    if (!s.analysis_pending) return;
    s.analysis_pending = false;
    if (s.spectrum_valid && s.spectrum_position == s.pending_position && s.spectrum_rate == s.analysed_rate) return;
    analyse(s, sample, s.pending_position);
    s.spectrum_valid = true;
    s.spectrum_position = s.pending_position;
    s.spectrum_rate = s.analysed_rate;
}

// How much of a steady partial `offset` bins off a bin's centre the overlap-added frames
// keep, against one on the centre: the periodic Hann window's spectrum there over its
// value at 0, sinc(offset) / (1 - offset^2) (1/2 at one bin).
double windowResponse(double offset) {
    const double d = std::fabs(offset);
    if (d < 1e-9) return 1.0;
    if (std::fabs(d - 1.0) < 1e-9) return 0.5;
    return std::sin(std::numbers::pi * d) / (std::numbers::pi * d) / (1.0 - d * d);
}

// The file's bins as an engine at 1 / `ratio` of the file's rate plays them (see State).
// Once for each ratio met, at a block start.
void mapBins(State& s, double ratio) {
    if (s.map_ratio == ratio) return;
    s.map_played = 1;
    s.map_bin[0] = 0;
    s.map_advance[0] = 0;
    s.map_gain[0] = 0;
    for (size_t k = 1; k < bin_count; ++k) {
        const double at = double(k) * ratio;  // the bin's frequency, in the engine's bins
        const double nearest = std::round(at);
        // A bin not played moves on all the same, ready for a rate that plays it.
        s.map_advance[k] = float(std::remainder(two_pi * at * double(hop) / double(fft_size), two_pi));
        const bool played = nearest >= 1.0 && nearest < double(bin_count);
        s.map_bin[k] = played ? uint16_t(nearest) : 0;
        s.map_gain[k] = played ? float(1.0 / windowResponse(at - nearest)) : 0.0f;
        if (played) s.map_played = k + 1;
    }
    s.map_ratio = ratio;
}

// The tilt: 12 x b dB across the bins, linear in the bin index, 0 dB at the middle.
void updateGains(State& s, float b) {
    if (s.gains_valid && s.gains_brightness == b) return;
    for (size_t k = 0; k <= bin_count; ++k) {
        s.gains[k] = std::fabs(b) > 0.001f
                         ? std::pow(10.0f, 12.0f * b * (float(k) / float(bin_count) - 0.5f) / 20.0f)
                         : 1.0f;
    }
    s.gains_brightness = b;
    s.gains_valid = true;
}

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // vectors cross calls only into the library
// The library's sine and cosine of the same lanes at once (one range reduction for both),
// declared here with the library's layout of its pair of vectors.
struct SinCos4 {
    __m128 sin, cos;
};
using graph::sleef_avx::SinCos8;
extern "C" {
SinCos4 Sleef_sincosf4_u10sse2(__m128);
}

// sin(x[i]) into sines[i] and cos(x[i]) into cosines[i], a vector at a time; the last few
// through the same vector code.
void sinCosPlain(const float* x, float* sines, float* cosines, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const SinCos4 r = Sleef_sincosf4_u10sse2(_mm_loadu_ps(x + i));
        _mm_storeu_ps(sines + i, r.sin);
        _mm_storeu_ps(cosines + i, r.cos);
    }
    if (i == count) return;
    alignas(16) float lanes[4] = {}, sin4[4], cos4[4];
    std::memcpy(lanes, x + i, (count - i) * sizeof(float));
    const SinCos4 r = Sleef_sincosf4_u10sse2(_mm_load_ps(lanes));
    _mm_store_ps(sin4, r.sin);
    _mm_store_ps(cos4, r.cos);
    std::memcpy(sines + i, sin4, (count - i) * sizeof(float));
    std::memcpy(cosines + i, cos4, (count - i) * sizeof(float));
}
__attribute__((target("avx2,fma"))) void sinCosAvx2(const float* x, float* sines, float* cosines, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const SinCos8 r = Sleef_sincosf8_u10avx2(_mm256_loadu_ps(x + i));
        _mm256_storeu_ps(sines + i, r.sin);
        _mm256_storeu_ps(cosines + i, r.cos);
    }
    if (i == count) return;
    alignas(32) float lanes[8] = {}, sin8[8], cos8[8];
    std::memcpy(lanes, x + i, (count - i) * sizeof(float));
    const SinCos8 r = Sleef_sincosf8_u10avx2(_mm256_load_ps(lanes));
    _mm256_store_ps(sin8, r.sin);
    _mm256_store_ps(cos8, r.cos);
    std::memcpy(sines + i, sin8, (count - i) * sizeof(float));
    std::memcpy(cosines + i, cos8, (count - i) * sizeof(float));
}
#pragma GCC diagnostic pop
void (*const sin_cos_run)(const float*, float*, float*, size_t) = runsAvx2() ? sinCosAvx2 : sinCosPlain;
#else
void sinCosPlain(const float* x, float* sines, float* cosines, size_t count) {
    vector_math::sin(x, sines, count);
    vector_math::cos(x, cosines, count);
}
void (*const sin_cos_run)(const float*, float*, float*, size_t) = sinCosPlain;
#endif

// One 2,048-sample frame per channel, overlap-added into the rings at the write index;
// `mapped`: each of the file's bins in its engine bin (an engine of another rate).
void synthesise(State& s, float shimmer, bool mapped) {
    // Each bin's phase moves on by its frequency times the hop (on an engine of another
    // rate the file's bin's own frequency, so each frame takes up every bin where the last
    // one left it) and a jitter of up to the shimmer either way, one draw a bin, left then
    // right, in bin order.
    alignas(64) float cosines[bin_count], sines[bin_count];
    alignas(64) uint32_t draws[bin_count];
    // Bins 0 to 1,024 of each channel's spectrum; the others are their conjugates.
    alignas(64) float re[2][bin_count + 1], im[2][bin_count + 1];
    const float spread = 2.0f * shimmer;
    const float* advance = mapped ? s.map_advance : fft_tables.advance;
    for (int ch = 0; ch < 2; ++ch) {
        const float* magnitude = s.magnitude[ch];
        float* phase = s.phase[ch];
        random::shared_rng_state.nextMany(std::span<uint32_t>(draws + 1, bin_count - 1));
        for (size_t k = 1; k < bin_count; ++k)
            phase[k] = phase[k] + (advance[k] + (spread * random::unitFromDraw(draws[k]) - shimmer));
        // Kept within a turn: a phase that only grows loses its precision within
        // minutes, and the texture drifts into noise.
        remainderTurns(phase + 1, phase + 1, bin_count - 1);
        // The sines and cosines of the moving bins that sound, over the whole array.
        const size_t sounding = mapped ? s.map_played : bin_count;
        sin_cos_run(phase + 1, sines + 1, cosines + 1, sounding - 1);
        re[ch][0] = magnitude[0];
        im[ch][0] = 0.0f;
        if (!mapped) {
            re[ch][bin_count] = magnitude[bin_count];
            im[ch][bin_count] = 0.0f;
            for (size_t k = 1; k < bin_count; ++k) {
                const float m = magnitude[k] * s.gains[k];
                re[ch][k] = m * cosines[k];
                im[ch][k] = m * sines[k];
            }
            continue;
        }
        // Each of the file's bins first at its own index, then added into its engine bin:
        // two of the file's bins in one engine bin add, each moving at its own frequency.
        // The file's half-rate bin has no frequency of its own to keep.
        alignas(64) float bin_re[bin_count], bin_im[bin_count];
        for (size_t k = 1; k < s.map_played; ++k) {
            const float m = magnitude[k] * s.gains[k] * s.map_gain[k];
            bin_re[k] = m * cosines[k];
            bin_im[k] = m * sines[k];
        }
        std::fill_n(re[ch] + 1, bin_count, 0.0f);
        std::fill_n(im[ch] + 1, bin_count, 0.0f);
        for (size_t k = 1; k < s.map_played; ++k) {
            const size_t j = s.map_bin[k];
            re[ch][j] += bin_re[k];
            im[ch][j] += bin_im[k];
        }
        re[ch][0] = magnitude[0];
        im[ch][0] = 0.0f;
    }
    // Both spectra are conjugate-symmetric, so each channel's frame is real: one inverse
    // transform of left + i x right gives the left frame as its real part and the right
    // frame as its imaginary part. Bin 2,048 - k of a channel is the conjugate of bin k.
    Complex* z = s.work[0];
    for (size_t k = 0; k <= bin_count; ++k) z[k] = {re[0][k] - im[1][k], im[0][k] + re[1][k]};
    for (size_t k = 1; k < bin_count; ++k) z[fft_size - k] = {re[0][k] + im[1][k], re[1][k] - im[0][k]};
    transform(z, true);
    // Added into the rings in at most two runs: the frame may cross the rings' end.
    const size_t first = size_t(s.write_index & ring_mask);
    const size_t before_end = std::min(fft_size, ring_size - first);
    const auto add = [&](size_t from, size_t to, size_t slot) {
        float* left = s.ring[0] + slot;
        float* right = s.ring[1] + slot;
        for (size_t i = from; i < to; ++i) {
            left[i - from] += z[i].re * s.window[i];
            right[i - from] += z[i].im * s.window[i];
        }
    };
    add(0, before_end, first);
    add(before_end, fft_size, 0);
    s.write_index += hop;
}

}  // namespace

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the vectors stay within the functions

// The floats of complex values, for the lane loads and stores.
inline float* floatsOf(Complex* p) { return &p->re; }
inline const float* floatsOf(const float* p) { return p; }

// The butterflies of one stage of half-length `half` (at least 4), four at a time in one
// vector each of their real and imaginary parts.
[[gnu::always_inline]] inline void stageLanes(Complex* x, size_t half, float sign) {
    using F = lanes::LaneVector<4>::type;
    constexpr size_t step = 4;  // butterflies a round: two vectors of complex values each side
    const size_t length = 2 * half;
    const float* stage_cos = fft_tables.stage_cos + half;
    const float* stage_sin = fft_tables.stage_sin + half;
    for (size_t start = 0; start < fft_size; start += length) {
        for (size_t j = 0; j < half; j += step) {
            Complex* pa = x + start + j;
            Complex* pb = pa + half;
            // Through the lane loads, which are always inlined: a lambda here would be
            // compiled without the caller's instruction set and pass its vectors the
            // other way (unoptimised builds call it).
            const F a0 = lanes::loadLanes<4>(floatsOf(pa)), a1 = lanes::loadLanes<4>(floatsOf(pa + 2));
            const F b0 = lanes::loadLanes<4>(floatsOf(pb)), b1 = lanes::loadLanes<4>(floatsOf(pb + 2));
            const F ar = __builtin_shufflevector(a0, a1, 0, 2, 4, 6), ai = __builtin_shufflevector(a0, a1, 1, 3, 5, 7);
            const F br = __builtin_shufflevector(b0, b1, 0, 2, 4, 6), bi = __builtin_shufflevector(b0, b1, 1, 3, 5, 7);
            const F c = lanes::loadLanes<4>(floatsOf(stage_cos + j));
            const F sn = sign * lanes::loadLanes<4>(floatsOf(stage_sin + j));
            const F tr = br * c - bi * sn;
            const F ti = br * sn + bi * c;
            const F lr = ar - tr, li = ai - ti, hr = ar + tr, hi = ai + ti;
            lanes::storeLanes<4>(floatsOf(pb), __builtin_shufflevector(lr, li, 0, 4, 1, 5));
            lanes::storeLanes<4>(floatsOf(pb + 2), __builtin_shufflevector(lr, li, 2, 6, 3, 7));
            lanes::storeLanes<4>(floatsOf(pa), __builtin_shufflevector(hr, hi, 0, 4, 1, 5));
            lanes::storeLanes<4>(floatsOf(pa + 2), __builtin_shufflevector(hr, hi, 2, 6, 3, 7));
        }
    }
}

// The same butterflies, four at a time on the complex values as they lie: with b's halves
// swapped, t = b x (c, c) + (b.im, b.re) x (-s, s) is (b.re c - b.im s, b.im c + b.re s),
// each product and sum as above (a sum of a negated product is the difference), so the
// results are the same to the bit without parting the real and imaginary parts.
[[gnu::always_inline]] inline void stagePairs(Complex* x, size_t half, float sign) {
    using F = lanes::LaneVector<8>::type;
    const size_t length = 2 * half;
    const float* pair_cos = fft_tables.pair_cos + 2 * half;
    const float* pair_sin = fft_tables.pair_sin + 2 * half;
    for (size_t start = 0; start < fft_size; start += length) {
        for (size_t j = 0; j < half; j += 4) {
            float* pa = floatsOf(x + start + j);
            float* pb = pa + 2 * half;
            const F a = lanes::loadLanes<8>(pa), b = lanes::loadLanes<8>(pb);
            const F c = lanes::loadLanes<8>(pair_cos + 2 * j);
            const F sn = sign * lanes::loadLanes<8>(pair_sin + 2 * j);
            const F t = b * c + __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6) * sn;
            lanes::storeLanes<8>(pb, a - t);
            lanes::storeLanes<8>(pa, a + t);
        }
    }
}

// The stages of half-length 1 and 2 together, four points at a time in one vector of
// their real and imaginary parts: each butterfly's t = b x w as (b.re c - b.im s,
// b.im c + b.re s) and its a + t and a - t, the same operations as one at a time.
[[gnu::always_inline]] inline void firstStages(Complex* x, float sign) {
    using F = lanes::LaneVector<8>::type;
    const float* c = fft_tables.stage_cos;
    const float* sn = fft_tables.stage_sin;
    const float s1 = sign * sn[1], s20 = sign * sn[2], s21 = sign * sn[3];
    const F cos1 = {c[1], c[1], c[1], c[1], c[1], c[1], c[1], c[1]};
    const F sin1 = {-s1, s1, -s1, s1, -s1, s1, -s1, s1};
    const F cos2 = {c[2], c[2], c[3], c[3], c[2], c[2], c[3], c[3]};
    const F sin2 = {-s20, s20, -s21, s21, -s20, s20, -s21, s21};
    const F side1 = {1, 1, -1, -1, 1, 1, -1, -1}, side2 = {1, 1, 1, 1, -1, -1, -1, -1};
    for (size_t i = 0; i < fft_size; i += 4) {
        F v;
        std::memcpy(&v, x + i, sizeof v);
        F a = __builtin_shufflevector(v, v, 0, 1, 0, 1, 4, 5, 4, 5);
        F b = __builtin_shufflevector(v, v, 2, 3, 2, 3, 6, 7, 6, 7);
        F t = b * cos1 + __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6) * sin1;
        v = a + side1 * t;
        a = __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
        b = __builtin_shufflevector(v, v, 4, 5, 6, 7, 4, 5, 6, 7);
        t = b * cos2 + __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6) * sin2;
        v = a + side2 * t;
        std::memcpy(static_cast<void*>(x + i), &v, sizeof v);
    }
}

// The transform with butterflies in vectors of `Width` lanes.
template <int Width>
[[gnu::always_inline]] inline void transformLanes(Complex* x, bool inverse) {
    for (size_t k = 0; k < fft_tables.swap_count; ++k)
        std::swap(x[fft_tables.swaps[k].first], x[fft_tables.swaps[k].second]);
    const float sign = inverse ? 1.0f : -1.0f;
    firstStages(x, sign);
    for (size_t length = 8; length <= fft_size; length <<= 1) {
        const size_t half = length / 2;
        if (Width == 8) {
            stagePairs(x, half, sign);
        } else {
            stageLanes(x, half, sign);
        }
    }
    if (inverse) {
        constexpr float scale = 1.0f / float(fft_size);
        for (size_t i = 0; i < fft_size; ++i) x[i] = {x[i].re * scale, x[i].im * scale};
    }
}

void transformPlain(Complex* x, bool inverse) { transformLanes<4>(x, inverse); }
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void transformAvx2(Complex* x, bool inverse) { transformLanes<8>(x, inverse); }
#endif

#pragma GCC diagnostic pop

#if defined(__x86_64__)
void (*const transform_run)(Complex*, bool) = runsAvx2() ? transformAvx2 : transformPlain;
#else
void (*const transform_run)(Complex*, bool) = transformPlain;
#endif

}  // namespace

void transform(Complex* x, bool inverse) { transform_run(x, inverse); }

// The quotient's nearest integer n, then x - n y worked in double (exact while n y has at
// most 53 significant bits), moved by one turn where the estimate of n was one off, a tie
// going to the even n, a zero with the sign of x. The remainder of two floats is itself a
// float, so the result is the library's to the bit. Beyond 2^20 the library's call.
float remainderTurn(float x) {
    constexpr double y = double(two_pi_f);
    if (!(std::fabs(x) < 1048576.0f)) return std::remainder(x, two_pi_f);
    constexpr double round = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to an integer
    double n = (double(x) * (1.0 / y) + round) - round;  // one off at most: mended below
    double r = double(x) - n * y;
    const auto odd = [](double v) { return (int64_t(v) & 1) != 0; };
    if (r > y / 2 || (r == y / 2 && odd(n))) {
        r -= y;
    } else if (r < -y / 2 || (r == -y / 2 && odd(n))) {
        r += y;
    }
    return r != 0 ? float(r) : std::copysign(0.0f, x);  // a zero remainder has the sign of x
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the vectors stay within the functions

// remainderTurn for four values, step for step as the scalar form: the estimate of the
// quotient, the remainder in double, the turn added or taken where the estimate was one
// off (a tie to the even quotient), a zero with the sign of x. A lane beyond 2^20 takes
// the library's call. Every mask is as wide as a double, so each step is one instruction.
[[gnu::always_inline]] inline void remainderFour(const float* in, float* out) {
    using F = float __attribute__((vector_size(4 * sizeof(float))));
    using D = double __attribute__((vector_size(4 * sizeof(double))));
    using L = int64_t __attribute__((vector_size(4 * sizeof(int64_t))));
    constexpr double y = double(two_pi_f);
    constexpr double round = 6755399441055744.0;  // 1.5 x 2^52
    F x;
    std::memcpy(&x, in, sizeof x);
    const D xd = __builtin_convertvector(x, D);
    const D n = (xd * (1.0 / y) + round) - round;
    D r = xd - n * y;
    // n is whole; n / 2 has a half left over exactly when n is odd.
    const D half_n = n * 0.5;
    const L odd = (half_n - ((half_n + round) - round)) != 0.0;
    const L over = (r > y / 2) | ((r == y / 2) & odd);
    const L under = (r < -y / 2) | ((r == -y / 2) & odd);
    r = over ? r - y : (under ? r + y : r);
    const D signed_zero = D(L(xd) & int64_t(0x8000000000000000ull));
    r = r != 0.0 ? r : signed_zero;
    F wrapped = __builtin_convertvector(r, F);
    const L far = ~((xd < 1048576.0) & (xd > -1048576.0));
    if ((far[0] | far[1] | far[2] | far[3]) != 0) {
        for (int l = 0; l < 4; ++l)
            if (far[l]) wrapped[l] = std::remainder(x[l], two_pi_f);
    }
    std::memcpy(out, &wrapped, sizeof wrapped);
}

void remainderRun(const float* x, float* out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) remainderFour(x + i, out + i);
    for (; i < count; ++i) out[i] = remainderTurn(x[i]);
}
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void remainderRunAvx2(const float* x, float* out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) remainderFour(x + i, out + i);
    for (; i < count; ++i) out[i] = remainderTurn(x[i]);
}
#endif

#pragma GCC diagnostic pop

#if defined(__x86_64__)
void (*const remainder_run)(const float*, float*, size_t) = runsAvx2() ? remainderRunAvx2 : remainderRun;
#else
void (*const remainder_run)(const float*, float*, size_t) = remainderRun;
#endif

}  // namespace

void remainderTurns(const float* x, float* out, size_t count) { remainder_run(x, out, count); }

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    const LongBuffer buffer = pool.takeLongBuffer(long_buffer_length);
    if (buffer.empty()) return std::unexpected(Error::OutOfBuffers);
    auto state = allocateState<State>(arena);
    if (!state) {
        pool.freeLongBuffer(buffer);
        return std::unexpected(state.error());
    }
    State& s = **state;
    s.data = defaultRecord<Data>();
    bindParameters(s.data);
    float* p = buffer.samples;
    s.long_buffer = p;
    s.window = p;
    p += fft_size;
    for (float*& m : s.magnitude) {
        m = p;
        p += fft_size;
    }
    for (float*& ph : s.phase) {
        ph = p;
        p += bin_count;
    }
    for (float*& r : s.ring) {
        r = p;
        p += ring_size;
    }
    fillWindow(s.window);
    resetView(s);
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SpectralFreeze);
    node.flags = 0;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    s.sample_slot.deinit(node.pool->onAudioThread());
    s.shown_sample = nullptr;
    node.pool->freeLongBuffer(LongBuffer{s.long_buffer, long_buffer_length});
    s.long_buffer = nullptr;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    d.position.check(node);
    d.brightness.check(node);
    d.shimmer.check(node);
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);

    const assets::Sample* sample = s.sample_slot.take();
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        restart(s);
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));
    if (!sample || frames == 0) return;

    float p;
    bool reanalyse = true;
    if (d.position.modulated) {
        p = std::clamp(d.position.block(), 0.0f, 1.0f);
    } else {
        p = bounded(d.position.setValue(), 0.0f, 1.0f, d.position.default_value);
        reanalyse = !(s.analysed && std::fabs(p - s.analysed_position) <= reanalyse_distance);
    }
    const float engine_rate = sampleRate();
    if (reanalyse) {
        s.analysed_position = p;
        if (sample->frameCount() > 0) {
            s.analysis_pending = true;
            s.pending_position = p;
            // A file without a rate plays at the engine's.
            s.analysed_rate = sample->rate() > 0 ? float(sample->rate()) : engine_rate;
            s.analysed = true;
        }
    }
    if (!s.analysed) return;
    const double ratio = engine_rate > 0 ? double(s.analysed_rate) / double(engine_rate) : 1.0;
    const bool mapped = ratio != 1.0;
    if (mapped) mapBins(s, ratio);

    const float brightness = d.brightness.modulated ? d.brightness.block()
                                                    : bounded(d.brightness.setValue(), -1.0f, 1.0f, 0.0f);
    const float shimmer = d.shimmer.modulated ? d.shimmer.block()
                                              : bounded(d.shimmer.setValue(), d.shimmer.min, d.shimmer.max,
                                                        d.shimmer.default_value);
    updateGains(s, brightness);

    for (uint64_t f = 0; f < frames; ++f) {
        if (s.read_index >= s.write_index) {
            analysePending(s, *sample);
            synthesise(s, shimmer, mapped);
        }
        const uint64_t slot = s.read_index & ring_mask;
        out.left[f] = s.ring[0][slot];
        out.right[f] = s.ring[1][slot];
        s.ring[0][slot] = 0.0f;
        s.ring[1][slot] = 0.0f;
        ++s.read_index;
    }
}

// --- Main thread ------------------------------------------------------------------

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

void setSamplePath(State& s, std::string_view path) {
    if (setSampleFile(sampleFile(s), path)) s.shown_sample = nullptr;
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    resetView(s);
    s.shown_sample = nullptr;
    reloadSampleFile(sampleFile(s));
    nameEmptyAsNoSample(sampleFile(s));
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
        s.shown_sample = sample;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SpectralFreeze, definition, init);
    registerNodeData<Data>(tables, NodeType::SpectralFreeze, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::spectral_freeze
