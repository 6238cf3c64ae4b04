// Spectral Freeze: the transform, the frozen spectrum played back at its frequencies,
// when the spectrum is analysed again, the brightness tilt, the fade-in after a new
// sample, the saved record and the long buffer.
#include "graph/nodes/samplers/spectral_freeze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "support/audio_node_harness.h"
#include "support/reference_render.h"
#include "support/spectrum.h"

namespace graph::nodes::samplers::spectral_freeze {
namespace {

constexpr double pi = std::numbers::pi;

TEST(SpectralFreezeTransform, MatchesTheDirectSumAndTheInverseRestoresTheInput) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<Complex> x(fft_size);
    for (Complex& c : x) c = {value(rng), value(rng)};
    const std::vector<Complex> input = x;

    transform(x.data(), false);
    for (size_t k : {0u, 1u, 7u, 512u, 1023u, 1024u, 2047u}) {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < fft_size; ++n) {
            sum += std::complex<double>(input[n].re, input[n].im) *
                   std::polar(1.0, -2.0 * pi * double(k) * double(n) / double(fft_size));
        }
        EXPECT_NEAR(x[k].re, sum.real(), 1e-3) << k;
        EXPECT_NEAR(x[k].im, sum.imag(), 1e-3) << k;
    }
    transform(x.data(), true);
    for (size_t n = 0; n < fft_size; ++n) {
        ASSERT_NEAR(x[n].re, input[n].re, 1e-5) << n;
        ASSERT_NEAR(x[n].im, input[n].im, 1e-5) << n;
    }
}

