// The feedback-delay-network reverb driven block by block at 44,100 Hz with 256-frame
// blocks: the frame formulas written out one line at a time as the expectation, the dry
// path, the unplugged input, the decay, the frozen modulation, the early taps, recovery
// from NaN, stored values outside their ranges, subnormal numbers and the long buffer.
#include "graph/nodes/audio_effects_general/fdn_reverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "graph/nodes/audio_effects_general/reverb_rig.h"

namespace graph::nodes::audio_effects_general::fdn_reverb {
namespace {

using namespace test;

// The network one frame at a time, each buffer with its own position, as the formulas
// read. Two choices of this reverb are written in: the sum of the eight line outputs is
// the first row of the Hadamard butterflies, and recirculating values (line and
// allpass contents) below 1e-20 in magnitude are 0.
struct Reference {
    // Ring buffers: eight delay lines and four allpasses for each channel, a pre-delay for each
    // channel, and one early-reflection buffer shared by both.
    std::vector<float> lines[2][8], allpasses[2][4], predelay[2], early;
    uint64_t line_pos[2][8] = {}, allpass_pos[2][4] = {}, predelay_pos = 0, early_pos = 0;
    // Filter memories of each line's output: `a` belongs to the low damping stage and `b` to the
    // damping stage after it.
    float a[2][8] = {}, b[2][8] = {};
    float phase[8];
    uint64_t taps[6];

    // The buffers start as zeros, like a reverb that has heard nothing yet.
    explicit Reference(float rate) : early(2048) {
        for (int c = 0; c < 2; ++c) {
            for (auto& line : lines[c]) line.assign(16384, 0.0f);
            for (auto& ap : allpasses[c]) ap.assign(1024, 0.0f);
            predelay[c].assign(16384, 0.0f);
        }
        // The eight triangles start evenly spread over one cycle, so the lines do not all lengthen
        // and shorten together.
        for (int k = 0; k < 8; ++k) phase[k] = float(k) / 8.0f;
        const float seconds[6] = {0.007f, 0.011f, 0.013f, 0.017f, 0.019f, 0.023f};
        // The conversion cuts off the fraction: 44,100 * 0.007 = 308.7 becomes 308.
        for (int k = 0; k < 6; ++k) taps[k] = uint64_t(rate * seconds[k]);
    }

    // The split between frame values and block values is part of what is tested: a value in the
    // second group stays the same for a whole block.
    struct Values {
        float size, decay, damping, mix;                  // this frame's
        float low, diffusion, early, depth, width, step;  // the block's
        uint64_t pd;
        float rate;
    };

    // A decaying loop would otherwise sink into subnormal numbers, which many processors handle
    // far more slowly. The limit has to match the reverb's own, since results are compared
    // exactly.
    static float flush(float x) { return std::abs(x) < 1e-20f ? 0.0f : x; }

