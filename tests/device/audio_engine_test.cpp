/*
 * Calls the engine's audio callback directly, with plain vectors in place of device buffers, and
 * checks the interleaved samples it writes. The usual path is to build a small graph, set paused
 * to 0, store its address in engine_graph and then call the callback. When block and device buffer
 * are the same size, a callback hands out the block rendered by the one before it, so a change is
 * heard on the second call. Volume, transport, block length and the graph pointer are globals,
 * which the fixture sets or clears around each of its tests.
 */
#include "device/audio_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "device/audio_apply.h"
#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "support/graph_fixture.h"

namespace {

namespace gc = graph::global_context;
using graph::SignalKind;
using test_support::GraphFixture;

// A source whose output continues a ramp from block to block, so any lost, repeated or
// reordered frame shows.
uint64_t ramp_frame = 0;
// The left side repeats every 1000 frames and the right every 777, so the pair repeats only after
// 777,000 frames, far beyond the 20,000 rendered. Peaks stay below 0.5, so the clamp never alters
// the ramp. The position is kept outside the node and carries on over block borders.
void rampProcess(graph::Node& node) {
    const graph::AudioBuffer out = node.pool->audio(node.outputs[0].buffer_index);
    for (uint64_t f = 0; f < node.pool->blockLength(); ++f, ++ramp_frame) {
        out.left[f] = float(ramp_frame % 1000) / 2000.0f;
        out.right[f] = -float(ramp_frame % 777) / 2000.0f;
    }
}

// Gives each test the same starting globals: 256-frame blocks, 44,100 Hz, transport playing,
// volume 0.8 and stereo in and out. Expected values below are worked out from these, so changing
// one here changes what the tests must expect.
class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The block length has to be in place before initBuffers, which sizes the buffers from it.
        // The sample rate matters to the stop fade: its 220.5 frames are 5 ms at 44,100 Hz.
        graph::engine_block_length.store(256);
        graph::engine_sample_rate.store(44100.0f);
        ASSERT_TRUE(gc::initBuffers().has_value());
        gc::transport_state.store(gc::transport_play);
        gc::master_gain.store(0.8f);
        audio_engine::setChannelCounts(2, 2);
        audio_engine::resetForTesting();
        ramp_frame = 0;
    }
    void TearDown() override {
        // A failed ASSERT returns from a test before its own store(nullptr), leaving the address
        // of a graph that has already been destroyed. Clearing it here keeps the next test's
        // callbacks away from it.
        audio_engine::engine_graph.store(nullptr);
        gc::deinitBuffers();
        // Messages still queued would otherwise be delivered in a later test, and one test counts
        // the lines it receives.
        graph::message_log::drainRing();
    }
    // A ramp into an Audio Out on pair 1/2, rendered through the callback in chunks of
    // `frames`; returns `total` interleaved stereo frames.
    std::vector<float> renderThroughCallback(uint32_t frames, size_t total) {
        GraphFixture fx;
        const uint16_t source = fx.add(test_support::TestNodeSpec{{}, {SignalKind::Audio}, graph::NodeType::Empty,
                                                                  false, rampProcess});
        const uint16_t out = fx.addReal(graph::NodeType::AudioOutput);
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns the stream.
        EXPECT_TRUE(fx.graph.connectPortsImpl(source, 0, out, 0, true).has_value());
        // A fixture graph starts paused, and a paused graph gives silence.
        fx.graph.paused.store(0);
        audio_engine::engine_graph.store(&fx.graph);
        audio_engine::resetForTesting();
        // Each rendering must start from frame 0 of the ramp, or two streams of different chunk
        // sizes could not be compared sample by sample.
        ramp_frame = 0;
        std::vector<float> stream;
        std::vector<float> buffer(size_t(frames) * 2);
        // Whole callbacks run until there are enough frames, and the surplus is cut off
        // afterwards. With 441 frames, 46 callbacks give 20,286 frames, trimmed to 20,000. The
        // callback takes the buffer length in samples, hence frames * 2, and the frame count
        // separately.
        while (stream.size() < total * 2) {
            audio_engine::audioCallback(buffer.data(), frames * 2, nullptr, 0, frames);
            stream.insert(stream.end(), buffer.begin(), buffer.end());
        }
        stream.resize(total * 2);
        // The graph is local to this function, so the engine must let go of it before the return
        // destroys it.
        audio_engine::engine_graph.store(nullptr);
        return stream;
    }
};

