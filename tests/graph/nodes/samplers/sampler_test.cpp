// The Sampler driven block by block: triggers, loop modes, bar sync, bounded stored
// values, the saved record and the bounce.
#include "graph/nodes/samplers/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "assets/project_folder.h"
#include "graph/core/deferred_release.h"
#include "base/worker.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "support/audio_node_harness.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::sampler {
namespace {

using test_support::SamplerRig;

constexpr uint64_t block = 256;

// A rising ramp with no zero crossing: region points snap to their own frame (no crossing
// within reach), and frame k plays as ramp(k) at pitch 1.
std::vector<float> ramp(size_t frames) {
    std::vector<float> v(frames);
    for (size_t k = 0; k < frames; ++k) v[k] = 0.001f + 0.0004f * float(k);
    return v;
}

struct SamplerTest : test_support::StoreFixture {
    std::string rampFile(const std::string& name, size_t frames, uint32_t rate = 44100) {
        test_support::writeWavFloat(dir / name, 1, rate, ramp(frames));
        return path(name);
    }
};

// A Sampler with Trig cabled; trig(frame) sets the gate for the next block.
struct Rig : SamplerRig {
    uint8_t* gate;
    explicit Rig(float rate = 44100.0f) : SamplerRig(init, rate) {
        gate = pool().gate(cable(input_trig, SignalKind::Gate));
    }
    State& s() { return state<State>(); }
    // One block with the gate high from `from` to `to` (exclusive); returns Out's left side.
    std::vector<float> block(uint64_t from = 0, uint64_t to = 0) {
        for (uint64_t i = 0; i < graph::blockLength(); ++i) gate[i] = i >= from && i < to;
        return left(1);
    }
};

TEST_F(SamplerTest, SilentWithoutASampleOrWithoutATrigCable) {
    {
        Rig rig;
        EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
        rig.block(0, 4);
        EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0)) << "no sample";
    }
    SamplerRig unplugged(init);
    unplugged.drop(rampFile("r.wav", 1000));
    unplugged.run();
    EXPECT_TRUE(test_support::blockIs(unplugged.out(), 0, 0)) << "Trig unconnected";
}

TEST_F(SamplerTest, EveryRisingEdgeRestartsTheRegionAndANewSampleStopsPlayback) {
    const std::vector<float> r = ramp(2000);
    Rig rig;
    rig.drop(rampFile("r.wav", 2000));
    auto out = rig.block(0, 1);
    for (uint64_t k = 0; k < block; ++k) ASSERT_FLOAT_EQ(out[k], r[k]) << k;
    out = rig.block(100, 101);  // a held gate is no new edge; this one rises at 100
    EXPECT_FLOAT_EQ(out[99], r[256 + 99]);
    EXPECT_FLOAT_EQ(out[100], r[0]);
    EXPECT_FLOAT_EQ(out[101], r[1]);

    rig.drop(rampFile("other.wav", 2000));
    out = rig.block();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0)) << "a new sample waits for a trigger";
}