    // Takes one input frame through early reflections, pre-delay, allpasses, lines and final mix.
    // The order of the float operations matters as much as the formulas, because the caller
    // compares with ASSERT_EQ.
    void frame(float in_l, float in_r, const Values& v, float& out_l, float& out_r) {
        early[early_pos] = (in_l + in_r) * 0.5f;
        // The position moves on before the taps are read, so a tap of 308 finds the sample written
        // 307 frames ago.
        early_pos = (early_pos + 1) % 2048;
        const float gains[6] = {0.8f, 0.75f, 0.7f, 0.65f, 0.6f, 0.55f};
        float r[6];
        // Adding a multiple of the buffer length keeps the unsigned difference from going below
        // zero and does not change the remainder.
        for (int k = 0; k < 6; ++k) r[k] = gains[k] * early[(early_pos + 2048 * 8 - taps[k]) % 2048];
        // The two channels weigh the same six taps in mirrored order: the first tap is strongest
        // on the left, the last on the right.
        const float er_l = r[0] + 0.9f * r[1] + 0.8f * r[2] + 0.7f * r[3] + 0.6f * r[4] + 0.5f * r[5];
        const float er_r = 0.5f * r[0] + 0.6f * r[1] + 0.7f * r[2] + 0.8f * r[3] + 0.9f * r[4] + r[5];

        float p[2] = {in_l, in_r};
        // With a pre-delay of 0 the buffer is neither written nor moved on. Otherwise the input is
        // written first and read `pd` frames behind it, so here the delay is exact.
        if (v.pd != 0) {
            predelay[0][predelay_pos] = in_l;
            predelay[1][predelay_pos] = in_r;
            const uint64_t read = (predelay_pos + 16384 * 16 - v.pd) % 16384;
            p[0] = predelay[0][read];
            p[1] = predelay[1][read];
            predelay_pos = (predelay_pos + 1) % 16384;
        }

        float tri[8];
        for (int k = 0; k < 8; ++k) {
            phase[k] += v.step;
            // One subtraction is enough because a step is the rate divided by the sample rate, far
            // below 1.
            if (phase[k] >= 1.0f) phase[k] -= 1.0f;
            // The triangle rises from -1 at phase 0 to 1 at phase 0.5 and falls back: phase 0.125
            // gives -0.5 and 0.625 gives 0.5.
            tri[k] = phase[k] < 0.5f ? 4.0f * phase[k] - 1.0f : 3.0f - 4.0f * phase[k];
        }
        // Diffusion and decay act as one feedback factor: 0.99 for both gives 0.9801.
        const float fb = v.diffusion * v.decay;
        const float base[8] = {37.1f, 41.3f, 47.3f, 53.7f, 61.0f, 71.3f, 79.0f, 89.1f};
        // The right channel's delays are the left's plus 23 frames, which makes the two tails
        // differ even for equal inputs.
        const uint64_t ap_delay[2][4] = {{142, 379, 587, 907}, {165, 402, 610, 930}};
        float wet[2];
        for (int c = 0; c < 2; ++c) {
            float x = p[c];
            for (int i = 0; i < 4; ++i) {
                std::vector<float>& buf = allpasses[c][i];
                uint64_t& pos = allpass_pos[c][i];
                const float d = buf[(pos + 1024 * 8 - ap_delay[c][i]) % 1024];
                // The buffer stores the input plus 0.7 of its own delayed value, while the stage
                // passes on the delayed value minus the input. A single 1 into the first left
                // stage comes out as -1 at once, as 1 after 142 frames and as 0.7 after 284.
                buf[pos] = flush(x + 0.7f * d);
                pos = (pos + 1) % 1024;
                x = d - x;
            }
            const float u = x * 0.17677669f;
            float out[8];
            for (int k = 0; k < 8; ++k) {
                const float offset = c == 0 ? 0.0f : 1.0f + float(k) / 2.0f;
                // At size 0.85 without modulation, the first left line is (1.7 + 0.25) * 37.1 =
                // 72.3 ms, or 3190 frames at 44,100 Hz. Depth 1 moves a line by up to 3 ms either
                // way, and the right channel's lines are 1 to 4.5 ms longer.
                const float ms = offset + (2.0f * v.size + 0.25f) * base[k] + 3.0f * v.depth * tri[k];
                float samples = v.rate * ms * 0.001f;
                // A negative float must not be converted to an unsigned integer, as the result is
                // undefined. The upper limit below keeps the read inside the ring.
                if (samples < 0) samples = 0;
                const uint64_t delay = std::min<uint64_t>(uint64_t(samples), 16383);
                // The line is read before this frame is written to it further down, so the
                // feedback uses older content.
                const float y = lines[c][k][(line_pos[c][k] + 16384 * 4 - delay) % 16384];
                const float a1 = y + (a[c][k] - y) * 0.1f;
                // Low damping works in reverse: at 1 the line's output passes unfiltered, at 0 the
                // smoothed value a1 replaces it.
                const float y1 = y + (1.0f - v.low) * (a1 - y);
                const float b1 = y1 + (b[c][k] - y1) * 0.3f;
                // The stored memory is flushed, but y1 above used a1 as it was computed; the same
                // goes for b1 and the output below.
                a[c][k] = std::abs(a1) < 1e-20f ? 0.0f : a1;
                b[c][k] = std::abs(b1) < 1e-20f ? 0.0f : b1;
                out[k] = y1 + v.damping * (b1 - y1);
            }
            float h[8];
            std::copy(out, out + 8, h);
            // Three rounds of sums and differences, with spans 1, 2 and 4, multiply the eight
            // outputs by a Hadamard matrix. Eight values of 1 become 8 in h[0] and 0 elsewhere.
            for (int span = 1; span < 8; span *= 2) {
                for (int i = 0; i < 8; i += 2 * span) {
                    for (int j = i; j < i + span; ++j) {
                        const float s = h[j], t = h[j + span];
                        h[j] = s + t;
                        h[j + span] = s - t;
                    }
                }
            }
            for (int k = 0; k < 8; ++k) {
                // The factor 0.35355338 is 1 / sqrt(8), which makes the matrix keep the energy:
                // those eight ones become a single 2.83, and 2.83 squared is 8. The loop's loss
                // therefore comes from `fb` and the damping. Each line receives the same input
                // `u`.
                lines[c][k][line_pos[c][k]] = flush(u + fb * (0.35355338f * h[k]));
                line_pos[c][k] = (line_pos[c][k] + 1) % 16384;
            }
            wet[c] = 0.25f * h[0];
        }
        const float mid = (wet[0] + wet[1]) * 0.5f;
        // Width 1 gives back the two wet channels as they were and width 0 makes them equal. The
        // early reflections are added afterwards and are not narrowed.
        const float side = v.width * (wet[0] - wet[1]) * 0.5f;
        // The wet part is doubled, so mix 0.5 gives half the dry signal and the full wet one, and
        // mix 1 gives twice the wet one.
        out_l = (1.0f - v.mix) * in_l + 2.0f * v.mix * (v.early * er_l + mid + side);
        out_r = (1.0f - v.mix) * in_r + 2.0f * v.mix * (v.early * er_r + mid - side);
    }
};

// Runs the node and the Reference side by side and demands equal floats, in each lane layout the
// machine offers. A reordered sum in either would already fail here.
TEST(Reverb, EveryFrameFollowsTheFormulasInEveryLaneLayout) {
    struct Case {
        const char* name;
        void (*set)(Data&);
        bool modulate;  // a sweep on Size, Decay, Hi Damp and Mix
    };
    const Case cases[] = {
        {"defaults", [](Data&) {}, false},
        {"corners",
         [](Data& d) {
             d.size.value = 1;
             d.decay.value = 0.99f;
             d.damping.value = 0.99f;
             d.low_damping.value = 0.9f;
             d.diffusion.value = 0.99f;
             d.mod_depth.value = 1;
             d.mod_rate.value = 4.7f;
             d.pre_delay.value = 0;
             d.width.value = 0.3f;
             d.dry_wet.value = 1;
         },
         false},
        {"small and modulated",
         [](Data& d) {
             d.size.value = 0.1f;
             d.pre_delay.value = 0.2f;
             d.early_mix.value = 1;
         },
         true},
    };
    const std::vector<std::string_view> layouts(laneLayouts().begin(), laneLayouts().end());
    // Makes sure that the plain layout is among those tried and stands last.
    ASSERT_EQ(layouts.back(), "baseline");
    for (std::string_view layout : layouts) {
        ASSERT_TRUE(selectLaneLayout(layout));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " in the " << layout << " layout");
            ReverbRig rig(NodeType::FDNReverb);
            Data& d = rig.data<Data>();
            c.set(d);
            std::vector<uint16_t> sweeps;
            if (c.modulate) {
                // Ports are counted from the first modulation input; these four belong to the
                // parameters that are read per frame.
                for (uint8_t port :
                     {input_first_mod + 0, input_first_mod + 1, input_first_mod + 2, input_first_mod + 10}) {
                    sweeps.push_back(rig.h.source(SignalKind::Control));
                    rig.h.connect(sweeps.back(), 0, rig.node, port);
                }
            }
            Reference ref{float(fs)};
            const Signal in_l = noise(11), in_r = noise(12);
            for (int blockIndex = 0; blockIndex < 60; ++blockIndex) {
                // The control buffers are filled before the block runs. The sweeps move between
                // -0.8 and 0.4 at different speeds, and they count from the rig's start, so they
                // do not jump at block edges.
                for (size_t s = 0; s < sweeps.size(); ++s) {
                    float* control = rig.h.controlOut(sweeps[s]);
                    for (uint64_t f = 0; f < block; ++f) {
                        control[f] = 0.6f * float(std::sin(0.0007 * double(rig.frame + f) * double(s + 1))) - 0.2f;
                    }
                }
                // Taken before the run, which moves the rig's frame count on.
                const uint64_t first = rig.frame;
                // From block 20 on the right input is silent while the left goes on, so a mix-up
                // of the two channels would show.
                rig.run(1, in_l, blockIndex < 20 ? in_r : silence());
                Reference::Values v{};
                v.low = d.low_damping.value;
                v.diffusion = d.diffusion.value;
                v.early = d.early_mix.value;
                v.depth = d.mod_depth.value;
                v.width = d.width.value;
                v.step = d.mod_rate.value / float(fs);
                v.pd = uint64_t(d.pre_delay.value * float(fs));
                v.rate = float(fs);
                // The per-frame values are read back from the node after its run, so the Reference
                // uses the modulated values for these very frames.
                for (uint64_t f = 0; f < block; ++f) {
                    v.size = d.size.at(f);
                    v.decay = d.decay.at(f);
                    v.damping = d.damping.at(f);
                    v.mix = d.dry_wet.at(f);
                    const uint64_t n = first + f;
                    float l, r;
                    // The input is evaluated a second time here, which works because a signal
                    // gives the same value for the same frame number.
                    ref.frame(in_l(n), blockIndex < 20 ? in_r(n) : 0.0f, v, l, r);
                    ASSERT_EQ(rig.left[n], l) << "frame " << n;
                    ASSERT_EQ(rig.right[n], r) << "frame " << n;
                }
            }
        }
    }
    // The layout is a global choice, so the first one is put back for the tests that follow.
    selectLaneLayout(layouts.front());
}

