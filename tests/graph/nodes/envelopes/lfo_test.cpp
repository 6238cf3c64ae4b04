// The LFO driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/envelopes/lfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "graph/services/global_context.h"
#include "support/audio_node_harness.h"
#include "support/ulp.h"

namespace graph::nodes::envelopes::lfo {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

constexpr double rate = 44100.0;
constexpr double pi2 = 6.283185307179586;

struct Lfo {
    AudioNodeHarness h;
    uint16_t id = h.addReal(NodeType::LFO);
    Data& data() { return h.node(id).data<Data>(); }

    // Cables a constant control value into modulation input `input`.
    void modulate(uint8_t input, float value) {
        const uint16_t src = h.source(K::Control);
        h.connect(src, 0, id, input);
        h.fill(h.controlOut(src), value);
    }
    std::vector<float> run(uint64_t blocks) {
        std::vector<float> out;
        for (uint64_t b = 0; b < blocks; ++b) {
            h.process(id);
            const float* block = h.controlOut(id);
            out.insert(out.end(), block, block + blockLength());
        }
        return out;
    }
};

// The shape by the rules the node follows, in double, for comparison.
double expectedShape(OscWaveform waveform, double p, double skew) {
    const double w = p < skew ? 0.5 * p / skew : 0.5 + 0.5 * (p - skew) / (1.0 - skew);
    switch (waveform) {
        case OscWaveform::Sine: return std::sin(pi2 * w);
        case OscWaveform::Square: return w < 0.5 ? 1.0 : -1.0;
        case OscWaveform::Saw: return 2.0 * w - 1.0;
        case OscWaveform::Triangle: return w < 0.5 ? 4.0 * w - 1.0 : 3.0 - 4.0 * w;
    }
    return 0;
}

TEST(Lfo, ShapesFollowTheSkewedPhaseFromTheFirstFrame) {
    struct Case {
        const char* name;
        OscWaveform waveform;
        float skew, offset, amount;
        bool unipolar;
    };
    const Case cases[] = {
        {"default sine", OscWaveform::Sine, 0.5f, 0.0f, 1.0f, false},
        {"sine with a quarter offset is a cosine", OscWaveform::Sine, 0.5f, 0.25f, 1.0f, false},
        {"square high for the first quarter", OscWaveform::Square, 0.25f, 0.0f, 1.0f, false},
        {"saw ramps up", OscWaveform::Saw, 0.5f, 0.0f, 1.0f, false},
        {"triangle peaks at the warped half", OscWaveform::Triangle, 0.8f, 0.0f, 1.0f, false},
        {"unipolar with negative amount lies in -1..0", OscWaveform::Triangle, 0.3f, 0.1f, -1.0f, true},
        {"half amount", OscWaveform::Sine, 0.6f, 0.5f, 0.5f, false},
    };
    constexpr double hz = 7.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lfo lfo;
        Data& d = lfo.data();
        d.waveform = c.waveform;
        d.frequency.value = float(hz);
        d.skew.value = c.skew;
        d.phase_offset.value = c.offset;
        d.amplitude.value = c.amount;
        d.unipolar = c.unipolar;
        const auto out = lfo.run(40);  // over 1.5 cycles
        for (size_t n = 0; n < out.size(); ++n) {
            // The phase advances before the frame is formed.
            const double q = double(n + 1) * hz / rate + c.offset;
            const double p = q - std::floor(q);
            // Skip the frames that sit on a jump of the square or the saw.
            const double w_edge = std::min({std::abs(p - c.skew), p, 1.0 - p});
            if ((c.waveform == OscWaveform::Square || c.waveform == OscWaveform::Saw) && w_edge < 1e-5) continue;
            double y = expectedShape(c.waveform, p, c.skew);
            if (c.unipolar) y = (y + 1.0) / 2.0;
            ASSERT_NEAR(out[n], c.amount * y, 2e-4) << "frame " << n;
            if (c.unipolar) {
                ASSERT_TRUE(out[n] <= 0.0f && out[n] >= -1.0f);
            }
        }
        // The display shows the stored, bipolar shape.
        const float x = 0.3f;
        const double q = x + c.offset;
        EXPECT_NEAR(previewEval(&d, x), c.amount * expectedShape(c.waveform, q - std::floor(q), c.skew), 1e-5);
    }
}