TEST_F(AudioEngineTest, AnyDeviceBufferSizeGivesTheSameStreamAsWholeBlocks) {
    const size_t total = 20000;
    const auto reference = renderThroughCallback(256, total);
    // The first callback hands out one block of silence, then the ramp scaled by 0.8.
    EXPECT_EQ(reference[0], 0.0f);
    // Skips the 256 silent frames and reads the left sample of ramp frame 10: index 532, value 0.8
    // x 0.005 = 0.004.
    EXPECT_FLOAT_EQ(reference[2 * 256 + 2 * 10], 0.8f * 10.0f / 2000.0f);
    // The sizes cover a divisor of the block (32), sizes that neither divide it nor are multiples
    // of it (100, 441, 1000) and sixteen blocks at once (4096).
    for (uint32_t frames : {32u, 100u, 441u, 1000u, 4096u}) {
        SCOPED_TRACE(frames);
        const auto stream = renderThroughCallback(frames, total);
        // Differences are counted and reported once, since a shifted stream would otherwise print
        // up to 40,000 failures. Exact comparison is meant: the device's buffer size must not
        // change a single bit.
        size_t mismatches = 0;
        for (size_t i = 0; i < stream.size(); ++i) mismatches += stream[i] != reference[i];
        EXPECT_EQ(mismatches, 0u);
    }
}

// Device input through an Audio In cabled straight to an Audio Out, callback after
// callback of the given sizes (cycled); returns device channel 0 as heard. Input frame t
// carries (t mod 5000 + 1) / 8192, never 0.
std::vector<float> inputRoundTrip(std::vector<uint32_t> sizes, size_t callbacks) {
    GraphFixture fx;
    const uint16_t in = fx.addReal(graph::NodeType::AudioInput);
    const uint16_t out = fx.addReal(graph::NodeType::AudioOutput);
    EXPECT_TRUE(fx.graph.connectPortsImpl(in, 0, out, 0, true).has_value());
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    audio_engine::resetForTesting();
    // At volume 1 the output can equal the input bit for bit, which the exact comparisons against
    // sentAt rely on.
    gc::master_gain.store(1.0f);
    std::vector<float> heard;
    uint64_t sent = 0;
    for (size_t callback = 0; callback < callbacks; ++callback) {
        const uint32_t frames = sizes[callback % sizes.size()];
        std::vector<float> input(size_t(frames) * 2), output(size_t(frames) * 2);
        for (uint32_t i = 0; i < frames; ++i, ++sent) {
            // Dividing by 8192, a power of two, is exact in a float, and the largest value, 5000 /
            // 8192, is about 0.61 and stays clear of the clamp. As no input is 0, a zero in the
            // output can only be silence put in by the engine.
            input[2 * i] = float(sent % 5000 + 1) / 8192.0f;
            // The right side is the negated left, so a swap of channels would show as negative
            // samples in the channel that is recorded.
            input[2 * i + 1] = -input[2 * i];
        }
        audio_engine::audioCallback(output.data(), frames * 2, input.data(), frames * 2, frames);
        for (uint32_t i = 0; i < frames; ++i) heard.push_back(output[2 * i]);
    }
    audio_engine::engine_graph.store(nullptr);
    return heard;
}

// The expected value of input frame t. It must stay the same formula as the one that fills the
// input in inputRoundTrip.
float sentAt(uint64_t t) { return float(t % 5000 + 1) / 8192.0f; }