TEST(Reverb, MixZeroPassesTheInputAndAnUnpluggedInputPausesTheTail) {
    ReverbRig dry(NodeType::FDNReverb);
    dry.data<Data>().dry_wet.value = 0;
    const Signal in = noise(3);
    dry.run(40, in);
    for (uint64_t n = 0; n < dry.frame; ++n) ASSERT_EQ(dry.left[n], in(n)) << n;

    // Two reverbs hear the same burst; one is unplugged for ten blocks and plugged in
    // again: its tail goes on from where it stopped.
    ReverbRig steady(NodeType::FDNReverb), paused(NodeType::FDNReverb);
    const Signal burst = [](uint64_t n) { return n < 2000 ? noise(5)(n) : 0.0f; };
    // The burst ends at frame 2000, inside the eighth block, so after thirty blocks both rigs hold
    // nothing but tail.
    steady.run(30, burst);
    paused.run(30, burst);
    ASSERT_TRUE(paused.h.graph.disconnectPorts(paused.src, 0, paused.node, input_in));
    paused.run(10, burst);
    for (uint64_t n = 30 * block; n < 40 * block; ++n) ASSERT_EQ(paused.left[n], 0.0f);
    paused.h.connect(paused.src, 0, paused.node, input_in);
    steady.run(20, silence());
    paused.run(20, silence());
    for (uint64_t k = 0; k < 20 * block; ++k) {
        // The paused rig is ten blocks behind. Exact equality means that line contents, positions
        // and modulation phases all stood still while it was unplugged.
        ASSERT_EQ(paused.left[40 * block + k], steady.left[30 * block + k]) << k;
    }
}

