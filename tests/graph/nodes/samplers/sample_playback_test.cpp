// The zero-crossing snap and the interpolated read the sample players share.
#include "graph/nodes/samplers/sample_playback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/services/message_log.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers {
namespace {

// A flat sample over `values` (interleaved, `channels` per frame).
struct FlatSample {
    std::vector<float> values;
    assets::Sample sample;
    FlatSample(std::vector<float> v, uint32_t channels = 1) : values(std::move(v)) {
        sample.data = values.data();
        sample.value_count = values.size();
        sample.channels = channels;
        sample.frames.store(values.size() / channels);
        sample.sample_rate.store(44100);
    }
};

// 2,000 frames of 0.5 with the given frames set to other values.
std::vector<float> steady(std::initializer_list<std::pair<size_t, float>> changes) {
    std::vector<float> v(2000, 0.5f);
    for (auto [frame, value] : changes) v[frame] = value;
    return v;
}

// 2,000 frames, each stretch holding its value from its first frame on.
std::vector<float> stretches(std::initializer_list<std::pair<size_t, float>> from) {
    std::vector<float> v(2000, 0.5f);
    for (auto [first, value] : from) std::fill(v.begin() + long(first), v.end(), value);
    return v;
}

TEST(SnapToZeroCrossing, MovesToTheNearestSignChangeByTheRules) {
    struct Case {
        const char* what;
        std::vector<float> values;
        uint64_t frames;  // the count the caller gives
        double position;
        double expected;
    };
    const Case cases[] = {
        {"fewer than two frames: unchanged", {0.3f}, 1, 0.7, 0.7},
        {"none within 256 frames: the position's frame", steady({{700, -0.5f}}), 2000, 1000.6, 1000},
        {"the pair 256 frames below counts", stretches({{745, -0.5f}}), 2000, 1000.2, 744},
        {"a pair 257 frames below does not", stretches({{744, -0.5f}}), 2000, 1000.2, 1000},
        {"a pair 255 frames above counts", stretches({{1256, -0.5f}}), 2000, 1000, 1255},
        {"a pair 256 frames above does not", stretches({{1257, -0.5f}}), 2000, 1000, 1000},
        {"the nearer of two", stretches({{990, -0.5f}, {1003, 0.5f}}), 2000, 1000, 1002},
        // pairs (997, 998) and (1003, 1004): equally far, the earlier wins
        {"a tie goes to the earlier pair", stretches({{998, -0.5f}, {1004, 0.5f}}), 2000, 1000, 997},
        {"|a| <= |b| gives i", steady({{1000, 0.2f}, {1001, -0.5f}}), 2000, 1000, 1000},
        {"|a| > |b| gives i + 1", steady({{1000, 0.5f}, {1001, -0.2f}}), 2000, 1000, 1001},
        {"equal magnitudes give i", steady({{1000, 0.3f}, {1001, -0.3f}}), 2000, 1000, 1000},
        {"a zero sample is a crossing", steady({{1003, 0.0f}}), 2000, 1000, 1003},
        {"negative positions search from frame 0", stretches({{2, -0.5f}}), 2000, -40, 1},
        {"positions past the end search from the last frame", stretches({{1990, -0.5f}}), 2000, 5000, 1989},
        // the scan stops at the pair (F - 2, F - 1): nothing past the end is read
        {"no crossing before the end: the last frame", steady({}), 2000, 1999.5, 1999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatSample s(c.values);
        EXPECT_EQ(snapToZeroCrossing(s.sample, c.frames, c.position), c.expected);
    }
}

TEST(SampleReader, InterpolatesBetweenFramesAndReadsSilencePastTheEnd) {
    FlatSample mono({0.0f, 1.0f, 0.5f});
    const SampleReader m(mono.sample);
    EXPECT_FLOAT_EQ(m.at(0.25).left, 0.25f);
    EXPECT_FLOAT_EQ(m.at(0.25).right, 0.25f) << "mono on both sides";
    EXPECT_FLOAT_EQ(m.at(1.5).left, 0.75f);
    EXPECT_FLOAT_EQ(m.at(2.5).left, 0.25f) << "the last frame leans towards silence";
    EXPECT_EQ(m.at(3.0).left, 0.0f);

    // Three channels: the first two are heard.
    FlatSample wide({0.1f, 0.2f, 9.0f, 0.3f, 0.4f, 9.0f}, 3);
    const SampleReader w(wide.sample);
    EXPECT_FLOAT_EQ(w.at(0.5).left, 0.2f);
    EXPECT_FLOAT_EQ(w.at(0.5).right, 0.3f);
    EXPECT_FLOAT_EQ(w.at(1.0).right, 0.4f);
}

TEST(SamplePlayback, StoredSettingsAreBoundedWhereUsedAndNamesCut) {
    EXPECT_EQ(bounded(-2.0f, 0.25f, 4.0f, 1.0f), 0.25f);
    EXPECT_EQ(bounded(9.0f, 0.25f, 4.0f, 1.0f), 4.0f);
    EXPECT_EQ(bounded(std::nanf(""), 0.0f, 2.0f, 1.0f), 1.0f);
    EXPECT_EQ(bounded(-INFINITY, 0.0f, 2.0f, 1.0f), 1.0f);
    EXPECT_EQ(nameFromPath("C:\\kit\\snare.wav", 63), "snare.wav");
    EXPECT_EQ(nameFromPath("/a/b/" + std::string(40, 'x'), 32), std::string(32, 'x'));
    EXPECT_EQ(nameFromPath("plain", 63), "plain");
}

using SamplePlayersTest = test_support::StoreFixture;

// A WAV file of a header and no frames (44 bytes) is named as a file that did not load,
// on the node's face and in the status line, by every player that takes a file.
TEST_F(SamplePlayersTest, AWavFileWithoutFramesIsNamedAsNotLoaded) {
    test_support::writeWav16(dir / "empty.wav", 1, 44100, {});
    ASSERT_EQ(std::filesystem::file_size(dir / "empty.wav"), 44u);
    struct Case {
        const char* type;
        NodeInitFn init;
        RefreshGUIFn refresh;
        uint8_t (*marked)(Node&);  // the face's "Did not load" mark
    };
    const Case cases[] = {
        {"Sampler", sampler::init, nullptr,
         [](Node& n) { return n.data<sampler::State>().waveform_view.load_failed; }},
        {"Sampler Synth", poly_sampler::init, nullptr,
         [](Node& n) { return n.data<poly_sampler::State>().waveform_view.load_failed; }},
        {"Drum Rack", drum_rack::init, drum_rack::refreshGUI,
         [](Node& n) {
             const drum_rack::State& s = n.data<drum_rack::State>();
             return uint8_t(s.pad_failed[0] & s.waveform_view.load_failed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        test_support::SamplerRig rig(c.init, 44100.0f, c.refresh);
        graph::message_log::log("");
        rig.drop(path("empty.wav"));
        EXPECT_EQ(c.marked(rig.node), 1);
        EXPECT_EQ(graph::message_log::statusMessage().view(), "Could not load empty.wav: it holds no audio");
        rig.drop(sineFile("tone.wav", 500));
        EXPECT_EQ(c.marked(rig.node), 0) << "a file that loads clears the mark";
    }
}

}  // namespace
}  // namespace graph::nodes::samplers