// The engine's share of the Audio In to Audio Out latency (docs/architecture.md): block
// length - gcd(device buffer, block length) frames, none when the buffer is a multiple of
// the block. After the start-up block of silence every input frame comes out exactly
// that much later: nothing lost, repeated or reordered.
TEST_F(AudioEngineTest, AudioInToAudioOutAddsBlockLengthLessGcdFrames) {
    struct Case {
        uint64_t block;
        uint32_t device;
        uint64_t latency;
    };
    // The latencies are written out as well as computed below, so the table also checks the
    // formula. For block 256, a buffer of 100 shares the divisor 4 and gives 252, 441 shares only
    // 1 and gives 255, and 1000 shares 8 and gives 248. With block 512 and buffer 256 the divisor
    // is 256, which leaves 256.
    const Case cases[] = {
        {256, 256, 0}, {256, 512, 0}, {256, 1024, 0}, {256, 128, 128}, {256, 64, 192},
        {256, 100, 252}, {256, 441, 255}, {256, 1000, 248}, {128, 256, 0}, {512, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << ", device buffer " << c.device);
        // The order matters: first the length, then the buffers sized for it, and only then the
        // graph that inputRoundTrip builds.
        graph::engine_block_length.store(c.block);
        ASSERT_TRUE(gc::initBuffers().has_value());  // sized for the block
        // At least 40,000 frames are sent whatever the buffer size, so the 5000-frame input
        // pattern comes round several times.
        const auto heard = inputRoundTrip({c.device}, 40000 / c.device + 8);
        size_t first = 0;
        while (first < heard.size() && heard[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.block) << "the start-up block of silence";
        // If nothing was heard, first equals the size, and reading heard[first] would go past the
        // end.
        ASSERT_LT(first, heard.size());
        // The frame heard first is the input sent `latency` frames earlier.
        const float value = heard[first];
        // Tries the largest possible delay first, which would mean hearing input frame 0, and
        // shortens it until the value fits. With block 256 and buffer 100, heard[256] is 5 / 8192,
        // which is input frame 4, so the search stops at 252. The search spans far fewer than 5000
        // frames, so no second frame in it has the same value.
        uint64_t latency = first;
        while (latency > 0 && sentAt(first - latency) != value) --latency;
        std::printf("block %llu, device buffer %u: input heard %llu frames later\n", (unsigned long long)c.block,
                    c.device, (unsigned long long)latency);
        EXPECT_EQ(latency, c.latency);
        EXPECT_EQ(latency, c.block - std::gcd(uint64_t(c.device), c.block));
        size_t wrong = 0;
        // The subtraction cannot wrap, because latency starts at first and only falls, while n
        // starts at first and only rises.
        for (size_t n = first; n < heard.size(); ++n) wrong += heard[n] != sentAt(n - latency);
        EXPECT_EQ(wrong, 0u);
    }
    graph::engine_block_length.store(256);
    ASSERT_TRUE(gc::initBuffers().has_value());
}

TEST_F(AudioEngineTest, InputSurvivesADeviceThatChangesItsBufferSize) {
    // The delay grows once, to what the sizes need (at most one block); the input comes
    // out in order with silence only where the delay grew.
    const auto heard = inputRoundTrip({100, 300, 64, 256, 37}, 400);
    // Drops the silence and keeps the rest in order. Since no input frame is 0, what remains must
    // be an unbroken run of sent frames. The five sizes add up to 757 frames, so 400 callbacks
    // carry 60,560.
    std::vector<float> kept;
    size_t last_heard = 0;
    for (size_t n = 0; n < heard.size(); ++n) {
        if (heard[n] != 0.0f) {
            kept.push_back(heard[n]);
            last_heard = n;
        }
    }
    ASSERT_GT(kept.size(), 1000u);
    // Turns the first value back into its input frame number: 5 / 8192 gives 5 - 1 = 4. Values
    // repeat after 5000 frames, so this takes the first frame heard to be among the first 5000
    // sent.
    const uint64_t start = uint64_t(std::lround(kept[0] * 8192.0f)) - 1;
    size_t wrong = 0;
    for (size_t k = 0; k < kept.size(); ++k) wrong += kept[k] != sentAt(start + k);
    EXPECT_EQ(wrong, 0u);
    // The output position of the last sound less the number of the input frame heard there. For
    // example, 60,304 frames kept from start 0 end with input 60,303; heard at position 60,559,
    // that is a delay of 256. It holds only if the run is unbroken, which the check above
    // establishes.
    const uint64_t delay = last_heard - (start + kept.size() - 1);
    std::printf("delay after the changes: %llu frames\n", (unsigned long long)delay);
    EXPECT_LE(delay, 256u);
}

TEST_F(AudioEngineTest, StopFadesMasterGainScalesAndTheOutputIsClamped) {
    GraphFixture fx;
    const uint16_t source = fx.add(test_support::TestNodeSpec{{}, {SignalKind::Audio}, graph::NodeType::Empty, false,
                                                              [](graph::Node& n) {
                                                                  const auto out = n.pool->audio(n.outputs[0].buffer_index);
                                                                  for (uint64_t f = 0; f < n.pool->blockLength(); ++f) {
                                                                      // The left level passes full scale once scaled (1.6)
                                                                      // and shows the clamp; the right level stays below
                                                                      // it (0.4) and shows the plain scaling.
                                                                      out.left[f] = 2.0f;
                                                                      out.right[f] = 0.5f;
                                                                  }
                                                              }});
    const uint16_t out = fx.addReal(graph::NodeType::AudioOutput);
    ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, out, 0, true).has_value());
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    std::vector<float> buffer(2 * 256);
    audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);  // the silent first block
    audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);
    EXPECT_EQ(buffer[0], 1.0f);    // 0.8 x 2.0 clamped
    EXPECT_FLOAT_EQ(buffer[1], 0.4f);

    gc::transport_state.store(gc::transport_stop);
    // 300 frames are longer than both the block and the fade, so one callback holds the whole fade
    // and the silence after it. The checks read the right channel, whose level never meets the
    // clamp.
    std::vector<float> long_buffer(2 * 300);
    audio_engine::audioCallback(long_buffer.data(), 600, nullptr, 0, 300);
    // The fade falls by 1/220.5 per frame: the first frame has 1 - 1/220.5, silence from frame 221.
    EXPECT_NEAR(long_buffer[1], 0.4f * (1.0f - 1.0f / 220.5f), 1e-6);
    EXPECT_EQ(long_buffer[2 * 221 + 1], 0.0f);
    // Frame 219 is the 220th step of the fade: 1 - 220 / 220.5 leaves about 0.0023, times 0.4
    // about 0.0009. A fade that ended too early would already be 0 here.
    EXPECT_GT(long_buffer[2 * 219 + 1], 0.0f);
    gc::transport_state.store(gc::transport_play);
    audio_engine::engine_graph.store(nullptr);
}