TEST(Reverb, AnImpulseDecaysInAboutTwoAndAHalfSecondsAtTheDefaults) {
    ReverbRig rig(NodeType::FDNReverb);
    rig.data<Data>().dry_wet.value = 1;
    rig.runSeconds(8.0, impulse());
    const auto energy = windowEnergies(rig.left, rig.right, 0.5);
    const size_t peak = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
    // After its loudest half second the tail must fall in each window; a rise would mean that
    // energy builds up in the loop.
    for (size_t w = peak + 1; w < energy.size(); ++w) EXPECT_LT(energy[w], energy[w - 1]) << "window " << w;
    const double t60 = decayTime(rig.left, rig.right);
    std::printf("T60 at the defaults: %.2f s\n", t60);
    // The allowed range is a quarter either way, 1.875 to 3.125 seconds.
    EXPECT_NEAR(t60, 2.5, 0.25 * 2.5);
}

TEST(Reverb, TheMostExtremeSettingsStayFiniteAndDecay) {
    struct Case {
        float size, decay, damping, low, diffusion, depth, rate, pre_delay;
    };
    // The first case has long modulated lines without damping, the second the shortest lines with
    // heavy damping and a still modulation, the third the long lines unmodulated.
    for (const Case c : {Case{1, 0.99f, 0, 0, 0.99f, 1, 5, 0.2f}, Case{0, 0.99f, 0.99f, 0.99f, 0.99f, 1, 0, 0},
                         Case{1, 0.99f, 0, 0, 0.99f, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " damping " << c.damping);
        ReverbRig rig(NodeType::FDNReverb);
        Data& d = rig.data<Data>();
        d.size.value = c.size;
        d.decay.value = c.decay;
        d.damping.value = c.damping;
        d.low_damping.value = c.low;
        d.diffusion.value = c.diffusion;
        d.mod_depth.value = c.depth;
        d.mod_rate.value = c.rate;
        d.pre_delay.value = c.pre_delay;
        d.dry_wet.value = 1;
        rig.runSeconds(12.0, impulse());
        // One test covers both channels, because a sum with a NaN or an infinity in it is not
        // finite.
        for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_TRUE(std::isfinite(rig.left[n] + rig.right[n])) << n;
        const auto energy = windowEnergies(rig.left, rig.right, 1.0);
        // The bound is loose because the decay is slow: with feedback 0.9801 a pass keeps 0.96 of
        // the energy, and a line of 200 ms makes about fifty passes in ten seconds, which leaves
        // roughly 0.13.
        EXPECT_LT(energy.back(), 0.5 * energy[1]) << "still decaying";
    }
}

TEST(Reverb, FrozenModulationKeepsEachLineAtItsOffset) {
    // Mod Rate 0 on a fresh node: the triangles stay at their starting phases k/8.
    const double tri[8] = {-1, -0.5, 0, 0.5, 1, 0.5, 0, -0.5};
    for (float depth : {0.0f, 0.4f, 1.0f}) {
        SCOPED_TRACE(depth);
        ReverbRig rig(NodeType::FDNReverb);
        Data& d = rig.data<Data>();
        d.mod_rate.value = 0;
        d.mod_depth.value = depth;
        rig.run(3, noise(1));
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < 8; ++k) {
                const double offset = c == 0 ? 0.0 : 1.0 + k / 2.0;
                const double ms = offset + (2 * 0.85 + 0.25) * double(line_base_ms[k]) + 3 * depth * tri[k];
                EXPECT_NEAR(double(d.networks[c].delay[k]), std::floor(fs * ms / 1000.0), 1.0) << c << " " << k;
            }
        }
        for (int k = 0; k < 8; ++k) EXPECT_EQ(d.phases[k], float(k) / 8.0f);
    }
}