// The phases' wrap is the library's remainder to the bit: across the range a phase
// reaches (a turn's worth of jitter on up to 1,607 radians of advance), at the half turns
// where the tie goes to the even quotient, and beyond, where the library's call serves.
TEST(SpectralFreezeTransform, ThePhaseWrapIsTheLibrarysRemainderToTheBit) {
    const float y = float(2.0 * pi);
    std::vector<float> cases = {0.0f, -0.0f, y / 2, -y / 2, y, -y, 1.5f * y, 2.5f * y, -2.5f * y, 1e7f, -3e9f};
    for (int n = -300; n <= 300; ++n) {
        const float at = float(n) * y;
        cases.push_back(at);
        cases.push_back(std::nextafter(at + y / 2, 0.0f));
        cases.push_back(at + y / 2);
        cases.push_back(std::nextafter(at + y / 2, 1e9f));
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-2000.0f, 2000.0f);
    for (int k = 0; k < 200000; ++k) cases.push_back(spread(random));
    // The lanes' form over the same values, each at every place in a vector.
    for (int shift = 0; shift < 8; ++shift) {
        std::vector<float> wrapped(cases.size());
        remainderTurns(cases.data(), wrapped.data(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const float x = cases[i], want = std::remainder(x, y);
            ASSERT_EQ(std::bit_cast<uint32_t>(wrapped[i]), std::bit_cast<uint32_t>(want))
                << x << " gives " << want << " in lanes";
        }
        cases.insert(cases.begin(), 0.25f);
    }
    for (float x : cases) {
        const float want = std::remainder(x, y);
        ASSERT_EQ(std::bit_cast<uint32_t>(remainderTurn(x)), std::bit_cast<uint32_t>(want)) << x << " gives " << want;
    }
}

struct Rig : test_support::SamplerRig {
    explicit Rig(float rate = 44100.0f) : SamplerRig(init, rate) { random::shared_rng_state.seed(99); }
    State& s() { return state<State>(); }
    Data& d() { return s().data; }
    // Runs `blocks` blocks; returns the left (or right) channel.
    std::vector<float> play(size_t blocks, bool right = false) {
        std::vector<float> v;
        for (size_t b = 0; b < blocks; ++b) {
            run();
            const float* side = right ? out().right : out().left;
            v.insert(v.end(), side, side + blockLength());
        }
        return v;
    }
};

struct SpectralFreezeTest : test_support::StoreFixture {
    // A mono file of `seconds` whose value at frame n is `f(n)`.
    template <typename F>
    std::string file(const std::string& name, uint32_t rate, double seconds, F f) const {
        std::vector<float> v(size_t(seconds * rate));
        for (size_t n = 0; n < v.size(); ++n) v[n] = float(f(n));
        test_support::writeWavFloat(dir / name, 1, rate, v);
        return path(name);
    }
    // A sine centred on bin `bin` of a 2,048-point frame at `rate`.
    std::string binSine(const std::string& name, uint32_t rate, size_t bin) const {
        return file(name, rate, 1.0, [bin](size_t n) { return 0.5 * std::sin(2.0 * pi * double(bin * n) / 2048.0); });
    }
};

double rms(std::span<const float> v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

TEST_F(SpectralFreezeTest, ABinCentredSineWithoutShimmerPlaysSteadilyAtItsFrequency) {
    const double hz = 32 * 44100.0 / 2048;
    Rig rig;
    rig.drop(binSine("sine.wav", 44100, 32));
    rig.d().shimmer.value = 0.0f;
    rig.play(16);  // past the fade-in
    for (bool right : {false, true}) {
        SCOPED_TRACE(right);
        const std::vector<float> a = rig.play(64, right);
        const std::span<const float> first(a.data(), a.size() / 2), second(a.data() + a.size() / 2, a.size() / 2);
        EXPECT_NEAR(test_support::strongestFrequency(a, 44100, 200, 2000, 5), hz, 1.0);
        const double level = test_support::amplitudeAt(first, hz, 44100);
        EXPECT_GT(level, 0.05);
        EXPECT_NEAR(test_support::amplitudeAt(second, hz, 44100), level, 0.01 * level) << "steady";
    }
}

// The spectrum is the file's: every bin's phase moves on by the bin's own frequency
// over each hop of the engine, the file's rate over the engine's times its advance at
// the file's rate, so each frame takes up where the last one left it.
TEST_F(SpectralFreezeTest, WithoutShimmerEachPhaseAdvancesByItsBinFrequency) {
    for (const uint32_t file_rate : {44100u, 48000u}) {
        SCOPED_TRACE(file_rate);
        Rig rig;
        rig.drop(binSine("s" + std::to_string(file_rate) + ".wav", file_rate, 32));
        rig.d().shimmer.value = 0.0f;
        rig.run();  // the first hop is made at frame 0, the second at frame 512
        const std::vector<float> before(rig.s().phase[0], rig.s().phase[0] + bin_count);
        rig.run();
        rig.run();
        for (size_t k : {1u, 100u, 777u, 1023u}) {
            const double step = std::remainder(double(rig.s().phase[0][k]) - before[k], 2.0 * pi);
            const double expected =
                std::remainder(file_rate / 44100.0 * 2.0 * pi * double(k) * 512.0 / 2048.0, 2.0 * pi);
            EXPECT_NEAR(std::remainder(step - expected, 2.0 * pi), 0.0, 1e-3) << k;
        }
    }
}

// A 0.5 sine of 1 kHz: the frozen texture keeps its level within 1 dB and its pitch
// within one of the file's bins, whatever the file's rate and the engine's.
TEST_F(SpectralFreezeTest, TheLevelAndPitchHoldWhateverTheFilesAndTheEnginesRates) {
    double reference = 0;
    for (const uint32_t file_rate : {44100u, 48000u, 96000u}) {
        const std::string name = "k" + std::to_string(file_rate) + ".wav";
        const std::string path =
            file(name, file_rate, 1.0, [&](size_t n) { return 0.5 * std::sin(2.0 * pi * 1000.0 * double(n) / file_rate); });
        for (const float engine_rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
            SCOPED_TRACE(testing::Message() << file_rate << " Hz file, " << engine_rate << " Hz engine");
            Rig rig(engine_rate);
            rig.drop(path);
            rig.d().shimmer.value = 0.0f;
            rig.play(size_t(0.1 * engine_rate / 256) + 1);  // past the fade-in
            const std::vector<float> a = rig.play(size_t(0.2 * engine_rate / 256));
            double sum = 0;
            for (float v : a) sum += double(v) * v;
            const double rms = std::sqrt(sum / double(a.size()));
            if (reference == 0) reference = rms;
            EXPECT_NEAR(20 * std::log10(rms / reference), 0.0, 1.0) << "rms " << rms;
            const std::span<const float> part(a.data(), a.size());
            EXPECT_NEAR(test_support::strongestFrequency(part, engine_rate, 900, 1100, 2), 1000.0, file_rate / 2048.0);
        }
    }
}

// The same project freezes to the same pitch at every engine rate: a sine in a 44.1 kHz
// file plays as its strongest bin of a 2,048-point frame at 44.1 kHz (110 Hz as bin 5,
// 107.67 Hz; 440 Hz as bin 20, 430.66 Hz), at 44.1, 48, 96 and 192 kHz alike.
TEST_F(SpectralFreezeTest, AFileFreezesToTheSamePitchAtEveryEngineRate) {
    struct Case {
        double hz;
        size_t bin;
    };
    for (const Case c : {Case{110, 5}, Case{440, 20}}) {
        const std::string path = file("f" + std::to_string(int(c.hz)) + ".wav", 44100, 1.0,
                                      [&](size_t n) { return 0.5 * std::sin(2.0 * pi * c.hz * double(n) / 44100.0); });
        const double expected = double(c.bin) * 44100.0 / 2048.0;
        for (const float engine_rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
            SCOPED_TRACE(testing::Message() << c.hz << " Hz at a " << engine_rate << " Hz engine");
            Rig rig(engine_rate);
            rig.drop(path);
            rig.d().shimmer.value = 0.0f;
            rig.play(size_t(0.1 * engine_rate / 256) + 1);  // past the fade-in
            const std::vector<float> a = rig.play(size_t(0.5 * engine_rate / 256));
            // Measured at 48 kHz or below (every second or fourth frame: the texture of a
            // 44.1 kHz file holds nothing above 23 kHz), two bins and a half either way,
            // in steps of an eighth of the half second's resolution: neighbouring bins
            // differ by some 8 % at most, and none is passed over.
            const size_t every = engine_rate > 48000.0f ? size_t(engine_rate / 48000.0f) : 1;
            std::vector<float> measured;
            for (size_t n = 0; n < a.size(); n += every) measured.push_back(a[n]);
            const double bin_hz = 44100.0 / 2048.0;
            const double strongest = test_support::strongestFrequency(
                measured, engine_rate / double(every), expected - 2.5 * bin_hz, expected + 2.5 * bin_hz, 0.25);
            const double cents = 1200.0 * std::log2(strongest / expected);
            std::printf("%g Hz at %g Hz: %.3f Hz, %+.2f cents\n", c.hz, double(engine_rate), strongest, cents);
            EXPECT_NEAR(cents, 0.0, 3.0) << strongest << " Hz";
        }
    }
}

TEST_F(SpectralFreezeTest, OnlyAMoveOfMoreThanAThousandthAnalysesAgainAtTheNextBlock) {
    Rig rig;
    rig.drop(binSine("s.wav", 44100, 32));
    rig.run();
    EXPECT_FLOAT_EQ(rig.s().analysed_position, 0.5f);
    struct Step {
        float position;
        float analysed;  // after the next block
    };
    const Step steps[] = {{0.5009f, 0.5f}, {0.4992f, 0.5f}, {0.502f, 0.502f}, {0.5029f, 0.502f}, {0.0f, 0.0f},
                          {1.0f, 1.0f}};
    for (const Step& step : steps) {
        rig.d().position.value = step.position;
        rig.run();
        EXPECT_FLOAT_EQ(rig.s().analysed_position, step.analysed) << step.position;
    }
    // The ends analyse frames half outside the file: still sounding, still finite.
    const std::vector<float> out = rig.play(8);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(rms(out), 0.0);

    // A modulated position asks for the analysis in every block, even where it stands
    // still (it is made when the next frame is synthesised, once for a position).
    float* mod = rig.pool().control(rig.cable(input_position_mod, SignalKind::Control));
    for (uint64_t f = 0; f < blockLength(); ++f) mod[f] = 0.0f;
    rig.d().position.value = 0.3f;
    rig.run();
    EXPECT_FLOAT_EQ(rig.s().analysed_position, 0.3f);
    rig.s().analysed_position = -5.0f;  // marks whether the next block analyses
    rig.run();
    EXPECT_FLOAT_EQ(rig.s().analysed_position, 0.3f);
}

TEST_F(SpectralFreezeTest, BrightnessTiltsTheInnerBinsAndLeavesTheOuterTwo) {
    // Sines on bins 1 and 1,023; then a constant (bin 0) with the alternating Nyquist
    // sequence (bin 1,024). Apart, so that no two share a bin of the analysis.
    const std::string inner = file("inner.wav", 44100, 1.0, [](size_t n) {
        return 0.2 * std::sin(2.0 * pi * double(n) / 2048.0) + 0.2 * std::sin(2.0 * pi * 1023.0 * double(n) / 2048.0);
    });
    const std::string outer = file("outer.wav", 44100, 1.0, [](size_t n) { return 0.1 + 0.05 * ((n % 2) ? -1.0 : 1.0); });
    const double bin_hz = 44100.0 / 2048.0;
    struct Levels {
        double low, high, dc, nyquist;
    };
    auto measure = [&](const std::string& path, float brightness) {
        Rig rig;
        rig.drop(path);
        rig.d().shimmer.value = 0.0f;
        rig.d().brightness.value = brightness;
        rig.play(16);
        const std::vector<float> a = rig.play(128);
        double dc = 0, nyquist = 0;
        for (size_t n = 0; n < a.size(); ++n) {
            dc += a[n];
            nyquist += (n % 2 ? -1.0 : 1.0) * a[n];
        }
        return Levels{test_support::amplitudeAt(a, bin_hz, 44100), test_support::amplitudeAt(a, 1023 * bin_hz, 44100),
                      dc / double(a.size()), nyquist / double(a.size())};
    };
    const auto db = [](double a, double b) { return 20.0 * std::log10(a / b); };
    const Levels flat = measure(inner, 0.0f), tilted = measure(inner, 0.5f);
    EXPECT_NEAR(db(tilted.high, flat.high), 12.0 * 0.5 * (1023.0 / 1024.0 - 0.5), 0.1);
    EXPECT_NEAR(db(tilted.low, flat.low), 12.0 * 0.5 * (1.0 / 1024.0 - 0.5), 0.1);
    const Levels flat_outer = measure(outer, 0.0f), tilted_outer = measure(outer, 0.5f);
    EXPECT_GT(std::fabs(flat_outer.dc), 0.05);
    EXPECT_GT(std::fabs(flat_outer.nyquist), 0.02);
    EXPECT_NEAR(tilted_outer.dc, flat_outer.dc, 1e-3 * std::fabs(flat_outer.dc));
    EXPECT_NEAR(tilted_outer.nyquist, flat_outer.nyquist, 1e-3 * std::fabs(flat_outer.nyquist));
}

TEST_F(SpectralFreezeTest, ANewSampleClearsTheRingsAndFadesInOver2048Samples) {
    Rig rig;
    rig.drop(binSine("a.wav", 44100, 32));
    rig.play(20);
    rig.drop(binSine("b.wav", 44100, 64));
    const std::vector<float> out = rig.play(16);
    EXPECT_EQ(out[0], 0.0f) << "the window starts at zero and nothing of the old sound is left";
    const double start = rms({out.data(), 256}), full = rms({out.data() + 2048, 2048});
    EXPECT_LT(start, 0.2 * full);
    EXPECT_GT(rms({out.data() + 1024, 512}), start);
    EXPECT_NEAR(test_support::strongestFrequency({out.data() + 2048, 2048}, 44100, 200, 3000, 5), 64 * 44100.0 / 2048,
                15.0);
}

TEST_F(SpectralFreezeTest, SilentWithoutASampleAndTheDisplayFollowsTheFile) {
    Rig rig;
    rig.run();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
    const std::string path = binSine("tone.wav", 44100, 32);
    rig.drop(path);
    const assets::WaveformView& view = rig.s().waveform_view;
    EXPECT_EQ(view.peak_count, 64u);
    EXPECT_EQ(view.single_marker, 1);
    EXPECT_EQ(view.markers[0], &rig.d().position.value);
    ASSERT_NE(view.markers[1], nullptr);
    EXPECT_EQ(*view.markers[1], 1.0f);
    EXPECT_EQ(std::string_view(view.drag_path, view.drag_path_len), path);
    EXPECT_EQ(std::string_view(rig.d().display_name, rig.d().display_name_len), "tone.wav");
}

TEST_F(SpectralFreezeTest, TheRecordRoundTripsAndAMissingPositionLoadsAsOneHalf) {
    const std::string path = binSine("tone.wav", 44100, 32);
    Rig rig;
    rig.drop(path);
    rig.d().position.value = 0.25f;
    rig.d().brightness.value = -0.5f;
    const std::string saved = test_support::savedJson(rig.node);
    size_t previous = 0;
    for (const char* key : {"sample_path", "sample_path_len", "display_name", "display_name_len", "position",
                            "brightness", "shimmer"}) {
        const size_t at = saved.find("\"" + std::string(key) + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key;
        previous = at;
    }
    Rig copy;
    ASSERT_TRUE(test_support::restoreJson(copy.node, saved));
    copy.node.onDeserialize(copy.node);
    copy.settle();
    EXPECT_EQ(copy.d().position.value, 0.25f);
    EXPECT_EQ(copy.s().waveform_view.peak_count, 64u);
    copy.play(8);
    EXPECT_GT(rms(copy.play(4)), 0.0);

    ASSERT_TRUE(test_support::restoreJson(copy.node, R"({"SpectralFreeze":{"brightness":0.5}})"));
    copy.node.onDeserialize(copy.node);
    copy.settle();
    EXPECT_EQ(copy.d().position.value, 0.5f);
    EXPECT_EQ(std::string_view(copy.d().display_name, copy.d().display_name_len), "No Sample");
    copy.run();
    EXPECT_TRUE(test_support::blockIs(copy.out(), 0, 0));
}

TEST_F(SpectralFreezeTest, HostileModulationKeepsTheOutputFinite) {
    Rig rig;
    rig.drop(binSine("tone.wav", 44100, 32));
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        for (uint8_t input : {input_position_mod, input_brightness_mod, input_shimmer_mod}) {
            float* m = rig.pool().control(rig.cable(input, SignalKind::Control));
            for (uint64_t f = 0; f < blockLength(); ++f) m[f] = bad;
        }
        for (float v : rig.play(8)) ASSERT_TRUE(std::isfinite(v)) << bad;
    }
}

// The node's texture against a double-precision reference of its algorithm: seconds of
// it with the position, brightness and shimmer each swept across its range through its
// input (so the spectrum is taken anew for every frame). The reference keeps in single
// precision only the phases, which the node accumulates there (drawing the same numbers
// from the shared generator); the analysis, tilt, spectra, transforms, window and
// overlap-add it works in double. On an engine of another rate each of the file's bins
// k goes into the engine bin nearest k x r (r the file's rate over the engine's; none
// below the first or from the half rate on), its phase moving on by 2 pi k r hop / 2,048
// a hop, its magnitude raised by the Hann window's response at its offset from that
// bin's centre, sinc(d) / (1 - d^2).
struct ReferenceFreeze {
    using C = std::complex<double>;
    std::vector<float> file;
    float phase[2][bin_count] = {};
    double magnitude[fft_size] = {};
    double ring[2][ring_size] = {};
    uint64_t read = 0, write = 0;
    uint32_t rng = 99;
    double ratio = 1;

    float draw() {
        rng = random::xorshift32(rng);
        return random::unitFromDraw(rng);
    }
    static double window(size_t i) { return 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(fft_size)); }
    static void fft(std::vector<C>& x, bool inverse) {
        for (size_t i = 0, j = 0; i < fft_size; ++i) {
            if (i < j) std::swap(x[i], x[j]);
            size_t bit = fft_size >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j |= bit;
        }
        for (size_t length = 2; length <= fft_size; length <<= 1) {
            for (size_t start = 0; start < fft_size; start += length) {
                for (size_t j = 0; j < length / 2; ++j) {
                    const C t = x[start + j + length / 2] *
                                std::polar(1.0, (inverse ? 2.0 : -2.0) * pi * double(j) / double(length));
                    x[start + j + length / 2] = x[start + j] - t;
                    x[start + j] += t;
                }
            }
        }
        if (inverse)
            for (C& v : x) v /= double(fft_size);
    }
    void start() {
        for (size_t k = 0; k < bin_count; ++k) {
            phase[0][k] = float(2.0 * pi) * draw();
            phase[1][k] = float(2.0 * pi) * draw();
        }
    }
    void analyse(float p) {
        const int64_t centre = int64_t(uint64_t(double(p) * double(file.size())));
        std::vector<C> x(fft_size);
        for (size_t k = 0; k < fft_size; ++k) {
            const int64_t at = centre - int64_t(fft_size / 2) + int64_t(k);
            x[k] = at >= 0 && at < int64_t(file.size()) ? double(file[size_t(at)]) * window(k) : 0.0;
        }
        fft(x, false);
        for (size_t k = 0; k < fft_size; ++k) magnitude[k] = std::abs(x[k]);
    }
    void synthesise(float brightness, float shimmer) {
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<C> x(fft_size);
            x[0] = magnitude[0];
            if (ratio == 1) x[bin_count] = magnitude[bin_count];
            for (size_t k = 1; k < bin_count; ++k) {
                const double at = double(k) * ratio;
                // At the file's rate the advance as it stands; at another, within a turn.
                const float advance = ratio == 1 ? float(2.0 * pi * double(hop) / double(fft_size) * double(k))
                                                 : float(std::remainder(2.0 * pi * at * double(hop) / double(fft_size), 2.0 * pi));
                const float u = draw();
                phase[ch][k] = std::remainder(phase[ch][k] + (advance + (2.0f * shimmer * u - shimmer)), float(2.0 * pi));
                const double nearest = std::round(at);
                if (nearest < 1 || nearest >= double(bin_count)) continue;
                const double d = std::fabs(at - nearest);
                const double response = d == 0 ? 1.0 : std::sin(pi * d) / (pi * d) / (1 - d * d);
                const double gain = std::fabs(brightness) > 0.001f
                                        ? std::pow(10.0, 12.0 * brightness * (double(k) / 1024.0 - 0.5) / 20.0)
                                        : 1.0;
                x[size_t(nearest)] += std::polar(magnitude[k] * gain / response, double(phase[ch][k]));
            }
            for (size_t k = 1; k < bin_count; ++k) x[fft_size - k] = std::conj(x[k]);
            fft(x, true);
            for (size_t i = 0; i < fft_size; ++i) ring[ch][(write + i) % ring_size] += x[i].real() * window(i);
        }
        write += hop;
    }
};

