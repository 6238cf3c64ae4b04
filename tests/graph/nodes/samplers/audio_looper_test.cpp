// The Audio Looper driven block by block: its events in order, the tempo grid, the
// transport, overdubbing, long takes, saved loops and the display record.
#include "graph/nodes/samplers/audio_looper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/core/graph_lock.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "support/audio_node_harness.h"
#include "support/temp_data_folder.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::audio_looper {
namespace {

// Used by the tests for frame counts. Inside Rig the member function block() hides this name,
// which is why Rig asks blockLength() instead.
constexpr uint64_t block = 256;
namespace context = global_context;

// Holds one looper node with its four inputs cabled. The input pointers refer to pool buffers that
// block() rewrites before each run.
struct Rig : test_support::SamplerRig {
    AudioBuffer in;
    uint8_t *rec, *play, *clear;
    explicit Rig(bool out_connected = true) : SamplerRig(init) {
        in = pool().audio(cable(input_in, SignalKind::Audio));
        rec = pool().gate(cable(input_rec, SignalKind::Gate));
        play = pool().gate(cable(input_play, SignalKind::Gate));
        clear = pool().gate(cable(input_clear, SignalKind::Gate));
        // The connection count is set directly instead of adding a sink. At 0 the looper ignores
        // its events.
        node.outputs[output_out].connection_count = out_connected ? 1 : 0;
        // Transport and beat are global, so each rig resets them. Zero beats per frame means that
        // the grid stands still until a test moves it.
        context::transport_state.store(context::transport_play);
        context::beat_position.store(0);
        context::beats_per_frame.store(0);
    }
    State& s() { return state<State>(); }
    // One block with In holding `value + k` at frame k and each gate high at the frames given.
    void block(float value = 0, const std::vector<uint64_t>& rec_at = {}, const std::vector<uint64_t>& play_at = {},
               const std::vector<uint64_t>& clear_at = {}) {
        for (uint64_t k = 0; k < graph::blockLength(); ++k) {
            // A value of 0 means silence, not a ramp starting at 0. The right channel is the
            // negated left, so swapped or merged channels show up in the results.
            in.left[k] = value == 0 ? 0 : value + float(k);
            in.right[k] = -in.left[k];
            rec[k] = play[k] = clear[k] = 0;
        }
        for (uint64_t k : rec_at) rec[k] = 1;
        for (uint64_t k : play_at) play[k] = 1;
        for (uint64_t k : clear_at) clear[k] = 1;
        run();
    }
    // Records one block of In = 1, 2, ... 256 between two Rec pulses.
    void recordOneBlock(int32_t after) {
        // The finished take has 257 frames and loop frame n holds n, which lets the tests read the
        // head's place straight from the output. `after` decides what the node does in the frame
        // where the take ends.
        s().data.post_record.value = after;
        block(0, {255});      // the take starts at frame 255 with In = 0 there
        block(1, {}, {}, {});
        block(0, {0});        // and ends at frame 0 of the next block
    }
};

struct LooperTest : test_support::StoreFixture {};

TEST_F(LooperTest, EventsMoveBetweenStatesInOrder) {
    struct Step {
        std::vector<uint64_t> rec, play;  // a list that outlives the table it is written in
        bool panel_play = false;
        // The state expected once the step's block has run.
        uint8_t state;
    };
    struct Case {
        const char* what;
        int32_t after;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a take, then Play after it", after_play, {{{0}, {}, false, state_recording}, {{0}, {}, false, state_playing}}},
        {"a take, then Stop after it", after_stop, {{{0}, {}, false, state_recording}, {{0}, {}, false, state_idle}}},
        {"a take, then Ovdb", after_overdub, {{{0}, {}, false, state_recording}, {{0}, {}, false, state_overdubbing}}},
        {"Rec and Play in one frame end a take idle", after_play,
         {{{0}, {}, false, state_recording}, {{5}, {5}, false, state_idle}}},
        {"Play while recording does nothing", after_play,
         {{{0}, {}, false, state_recording}, {{}, {9}, false, state_recording}}},
        {"Rec while playing overdubs, again plays", after_play,
         {{{0}, {}, false, state_recording}, {{0}, {}, false, state_playing}, {{3}, {}, false, state_overdubbing},
          {{3}, {}, false, state_playing}, {{}, {3}, false, state_idle}, {{}, {3}, false, state_playing}}},
        {"the panel's Play held for blocks is one event", after_play,
         {{{0}, {}, false, state_recording}, {{0}, {}, false, state_playing}, {{}, {}, true, state_idle},
          {{}, {}, false, state_idle}}},
    };
    // Every row starts with a new rig, and its steps build on each other. In the overdub row the
    // states run recording, playing, overdubbing, playing, idle, playing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.s().data.post_record.value = c.after;
        for (const Step& step : c.steps) {
            // Set here and not taken back by the test, so the node must use the request up. If it
            // stayed in force, the row's last step would start playing again instead of staying
            // idle.
            if (step.panel_play) rig.s().panel_play = true;
            rig.block(0.5f, step.rec, step.play);
            EXPECT_EQ(rig.s().state, step.state);
        }
    }
    // The panel's Rec toggle: on is one event, off another.
    Rig rig;
    rig.s().panel_rec = true;
    rig.block();
    EXPECT_EQ(rig.s().state, state_recording);
    rig.block();
    EXPECT_EQ(rig.s().state, state_recording) << "a toggle left on is no new event";
    // Switching the toggle off counts as a second Rec event. It ends the take, and the default
    // choice after a take is to play.
    rig.s().panel_rec = false;
    rig.block();
    EXPECT_EQ(rig.s().state, state_playing);
}