TEST(Reverb, EarlyReflectionsLandAtTheirTaps) {
    // Mix 1, Early 1: before the lines answer (72 ms at the defaults), the output is the
    // early reflections alone: 2 x weight x gain for each tap, one frame before its delay
    // in samples (the tap is read after the write position moved on).
    ReverbRig rig(NodeType::FDNReverb);
    Data& d = rig.data<Data>();
    d.dry_wet.value = 1;
    d.early_mix.value = 1;
    // Five blocks are 1280 frames: past the last tap at 1014, but well before the first line
    // answers.
    rig.run(5, impulse());
    const uint32_t expected[6] = {308, 485, 573, 749, 837, 1014};
    std::vector<float> want_l(rig.frame, 0.0f), want_r(rig.frame, 0.0f);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(d.early_delay[k], expected[k]);
        // With the Reference's weight 1 and gain 0.8, the first left reflection is 2 * 1 * 0.8 =
        // 1.6 at frame 307.
        want_l[expected[k] - 1] = 2.0f * early_weights_left[k] * early_tap_gains[k];
        want_r[expected[k] - 1] = 2.0f * early_weights_right[k] * early_tap_gains[k];
    }
    // The whole output is compared, so anything between the taps, such as dry signal or an early
    // tail, fails too.
    for (uint64_t n = 0; n < rig.frame; ++n) {
        ASSERT_NEAR(rig.left[n], want_l[n], 1e-6f) << n;
        ASSERT_NEAR(rig.right[n], want_r[n], 1e-6f) << n;
    }
}

TEST(Reverb, ANaNOrInfClearsTheTailInsteadOfCirculating) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ReverbRig rig(NodeType::FDNReverb);
        rig.run(10, noise(2));
        // A single bad frame in the middle of the block, while the lines are full of noise.
        rig.run(1, [&](uint64_t n) { return n % 256 == 100 ? bad : 0.0f; });
        rig.runSeconds(2.0, silence());
        const uint64_t from = 11 * block;
        for (uint64_t n = from; n < rig.frame; ++n) {
            ASSERT_TRUE(std::isfinite(rig.left[n]) && std::isfinite(rig.right[n])) << n;
            // Exact zero is stricter than finite: the tail of the noise before the bad frame must
            // be gone as well, not merely the bad value.
            ASSERT_EQ(rig.left[n], 0.0f) << "the tail started again from silence, frame " << n;
        }
        // And it works as before afterwards.
        rig.run(20, noise(4));
        double energy = 0;
        for (uint64_t n = rig.frame - 10 * block; n < rig.frame; ++n) energy += double(rig.left[n]) * rig.left[n];
        // The last ten blocks of new noise must be clearly audible, so the reverb has not fallen
        // silent for good.
        EXPECT_GT(energy, 1.0);
    }
}

