// Sample slots: the hand-off of samples between the main thread and a node's process.
#include "assets/sample_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "assets/asset_test_support.h"
#include "assets/project_folder.h"
#include "graph/services/message_log.h"

#include <cstdio>
#include <string>
#include <vector>

namespace assets {
namespace {

using SampleSlotTest = test_support::StoreFixture;

TEST_F(SampleSlotTest, TwoSlotsLoadingOnePathShareOneSample) {
    const std::string file = sineFile("tone.wav", 500);
    SampleSlot a, b;
    a.load(file);
    b.load(file);
    EXPECT_EQ(store.entryCount(), 1u);
    Sample* sa = pollUntilPublished(a);
    Sample* sb = pollUntilPublished(b);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(a.take(), sa);
    EXPECT_EQ(b.take(), sa);
    a.deinit();
    b.deinit();
}

// A relative path names a file beside the project; with no project folder it stands as
// given (and here names nothing).
TEST_F(SampleSlotTest, ARelativePathIsReadAgainstTheProjectFolder) {
    sineFile("tone.wav", 500);
    SampleSlot slot;
    setProjectFolder(dir.path().string());
    slot.load("tone.wav");
    Sample* s = pollUntilPublished(slot);
    ASSERT_NE(s, nullptr);
    char copied[copy_path_capacity] = {};
    EXPECT_EQ(std::string_view(copied, store.copyPath(slot.held[0].id, copied)), path("tone.wav"));

    setProjectFolder({});
    EXPECT_EQ(resolveProjectPath("tone.wav"), "tone.wav");
    EXPECT_EQ(resolveProjectPath("/abs/tone.wav"), "/abs/tone.wav");
    slot.deinit();
}

TEST_F(SampleSlotTest, ANewLoadReplacesThePlayingSampleOnlyWhenItArrives) {
    SampleSlot slot;
    slot.load(sineFile("one.wav", 300));
    Sample* one = pollUntilPublished(slot);
    ASSERT_EQ(slot.take(), one);

    slot.load(sineFile("two.wav", 400));
    EXPECT_EQ(slot.take(), one) << "the current sample plays until the new one is taken";
    Sample* two = pollUntilPublished(slot);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(slot.take(), two);
    EXPECT_EQ(slot.retired.load(), one);
    EXPECT_EQ(slot.poll(), nullptr);  // collects the retired sample and releases it
    EXPECT_EQ(store.entryCount(), 1u);
    slot.deinit();
}

TEST_F(SampleSlotTest, AFailedLoadIsForgottenAndThePreviousSampleStays) {
    SampleSlot slot;
    slot.load(sineFile("one.wav", 300));
    Sample* one = pollUntilPublished(slot);
    ASSERT_EQ(slot.take(), one);
    slot.load(path("missing.wav"));
    store.waitIdle();
    EXPECT_EQ(slot.poll(), nullptr);
    EXPECT_EQ(slot.pending_id, 0u);
    EXPECT_EQ(store.entryCount(), 1u);
    EXPECT_EQ(slot.take(), one);
    slot.deinit();
}

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// A file that does not load is said once, with its name and why, in a warning and on
// the status line; the slot remembers it until the next load.
TEST_F(SampleSlotTest, AFileThatDoesNotLoadIsReportedOnceWithItsReason) {
    {
        std::FILE* f = std::fopen(path("noise.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("RIFF not really a wave file at all", f);
        std::fclose(f);
    }
    test_support::writeWav16(dir / "empty.wav", 2, 44100, {});  // a header and no frames
    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.wav", "the file is missing"},
        {"noise.wav", "it is not a WAV file the program can read"},
        {"empty.wav", "it holds no audio"},
    };
    graph::message_log::setConsoleSink(captureConsole);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        console_lines.clear();
        SampleSlot slot;
        slot.load(path(c.file));
        store.waitIdle();
        EXPECT_EQ(slot.poll(), nullptr);
        EXPECT_EQ(slot.failed, 1);
        EXPECT_EQ(console_lines, std::vector<std::string>{"warning: could not load sample '" + path(c.file) + "': " +
                                                          c.reason});
        EXPECT_EQ(graph::message_log::statusMessage().view(), "Could not load " + c.file + ": " + c.reason);
        slot.poll();
        EXPECT_EQ(console_lines.size(), 1u) << "said once";
        slot.load(sineFile("good.wav", 300));
        EXPECT_EQ(slot.failed, 0) << "a new load starts clean";
        EXPECT_NE(pollUntilPublished(slot), nullptr);
        slot.deinit();
    }
    graph::message_log::setConsoleSink(nullptr);
}

TEST_F(SampleSlotTest, ASecondLoadCancelsAnUntakenPublication) {
    SampleSlot slot;
    slot.load(sineFile("one.wav", 300));
    ASSERT_NE(pollUntilPublished(slot), nullptr);
    slot.load(sineFile("two.wav", 400));  // the audio thread never ran in between
    EXPECT_EQ(slot.pending.load(), nullptr);
    Sample* two = pollUntilPublished(slot);
    EXPECT_EQ(slot.take(), two);
    EXPECT_EQ(store.entryCount(), 1u);
    slot.deinit();
}

TEST_F(SampleSlotTest, ClearingEmptiesTheCurrentSampleAtTheNextBlock) {
    SampleSlot slot;
    slot.load(sineFile("one.wav", 300));
    Sample* one = pollUntilPublished(slot);
    ASSERT_EQ(slot.take(), one);
    slot.clear();
    EXPECT_EQ(slot.take(), nullptr);
    EXPECT_EQ(slot.retired.load(), one);
    slot.poll();
    EXPECT_EQ(store.entryCount(), 0u);
    slot.deinit();
}

TEST_F(SampleSlotTest, TheAudioSideWaitsWhileItsLastHandBackIsUncollected) {
    SampleSlot slot;
    slot.load(sineFile("one.wav", 300));
    Sample* one = pollUntilPublished(slot);
    ASSERT_EQ(slot.take(), one);
    slot.load(sineFile("two.wav", 400));
    Sample* two = pollUntilPublished(slot);
    ASSERT_EQ(slot.take(), two);  // one is handed back

    // A third publication arrives before the main thread has collected `one`: taking
    // it now would overwrite the hand-back and lose its reference.
    slot.load(sineFile("three.wav", 500));
    store.waitIdle();
    Sample* three = store.getSample(slot.pending_id);
    ASSERT_NE(three, nullptr);
    slot.retired.store(nullptr);   // the poll below would collect it; put it back after
    Sample* published = slot.poll();
    ASSERT_EQ(published, three);
    slot.retired.store(one);  // as if the hand-back had raced the publication
    EXPECT_EQ(slot.take(), two) << "no take while a hand-back waits";
    slot.poll();
    EXPECT_EQ(slot.take(), three);
    slot.poll();
    slot.deinit();
}

// A simulated audio thread takes the slot's sample every "block" and reads from it
// while the main thread loads, polls, replaces and clears. Every reference must end
// released (the fixture checks that no entry is left), with no sample read after
// it was freed (AddressSanitizer) and no data race (ThreadSanitizer).
TEST_F(SampleSlotTest, StressAudioThreadTakesWhileMainThreadSwapsSamples) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr auto duration = std::chrono::seconds(10);
#else
    constexpr auto duration = std::chrono::seconds(2);
#endif
    const std::string files[] = {sineFile("a.wav", 2000), sineFile("b.wav", 3000, 20), sineFile("c.wav", 500, 7),
                                 path("missing.wav")};
    SampleSlot slot;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        double sink = 0;
        while (!stop.load(std::memory_order_acquire)) {
            if (const Sample* s = slot.take()) {
                const uint64_t frames = s->frameCount();
                for (uint64_t f = 0; f < frames; f += 97) sink += s->value(f, 0);
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        EXPECT_TRUE(std::isfinite(sink));
    });

    const auto end = std::chrono::steady_clock::now() + duration;
    uint64_t step = 0;
    uint64_t published = 0;
    // One step is one GUI frame, run much faster than 60 per second: a poll every
    // frame, and now and then a new file, a file that cannot load, or a clear.
    while (std::chrono::steady_clock::now() < end) {
        switch (step % 40) {
            case 0: slot.load(files[0]); break;
            case 10: slot.load(files[(step / 40) % 4]); break;
            case 20: slot.clear(); break;
            case 25: slot.load(files[1 + (step / 40) % 2]); break;
            case 27: slot.load(files[2]); break;  // cancels the load just made, or its publication
            default: break;
        }
        if (slot.poll()) ++published;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++step;
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    slot.deinit();
    store.waitIdle();
    EXPECT_GT(published, 0u);
    EXPECT_GT(blocks.load(), 0u);
}

}  // namespace
}  // namespace assets