// The level every node output carries in the next test (left and right alike).
float constant_level = 0;
// Reads the level anew for each block, so the test can change it between callbacks without
// rebuilding the graph.
void constantProcess(graph::Node& node) {
    const graph::AudioBuffer out = node.pool->audio(node.outputs[0].buffer_index);
    for (uint64_t f = 0; f < node.pool->blockLength(); ++f) out.left[f] = out.right[f] = constant_level;
}

// A project's master volume is kept as written; the output applies what the volume
// control offers (0 to 1, the default for a value that is not a number), and a sample
// that is not a number reaches the device as silence, said once.
TEST_F(AudioEngineTest, MasterVolumeIsBoundedWhereUsedAndNonFiniteSamplesAreSilenced) {
    GraphFixture fx;
    const uint16_t source =
        fx.add(test_support::TestNodeSpec{{}, {SignalKind::Audio}, graph::NodeType::Empty, false, constantProcess});
    const uint16_t out = fx.addReal(graph::NodeType::AudioOutput);
    ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, out, 0, true).has_value());
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float volume, level, expected;
    };
    // A finite volume is brought into 0 to 1, so 5 acts as 1 and -1 as 0. NaN and both infinities
    // fall back to the default 0.8 instead, hence 0.4 for a level of 0.5. In {0, inf} the product
    // itself is NaN and must still come out as 0, while 1e30 is a finite sample and is clamped to
    // 1.
    const Case cases[] = {
        {0.5f, 0.5f, 0.25f}, {5.0f, 0.5f, 0.5f},  {1e30f, 0.5f, 0.5f}, {inf, 0.5f, 0.4f}, {nan, 0.5f, 0.4f},
        {-1.0f, 0.5f, 0.0f}, {-inf, 0.5f, 0.4f}, {0.8f, nan, 0.0f},    {0.8f, inf, 0.0f},  {0.0f, inf, 0.0f},
        {0.8f, -inf, 0.0f},  {0.8f, 1e30f, 1.0f},
    };
    std::vector<float> buffer(2 * 256);
    std::vector<float> mono(256), wide(4 * 256);
    for (const Case& c : cases) {
        gc::master_gain.store(c.volume);
        constant_level = c.level;
        audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);  // renders the block with this level
        audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);
        EXPECT_EQ(buffer[0], c.expected) << c.volume << " x " << c.level;
        // The last right sample, read along with the first left one, shows that the treatment
        // reaches the end of the buffer.
        EXPECT_EQ(buffer[511], c.expected) << c.volume << " x " << c.level;
        // A device of another width goes through the other loop.
        audio_engine::audioCallback(wide.data(), 1024, nullptr, 0, 256);
        EXPECT_EQ(wide[0], c.expected) << "four channels, " << c.volume << " x " << c.level;
        // NaN never equals itself, so that case needs the isnan pair.
        const float kept = gc::master_gain.load();
        EXPECT_TRUE(kept == c.volume || (std::isnan(kept) && std::isnan(c.volume))) << "the value stays as set";
    }
    audio_engine::engine_graph.store(nullptr);
    // Static storage lets the sink lambda reach the vector without capturing it. Being static it
    // also outlives the test, so it is cleared before use.
    static std::vector<std::string> lines;
    lines.clear();
    // The sink must be in place before the drain, which is when the queued messages reach it. Four
    // of the cases carry a level that is not finite, yet exactly one line may come out.
    graph::message_log::setConsoleSink([](std::string_view line) { lines.emplace_back(line); });
    graph::message_log::drainRing();
    graph::message_log::setConsoleSink(nullptr);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("samples that are not numbers") != l.npos; }),
              1)
        << "the silenced samples are said once";
    gc::master_gain.store(0.8f);
}