TEST_F(LooperTest, ATakePlaysBackFromFrameZeroInTheFrameItEnds) {
    Rig rig;
    rig.recordOneBlock(after_play);
    // The take: frame 255 of the first block (0) and 256 frames of 1 .. 256.
    EXPECT_EQ(rig.s().loop_length, 257u);
    EXPECT_EQ(rig.out().left[0], 0.0f) << "frame 0 of the loop, monitor silent";
    EXPECT_EQ(rig.out().left[1], 1.0f);
    EXPECT_EQ(rig.out().right[1], -1.0f);
    // The closing block already played loop frames 0 to 255, so the next block begins at frame
    // 256, which holds 256, and then wraps to frame 0.
    rig.s().data.monitor.value = 0;
    rig.block(0.25f);  // monitor off: the loop alone
    EXPECT_EQ(rig.out().left[0], 256.0f);
    EXPECT_EQ(rig.out().left[1], 0.0f) << "the loop wraps after 257 frames";
    EXPECT_EQ(rig.out().left[2], 1.0f);
}

TEST_F(LooperTest, OverdubAddsWithFeedbackAndReplaceOverwrites) {
    struct Case {
        int32_t mode;
        float feedback;
        float expected;  // loop frame 10 (which held 10) after a pass over In = 100 + k
    };
    // Loop frame 10 meets In = 100 + 10 = 110. Overdub adds the old 10 times the feedback: 0 gives
    // 110, 0.5 gives 115, and 7 taken as 1 gives 120. Replace drops the old 10, so its feedback
    // has no effect.
    for (const Case& c : {Case{mode_overdub, 0.0f, 110}, Case{mode_overdub, 0.5f, 115}, Case{mode_replace, 0.5f, 110},
                          Case{mode_overdub, 7.0f, 120}}) {  // a stored feedback beyond 1 counts as 1
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.feedback);
        Rig rig;
        rig.s().data.mode.value = c.mode;
        rig.s().data.feedback.value = c.feedback;
        // Stopping after the take leaves the head at rest. Play at block frame 0 then starts from
        // the loop's beginning, and loop frame k lines up with input frame k.
        rig.recordOneBlock(after_stop);
        // Play from frame 0, overdub from frame 1 on.
        rig.block(100, {1}, {0});
        EXPECT_EQ(rig.s().state, state_overdubbing);
        EXPECT_EQ(rig.s().buffer->read(10, 0), c.expected);
        EXPECT_EQ(rig.s().buffer->read(0, 0), 0.0f) << "frame 0 was only played";
    }
}

