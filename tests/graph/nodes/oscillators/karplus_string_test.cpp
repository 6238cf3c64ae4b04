// The plucked strings driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/karplus_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/nodes/random/shared_rng.h"
#include "gui/nodes/gui_node.h"
#include "support/audio_node_harness.h"
#include "support/pool_fixture.h"

namespace graph::nodes::oscillators::karplus_string {
namespace {

using test_support::PoolFixture;

// The pool is built with this block size, and the frame loops below write and read exactly this
// many samples per buffer. Other lengths follow from it, e.g. 60 blocks give 15,360 frames.
constexpr uint64_t block = 256;
constexpr float rate = 44100.0f;

// The strings ignore what the canvas says about a drop beyond its path.
const SampleDropInfo& dropInfo() {
    alignas(64) static const std::byte storage[256] = {};
    return *reinterpret_cast<const SampleDropInfo*>(storage);
}

// Normalised Freq value of `hz` (the inverse of 20 x 1000^x).
float freqValue(float hz) { return std::log(hz / 20.0f) / std::log(1000.0f); }

struct Bench {
    PoolFixture fixture{80, block};
    // Each arena is its own heap block, so growth of the vector moves only the pointers and the
    // addresses already handed to nodes stay valid.
    std::vector<std::unique_ptr<std::byte[]>> arenas;
    gui::GUINode gui_node;

    // The rate is global to the engine. It is stored here so that it is in place before `make`
    // initialises a node.
    Bench() { engine_sample_rate.store(rate); }

    Node make(NodeInitFn init) {
        arenas.push_back(std::make_unique<std::byte[]>(node_arena_size));
        // The id is the arena count after the push, so the first node gets 1. Clearing `arenas`
        // starts the ids again.
        auto node = Node::initWith(uint16_t(arenas.size()), init, arenas.back().get(), fixture.pool);
        EXPECT_TRUE(node.has_value());
        return *node;
    }
    SignalDataPool& pool() { return fixture.pool; }
    // Allocates a buffer, wires it to `input` as a single connection and returns a pointer through
    // which the test writes the signal. `T` and `kind` must agree: float for control, uint8_t for
    // gate, and a list buffer for the list kinds, which take the last branch.
    template <typename T>
    T* cable(Node& node, uint8_t input, SignalKind kind) {
        const uint64_t index = *pool().allocateBuffer(kind);
        node.inputs[input].buffer_index = index;
        node.inputs[input].connection_count = 1;
        if constexpr (std::is_same_v<T, float>) return pool().control(index);
        else if constexpr (std::is_same_v<T, uint8_t>) return pool().gate(index);
        else return &pool().list(index);
    }
};

// A mono string with Freq and Trig cabled; the first block carries the trigger.
struct MonoRig {
    Bench bench;
    Node node = bench.make(Mono::init);
    float* freq = bench.cable<float>(node, input_freq, SignalKind::Control);
    uint8_t* trig = bench.cable<uint8_t>(node, input_trig, SignalKind::Gate);