TEST_F(AudioEngineTest, AudioOutCodesMixIntoTheirChannels) {
    GraphFixture fx;
    const uint16_t source = fx.add(test_support::TestNodeSpec{
        {}, {SignalKind::Audio}, graph::NodeType::Empty, false, [](graph::Node& n) {
            const auto out = n.pool->audio(n.outputs[0].buffer_index);
            for (uint64_t f = 0; f < n.pool->blockLength(); ++f) {
                out.left[f] = 0.5f;
                out.right[f] = 0.25f;
            }
        }});
    // Codes 0 and 3 name stereo pairs that begin at channel index 2 x code; code 9 puts the mean
    // of both sides on one channel. Code 30 has no expectation of its own: the channels checked
    // below must come out the same with it present.
    for (int32_t code : {0, 0, 3, 9, 30}) {
        const uint16_t id = fx.graph.reserveNodeId(graph::NodeType::AudioOutput);
        ASSERT_TRUE(fx.graph.createNode(id, graph::NodeType::AudioOutput).has_value());
        fx.node(id).data<graph::nodes::audio::OutputState>().options.channel = code;
        ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, id, 0, true).has_value());
    }
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    audio_engine::setChannelCounts(18, 0);
    gc::master_gain.store(1.0f);
    // The fill of 7 shows whether the callback writes channels that no Audio Out uses: frame[2]
    // must have become 0.
    std::vector<float> buffer(18 * 256, 7.0f);
    audio_engine::audioCallback(buffer.data(), 18 * 256, nullptr, 0, 256);
    audio_engine::audioCallback(buffer.data(), 18 * 256, nullptr, 0, 256);
    // Samples are interleaved, so frame 5 of 18 channels starts at index 90.
    const float* frame = buffer.data() + 18 * 5;
    EXPECT_FLOAT_EQ(frame[0], 1.0f);     // two Audio Outs on pair 1/2 sum
    EXPECT_FLOAT_EQ(frame[1], 0.5f + 0.375f);  // ... plus code 9: (0.5 + 0.25) / 2 on channel 1
    EXPECT_FLOAT_EQ(frame[6], 0.5f);     // code 3: pair 7/8
    EXPECT_FLOAT_EQ(frame[7], 0.25f);
    EXPECT_EQ(frame[2], 0.0f);
    audio_engine::setChannelCounts(2, 2);
    audio_engine::engine_graph.store(nullptr);
}