// A loop recorded at 44.1 kHz and overdubbed at another engine rate: each loop frame the
// head passes takes the input once, none twice and none skipped.
TEST_F(LooperTest, OverdubOnALoopOfAnotherRateWritesEveryFrameOncePerPass) {
    // At 48 and 96 kHz the head moves less than one loop frame per engine frame, so several engine
    // frames can fall on one loop frame. At 40 kHz it moves 1.1025 and some steps pass over two.
    for (const float engine_rate : {48000.0f, 40000.0f, 96000.0f}) {
        SCOPED_TRACE(engine_rate);
        Rig rig;
        rig.s().data.post_record.value = after_stop;
        rig.s().data.monitor.value = 0;
        // A take of 17 blocks of silence at 44.1 kHz: 4,352 frames.
        rig.block(0, {0});
        for (int b = 0; b < 16; ++b) rig.block();
        rig.block(0, {0});
        ASSERT_EQ(rig.s().loop_length, 4352u);
        // At the new rate: play from frame 0, overdub In = (1, -1) from the next frame, for
        // most of a pass.
        engine_sample_rate.store(engine_rate);
        // Uses a steady input in place of the ramp of Rig::block(), so each loop frame written
        // once over silence reads 1 and any other level betrays a repeated or missing write.
        const auto blockOf = [&](std::vector<uint64_t> rec_at, std::vector<uint64_t> play_at) {
            for (uint64_t k = 0; k < graph::blockLength(); ++k) {
                rig.in.left[k] = 1.0f;
                rig.in.right[k] = -1.0f;
                rig.rec[k] = rig.play[k] = rig.clear[k] = 0;
            }
            for (uint64_t k : rec_at) rig.rec[k] = 1;
            for (uint64_t k : play_at) rig.play[k] = 1;
            rig.run();
        };
        blockOf({1}, {0});
        ASSERT_EQ(rig.s().state, state_overdubbing);
        // Loop frames moved per engine frame: 44100 / 48000 = 0.91875.
        const double step = 44100.0 / engine_rate;
        // Stops short of the loop's end so that the head does not wrap and write a second time. At
        // 48 kHz this is 17 blocks, and 17 x 256 x 0.91875 = 3998.4 frames.
        const uint64_t blocks = uint64_t(4000 / step / 256);
        for (uint64_t b = 1; b < blocks; ++b) blockOf({}, {});
        // Overdubbing starts at engine frame 1, where the head stands at `step`. The first loop
        // frame written is therefore 0 for a step below 1, and 1 at 40 kHz.
        const uint64_t first = uint64_t(step), passed = uint64_t(rig.s().position);
        ASSERT_LT(passed, 4352u);
        uint64_t twice = 0, skipped = 0, early = 0;
        for (uint64_t f = 0; f < 4352; ++f) {
            const float v = rig.s().buffer->read(f, 0);
            if (f >= first && f < passed) {
                twice += v > 1.5f;
                skipped += v < 0.5f;
            } else if (f >= passed) {
                early += v != 0.0f;
            }
            if (f >= first && f < passed) { EXPECT_FLOAT_EQ(rig.s().buffer->read(f, 1), -1.0f) << f; }
        }
        EXPECT_EQ(twice, 0u);
        EXPECT_EQ(skipped, 0u);
        EXPECT_EQ(early, 0u) << "frames ahead of the head are not written yet";
        // The engine rate is global, so it goes back to 44.1 kHz before another take is recorded.
        engine_sample_rate.store(44100.0f);
    }
}

TEST_F(LooperTest, MonitorIsSavedAsABooleanAndTheOnesAndZerosOfEarlierFilesStillRead) {
    struct Case {
        const char* text;
        bool on;
    };
    for (const Case& c : {Case{R"({"AudioLooper":{"monitor":false}})", false},
                          Case{R"({"AudioLooper":{"monitor":true}})", true},
                          Case{R"({"AudioLooper":{"monitor":0}})", false}, Case{R"({"AudioLooper":{"monitor":1}})", true}}) {
        SCOPED_TRACE(c.text);
        Rig rig;
        // Starts from the opposite setting, so the check passes only if the file's value was
        // really read.
        rig.s().data.monitor.value = c.on ? 0 : 1;
        ASSERT_TRUE(test_support::restoreJson(rig.node, c.text).has_value());
        EXPECT_EQ(rig.s().data.monitor.value != 0, c.on);
        const std::string saved = test_support::savedJson(rig.node);
        // Saving gives a boolean even when the number 0 or 1 was read. The comma in the searched
        // text makes sure that the value ends there.
        EXPECT_NE(saved.find(c.on ? R"("monitor":true,)" : R"("monitor":false,)"), std::string::npos) << saved;
    }
    Rig rig;
    EXPECT_FALSE(test_support::restoreJson(rig.node, R"({"AudioLooper":{"monitor":"yes"}})").has_value());
}