TEST_F(SamplerTest, LoopModesMoveThroughTheRegionAsTheyShould) {
    const std::vector<float> r = ramp(2000);
    const std::string file = rampFile("r.wav", 2000);
    struct Case {
        LoopMode mode;
        float pitch;
        std::vector<std::pair<uint64_t, double>> frames;  // output frame -> source position
    };
    // Region [400, 1000) of the ramp (no crossing: the points keep their frames).
    const Case cases[] = {
        {LoopMode::Off, 1.0f, {{0, 400}, {599, 999}, {600, -1}}},
        {LoopMode::Forward, 1.0f, {{599, 999}, {600, 400}, {601, 401}}},
        // 1.5 a frame: frame 400 reaches 1000 exactly, wrapping to 400.
        {LoopMode::Forward, 1.5f, {{399, 998.5}, {400, 400}}},
        // Reverse starts one frame before the end.
        {LoopMode::Reverse, 1.0f, {{0, 999}, {599, 400}, {600, 999}}},
        // 3 a frame: frame 200 would be at 1000, an overshoot of 0 reflecting to 1000 - 0;
        // frame 201 at 997; then back down and up from the start.
        {LoopMode::PingPong, 3.0f, {{199, 997}, {200, -1}, {201, 997}, {202, 994}}},
        {LoopMode::PingPong, 3.5f, {{171, 998.5}, {172, 998}, {173, 994.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << loop_mode_options[uint32_t(c.mode)] << " at " << c.pitch);
        Rig rig;
        rig.drop(file);
        Data& d = rig.s().data;
        d.start_point.value = 0.2f;
        d.end_point.value = 0.5f;
        d.pitch.value = c.pitch;
        d.loop_mode = c.mode;
        std::vector<float> out = rig.block(0, 1);
        for (int b = 0; b < 4; ++b) {
            const auto more = rig.block();
            out.insert(out.end(), more.begin(), more.end());
        }
        for (auto [frame, position] : c.frames) {
            if (position < 0) {
                EXPECT_EQ(out[frame], 0.0f) << "frame " << frame;
                continue;
            }
            const size_t i = size_t(position);
            const float expected = r[i] + (r[i + 1] - r[i]) * float(position - double(i));
            EXPECT_NEAR(out[frame], expected, 1e-6f) << "frame " << frame;
        }
    }
}

TEST_F(SamplerTest, AnIncrementLongerThanAPingPongRegionStaysInside) {
    Rig rig;
    rig.drop(rampFile("r.wav", 2000));
    Data& d = rig.s().data;
    d.start_point.value = 0.5f;    // frame 1000
    d.end_point.value = 0.5006f;   // frame 1001: a region of one frame
    d.pitch.value = 4.0f;
    d.loop_mode = LoopMode::PingPong;
    rig.block(0, 1);
    for (int b = 0; b < 50; ++b) rig.block();
    EXPECT_GE(rig.s().position, 1000.0);
    EXPECT_LT(rig.s().position, 1001.0);
    EXPECT_GT(rig.out().left[255], 0.0f) << "still sounding";
}

TEST_F(SamplerTest, SyncedRegionLastsItsBarsAtAnyPitchOnceStored) {
    global_context::global_bpm.store(120.0f);
    // 24,001 frames at 48 kHz: the region [0, 24000) (the last frame is the end's own).
    const std::string file = rampFile("r.wav", 24001, 48000);
    for (float pitch : {0.5f, 1.0f, 3.0f}) {
        SCOPED_TRACE(pitch);
        Rig rig(48000.0f);
        rig.drop(file);
        Data& d = rig.s().data;
        d.sync_enabled = true;
        d.loop_bars_index = 1;
        d.pitch.value = pitch;
        // The first trigger's first step is the plain rate x pitch: nothing is stored yet.
        const auto first = rig.block(0, 1);
        const std::vector<float> r = ramp(24001);
        EXPECT_FLOAT_EQ(first[1], r[size_t(pitch)] + (pitch - std::floor(pitch)) * (r[1] - r[0]));
        // The second trigger plays the stored region over exactly one bar: 96,000 frames.
        auto out = rig.block(0, 1);
        uint64_t sounding = 0;
        for (int b = 0; b < 400; ++b) {
            for (float v : out) sounding += v != 0.0f;
            out = rig.block();
        }
        EXPECT_EQ(sounding, 96000u);
    }
}

TEST_F(SamplerTest, StoredValuesBeyondTheirRangesAreBoundedWhereUsed) {
    const std::vector<float> r = ramp(2000);
    const std::string file = rampFile("r.wav", 2000);
    Rig rig;
    ASSERT_TRUE(test_support::restoreJson(
        rig.node, R"({"Sampler":{"pitch":-2,"start_point":-1,"end_point":7,"loop_bars_index":9}})"));
    Data& d = rig.s().data;
    EXPECT_EQ(d.pitch.value, -2.0f) << "kept as saved";
    rig.drop(file);
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"Sampler":{"pitch":-2,"start_point":-1,"end_point":7}})"));
    const auto out = rig.block(0, 1);
    EXPECT_FLOAT_EQ(out[0], r[0]);
    EXPECT_FLOAT_EQ(out[4], r[1]) << "pitch 0.25";
    EXPECT_FLOAT_EQ(out[6], r[1] + 0.5f * (r[2] - r[1]));

    struct Bars {
        int32_t index;
        float bars;
        uint32_t divisions;
    };
    for (const Bars& b : {Bars{-3, 0.5f, 2}, Bars{0, 0.5f, 2}, Bars{4, 8, 32}, Bars{7, 8, 32}}) {
        EXPECT_EQ(barsFor(b.index), b.bars) << b.index;
        d.sync_enabled = true;
        d.loop_bars_index = b.index;
        rig.node.refreshGUI(rig.gui_node, rig.node);
        EXPECT_EQ(rig.s().waveform_view.beat_divisions, b.divisions) << b.index;
    }
    d.sync_enabled = false;
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().waveform_view.beat_divisions, 0u);
}