// Frames until a synced saw first wraps: the cycle length, since the phase starts at 0.
uint64_t firstCycleFrames(Lfo& lfo, uint64_t max_blocks) {
    lfo.data().waveform = OscWaveform::Saw;
    float previous = -2.0f;
    uint64_t n = 0;
    for (uint64_t b = 0; b < max_blocks; ++b) {
        lfo.h.process(lfo.id);
        const float* out = lfo.h.controlOut(lfo.id);
        for (uint64_t f = 0; f < blockLength(); ++f, ++n) {
            if (out[f] < previous - 1.0f) return n;  // frame n is the first of the new cycle
            previous = out[f];
        }
    }
    return 0;
}

TEST(Lfo, SyncedCycleLastsTheDivisionAtTheTempo) {
    struct Case {
        float bpm;
        int32_t division;
        std::optional<float> rate_mod;
        uint64_t frames;  // 60 / bpm x beats x 44,100
    };
    const Case cases[] = {
        {120, 8, {}, 22050},       // "1/4"
        {120, 0, {}, 3675},        // "1/16T": a sixth of a beat
        {90, 6, {}, 19600},        // "1/4T": two thirds of a beat
        {140, 10, {}, 56700},      // "1/2.": three beats
        {100, 12, {}, 105840},     // "1/1"
        {120, 18, {}, 5644800},    // "64 Bar": 128 s
        {120, 25, {}, 22050},      // outside the table: one beat
        {120, -3, {}, 22050},
        {120, 8, -1.0f, 3675},     // Rate Mod at -1 picks the first division
        {120, 8, 1.0f, 5644800},   // ... and at +1 the last
        {120, 25, -0.5f, 1411200}, // round((25/18 - 0.5) x 18) = 16: "16 Bar"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, division " << c.division);
        global_context::global_bpm.store(c.bpm);
        Lfo lfo;
        lfo.data().sync = true;
        lfo.data().division = c.division;
        if (c.rate_mod) lfo.modulate(input_rate_mod, *c.rate_mod);
        const uint64_t expected = c.frames;
        const uint64_t measured = firstCycleFrames(lfo, expected / blockLength() + 4);
        EXPECT_NEAR(double(measured), double(expected), 1.0);
        EXPECT_EQ(lfo.data().division, c.division);  // the stored division is never moved
        if (c.rate_mod) {
            EXPECT_FALSE(std::isnan(lfo.data().shown_division));
        } else {
            EXPECT_TRUE(std::isnan(lfo.data().shown_division));
        }
    }
    global_context::global_bpm.store(120.0f);
}

TEST(Lfo, FreeRateSetsTheCycleAndTheSlowestRateStillMoves) {
    {  // one graph at a time: a fixture's teardown releases all graph memory
        Lfo lfo;
        lfo.data().frequency.value = 2.0f;
        EXPECT_NEAR(double(firstCycleFrames(lfo, 100)), 22050.0, 1.0);
    }

    // 0.0001 Hz: a float phase would stop advancing a few percent into the cycle.
    Lfo slow;
    slow.data().waveform = OscWaveform::Saw;
    slow.data().frequency.value = 0.0001f;
    slow.data().phase = 0.5;
    const auto out = slow.run(2000);
    const double expected_rise = 2.0 * double(out.size() - 1) * 0.0001 / rate;
    EXPECT_NEAR(double(out.back()) - double(out.front()), expected_rise, expected_rise * 0.02);
}

TEST(Lfo, ResetRestartsThePhaseOnRisingEdgesOnly) {
    Lfo lfo;
    lfo.data().waveform = OscWaveform::Saw;
    const uint16_t gate = lfo.h.source(K::Gate);
    lfo.h.connect(gate, 0, lfo.id, input_reset);
    uint8_t* level = lfo.h.graph.pool().gate(lfo.h.node(gate).outputs[0].buffer_index);
    const float first_frame = float(2.0 / rate - 1.0);  // one increment past 0 at 1 Hz

    lfo.run(3);
    std::fill(level + 100, level + blockLength(), uint8_t(1));
    auto out = lfo.run(1);
    EXPECT_NEAR(out[100], first_frame, 1e-6f);
    EXPECT_GT(out[99], out[100] + 0.01f);

    // Held high into the next block: no second reset.
    std::fill(level, level + blockLength(), uint8_t(1));
    const float before = lfo.run(1)[0];
    EXPECT_GT(before, first_frame + 0.001f);

    // Low at the end of one block, high at the start of the next: one reset, at frame 0.
    std::fill(level, level + blockLength(), uint8_t(0));
    lfo.run(1);
    std::fill(level, level + blockLength(), uint8_t(1));
    out = lfo.run(1);
    EXPECT_NEAR(out[0], first_frame, 1e-6f);
    EXPECT_NEAR(out[255], float(2.0 * 256 / rate - 1.0), 1e-6f);
}

