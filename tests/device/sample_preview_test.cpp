// The file browser's preview voice: a file loaded for it plays once from the start at
// its own rate, the button pauses and resumes, and a preview that ran to its end starts
// again from 0.
#include "device/sample_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assets/asset_manager.h"
#include "graph/core/engine_globals.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

namespace sp = sample_preview;

// Mixes `frames` frames into fresh buffers and returns the left channel.
std::vector<float> mix(uint64_t frames) {
    // Both channels start at zero, so a frame the voice adds nothing to reads as silence.
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    sp::mixIntoOutputChannels(left.data(), right.data(), frames);
    return left;
}

class PreviewVoice : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine runs at the rate the fixtures are written at, so one file frame fills one
        // output frame and the tests can count frames directly.
        graph::engine_sample_rate.store(44100.0f);
        ASSERT_TRUE(assets::asset_manager.init().has_value());
    }
    void TearDown() override {
        // The preview shuts down while the asset manager still runs, and pending loads finish
        // before the manager itself goes.
        sp::deinit();
        assets::asset_manager.waitIdle();
        assets::asset_manager.deinit();
    }
    test_support::TempDir dir;
};

TEST_F(PreviewVoice, AFilePlaysOnceAtHalfLevelPausesAndStartsAgainFromTheStartAfterItsEnd) {
    std::vector<float> samples(1000, 0.5f);
    test_support::writeWavFloat(dir / "tone.wav", 1, 44100, samples);
    ASSERT_TRUE(sp::restart((dir / "tone.wav").string()));
    EXPECT_TRUE(sp::state().loading);
    assets::asset_manager.waitIdle();

    auto out = mix(256);
    EXPECT_FLOAT_EQ(out[0], 0.25f) << "mono on both sides at half level";
    EXPECT_FALSE(sp::state().loading);
    EXPECT_TRUE(sp::state().playing);
    EXPECT_EQ(sp::state().frames, 1000u);

    sp::togglePause();
    // The 64 paused frames must not move the position: if they did, the file would end after 680
    // more frames and the check at frame 743 below would read silence.
    EXPECT_FLOAT_EQ(mix(64)[0], 0.0f) << "paused";
    sp::togglePause();
    out = mix(2000);
    EXPECT_FLOAT_EQ(out[0], 0.25f) << "resumed where it paused";
    // 256 of the 1000 frames are already played, so 744 remain: frame 743 is the last with sound,
    // and frame 745 is past the end.
    EXPECT_FLOAT_EQ(out[1000 - 256 - 1], 0.25f);
    EXPECT_FLOAT_EQ(out[1000 - 256 + 1], 0.0f) << "it stops at its end";
    EXPECT_FALSE(sp::state().playing);

    sp::togglePause();
    EXPECT_TRUE(sp::state().playing);
    EXPECT_DOUBLE_EQ(sp::state().position, 0.0) << "a preview at its end starts from 0";
    EXPECT_FLOAT_EQ(mix(8)[0], 0.25f);
}

TEST_F(PreviewVoice, ANewFileReplacesTheOldOneWhichTheMainThreadFrees) {
    std::vector<float> quiet(500, 0.2f), loud(500, 0.8f);
    test_support::writeWavFloat(dir / "a.wav", 1, 44100, quiet);
    test_support::writeWavFloat(dir / "b.wav", 1, 44100, loud);
    ASSERT_TRUE(sp::restart((dir / "a.wav").string()));
    assets::asset_manager.waitIdle();
    // Half of 0.2; the second file gives half of 0.8, so the level tells which file is playing.
    EXPECT_FLOAT_EQ(mix(4)[0], 0.1f);
    ASSERT_TRUE(sp::restart((dir / "b.wav").string()));
    EXPECT_FALSE(sp::state().playing) << "the old file stops at once";
    assets::asset_manager.waitIdle();
    EXPECT_FLOAT_EQ(mix(4)[0], 0.4f);
    // The replaced file waits in `retired` until collectRetired, called here on the test's own
    // thread, empties the slot.
    EXPECT_NE(sp::preview.retired.load(), nullptr);
    sp::collectRetired();
    EXPECT_EQ(sp::preview.retired.load(), nullptr);
}

TEST_F(PreviewVoice, AFileThatCannotBeReadEndsTheLoadingState) {
    // restart still returns true for a missing file, because the failure shows up when the load
    // runs.
    ASSERT_TRUE(sp::restart((dir / "missing.wav").string()));
    assets::asset_manager.waitIdle();
    EXPECT_FALSE(sp::state().loading);
    EXPECT_EQ(sp::state().frames, 0u);
    EXPECT_FLOAT_EQ(mix(4)[0], 0.0f);
}

}  // namespace