TEST_F(LooperTest, TheGridHoldsEventsBackUntilTheNextBar) {
    Rig rig;
    rig.s().data.quantise.value = 5;  // Bar: 4 beats
    // 120 beats a minute is about 0.0000454 beats per frame. A block covers only some 0.0116
    // beats, so the first block, which starts at beat 0.5, comes nowhere near the bar.
    const double beats_per_frame = 120.0 / (60.0 * 44100.0);
    context::beats_per_frame.store(beats_per_frame);
    context::beat_position.store(0.5);
    rig.block(0, {10});
    EXPECT_EQ(rig.s().state, state_idle) << "waiting for the bar";
    context::beats_per_frame.store(0);  // the transport stands still: it waits on
    for (int b = 0; b < 10; ++b) rig.block();
    EXPECT_EQ(rig.s().state, state_idle);
    // The block that crosses beat 4: the event lands on the first frame past it.
    context::beats_per_frame.store(beats_per_frame);
    // Frame 100 falls half a frame before beat 4 and frame 101 half a frame after it. The half
    // keeps rounding from moving the event to a neighbouring frame.
    context::beat_position.store(4.0 - 100.5 * beats_per_frame);
    rig.block();
    EXPECT_EQ(rig.s().state, state_recording);
    EXPECT_EQ(rig.s().record_count.load(), 256u - 101u) << "from frame 101, the first past beat 4";
}

TEST_F(LooperTest, NothingHappensWithoutAnOutputAndTheTransportRestartsTheLoop) {
    Rig unplugged(false);
    unplugged.block(1, {0});
    EXPECT_EQ(unplugged.s().state, state_idle);
    EXPECT_EQ(unplugged.s().record_count.load(), 0u);

    Rig rig;
    rig.recordOneBlock(after_play);
    rig.block();
    const double at = loadRelaxed(rig.s().position);
    context::transport_state.store(context::transport_stop);
    rig.block();
    EXPECT_EQ(loadRelaxed(rig.s().position), at) << "held while stopped";
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
    context::transport_state.store(context::transport_play);
    rig.s().data.monitor.value = 0;
    // The head was held at loop frame 255, so merely resuming would give 256 at output frame 1.
    // Reading 1 there shows that the loop went back to its start.
    rig.block();
    EXPECT_EQ(rig.out().left[1], 1.0f) << "entering play starts at frame 0";
}

TEST_F(LooperTest, ClearEmptiesTheLoopAndTheDisplay) {
    Rig rig;
    rig.recordOneBlock(after_play);
    // The view is updated by refreshGUI(), not by the audio block, so it must be called before
    // each look at the display. A loop of 257 frames is reduced to 64 bins.
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().view.peak_count, 64u);
    // Rec and Clear arrive in the same frame, and Clear wins: Rec alone would have turned playing
    // into overdubbing.
    rig.block(0, {4}, {}, {4});
    EXPECT_EQ(rig.s().state, state_idle);
    EXPECT_FALSE(rig.s().has_loop);
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().view.peak_count, 0u);
    EXPECT_EQ(rig.s().view.drag_path_len, 0u);
}

TEST_F(LooperTest, AShortTakeShowsOneBinPerFrame) {
    Rig ten;
    // Both pulses fall in one block. Recording includes frame 100 and leaves out frame 110, hence
    // ten frames.
    ten.block(0.0f, {100, 110});  // ten frames between two Rec pulses
    ten.block();
    EXPECT_EQ(ten.s().loop_length, 10u);
    ten.node.refreshGUI(ten.gui_node, ten.node);
    EXPECT_EQ(ten.s().view.peak_count, 10u);
}