    Data& data() { return node.data<MonoState>().shared.data; }
    // Drives the node for `blocks` blocks and joins the left outputs into one signal. String state
    // carries over between calls, so a test can run silence first and pluck afterwards.
    std::vector<float> run(float hz, size_t blocks, bool trigger = true) {
        std::vector<float> out;
        for (size_t b = 0; b < blocks; ++b) {
            for (uint64_t i = 0; i < block; ++i) {
                freq[i] = freqValue(hz);
                // The gate is high for frames 0 to 7 of the first block and low after that, which
                // makes one pluck per run. Without the rewrite in later blocks the old gate would
                // still be in the buffer.
                trig[i] = trigger && b == 0 && i < 8 ? 1 : 0;
            }
            node.process(node);
            const AudioBuffer o = bench.pool().audio(node.outputs[output_out].buffer_index);
            out.insert(out.end(), o.left, o.left + block);
        }
        return out;
    }
    ~MonoRig() { Mono::deinit(node); }
};

// The period in frames: the peak of the normalised autocorrelation nearest the
// expected lag (normalised, so a decaying string does not pull it shorter), refined
// by a parabola through its neighbours.
double measuredPeriod(const std::vector<float>& x, size_t from, size_t length, double expected) {
    auto corr = [&](size_t lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = from; i < from + length; ++i) {
            s += double(x[i]) * x[i + lag];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        return s / std::sqrt(e0 * e1);
    };
    // The search stays within about 20% of the expected period, because a periodic signal also
    // correlates strongly at two periods. For an expected 100 frames it tries lags 80 to 122.
    const size_t lo = size_t(expected * 0.8), hi = size_t(expected * 1.2) + 2;
    size_t best = lo;
    double best_value = -1e300;
    for (size_t lag = lo; lag <= hi; ++lag) {
        const double c = corr(lag);
        if (c > best_value) best_value = c, best = lag;
    }
    const double a = corr(best - 1), b = best_value, c = corr(best + 1);
    // The correction leans towards the higher neighbour. With a = 0.90, b = 1.00 and c = 0.94 it
    // is 0.5 x (-0.04) / (-0.16) = +0.125 frames.
    return double(best) + 0.5 * (a - c) / (a - 2 * b + c);
}

double rms(const std::vector<float>& x, size_t from, size_t length) {
    double s = 0;
    for (size_t i = from; i < from + length; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(length));
}

TEST(KarplusStringTest, PluckedPitchMatchesTheRequestedPitch) {
    // A dark string high up dies within a few dozen periods, too soon to measure.
    const struct {
        float brightness, highest_hz;
    } cases[] = {{1.0f, 3000}, {0.5f, 3000}, {0.2f, 1000}};
    for (const auto& c : cases) {
        const float brightness = c.brightness;
        for (float hz : {41.2f, 110.0f, 220.0f, 440.0f, 1000.0f, 2000.0f, 3000.0f}) {
            if (hz > c.highest_hz) continue;
            SCOPED_TRACE(::testing::Message() << hz << " Hz, brightness " << brightness);
            // The excitation is noise from the shared generator; the measured period moves
            // with it by up to about half a percent on dark strings, so the noise is fixed.
            nodes::random::shared_rng_state.seed(12345);
            MonoRig rig;
            rig.data().brightness.value = brightness;
            rig.data().decay.value = 20.0f;
            // Sixty blocks cover the longest measurement. At 41.2 Hz the period is about 1070
            // frames, so the window starts at 3467, spans 4281 and, with lags up to 1287, ends
            // near frame 9035 of 15,360.
            const auto out = rig.run(hz, 60);
            // A few periods in, over at least four periods: dark, high strings fade fast.
            const double expected = rate / hz;
            const double period = measuredPeriod(out, size_t(3 * expected) + 256,
                                                 std::max<size_t>(2048, size_t(4 * expected)), expected);
            // Half a percent is about 8.6 cents, or 2.2 Hz at 440 Hz.
            EXPECT_NEAR(rate / period, hz, hz * 0.005);
        }
    }
}

TEST(KarplusStringTest, TheStringFallsBy60DecibelsInTheDecayTime) {
    MonoRig rig;
    rig.data().brightness.value = 1.0f;
    rig.data().decay.value = 0.5f;
    // A whole period of 200 samples: no fractional read softens the harmonics.
    const auto out = rig.run(220.5f, 120);
    // Over 0.25 s the level should fall by 30 dB.
    const double early = rms(out, 4410, 2205), late = rms(out, 4410 + 11025, 2205);
    EXPECT_NEAR(20 * std::log10(late / early), -30.0, 1.5);
    // The last 4410 of 30,720 frames start about 0.5 s after the early window, one full decay time
    // later, so the level should be down by some 60 dB, a factor of 1e-3.
    EXPECT_LT(rms(out, out.size() - 4410, 4410), 1e-3 * early) << "it rings out";
}

TEST(KarplusStringTest, EveryExcitationStartsTheString) {
    test_support::TempDir dir;
    const auto store_running = assets::asset_manager.init();
    ASSERT_TRUE(store_running.has_value());
    std::vector<float> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(float(i) * 0.05f) * 0.7f;
    test_support::writeWavFloat(dir / "exciter.wav", 1, 44100, samples);

    for (ImpulseType type : {ImpulseType::White, ImpulseType::Pink, ImpulseType::Click, ImpulseType::Sine,
                             ImpulseType::Sample}) {
        SCOPED_TRACE(impulse_type_options[uint32_t(type)]);
        // A new rig for each type keeps one excitation's ringing out of the next. It also ends
        // with the iteration, so the node holding the sample is gone before the entries are
        // counted below.
        MonoRig rig;
        rig.data().impulse_type = type;
        if (type == ImpulseType::Sample) {
            rig.node.onSampleDrop(rig.node, (dir / "exciter.wav").string(), dropInfo());
            // Waiting for the asset manager before the refresh keeps the result independent of how
            // long loading takes.
            assets::asset_manager.waitIdle();
            rig.node.refreshGUI(rig.bench.gui_node, rig.node);
        }
        // The comparison is with exactly zero, so even a tiny leak of excitation into an
        // untriggered string fails. These four blocks also leave the gate low, so the next run
        // begins with a rising edge.
        const auto silent = rig.run(330.0f, 4, false);
        EXPECT_EQ(rms(silent, 0, silent.size()), 0.0) << "no trigger, no sound";
        const auto out = rig.run(330.0f, 20);
        EXPECT_GT(rms(out, 0, 4410), 1e-3);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
    // The order matters: the rigs are already destroyed, the manager then finishes its outstanding
    // work, and only after that is the count of entries meaningful. Shutdown comes last.
    assets::asset_manager.waitIdle();
    EXPECT_EQ(assets::asset_manager.entryCount(), 0u);
    assets::asset_manager.deinit();
}

TEST(KarplusStringTest, SampleExciterPlaysTheDroppedFile) {
    test_support::TempDir dir;
    ASSERT_TRUE(assets::asset_manager.init().has_value());
    std::vector<float> samples(2000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.3f) + 0.1f;
    test_support::writeWavFloat(dir / "pluck.wav", 1, 44100, samples);
    {
        // The inner scope destroys the rig, and with it the node's use of the sample, before the
        // entry count is checked.
        MonoRig rig;
        Data& data = rig.data();
        data.impulse_type = ImpulseType::Sample;
        data.level.value = 1.0f;
        // Half a period at 440 Hz is 100.2 / 2 = 50.1 frames, so the 45 frames compared below end
        // before the echo.
        data.position.value = 0.5f;
        rig.node.onSampleDrop(rig.node, (dir / "pluck.wav").string(), dropInfo());
        EXPECT_EQ(std::string_view(data.display_name, data.display_name_len), "pluck.wav");
        assets::asset_manager.waitIdle();
        rig.node.refreshGUI(rig.bench.gui_node, rig.node);
        EXPECT_EQ(rig.node.data<MonoState>().shared.waveform_binding.peak_count, 64u);

        // At 440 Hz the file plays at its own speed; until the pick comb's first echo
        // (half a period, 50 frames) the output is the file itself.
        const auto out = rig.run(440.0f, 2);
        for (size_t i = 0; i < 45; ++i) EXPECT_NEAR(out[i], samples[i], 1e-5f) << "frame " << i;
    }
    assets::asset_manager.waitIdle();
    EXPECT_EQ(assets::asset_manager.entryCount(), 0u);
    assets::asset_manager.deinit();
}

TEST(KarplusStringTest, ClickEntersOnceAndItsNegativeCopyFollowsAtThePickDelay) {
    MonoRig rig;
    rig.data().impulse_type = ImpulseType::Click;
    rig.data().level.value = 1.0f;
    rig.data().position.value = 0.25f;
    // One block is enough: the click leaves the comb as +1 at frame 0 and -1 at frame 25, and the
    // loop's own repeat would come only after 100 frames.
    const auto out = rig.run(441.0f, 1);  // P = 100 samples, D = 25
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    for (size_t i = 1; i < 25; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_NEAR(out[25], -1.0f, 1e-4f);
}

// One rig takes all four values in turn, so a NaN or infinity left in the string's state by one
// block would show up in the next, even if that block's own output passed.
TEST(KarplusStringTest, ExtremeAndNonFiniteInputsStayFinite) {
    MonoRig rig;
    float* mod = rig.bench.cable<float>(rig.node, first_mod_input, SignalKind::Control);  // Decay
    rig.data().brightness.value = 1.0f;
    for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f,
                        -1e30f}) {
        // The same value goes to both Decay and Freq, while the gate alternates 0, 1, 0, 1, giving
        // a rising edge on every second frame and so 128 in a block.
        for (uint64_t i = 0; i < block; ++i) mod[i] = value, rig.freq[i] = value, rig.trig[i] = i % 2;
        rig.node.process(rig.node);
        const AudioBuffer o = rig.bench.pool().audio(rig.node.outputs[0].buffer_index);
        for (uint64_t i = 0; i < block; ++i) ASSERT_TRUE(std::isfinite(o.left[i])) << value;
    }
}

TEST(KarplusStringTest, OverLongPathsAreRefusedAndSavedLengthsAreLimited) {
    MonoRig rig;
    Data& data = rig.data();
    const std::string too_long(300, 'a');
    rig.node.onSampleDrop(rig.node, too_long, dropInfo());
    EXPECT_EQ(data.sample_path_len, 0u) << "never cut and used";

    EXPECT_EQ(nameFromPath("C:\\samples\\kick.wav"), "kick.wav");
    EXPECT_EQ(nameFromPath("plain.wav"), "plain.wav");
    // The 80-character name is cut to 63, which leaves room for the terminating zero in the
    // 64-byte field.
    EXPECT_EQ(nameFromPath("/x/" + std::string(80, 'n')).size(), 63u);

    // A hand-edited record: the name claims all 64 bytes.
    std::string text = R"({"KarplusString":{"display_name":")" + std::string(64, 'z') +
                       R"(","display_name_len":64,"impulse_type":"Sine","region_end":7}})";
    ASSERT_TRUE(test_support::restoreJson(rig.node, text).has_value());
    // Restoring only fills the fields. This call then brings the claimed length of 64 down to 63
    // and puts a zero in the last byte, as the checks below show.
    rig.node.onDeserialize(rig.node);
    EXPECT_EQ(data.display_name_len, 63u);
    EXPECT_EQ(data.display_name[63], 0);
    EXPECT_EQ(data.impulse_type, ImpulseType::Sine);
    EXPECT_EQ(data.region_end, 7.0f);  // kept as saved, held to the sample where it is used
}