TEST(Lfo, ANaNOnTheRateCableHoldsThePhaseOnlyWhileItLasts) {
    Lfo lfo;
    lfo.data().waveform = OscWaveform::Saw;
    lfo.modulate(input_rate_mod, std::numeric_limits<float>::quiet_NaN());
    const auto held = lfo.run(2);
    for (float v : held) ASSERT_TRUE(std::isfinite(v));
    // The cable's values back to 0: the set 1 Hz comes back.
    const uint64_t src_buffer = lfo.h.node(lfo.id).inputs[input_rate_mod].buffer_index;
    lfo.h.fill(lfo.h.graph.pool().control(src_buffer), 0.0f);
    const auto moving = lfo.run(1);
    EXPECT_TRUE(std::isfinite(moving[0]));
    EXPECT_GT(moving[255], moving[0]);
}

TEST(Lfo, SineIsTheSineOfTheWarpedPhaseWithinTwoUlp) {
    // The sines of a block come from the vector math library: within 2 ulp of the sine of
    // the same warped phase, the phase stepped as the node steps it.
    for (float skew : {0.5f, 0.2f, 0.93f}) {
        Lfo lfo;
        Data& d = lfo.data();
        d.frequency.value = 9.7f;
        d.skew.value = skew;
        d.phase_offset.value = 0.3f;
        double phase = 0;
        const double inc = double(d.frequency.value) * (1.0 / rate);
        for (float out : lfo.run(8)) {
            phase += inc;
            if (phase >= 1.0) phase -= std::floor(phase);
            const double q = phase + double(d.phase_offset.value);
            const float p = float(q - std::floor(q));
            const float w = p < skew ? 0.5f * p / skew : 0.5f + 0.5f * (p - skew) / (1.0f - skew);
            const float expected = std::sin(6.2831855f * w);
            ASSERT_LE(test_support::ulpDistance(out, expected), 2u) << "phase " << p << ": " << out << " vs " << expected;
        }
    }
}

// LFOs set up by `setups`, made twice: one set runs each node's own process, the other the
// batch process, for several blocks; every output and phase must have the same bits.
void expectBatchMatchesSingles(const std::vector<std::function<void(Lfo&)>>& setups, uint64_t block_length) {
    const uint64_t saved = blockLength();
    engine_block_length.store(block_length);
    {
        std::vector<std::unique_ptr<Lfo>> singles, batched;
        for (const auto& setup : setups) {
            for (auto* set : {&singles, &batched}) {
                set->push_back(std::make_unique<Lfo>());
                setup(*set->back());
            }
        }
        std::vector<Node*> nodes;
        for (auto& lfo : batched) nodes.push_back(&lfo->h.node(lfo->id));
        for (int b = 0; b < 5; ++b) {
            for (auto& lfo : singles) lfo->h.process(lfo->id);
            processBatch(nodes.data(), uint16_t(nodes.size()));
            for (size_t k = 0; k < setups.size(); ++k) {
                const float* x = singles[k]->h.controlOut(singles[k]->id);
                const float* y = batched[k]->h.controlOut(batched[k]->id);
                ASSERT_EQ(std::memcmp(x, y, block_length * sizeof(float)), 0) << "LFO " << k << ", block " << b;
                ASSERT_EQ(std::bit_cast<uint64_t>(singles[k]->data().phase), std::bit_cast<uint64_t>(batched[k]->data().phase))
                    << "LFO " << k << ", block " << b;
            }
        }
    }
    engine_block_length.store(saved);
}

