// Granular's grains in vector lanes against the double-precision formula, over ten
// seconds with every knob swept and every modulation input moving: a mono and a stereo
// file at another rate than the engine's, and a live take. The reference schedules its
// grains from its own copy of the random sequence; at every block's end each of its 64
// grains must be the node's (playing or not, the same age and length), so the onsets and
// their draws are the ones the formula gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "support/reference_render.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::granular {
namespace {

constexpr float engine_rate = 48000.0f;
constexpr uint32_t file_rate = 44100;
constexpr uint32_t seed = 0x2468ace1u;

// The node's cloud worked frame by frame in double precision. Scheduling keeps the
// single-precision fields the node keeps (the countdown, the drawn rate and length, the
// age), so that both start the same grains; everything a grain sounds is in double.
struct ReferenceCloud {
    struct Grain {
        double position = 0, increment = 1, amplitude = 0, pan = 0;
        double left_gain = 0, right_gain = 0;  // sqrt((1 -+ pan) / 2) x amplitude
        float age = 0, length = 0;
        bool active = false;
    };
    Grain grains[grain_count];
    float countdown = 0;
    uint32_t rng = seed;
    uint64_t started = 0;

    // The source: `channels` interleaved values a frame; a live take repeats its last
    // frame past the end, a file reads 0 there.
    std::vector<float> values;
    uint32_t channels = 1;
    uint64_t frames = 0;
    double ratio = 1;
    bool live = false;

    float draw() {
        rng = random::xorshift32(rng);
        return float(rng & 0xFFFFu) / 65536.0f;
    }
    double value(uint64_t i, uint32_t side) const {
        if (live && i >= frames) i = frames - 1;
        if (i >= frames) return 0;
        return values[i * channels + (channels > 1 ? side : 0)];
    }

    // The knobs' set values and the modulation at one frame (10 values in input order).
    struct Knobs {
        float size, density, position, jitter, pitch, pitch_jitter, spray, octaves, reverse, amp_jitter;
        float region_start, region_end;
    };

    void start(const Knobs& k, const float* m) {
        size_t n = 0;
        while (n < grain_count && grains[n].active) ++n;
        if (n == grain_count) return;
        const auto add = [](float set, float mod, float scale, float hi) { return std::clamp(set + scale * mod, 0.0f, hi); };
        const float pos = add(k.position, m[0], 0.1f, 1.0f);
        const float size = k.size * std::exp2(m[1]);
        const float pitch = k.pitch * std::exp2(m[3]);
        const float jitter = add(k.jitter, m[4], 1.0f, 1.0f);
        const float spray = add(k.spray, m[5], 1.0f, 1.0f);
        const float amp_jitter = add(k.amp_jitter, m[6], 1.0f, 1.0f);
        const float pitch_jitter = add(k.pitch_jitter, m[7], 1.0f, 1.0f);
        const float oct = add(k.octaves, m[8], 3.0f, 3.0f);
        const float reverse = add(k.reverse, m[9], 1.0f, 1.0f);
        const float span = std::max(k.region_end - k.region_start, 0.01f);
        const float u1 = draw();
        const float p = std::clamp(k.region_start + pos * span + jitter * (u1 - 0.5f) * span, 0.0f, 1.0f);
        const double begin = double(p) * double(frames - 1);
        const int octaves = int(oct);
        int shift = 0;
        if (octaves >= 1) shift = std::min(int(draw() * float(2 * octaves + 1)), 2 * octaves) - octaves;
        const float u3 = draw();
        const float rate = std::fabs(pitch * std::exp2(float(shift)) + pitch_jitter * (u3 - 0.5f));
        const double increment = double(rate) * ratio;
        const bool reversed = draw() < reverse;
        Grain& g = grains[n];
        ++started;
        g.amplitude = 1.0 - double(amp_jitter) * draw();
        g.pan = double(spray) * (double(draw()) - 0.5);
        g.left_gain = std::sqrt((1 - g.pan) / 2) * g.amplitude;
        g.right_gain = std::sqrt((1 + g.pan) / 2) * g.amplitude;
        g.length = engine_rate / 1000.0f * size;
        g.age = 0;
        g.position = reversed ? std::min(begin + double(g.length) * increment, double(frames - 1)) : begin;
        g.increment = reversed ? -increment : increment;
        g.active = true;
    }