TEST_F(AudioEngineTest, AudioOutsAddedOrRemovedBetweenBlocksAreHeardFromTheNextBlock) {
    GraphFixture fx;
    const uint16_t source = fx.add(test_support::TestNodeSpec{
        {}, {SignalKind::Audio}, graph::NodeType::Empty, false, [](graph::Node& n) {
            const auto out = n.pool->audio(n.outputs[0].buffer_index);
            for (uint64_t f = 0; f < n.pool->blockLength(); ++f) {
                // Both levels and their doubles are exact in a float and below the clamp, so the
                // sums can be compared with plain equality.
                out.left[f] = 0.25f;
                out.right[f] = -0.125f;
            }
        }});
    // Nodes are added while the engine already holds the running graph. That works here because
    // the callbacks run on this same thread, so each edit falls between two blocks.
    auto addOut = [&] {
        const uint16_t id = fx.addReal(graph::NodeType::AudioOutput);
        EXPECT_TRUE(fx.graph.connectPortsImpl(source, 0, id, 0, true).has_value());
        return id;
    };
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    gc::master_gain.store(1.0f);
    std::vector<float> buffer(2 * 256);
    // The device hears a block one block after it is rendered; frame 5 of each callback.
    auto heardAfterTwoBlocks = [&] {
        // The first callback still hands out the block rendered before the edit while it renders
        // the new one; the second hands out the new one.
        audio_engine::audioCallback(buffer.data(), 2 * 256, nullptr, 0, 256);
        audio_engine::audioCallback(buffer.data(), 2 * 256, nullptr, 0, 256);
        return std::pair{buffer[2 * 5], buffer[2 * 5 + 1]};
    };
    const uint16_t first = addOut();
    EXPECT_EQ(heardAfterTwoBlocks(), std::pair(0.25f, -0.125f));
    addOut();
    EXPECT_EQ(heardAfterTwoBlocks(), std::pair(0.5f, -0.25f));
    // The second Audio Out remains, so the level must drop back to that of one output, not to
    // silence.
    fx.graph.removeNode(first);
    EXPECT_EQ(heardAfterTwoBlocks(), std::pair(0.25f, -0.125f));
    audio_engine::engine_graph.store(nullptr);
}

TEST_F(AudioEngineTest, PausedOrLockedEngineOutputsOnlyThePreview) {
    GraphFixture fx;
    audio_engine::engine_graph.store(&fx.graph);
    // The buffer starts non-zero so that a callback that returned without writing would fail.
    // Nothing here starts a preview, so the right output is all zeros.
    std::vector<float> buffer(2 * 256, 5.0f);
    audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);  // paused: acknowledges
    EXPECT_EQ(fx.graph.paused_seen.load(), 1);
    for (float s : buffer) ASSERT_EQ(s, 0.0f);
    fx.graph.paused.store(0);
    // The lock is held by the very thread that runs the callback, so a callback that waited for it
    // would never return. It has to give silence at once.
    graph::beginGraphLock();
    std::fill(buffer.begin(), buffer.end(), 5.0f);
    audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);
    for (float s : buffer) ASSERT_EQ(s, 0.0f);
    graph::endGraphEdit(fx.graph);
    audio_engine::engine_graph.store(nullptr);
}

TEST_F(AudioEngineTest, ResizeInstallsEverythingAtOnceOrNothing) {
    GraphFixture fx;
    const uint16_t id = fx.add({}, {SignalKind::Audio});
    audio_apply::ResizeContext context{&fx.graph, 512, 1};
    audio_apply::resizeHook(&context);
    EXPECT_EQ(context.ok, 1);
    EXPECT_EQ(graph::blockLength(), 512u);
    EXPECT_EQ(fx.graph.pool().blockLength(), 512u);
    fx.graph.pool().audio(fx.node(id).outputs[0].buffer_index).right[511] = 1.0f;  // the whole new length is there

    // Makes graph memory run out during the resize. Both lengths must then still read 512: if only
    // one had moved, the engine and the node buffers would disagree on how long a block is.
    allocators::graph_memory_source.failAfter(2);
    audio_apply::ResizeContext failing{&fx.graph, 128, 1};
    audio_apply::resizeHook(&failing);
    EXPECT_EQ(failing.ok, 0);
    EXPECT_EQ(graph::blockLength(), 512u);
    EXPECT_EQ(fx.graph.pool().blockLength(), 512u);
    // The memory source is global, so the limit must be lifted before the resize back to 256, and
    // for the tests that follow.
    allocators::graph_memory_source.failAfter(SIZE_MAX);
    audio_apply::ResizeContext back{&fx.graph, 256, 1};
    audio_apply::resizeHook(&back);
    EXPECT_EQ(back.ok, 1);
}

}  // namespace