TEST_F(LooperTest, TheLongestTakeEndsByItselfAndIsSaved) {
    test_support::TempDataFolder folder;
    // The take can only be saved once the recordings folder exists, so this comes before any
    // recording.
    ASSERT_TRUE(store.prepareRecordingsFolder().has_value());
    Rig rig;
    rig.s().data.post_record.value = after_stop;
    rig.block(0, {0});
    // Two blocks more than the longest take needs, so the loop below ends even if the take does
    // not stop by itself.
    const uint64_t blocks = longest_take / block + 2;
    for (uint64_t b = 0; b < blocks && rig.s().state == state_recording; ++b) {
        rig.block(0.001f);
        if (b % 16 == 0) assets::asset_manager.provisionChunks();  // the main loop's spare chunks
    }
    EXPECT_EQ(rig.s().state, state_idle) << "After Rec: Stop";
    EXPECT_EQ(rig.s().loop_length, longest_take);
    EXPECT_TRUE(rig.s().has_loop);

    // The take is saved whole, and the record learns the file.
    store.collectDeferredReleases();
    // The wait follows the collection of deferred releases because that step hands the save over;
    // waiting first would find nothing to wait for. refreshGUI() comes last, as it copies the
    // finished file's path into the record.
    store.waitIdle();
    rig.node.refreshGUI(rig.gui_node, rig.node);
    const Data& d = rig.s().data;
    ASSERT_GT(d.loop_path_len, 0u);
    // The path's end is given by its stored length, so the string is built from both instead of
    // relying on a terminator.
    const std::filesystem::path file(std::string(d.loop_path, d.loop_path_len));
    EXPECT_EQ(file.parent_path(), std::filesystem::path(store.recordingsFolder()));
    // 32-bit float stereo: the frames' bytes and a header of at most a few dozen bytes;
    // the file ends with the take's last frame.
    const uint64_t size = std::filesystem::file_size(file);
    // A frame takes 8 bytes: two channels of 4-byte floats.
    EXPECT_GE(size, longest_take * 8);
    EXPECT_LT(size, longest_take * 8 + 256);
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    float last[2] = {};
    // The last 8 bytes of the file are its last stereo frame, which is compared with the end of
    // the buffer.
    std::fseek(f, -8, SEEK_END);
    EXPECT_EQ(std::fread(last, sizeof(float), 2, f), 2u);
    std::fclose(f);
    EXPECT_EQ(last[0], rig.s().buffer->read(longest_take - 1, 0));
    EXPECT_EQ(last[1], rig.s().buffer->read(longest_take - 1, 1));
    // Without this, a file ending in zeros would match a buffer that was silent there.
    EXPECT_NE(last[0], 0.0f);
}

TEST_F(LooperTest, TakesAreSavedNamedAndReadBack) {
    test_support::TempDataFolder folder;
    ASSERT_TRUE(store.prepareRecordingsFolder().has_value());
    std::string saved_path;
    // Path and record outlive the first rig, so the second one has to get its loop from the file
    // and the saved text alone.
    std::string record;
    {
        Rig rig;
        rig.recordOneBlock(after_play);
        store.collectDeferredReleases();  // the main loop carries out the save request
        store.waitIdle();
        rig.node.refreshGUI(rig.gui_node, rig.node);
        const Data& d = rig.s().data;
        saved_path.assign(d.loop_path, d.loop_path_len);
        record = test_support::savedJson(rig.node);
    }
    const std::filesystem::path file(saved_path);
    EXPECT_EQ(file.parent_path(), std::filesystem::path(store.recordingsFolder()));
    EXPECT_TRUE(file.filename().string().starts_with("rec_")) << saved_path;
    const test_support::FloatWav wav = test_support::readWavFloat(file);
    EXPECT_EQ(wav.channels, 2u);
    ASSERT_EQ(wav.samples.size(), 2u * 257);
    // Samples are interleaved, so index 2 x 5 is the left channel of frame 5, which holds 5.
    EXPECT_EQ(wav.samples[2 * 5], 5.0f);

    Rig again;
    ASSERT_TRUE(test_support::restoreJson(again.node, record));
    // restoreJson() fills in the fields only; onDeserialize() then loads the file named there. In
    // the other order there would be no path to load.
    again.node.onDeserialize(again.node);
    EXPECT_EQ(again.s().state, state_playing);
    EXPECT_EQ(again.s().loop_length, 257u);
    again.s().data.monitor.value = 0;
    again.block();
    EXPECT_EQ(again.out().left[5], 5.0f);
    EXPECT_EQ(again.out().right[5], -5.0f);
}