    // One frame: scheduling (unless frozen) and the sum of every grain, shaped.
    void frame(const Knobs& k, const float* m, bool frozen, double& left, double& right) {
        if (!frozen) {
            countdown -= 1.0f / engine_rate;
            const float rate = k.density * std::exp2(m[2]);
            if (countdown <= 0.0f && rate > 0.0f) {
                countdown = 1.0f / rate;
                start(k, m);
            }
        }
        double sum_left = 0, sum_right = 0;
        for (Grain& g : grains) {
            if (!g.active) continue;
            if (g.position < 0 || g.position >= double(frames) || g.age >= g.length) {
                g.active = false;
                continue;
            }
            const double envelope = 0.5 * (1 - std::cos(2 * std::numbers::pi * double(g.age) / double(g.length)));
            const double floor = std::floor(g.position), fraction = g.position - floor;
            const auto i = uint64_t(floor);
            const double l = value(i, 0) + (value(i + 1, 0) - value(i, 0)) * fraction;
            const double r = value(i, 1) + (value(i + 1, 1) - value(i, 1)) * fraction;
            sum_left += l * envelope * g.left_gain;
            sum_right += r * envelope * g.right_gain;
            g.position += g.increment;
            g.age += 1.0f;
        }
        left = std::tanh(0.5 * sum_left);
        right = std::tanh(0.5 * sum_right);
    }
};

using GranularReference = test_support::StoreFixture;

enum class Source { mono, stereo, live };

TEST_F(GranularReference, TenSweptSecondsStayWithTheDoublePrecisionFormulaAndStartTheSameGrains) {
    using test_support::sweep;
    for (const Source source : {Source::mono, Source::stereo, Source::live}) {
        const uint32_t channels = source == Source::mono ? 1 : 2;
        // 4 s of the references' file (grains of 500 ms at 1.32 x stay inside it).
        const std::vector<float> values = test_support::swellingPartials(4, channels, file_rate);
        const std::string file = path("file" + std::to_string(channels) + ".wav");
        if (source != Source::live) test_support::writeWavFloat(file, channels, file_rate, values);
        for (const auto& variant : laneVariants()) {
            const char* name = source == Source::mono ? "mono file" : source == Source::stereo ? "stereo file" : "live take";
            SCOPED_TRACE(std::string(variant.name) + ", " + name);
            test_support::SamplerRig rig(init, engine_rate);
            rig.node.process = variant.process;
            State& s = rig.state<State>();
            Data& d = s.data;
            float* mods[10];
            for (uint8_t k = 0; k < 10; ++k)
                mods[k] = rig.pool().control(rig.cable(uint8_t(input_position_mod + k), SignalKind::Control));
            uint8_t* freeze = rig.pool().gate(rig.cable(input_freeze, SignalKind::Gate));
            const uint64_t block = blockLength();

            ReferenceCloud reference;
            reference.channels = channels;
            // A live take: 1.2 s of the file's values recorded through In, then played.
            uint64_t take_blocks = 0;
            AudioBuffer in{};
            if (source == Source::live) {
                in = rig.pool().audio(rig.cable(input_in, SignalKind::Audio));
                take_blocks = uint64_t(1.2 * engine_rate) / block;
                s.rec_toggle = true;
            } else {
                rig.drop(file);
                reference.values = values;
                reference.frames = values.size() / channels;
                reference.ratio = double(file_rate) / engine_rate;
            }
            random::shared_rng_state.seed(seed);

            const uint64_t blocks = uint64_t(10 * engine_rate) / block;
            test_support::Deviation difference;
            double peak = 0;
            uint64_t most_playing = 0, mismatched_blocks = 0;
            for (uint64_t b = 0; b < blocks; ++b) {
                const double t = double(b * block) / engine_rate;
                // The knobs, each turned at its own speed across its range; Dens from 2 a
                // second (a grain started at the bottom of its range waits ten seconds for
                // the next).
                d.grain_size.value = float(sweep(t, 3.7, 1, 500));
                d.grain_density.value = float(sweep(t, 2.9, 2, 100, 1, 0.6));
                d.position.value = float(sweep(t, 4.1, 0, 1));
                d.position_jitter.value = float(sweep(t, 3.3, 0, 1, 1, 0.3));
                d.pitch.value = float(sweep(t, 11, 0.25, 4));
                d.pitch_jitter.value = float(sweep(t, 2.3, 0, 1));
                d.spray.value = float(sweep(t, 1.9, 0, 1));
                d.octave_range.value = float(sweep(t, 6.1, 0, 3));
                d.reverse_chance.value = float(sweep(t, 2.7, 0, 1, 1, 0.5));
                d.amplitude_jitter.value = float(sweep(t, 3.1, 0, 1));
                d.region_start = float(sweep(t, 4.7, 0, 0.5));
                d.region_end = float(sweep(t, 3.9, 0.3, 1, 1, 0.5));
                if (t >= 7.5 && t < 9) {
                    // A stretch as dense as the benchmark's, Size and Dens held 0.4 octaves up
                    // (below): every slot busy, starts dropped.
                    d.grain_size.value = 500;
                    d.grain_density.value = 100;
                    d.pitch.value = 1;
                    d.octave_range.value = 0;
                }
                // Every modulation input moving within the block; Freeze now and then.
                for (uint64_t f = 0; f < block; ++f) {
                    const double u = double(b * block + f) / engine_rate;
                    for (int k = 0; k < 10; ++k)
                        mods[k][f] = float(0.4 * std::sin(2 * std::numbers::pi * (0.31 + 0.17 * k) * u + k));
                    if (t >= 7.5 && t < 9) mods[1][f] = mods[2][f] = 0.4f;
                    freeze[f] = std::fmod(u, 2.3) > 2.0 ? 1 : 0;
                }
                if (source == Source::live) {
                    for (uint64_t f = 0; f < block; ++f) {
                        const uint64_t i = (b * block + f) % (values.size() / 2);
                        in.left[f] = values[2 * i];
                        in.right[f] = values[2 * i + 1];
                    }
                    if (b == take_blocks) s.rec_toggle = false;  // this block swaps the take in
                }
                rig.run();

                const ReferenceCloud::Knobs knobs{d.grain_size.value,   d.grain_density.value, d.position.value,
                                                  d.position_jitter.value, d.pitch.value,     d.pitch_jitter.value,
                                                  d.spray.value,        d.octave_range.value,  d.reverse_chance.value,
                                                  d.amplitude_jitter.value, d.region_start,    d.region_end};
                if (source == Source::live && b == take_blocks) {
                    // The take: what In held over the recorded blocks, as the node stored it.
                    reference.live = true;
                    reference.frames = take_blocks * block;
                    reference.values.resize(2 * reference.frames);
                    for (uint64_t i = 0; i < reference.frames; ++i) {
                        const uint64_t at = i % (values.size() / 2);
                        reference.values[2 * i] = values[2 * at];
                        reference.values[2 * i + 1] = values[2 * at + 1];
                    }
                    for (auto& g : reference.grains) g.active = false;
                }
                const bool sounding = reference.frames > 0;
                for (uint64_t f = 0; f < block; ++f) {
                    double left = 0, right = 0;
                    float m[10];
                    for (int k = 0; k < 10; ++k) m[k] = mods[k][f];
                    if (sounding) reference.frame(knobs, m, freeze[f] != 0, left, right);
                    difference.add(rig.out().left[f], left);
                    difference.add(rig.out().right[f], right);
                    peak = std::max({peak, std::abs(left), std::abs(right)});
                }
                // The same grains, started at the same frames with the same draws.
                bool same = true;
                uint64_t playing = 0;
                for (size_t n = 0; n < grain_count; ++n) {
                    const Grain got = s.grains[n];
                    const ReferenceCloud::Grain& want = reference.grains[n];
                    if (got.active != want.active || (want.active && (got.age != want.age || got.length != want.length)))
                        same = false;
                    playing += want.active ? 1 : 0;
                }
                most_playing = std::max(most_playing, playing);
                if (!same) ++mismatched_blocks;
            }
            std::printf("Granular %s, %s, 10 s swept (peak %.2f, %llu grains, up to %llu at once): largest "
                        "difference %.3g, RMS %.3g\n",
                        variant.name, name, peak, (unsigned long long)reference.started,
                        (unsigned long long)most_playing, difference.largest, difference.rms());
            EXPECT_EQ(mismatched_blocks, 0u) << "blocks whose grains differ from the formula's";
            EXPECT_EQ(most_playing, grain_count) << "the sweep fills every slot";
            EXPECT_GT(reference.started, 300u);
            EXPECT_GT(peak, 0.1) << "the render is heard";
            EXPECT_LT(difference.largest, test_support::reference_largest) << difference.describe();
            EXPECT_LT(difference.rms(), test_support::reference_rms) << difference.describe();
        }
    }
}

}  // namespace
}  // namespace graph::nodes::samplers::granular