TEST(LfoBatch, GivesEveryNodeExactlyWhatItsOwnProcessGives) {
    using Setup = std::function<void(Lfo&)>;
    auto sine = [](float hz, float offset, float skew, float amount, bool unipolar) -> Setup {
        return [=](Lfo& l) {
            Data& d = l.data();
            d.frequency.value = hz;
            d.phase_offset.value = offset;
            d.skew.value = skew;
            d.amplitude.value = amount;
            d.unipolar = unipolar;
        };
    };
    auto shaped = [](OscWaveform waveform, float hz) -> Setup {
        return [=](Lfo& l) {
            l.data().waveform = waveform;
            l.data().frequency.value = hz;
        };
    };
    std::vector<Setup> mixed = {
        sine(1.0f, 0.0f, 0.5f, 1.0f, false),
        sine(0.0001f, 0.999f, 0.1f, -0.5f, true),   // slowest rate, offset near a whole cycle
        sine(10.0f, 0.5f, 0.999f, 0.25f, false),
        sine(50.0f, 0.25f, 0.001f, 1.0f, true),     // a rate beyond the knob, kept from a file
        shaped(OscWaveform::Saw, 3.0f),            // not a sine: phases in lanes, shape alone
        shaped(OscWaveform::Square, 7.0f),
        shaped(OscWaveform::Triangle, 0.3f),
        [](Lfo& l) { l.modulate(input_amount_mod, 0.2f); },     // amount on a cable
        [](Lfo& l) { l.modulate(input_rate_mod, -0.3f); },      // rate on a cable: alone
        [](Lfo& l) { l.modulate(input_phase_mod, 0.1f); },      // offset on a cable: alone
        [](Lfo& l) { l.h.connect(l.h.source(K::Gate), 0, l.id, input_reset); },  // a reset cable: alone
        [](Lfo& l) { l.data().sync = true; },                   // tempo sync: alone
        [](Lfo& l) { l.data().phase_offset.value = 1.0f; },     // a whole-cycle offset: alone
        [](Lfo& l) { l.data().frequency.value = -2.0f; },       // a negative rate from a file: alone
        [](Lfo& l) { l.data().frequency.value = 44100.0f; },    // a whole cycle a frame: alone
    };
    // Set shapes of every waveform, several of each: each waveform shaped in lanes of its own.
    auto set = [](OscWaveform waveform, float hz, float skew, float amount, bool unipolar) -> Setup {
        return [=](Lfo& l) {
            Data& d = l.data();
            d.waveform = waveform;
            d.frequency.value = hz;
            d.skew.value = skew;
            d.amplitude.value = amount;
            d.unipolar = unipolar;
            d.phase_offset.value = 0.1f * hz;
        };
    };
    for (OscWaveform waveform : {OscWaveform::Square, OscWaveform::Saw, OscWaveform::Triangle}) {
        mixed.push_back(set(waveform, 1.5f, 0.5f, 1.0f, false));
        mixed.push_back(set(waveform, 2.3f, 0.25f, -0.7f, true));
        mixed.push_back(set(waveform, 9.1f, 0.999f, 0.4f, false));
    }
    std::vector<Setup> sixty_four;
    for (int k = 0; k < 64; ++k) sixty_four.push_back(sine(0.1f + 0.05f * float(k), 0.01f * float(k % 7), 0.5f, 0.1f, false));
    for (uint64_t block_length : {64u, 256u, 1024u, 100u}) {
        SCOPED_TRACE(block_length);
        expectBatchMatchesSingles(mixed, block_length);
        expectBatchMatchesSingles(sixty_four, block_length);
        expectBatchMatchesSingles({sine(2.0f, 0.0f, 0.5f, 1.0f, false), shaped(OscWaveform::Saw, 2.0f)}, block_length);
    }
}

TEST(Lfo, SavedFormListsTheFieldsInOrder) {
    Lfo lfo;
    EXPECT_EQ(test_support::savedJson(lfo.h.node(lfo.id)),
              R"({"LFO":{"waveform":"Sine","frequency":1,"amplitude":1,"sync":false,"division":8,)"
              R"("unipolar":false,"skew":0.5,"phase_offset":0}})");
    ASSERT_TRUE(test_support::restoreJson(lfo.h.node(lfo.id),
                                          R"({"LFO":{"frequency":50,"waveform":"Triangle","sync":true}})"));
    EXPECT_EQ(lfo.data().frequency.value, 50.0f);  // kept as saved, beyond the knob
    EXPECT_EQ(lfo.data().waveform, OscWaveform::Triangle);
    EXPECT_TRUE(lfo.data().sync);
}

}  // namespace
}  // namespace graph::nodes::envelopes::lfo