TEST(KarplusStringTest, NodesGiveBackEverythingTheyTake) {
    Bench bench;
    // Read once, before the loop, so a buffer lost in any round keeps the later counts too low as
    // well.
    const auto audio_before = bench.fixture.freeCount(BufferFamily::Audio);
    for (int round = 0; round < 20; ++round) {
        Node mono = bench.make(Mono::init);
        Node poly = bench.make(Poly::init);
        // The graph frees output buffers itself; the voices are the node's own.
        bench.pool().freeBuffer(SignalKind::Audio, mono.outputs[0].buffer_index);
        bench.pool().freeBuffer(SignalKind::AudioList, poly.outputs[0].buffer_index);
        // With both output buffers already returned, the 16 audio buffers still out are the poly
        // node's voices.
        EXPECT_EQ(bench.fixture.freeCount(BufferFamily::Audio), audio_before - 16);
        Mono::deinit(mono);
        Poly::deinit(poly);
        EXPECT_EQ(bench.fixture.freeCount(BufferFamily::Audio), audio_before);
        // Long buffers are not returned at once: deinit queues them, three for the two nodes
        // together. Draining below empties the queue, or the second round would count six.
        EXPECT_EQ(bench.pool().pendingLongBufferFrees(), 3u);
        bench.pool().drainLongBufferFrees();
        // The arenas may go only after both nodes are deinitialised, since the nodes were set up
        // in that memory.
        bench.arenas.clear();
    }
}