TEST_F(SamplerTest, ChannelsPlayMonoOnBothSidesAndTheFirstTwoOfWiderFiles) {
    test_support::writeWavFloat(dir / "three.wav", 3, 44100, {0.1f, 0.2f, 0.9f, 0.3f, 0.4f, 0.9f, 0.5f, 0.6f, 0.9f});
    Rig rig;
    rig.drop(path("three.wav"));
    rig.s().data.end_point.value = 1.0f;
    rig.block(0, 1);
    // The region [0, 2]: the end snaps to the last frame's own position.
    EXPECT_FLOAT_EQ(rig.out().left[0], 0.1f);
    EXPECT_FLOAT_EQ(rig.out().right[0], 0.2f);
    EXPECT_FLOAT_EQ(rig.out().left[1], 0.3f);
    EXPECT_FLOAT_EQ(rig.out().right[1], 0.4f);
    EXPECT_FALSE(SignalDataPool::isOneChannel(rig.out()));

    Rig mono;
    mono.drop(rampFile("r.wav", 1000));
    mono.block(0, 1);
    for (uint64_t k = 0; k < block; ++k) ASSERT_EQ(mono.out().left[k], mono.out().right[k]);
    EXPECT_TRUE(SignalDataPool::isOneChannel(mono.out())) << "a mono file travels as one channel";
}

TEST_F(SamplerTest, TheRecordRoundTripsAndReloadsItsFile) {
    const std::string file = rampFile("kick.wav", 1000);
    Rig rig;
    rig.drop(file);
    Data& d = rig.s().data;
    EXPECT_EQ(std::string_view(d.display_name, d.display_name_len), "kick.wav");
    EXPECT_EQ(rig.s().waveform_view.peak_count, 64u);
    EXPECT_EQ(std::string_view(rig.s().waveform_view.drag_path, rig.s().waveform_view.drag_path_len), file);
    d.loop_mode = LoopMode::PingPong;
    d.pitch.value = 2.0f;
    const std::string saved = test_support::savedJson(rig.node);
    const size_t keys[] = {saved.find("\"sample_path\""),  saved.find("\"sample_path_len\""),
                           saved.find("\"display_name\""), saved.find("\"pitch\""),
                           saved.find("\"start_point\""),  saved.find("\"end_point\""),
                           saved.find("\"loop_mode\":\"PingPong\""), saved.find("\"sync_enabled\""),
                           saved.find("\"loop_bars_index\"")};
    for (size_t k = 1; k < std::size(keys); ++k) EXPECT_LT(keys[k - 1], keys[k]) << saved;

    Rig copy;
    ASSERT_TRUE(test_support::restoreJson(copy.node, saved));
    copy.node.onDeserialize(copy.node);
    copy.settle();
    EXPECT_EQ(copy.s().waveform_view.peak_count, 64u) << "the file was loaded again";
    EXPECT_EQ(copy.s().waveform_view.markers[0], &copy.s().data.start_point.value);
    copy.block(0, 1);
    EXPECT_GT(copy.out().left[0], 0.0f);

    // A record without a file leaves nothing sounding.
    ASSERT_TRUE(test_support::restoreJson(copy.node, R"({"Sampler":{}})"));
    copy.node.onDeserialize(copy.node);
    copy.settle();
    copy.block(0, 1);
    EXPECT_TRUE(test_support::blockIs(copy.out(), 0, 0));

    const std::string too_long(300, 'a');
    rig.node.onSampleDrop(rig.node, too_long, SampleDropInfo{});
    EXPECT_EQ(std::string_view(d.sample_path, d.sample_path_len), file) << "a path the record cannot hold is refused";
}