TEST_F(SpectralFreezeTest, TheTextureFollowsTheDoublePrecisionReference) {
    struct Case {
        uint32_t file_rate;
        float engine_rate;
        double seconds;
    };
    // The same rate; the file's bins in the engine's, more of them and fewer.
    for (const Case c : {Case{44100, 44100.0f, 10}, Case{44100, 48000.0f, 4}, Case{48000, 44100.0f, 4}}) {
        SCOPED_TRACE(testing::Message() << c.file_rate << " Hz file at " << c.engine_rate << " Hz");
        ReferenceFreeze reference;
        reference.ratio = double(c.file_rate) / double(c.engine_rate);
        reference.file.resize(size_t(4 * c.file_rate));
        for (size_t n = 0; n < reference.file.size(); ++n) {
            const double t = double(n) / c.file_rate;
            reference.file[n] = float(0.3 * std::sin(2 * pi * 220 * t) + 0.2 * std::sin(2 * pi * 347 * t) +
                                      0.1 * std::sin(2 * pi * 3100 * t * (1 + t)));
        }
        const std::string name = "swept" + std::to_string(c.file_rate) + ".wav";
        test_support::writeWavFloat(dir / name, 1, c.file_rate, reference.file);
        const float rate = c.engine_rate;
        Rig rig(rate);
        rig.drop(path(name));
        float* inputs[3];
        for (uint8_t k = 0; k < 3; ++k) inputs[k] = rig.pool().control(rig.cable(k, SignalKind::Control));
        ModParam* params[3] = {&rig.d().position, &rig.d().brightness, &rig.d().shimmer};
        for (ModParam* m : params) m->value = m->min;  // the inputs span each range

        test_support::Deviation deviation, level;
        const uint64_t block = blockLength();
        const uint64_t blocks = uint64_t(c.seconds * rate) / block;
        for (uint64_t n = 0; n < blocks; ++n) {
            const double t = double(n * block) / rate;
            for (uint64_t f = 0; f < block; ++f) {
                const double at = t + double(f) / rate;
                inputs[0][f] = float(test_support::sweep(at, 3.7, 0, 1));
                inputs[1][f] = float(test_support::sweep(at, 2.3, 0, 1));
                inputs[2][f] = float(test_support::sweep(at, 3.1, 0, 1));
            }
            rig.run();
            if (n == 0) reference.start();
            const float p = std::clamp(params[0]->effective(inputs[0][0]), 0.0f, 1.0f);
            const float brightness = params[1]->effective(inputs[1][0]), shimmer = params[2]->effective(inputs[2][0]);
            const graph::AudioBuffer out = rig.out();
            for (uint64_t f = 0; f < block; ++f) {
                if (reference.read >= reference.write) {
                    reference.analyse(p);
                    reference.synthesise(brightness, shimmer);
                }
                const uint64_t slot = reference.read++ % ring_size;
                for (int ch = 0; ch < 2; ++ch) {
                    deviation.add((ch ? out.right : out.left)[f], reference.ring[ch][slot]);
                    level.add(0, reference.ring[ch][slot]);
                    reference.ring[ch][slot] = 0;
                }
            }
        }
        const std::string what = deviation.describe() + "; the output's RMS " + std::to_string(level.rms());
        std::printf("Spectral Freeze, a %u Hz file at %g Hz: %s\n", c.file_rate, double(rate), what.c_str());
        EXPECT_GT(level.rms(), 0.05) << "the render plays";
        EXPECT_LT(deviation.largest, test_support::reference_largest) << what;
        EXPECT_LT(deviation.rms(), test_support::reference_rms) << what;
    }
}

TEST(SpectralFreezeLongBuffer, InitWithoutItFailsWithOutOfBuffers) {
    allocators::ArenaMemorySource graph_source;
    allocators::ArenaMemorySource long_source;
    SignalDataPool pool;
    GraphConfig config;
    config.max_nodes = 4;
    ASSERT_TRUE(pool.init(config, 256, graph_source, long_source));
    long_source.failAfter(0);
    auto arena = std::make_unique<std::byte[]>(node_arena_size + 64);
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena.get()) + 63) & ~uintptr_t(63));
    const auto made = Node::init(1, NodeType::SpectralFreeze, aligned, pool);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    EXPECT_EQ(errorCode(made.error()), 106);
    pool.deinit();

    test_support::AudioNodeHarness h;
    const size_t before = h.graph.pool().pendingLongBufferFrees();
    const uint16_t id = h.addReal(NodeType::SpectralFreeze);
    ASSERT_NE(id, 0);
    h.graph.removeNode(id);
    EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 1) << "the buffer goes back through the ring";
}

}  // namespace
}  // namespace graph::nodes::samplers::spectral_freeze