TEST_F(LooperTest, LoadedFilesKeepTwoChannelsAndTheLongestTake) {
    struct Case {
        uint32_t channels;
        uint64_t frames;
        uint64_t expected_length;
    };
    // Of three channels the first two are kept, a mono file sounds on both sides, and a file
    // longer than the longest take is cut to it.
    for (const Case& c : {Case{3, 1000, 1000}, Case{1, 500, 500}, Case{2, longest_take + 3000, longest_take}}) {
        SCOPED_TRACE(c.channels);
        std::vector<float> values(c.frames * c.channels);
        // Channel 0 holds 0.1, channel 1 holds 0.2 and channel 2 holds 0.3, so the output level
        // tells which channel it came from.
        for (uint64_t f = 0; f < c.frames; ++f)
            for (uint32_t ch = 0; ch < c.channels; ++ch) values[f * c.channels + ch] = float(ch + 1) * 0.1f;
        test_support::writeWavFloat(dir / "loop.wav", c.channels, 44100, values);
        Rig rig;
        const std::string p = path("loop.wav");
        // Only the characters are copied, without a terminator; the length set next marks the end.
        std::memcpy(rig.s().data.loop_path, p.data(), p.size());
        rig.s().data.loop_path_len = p.size();
        rig.node.onDeserialize(rig.node);
        EXPECT_EQ(rig.s().loop_length, c.expected_length);
        rig.s().data.monitor.value = 0;
        rig.block();
        EXPECT_FLOAT_EQ(rig.out().left[3], 0.1f);
        EXPECT_FLOAT_EQ(rig.out().right[3], c.channels == 1 ? 0.1f : 0.2f);
    }
}

// A saved loop that does not load leaves the node empty, says why once, and the display
// says it did not load until a take replaces it.
TEST_F(LooperTest, ASavedLoopThatDoesNotLoadIsReportedAndShown) {
    {
        std::FILE* f = std::fopen(path("broken.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The RIFF and WAVE marks stand where a reader looks for them, but no chunks follow, so
        // the load fails after the signature rather than on it.
        std::fputs("RIFF....WAVE but nothing after", f);
        std::fclose(f);
    }
    Rig rig;
    const std::string p = path("broken.wav");
    std::memcpy(rig.s().data.loop_path, p.data(), p.size());
    rig.s().data.loop_path_len = p.size();
    rig.node.onDeserialize(rig.node);
    EXPECT_FALSE(rig.s().has_loop);
    EXPECT_EQ(rig.s().view.load_failed, 1);
    EXPECT_EQ(message_log::statusMessage().view(), "Could not load broken.wav: it is not a WAV file the program can read");
    rig.recordOneBlock(after_play);
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().view.load_failed, 0) << "a take replaces it";
}

TEST_F(LooperTest, APresetAppliedWhilePlayingSwapsWholeChunks) {
    // Three chunks of a steady 0.5 make the loop span several chunks, and any output frame not
    // taken from a fully loaded loop would stand out.
    std::vector<float> values(3 * assets::chunk_frames * 2, 0.5f);
    test_support::writeWavFloat(dir / "a.wav", 2, 44100, values);
    // The path is filled up with NUL characters to its full capacity, as the whole array is
    // restored; loop_path_len gives the part that counts.
    const std::string text = R"({"AudioLooper":{"loop_path":")" + path("a.wav") +
                             std::string(path_capacity - path("a.wav").size(), '\0') +
                             R"(","loop_path_len":)" + std::to_string(path("a.wav").size()) + "}}";
    std::string escaped;
    for (char ch : text) escaped += ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
    Rig rig;
    rig.s().data.monitor.value = 0;
    ASSERT_TRUE(test_support::restoreJson(rig.node, escaped));
    rig.node.onDeserialize(rig.node);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> wrong{0};
    std::thread audio([&] {
        while (!done.load()) {
            // While the main thread holds the graph lock this fails and the audio thread tries
            // again. The output is checked before the lock is released, so no restore can fall
            // between the run and the check.
            if (!tryAudioLock()) continue;
            rig.run();
            for (uint64_t k = 0; k < block; ++k) wrong += rig.out().left[k] != 0.5f;
            releaseAudioLock();
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The fields are replaced under the graph lock, so no block can run while they are half
        // written. onDeserialize() is called after the lock is released, which lets its loop swap
        // meet a running audio thread.
        beginGraphLock();
        const Status applied = test_support::restoreJson(rig.node, escaped);
        endGraphLock();
        EXPECT_TRUE(applied);
        rig.node.onDeserialize(rig.node);
    }
    done = true;
    // The thread uses the rig and the counters by reference, so it must have ended before the
    // total is read and they go out of scope.
    audio.join();
    EXPECT_EQ(wrong.load(), 0u) << "every frame came from a whole loop";
}

}  // namespace
}  // namespace graph::nodes::samplers::audio_looper