TEST(SamplerBounce, NamesCutTheExtensionOfTheLastComponentOnly) {
    const struct {
        std::string_view source, expected;
    } cases[] = {
        {"/a/loop.wav", "/a/loop_bounced_17.wav"},
        {"/a/my.samples/kick", "/a/my.samples/kick_bounced_17.wav"},
        {"C:\\my.kit\\snare", "C:\\my.kit\\snare_bounced_17.wav"},
        {"rel/take.2.wav", "rel/take.2_bounced_17.wav"},
        {"noext", "noext_bounced_17.wav"},
    };
    char buffer[512];
    for (const auto& c : cases) EXPECT_EQ(bouncedName(c.source, 17, buffer, sizeof buffer), c.expected);
    EXPECT_EQ(bouncedName("/a/loop.wav", 17, buffer, 12), "") << "too long for the buffer";
}

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

TEST_F(SamplerTest, BounceWritesTheRegionAtThePitchBesideTheSourceAndPlaysIt) {
    const std::vector<float> r = ramp(1001);
    const std::string file = rampFile("loop.wav", 1001);
    console_lines.clear();
    message_log::setConsoleSink(captureConsole);
    std::string bounced;
    {
        Rig rig;
        rig.drop(file);
        rig.s().data.pitch.value = 2.0f;
        rig.s().data.loop_mode = LoopMode::Forward;  // ignored by the bounce
        rig.s().bounce_request = true;
        rig.node.refreshGUI(rig.gui_node, rig.node);
        EXPECT_FALSE(rig.s().bounce_request) << "the request is taken";
        // The worker writes the file; a later frame takes the result.
        worker::global_worker.waitIdle();
        rig.node.refreshGUI(rig.gui_node, rig.node);
        EXPECT_EQ(rig.s().bounce_job, nullptr);
        const Data& d = rig.s().data;
        bounced.assign(d.sample_path, d.sample_path_len);
        rig.settle();
        rig.block(0, 1);
        EXPECT_FLOAT_EQ(rig.out().left[1], r[4]) << "the node plays the bounced file (still at pitch 2)";
    }
    message_log::setConsoleSink(nullptr);

    const std::string folder = dir.path().string() + "/loop_bounced_";
    ASSERT_EQ(bounced.rfind(folder, 0), 0u) << bounced;
    ASSERT_TRUE(bounced.ends_with(".wav")) << bounced;
    const std::string seconds = bounced.substr(folder.size(), bounced.size() - folder.size() - 4);
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    ASSERT_FALSE(console_lines.empty());
    EXPECT_EQ(console_lines[0], "Sampler: bounced 501 frames to " + bounced);

    const test_support::FloatWav wav = test_support::readWavFloat(bounced);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_EQ(wav.samples.size(), 2u * 501);
    for (size_t k = 0; k < 501; ++k) {
        ASSERT_FLOAT_EQ(wav.samples[2 * k], r[2 * k]) << k;
        ASSERT_FLOAT_EQ(wav.samples[2 * k + 1], r[2 * k]) << k;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path() != file;
    EXPECT_EQ(files, 1u) << "no partial file is left";
}

TEST_F(SamplerTest, BounceRendersAtTheBoundedPitchAndNothingWithoutARegion) {
    const std::string file = rampFile("src.wav", 100);
    Rig rig;
    rig.drop(file);
    rig.s().data.pitch.value = 0.001f;  // a stored value below the range
    EXPECT_EQ(bounce(rig.s()), 400u) << "at 0.25, not 0.001";
    rig.settle();
    rig.s().data.start_point.value = 0.6f;
    rig.s().data.end_point.value = 0.4f;
    EXPECT_EQ(bounce(rig.s()), 0u) << "an inverted region";

    // Every name the next bounce could take exists already: none is replaced.
    const Data& d = rig.s().data;
    const std::string source(d.sample_path, d.sample_path_len - 4);
    const auto now = int64_t(std::time(nullptr));
    for (int64_t t = now - 2; t <= now + 30; ++t) {
        std::FILE* f = std::fopen((source + "_bounced_" + std::to_string(t) + ".wav").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("kept", f);
        std::fclose(f);
    }
    rig.s().data.start_point.value = 0.0f;
    rig.s().data.end_point.value = 1.0f;
    EXPECT_EQ(bounce(rig.s()), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().string();
        EXPECT_FALSE(name.ends_with(".part")) << name;
        if (name.rfind(source + "_bounced_", 0) == 0) {
            EXPECT_EQ(test_support::readFile(entry.path()), "kept") << name;
        }
    }
}

// A relative sample path is read against the project folder: the bounce lands beside its
// source, the record keeps a relative path, and the node plays the new file.
TEST_F(SamplerTest, ABounceOfARelativePathLandsBesideItsSourceAndPlays) {
    std::filesystem::create_directories(dir / "kit");
    const std::vector<float> r = ramp(1000);
    test_support::writeWavFloat(dir / "kit" / "loop.wav", 1, 44100, r);
    assets::setProjectFolder(dir.path().string());
    {
        Rig rig;
        rig.drop("kit/loop.wav");
        ASSERT_EQ(bounce(rig.s()), 1000u);
        const Data& d = rig.s().data;
        const std::string stored(d.sample_path, d.sample_path_len);
        EXPECT_TRUE(stored.starts_with("kit/loop_bounced_")) << stored;
        EXPECT_TRUE(std::filesystem::exists(dir / stored)) << "beside its source";
        rig.settle();
        const std::vector<float> out = rig.block(0, 1);
        EXPECT_FLOAT_EQ(out[10], r[10]) << "the node plays the bounced file";
    }
    assets::setProjectFolder("");
}

// Start and end are held in 0..1 as playback holds them: a stored end of 40 or a
// region of -300..300 bounces the whole file once, not forty times its length.
TEST_F(SamplerTest, ABounceHoldsTheStoredRegionInsideTheFile) {
    struct Case {
        float start, end;
        uint64_t frames;
    };
    int n = 0;
    for (const Case& c : {Case{0, 40, 1000}, Case{-300, 300, 1000}, Case{0.5f, 40, 500}, Case{-1, 0.25f, 250}}) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        Rig rig;
        rig.drop(rampFile("src" + std::to_string(n++) + ".wav", 1000));  // each bounce a name of its own
        rig.s().data.start_point.value = c.start;
        rig.s().data.end_point.value = c.end;
        EXPECT_EQ(bounce(rig.s()), c.frames);
        const Data& d = rig.s().data;
        const test_support::FloatWav wav = test_support::readWavFloat(std::string(d.sample_path, d.sample_path_len));
        ASSERT_EQ(wav.samples.size(), 2 * c.frames);
        EXPECT_FLOAT_EQ(wav.samples[0], ramp(1000)[size_t(1000 * std::clamp(c.start, 0.0f, 1.0f))]);
    }
}

// The Bounce button hands the work to the background worker: the frame goes on, and a
// node removed meanwhile leaves nothing behind (the store's references included).
TEST_F(SamplerTest, TheBounceButtonWritesOnTheWorkerAndANodeRemovedMeanwhileLeavesNothing) {
    const std::string file = rampFile("long.wav", 200000);
    {
        Rig rig;
        rig.drop(file);
        rig.s().data.pitch.value = 0.25f;  // 800,000 frames to write
        rig.s().bounce_request = true;
        rig.node.refreshGUI(rig.gui_node, rig.node);
        EXPECT_NE(rig.s().bounce_job, nullptr) << "under way on the worker";
        rig.s().bounce_request = true;
        rig.node.refreshGUI(rig.gui_node, rig.node);  // one at a time
        rig.pool().setOnAudioThread(true);  // removed through the command ring
        rig.node.deinit(rig.node);
        rig.node.deinit = nullptr;
        rig.pool().setOnAudioThread(false);
    }
    worker::global_worker.waitIdle();
    deferred_release::drain();            // the main loop's
    store.collectDeferredReleases();
    size_t bounced = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".part")) << name;
        bounced += name.starts_with("long_bounced_");
    }
    EXPECT_EQ(bounced, 1u) << "the worker finished the file";
}

}  // namespace
}  // namespace graph::nodes::samplers::sampler