TEST(Reverb, StoredValuesOutsideTheirRangesNeverBecomeWildLengths) {
    const float values[] = {-1e30f, -3.0f, 7.0f, 1e30f};
    for (float v : values) {
        SCOPED_TRACE(v);
        ReverbRig rig(NodeType::FDNReverb);
        Data& d = rig.data<Data>();
        // All eleven parameters get the same wild value at once. Converting a float outside an
        // integer's range is undefined in C++, so the values have to be limited before they become
        // lengths.
        for (ModParam* p : {&d.size, &d.decay, &d.damping, &d.low_damping, &d.diffusion, &d.early_mix, &d.mod_depth,
                            &d.mod_rate, &d.pre_delay, &d.width, &d.dry_wet}) {
            p->value = v;
        }
        rig.runSeconds(2.0, impulse());
        for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_TRUE(std::isfinite(rig.left[n] + rig.right[n])) << n;
        for (const Network& net : d.networks) {
            for (uint32_t delay : net.delay) EXPECT_LE(delay, max_line_delay);
        }
    }
}

TEST(Reverb, ALongSilenceLeavesNoSubnormalNumbers) {
    ReverbRig rig(NodeType::FDNReverb);
    Data& d = rig.data<Data>();
    d.decay.value = 0.99f;
    d.diffusion.value = 0.99f;
    rig.run(20, noise(9));
    rig.runSeconds(60.0, silence());
    size_t subnormal = 0;
    // Subnormal floats lie below about 1.2e-38, so values set to 0 beneath 1e-20 cannot reach that
    // range. The scan covers the whole buffer, and the damping memories are added below because
    // they are kept outside it.
    for (uint64_t i = 0; i < d.long_buffer_length; ++i) subnormal += isSubnormal(d.long_buffer[i]);
    for (const Network& net : d.networks) {
        for (size_t k = 0; k < lines_per_channel; ++k) {
            subnormal += isSubnormal(net.damping_a[k]) + isSubnormal(net.damping_b[k]);
        }
    }
    EXPECT_EQ(subnormal, 0u);
}

TEST(Reverb, TheLongBufferIsTakenFromTheReservationAndHandedBack) {
    {
        test_support::AudioNodeHarness h;
        // Counted before the node exists, so the last check in this block sees just the buffer
        // this node gives up.
        const size_t before = h.graph.pool().pendingLongBufferFrees();
        const uint16_t id = h.addReal(NodeType::FDNReverb);
        ASSERT_NE(id, 0);
        const auto& slots = h.graph.pool().longBufferSlots(id);
        EXPECT_EQ(slots.count, 1);
        EXPECT_EQ(slots.taken, 1);
        const Data& d = h.node(id).data<Data>();
        ASSERT_EQ(d.long_buffer_length, long_buffer_length);
        // Carved in order: lines, allpasses, pre-delay, early reflections.
        EXPECT_EQ(d.networks[0].lines, d.long_buffer);
        // Each channel has eight lines, so the second channel's start 8 line lengths in and the
        // allpasses begin at 16.
        EXPECT_EQ(d.networks[1].lines, d.long_buffer + 8 * line_length);
        EXPECT_EQ(d.networks[0].allpasses, d.long_buffer + 16 * line_length);
        EXPECT_EQ(d.networks[1].allpasses, d.long_buffer + 16 * line_length + 4 * allpass_length);
        EXPECT_EQ(d.predelay[0], d.long_buffer + 16 * line_length + 8 * allpass_length);
        EXPECT_EQ(d.predelay[1], d.predelay[0] + predelay_length);
        EXPECT_EQ(d.early, d.predelay[1] + predelay_length);
        // The last part ends exactly at the buffer's end, so nothing is left over and nothing
        // reaches past it.
        EXPECT_EQ(d.early + early_length, d.long_buffer + d.long_buffer_length);
        h.graph.removeNode(id);
        // The buffer is queued for release rather than freed on the spot. From the removal on, `d`
        // must not be read.
        EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 1);
    }
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::FDNReverb, 20);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general::fdn_reverb