namespace {

TEST_F(AudioEngineTest, GainThroughAMixerBusIsHeardOnTheDeviceAndSoloElsewhereSilencesIt) {
    namespace bus = graph::nodes::mixers::bus_nodes;
    GraphFixture fx;
    auto constant = [](graph::Node& n) {
        const auto out = n.pool->audio(n.outputs[0].buffer_index);
        for (uint64_t f = 0; f < n.pool->blockLength(); ++f) {
            // The right side is twice the left, so a swap of sides on the way through the bus
            // would show in the comparison of the two.
            out.left[f] = 0.25f;
            out.right[f] = 0.5f;
        }
    };
    const uint16_t source = fx.add(test_support::TestNodeSpec{{}, {SignalKind::Audio}, graph::NodeType::Empty, false,
                                                              constant});
    const uint16_t gain = fx.addReal(graph::NodeType::Gain);
    const uint16_t channel = fx.addReal(graph::NodeType::BusSend);
    const uint16_t other = fx.addReal(graph::NodeType::BusSend);
    const uint16_t tap = fx.addReal(graph::NodeType::BusTap);
    const uint16_t out = fx.addReal(graph::NodeType::AudioOutput);
    auto& send = fx.node(channel).data<bus::SendData>();
    // No cable joins this channel to the tap: the sound crosses over bus 1. Closing send 0 and
    // opening send 1 leaves that as its only way to the device.
    send.sends[0] = 0.0f;
    send.sends[1] = 1.0f;
    fx.node(tap).data<bus::TapData>().bus_id = 1;
    ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, gain, 0, false).has_value());
    ASSERT_TRUE(fx.graph.connectPortsImpl(gain, 0, channel, 0, false).has_value());
    ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, other, 0, false).has_value());
    ASSERT_TRUE(fx.graph.connectPortsImpl(tap, 0, out, 0, false).has_value());
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    gc::master_gain.store(1.0f);

    std::vector<float> buffer(2 * 256);
    // The buffer ends up with the block rendered by the second callback. Only the sign and order
    // of the levels are checked, so the test does not depend on exact gain values.
    for (int i = 0; i < 3; ++i) audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);
    EXPECT_GT(buffer[2 * 100], 0.0f);      // device channel 0
    EXPECT_GT(buffer[2 * 100 + 1], 0.0f);  // device channel 1
    EXPECT_GT(buffer[2 * 100 + 1], buffer[2 * 100]);

    // Soloing the other channel (it feeds only the master) silences this one and the group tap.
    fx.node(other).data<bus::SendData>().solo.value = 1;
    // The test sets the node's solo flag directly, so it must set the shared any_solo flag as
    // well.
    bus::any_solo.store(1);
    for (int i = 0; i < 2; ++i) audio_engine::audioCallback(buffer.data(), 512, nullptr, 0, 256);
    EXPECT_EQ(buffer[2 * 100], 0.0f);
    EXPECT_EQ(buffer[2 * 100 + 1], 0.0f);
    // This flag is global and outlives the fixture's graph; left at 1 it would carry the solo into
    // later tests.
    bus::any_solo.store(0);
    audio_engine::engine_graph.store(nullptr);
}