// --- Poly --------------------------------------------------------------------------

struct PolyRig {
    Bench bench;
    Node node = bench.make(Poly::init);
    ListBuffer* pitch = bench.cable<ListBuffer>(node, input_freq, SignalKind::ControlList);
    ListBuffer* trig = bench.cable<ListBuffer>(node, input_trig, SignalKind::GateList);

    // `hz` and `gates` may differ in length, which is how the tests cover one gate for many
    // strings and fewer gates than strings. Pitches are written once here and hold for the whole
    // run; gates are written block by block in `run`.
    PolyRig(std::vector<float> hz, std::vector<bool> gates) {
        node.data<PolyState>().shared.data.decay.value = 20.0f;
        fillList(*pitch, hz.size(), SignalKind::Control);
        fillList(*trig, gates.size(), SignalKind::Gate);
        for (size_t k = 0; k < hz.size(); ++k) {
            float* c = bench.pool().control(pitch->rows[0].elements[k]);
            for (uint64_t i = 0; i < block; ++i) c[i] = freqValue(hz[k]);
        }
        gates_ = gates;
    }
    void fillList(ListBuffer& list, size_t count, SignalKind kind) {
        list.reset();
        list.element_count = uint8_t(count);
        // Only row 0 is filled, with one pool buffer per element, and the index is narrowed to the
        // 16 bits a list element holds.
        for (size_t k = 0; k < count; ++k) list.rows[0].elements[k] = uint16_t(*bench.pool().allocateBuffer(kind));
    }
    // Runs `blocks` blocks, the gates high in the first; returns each string's left output.
    std::vector<std::vector<float>> run(size_t blocks) {
        // There is room for 16 strings. Entries beyond the node's output list stay empty, so tests
        // should read only strings they gave a pitch.
        std::vector<std::vector<float>> out(16);
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t k = 0; k < gates_.size(); ++k) {
                uint8_t* g = bench.pool().gate(trig->rows[0].elements[k]);
                for (uint64_t i = 0; i < block; ++i) g[i] = gates_[k] && b == 0 && i < 4;
            }
            node.process(node);
            const ListBuffer& o = bench.pool().list(node.outputs[0].buffer_index);
            for (size_t k = 0; k < o.element_count; ++k) {
                const AudioBuffer a = bench.pool().audio(o.rows[0].elements[k]);
                out[k].insert(out[k].end(), a.left, a.left + block);
            }
        }
        return out;
    }
    ~PolyRig() { Poly::deinit(node); }
    std::vector<bool> gates_;
};

// A list with a single gate applies to all strings. The next test shows that this does not extend
// to longer lists: two gates pluck two strings and are not repeated.
TEST(KarplusStringPolyTest, OneGatePlucksEveryStringAtItsOwnPitch) {
    PolyRig rig({110.0f, 220.0f, 330.0f, 440.0f}, {true});
    const auto out = rig.run(40);
    EXPECT_EQ(rig.bench.pool().list(rig.node.outputs[0].buffer_index).element_count, 4);
    for (size_t k = 0; k < 4; ++k) {
        const double hz = 110.0 * double(k + 1);
        const double period = measuredPeriod(out[k], 2048, 4096, rate / hz);
        EXPECT_NEAR(rate / period, hz, hz * 0.005) << "string " << k;
    }
}

TEST(KarplusStringPolyTest, StringsBeyondTheTriggerListStaySilent) {
    PolyRig rig({110.0f, 220.0f, 330.0f, 440.0f}, {true, true});
    const auto out = rig.run(4);
    EXPECT_GT(rms(out[0], 0, 1024), 1e-3);
    EXPECT_GT(rms(out[1], 0, 1024), 1e-3);
    // The silent strings still have output buffers, four blocks of exact zeros, since the output
    // list follows the pitch list.
    EXPECT_EQ(rms(out[2], 0, 1024), 0.0);
    EXPECT_EQ(rms(out[3], 0, 1024), 0.0);
}

TEST(KarplusStringPolyTest, OneStringMatchesTheMonoNode) {
    nodes::random::shared_rng_state.seed(12345);

    PolyRig poly({261.6f}, {true});
    const auto poly_out = poly.run(8)[0];

    // The generator is shared and the poly run has advanced it, so it is seeded again to give the
    // mono string the same noise.
    nodes::random::shared_rng_state.seed(12345);
    MonoRig mono;
    // Matches the decay set by `PolyRig`; the other settings are left as the nodes initialise
    // them.
    mono.data().decay.value = 20.0f;
    std::vector<float> mono_out;
    for (size_t b = 0; b < 8; ++b) {
        // Written out instead of calling `run`, whose gate is 8 frames long, so that the gate is
        // high for 4 frames as in the poly rig.
        for (uint64_t i = 0; i < block; ++i) mono.freq[i] = freqValue(261.6f), mono.trig[i] = b == 0 && i < 4;
        mono.node.process(mono.node);
        const AudioBuffer o = mono.bench.pool().audio(mono.node.outputs[0].buffer_index);
        mono_out.insert(mono_out.end(), o.left, o.left + block);
    }
    ASSERT_EQ(poly_out.size(), mono_out.size());
    // Exact equality, with no tolerance: both nodes must do the same arithmetic in the same order
    // for a single string.
    for (size_t i = 0; i < mono_out.size(); ++i) ASSERT_EQ(poly_out[i], mono_out[i]) << "frame " << i;
}

}  // namespace
}  // namespace graph::nodes::oscillators::karplus_string