// The shutdown report says what was measured, and says so when nothing was.
TEST(LoadReport, ReportsWhatWasMeasuredOrThatTheSessionWasTooShort) {
    // One entry of the heaviest-node list, which the loop below spreads over the three parallel
    // arrays of the stats.
    struct Heavy {
        uint16_t id;
        graph::NodeType type;
        uint64_t cycles;
    };
    struct Case {
        uint32_t warmup_left;
        uint8_t spike;
        uint32_t peak;
        uint64_t worst_ns, process_ns;
        std::string first, worst;
        std::vector<Heavy> heaviest = {};
        std::vector<std::string> node_lines = {};  // after the heading, which comes with any
    };
    // Times are cut to whole microseconds and percents: 1234567 ns prints as 1234us, and 617284 of
    // it as 50%. With warm-up callbacks left there is no worst line at all. The Gain node with 0
    // cycles gets no line, so three entries give two.
    const std::vector<Case> cases = {
        {1, 0, 0, 0, 0,
         "\n[SPIKE REPORT] Too short to measure: the session ended before the audio warm-up was over, so no callback "
         "load was measured.\n",
         ""},
        {0, 0, 3, 1234567, 617284, "\n[SPIKE REPORT] Clean: audio callback never exceeded 50% of budget. Peak load: 3%.\n",
         "  Worst callback: 1234us total, 617us in graph.process (50% DSP). High DSP% => node work; low DSP% => "
         "callback overhead / OS preemption / driver.\n"},
        {0, 1, 80, 4000000, 3000000,
         "\n[SPIKE REPORT] SPIKED: 2 callback(s) exceeded 50% of the audio budget. Peak load: 80%.\n",
         "  Worst callback: 4000us total, 3000us in graph.process (75% DSP). High DSP% => node work; low DSP% => "
         "callback overhead / OS preemption / driver.\n",
         {{12, graph::NodeType::FDNReverb, 1900000}, {3, graph::NodeType::Gain, 20000}, {7, graph::NodeType::Gain, 0}},
         {"    1. FDNReverb (id 12): 1900000 cycles\n", "    2. Gain (id 3): 20000 cycles\n"}},
    };
    for (const auto& c : cases) {
        // Fresh stats for each case keep one case's figures out of the next and leave the engine's
        // global stats alone.
        audio_engine::AudioLoadStats stats;
        stats.load_warmup_callbacks = c.warmup_left;
        stats.spike.store(c.spike);
        stats.spike_count.store(c.spike ? 2 : 0);
        stats.peak_load.store(c.peak);
        stats.worst_callback_ns.store(c.worst_ns);
        stats.worst_process_ns.store(c.process_ns);
        for (size_t i = 0; i < c.heaviest.size(); ++i) {
            stats.heaviest_node_ids[i].store(c.heaviest[i].id);
            stats.heaviest_node_types[i].store(uint16_t(c.heaviest[i].type));
            stats.heaviest_node_cycles[i].store(c.heaviest[i].cycles);
        }
        const auto report = audio_engine::formatLoadReport(stats);
        EXPECT_EQ(report.first_line, c.first);
        EXPECT_EQ(report.worst_line, c.worst);
        EXPECT_EQ(report.heaviest_heading,
                  c.node_lines.empty() ? "" : "  Heaviest nodes on that callback (rdtsc cycles):\n");
        EXPECT_EQ(report.node_lines, c.node_lines);
    }
}

TEST_F(AudioEngineTest, LightCallbacksAfterTheWarmUpStillNameTheWorstOne) {
    // These are the engine's global stats, so peaks left by earlier tests are cleared. A warm-up
    // count of 0 makes measuring start with the first callback.
    auto& stats = audio_engine::load_stats;
    stats.peak_load.store(0);
    stats.worst_callback_ns.store(0);
    stats.worst_process_ns.store(0);
    stats.load_warmup_callbacks = 0;
    GraphFixture fx;
    fx.addReal(graph::NodeType::AudioOutput);
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    // 4,096 frames are 93 ms at 44,100 Hz: an all but empty graph stays under 1% of that.
    std::vector<float> buffer(4096 * 2);
    for (int i = 0; i < 8; ++i) audio_engine::audioCallback(buffer.data(), 4096 * 2, nullptr, 0, 4096);
    audio_engine::engine_graph.store(nullptr);
    // The figures depend on the machine, so they are printed, and only their relation is checked.
    // The peak is in whole percent and may stay 0 here, yet the worst callback's time must still
    // be recorded.
    std::printf("peak %u%%, worst callback %llu ns\n", stats.peak_load.load(),
                static_cast<unsigned long long>(stats.worst_callback_ns.load()));
    EXPECT_GT(stats.worst_callback_ns.load(), 0u);
    // Graph processing is a part of the callback, so its time can be at most the whole.
    EXPECT_LE(stats.worst_process_ns.load(), stats.worst_callback_ns.load());
}

}  // namespace
