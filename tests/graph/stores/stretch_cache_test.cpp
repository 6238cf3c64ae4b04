// The stretch render cache: the keys requester and player share, what each render
// makes (reversed, resampled, stretched and pitched audio of the right length and
// pitch), the table's limits, publication order, and a reset that does not wait for
// the queued renders.
#include "graph/stores/stretch_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/stores/audio_clips.h"
#include "support/spectrum.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"
#include "base/worker.h"

namespace graph::stretch_cache {
namespace {

using arrangement::SerializedPlacement;
// Follows a stretched or pitched placement from its cache key to a finished render. `keyFor`
// rounds the settings to a key, or gives none when no render is needed or possible; `render` makes
// the audio, and the first tests call it directly on samples they own. The later tests go through
// `requestForPlacement`, which fills a table entry by way of the global worker, and look the
// result up by key with `findRender`. That table and the audio clips are global, so the fixture
// clears both before and after each test.
constexpr uint8_t repitch = 0, stretch_algo = 1;

// A flat sample owning a copy of `values`.
struct OwnedSample {
    assets::Sample* sample = nullptr;
    OwnedSample(const std::vector<float>& values, uint32_t channels, uint32_t rate = 44100) {
        // The buffer passes to the sample on adoption, so it is not freed here; the destructor
        // only frees the sample.
        float* data = allocators::general_memory_source.allocateArray<float>(values.size());
        std::copy(values.begin(), values.end(), data);
        // The values are interleaved, so the frame count is the number of values divided by the
        // channels: 6,000 values in stereo are 3,000 frames.
        sample = assets::adoptFlatSample(data, values.size() / channels, channels, rate);
    }
    ~OwnedSample() { assets::freeSample(sample); }
};

// Owns a finished render and frees it at the end of the scope. It must not be copied, since both
// copies would free the same sample.
struct Rendered {
    assets::Sample* sample = nullptr;
    explicit Rendered(assets::Sample* s) : sample(s) {}
    ~Rendered() { assets::freeSample(sample); }
    std::span<const float> values() const { return {sample->data, sample->value_count}; }
};

Rendered renderOf(const assets::Sample& source, RenderSettings settings) {
    auto made = render(source, settings);
    EXPECT_TRUE(made);
    // The result is built in place in the caller, so no copy is made. A failed render has been
    // reported above and leaves a null sample.
    return Rendered(made ? *made : nullptr);
}

std::vector<float> sine(double hz, size_t frames, double rate = 44100) {
    std::vector<float> v(frames);
    // The peak is 0.5, which is the level to compare with where a test measures loudness.
    for (size_t i = 0; i < frames; ++i) v[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return v;
}

TEST(StretchCache, KeysAreRoundedAndShared) {
    // The stretch is kept in thousandths and the pitch in hundredths of a semitone: 1.0625 gives
    // 1,062.5 and so 1,063, and -0.125 gives -12.5 and so -13. A stretch of 1.0004 rounds to
    // 1,000, which changes nothing, so there is no key. Repitching puts 0 for the stretch, so
    // placements stretched by 2 and by 3 share one render. Values that are not numbers or do not
    // fit the key give none.
    struct Case {
        double stretch;
        float semitones;
        uint8_t algorithm;
        uint8_t reverse;
        std::optional<int64_t> stretch_key;  // none: no key at all
        int32_t semitone_key = 0;
    } cases[] = {
        {1.0004, 0, stretch_algo, 0, std::nullopt},
        {1.5, 0, stretch_algo, 0, 1500},
        {1.5004, 0, stretch_algo, 0, 1500},
        {1.0625, 0, stretch_algo, 1, 1063},  // half away from zero
        {2.0, 3, repitch, 0, 0, 300},
        {3.0, 3, repitch, 0, 0, 300},
        {2.0, 0, repitch, 0, std::nullopt},  // plays at speed 1 / stretch, no render
        {NAN, 0, stretch_algo, 1, std::nullopt},
        {1e300, 0, stretch_algo, 0, std::nullopt},
        {1.0, NAN, repitch, 0, std::nullopt},
        {1.0, 3e9f, repitch, 0, std::nullopt},
        {1.0, -0.125f, repitch, 0, 0, -13},
    };
    for (const Case& c : cases) {
        const SerializedPlacement p{.stretch = c.stretch, .semitones = c.semitones, .stretch_algo = c.algorithm,
                                    .reverse = c.reverse};
        const auto key = keyFor(7, p);
        ASSERT_EQ(key.has_value(), c.stretch_key.has_value()) << c.stretch << " " << c.semitones;
        if (!key) continue;
        EXPECT_EQ(key->stretch_key, *c.stretch_key) << c.stretch;
        EXPECT_EQ(key->semitone_key, c.semitone_key) << c.semitones;
        EXPECT_EQ(key->clip_slot, 7);
    }
}

TEST(StretchCache, PlainRendersReverseAndResample) {
    std::vector<float> ramp(2 * 3000);
    // Left values are positive and right values negative, so a render that swapped the channels
    // would fail at once.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 2 ? -double(i) : double(i)) / 6000.0f;
    OwnedSample source(ramp, 2);
    {
        SCOPED_TRACE("reverse only: the source backwards, sample for sample");
        Rendered r = renderOf(*source.sample, {.reverse = true});
        ASSERT_EQ(r.sample->frameCount(), 3000u);
        for (size_t i = 0; i < 3000; ++i) {
            // Frames are reversed but the channels inside a frame are not: output frame 0 is
            // source frame 2,999, left still first.
            ASSERT_EQ(r.sample->value(i, 0), ramp[2 * (2999 - i)]) << i;
            ASSERT_EQ(r.sample->value(i, 1), ramp[2 * (2999 - i) + 1]) << i;
        }
    }
    {
        SCOPED_TRACE("a short clip stretched by 2 is resampled to twice its length");
        std::vector<float> mono(1000);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(i);
        OwnedSample short_clip(mono, 1);
        Rendered r = renderOf(*short_clip.sample, {.stretch = 2, .algorithm = stretch_algo});
        ASSERT_EQ(r.sample->frameCount(), 2000u);
        EXPECT_EQ(r.sample->value(10, 0), 5.0f);
        // Output frame 11 lies at source position 5.5, halfway between the values 5 and 6.
        EXPECT_EQ(r.sample->value(11, 0), 5.5f);
        // Position 999.5 lies between the last value, 999, and the 0 that follows it, which gives
        // 499.5.
        EXPECT_EQ(r.sample->value(1999, 0), 999 * 0.5f);  // past the end reads 0
    }
}

TEST(StretchCache, OverlapAddKeepsPitchWhenStretchingAndShiftsItWhenAsked) {
    OwnedSample source(sine(440, 441000), 1);
    {
        Rendered r = renderOf(*source.sample, {.stretch = 2, .algorithm = stretch_algo});
        ASSERT_EQ(r.sample->frameCount(), 882000u);
        // One second from the middle, well away from the start and end of the render.
        const auto middle = r.values().subspan(300000, 44100);
        // Plain resampling to twice the length would have lowered the tone to 220 Hz.
        EXPECT_NEAR(test_support::strongestFrequency(middle, 44100, 300, 1000, 5), 440, 1);
    }
    {
        Rendered r = renderOf(*source.sample, {.semitones = 12, .algorithm = repitch});
        // Twelve semitones double the frequency, but the length must stay that of the source.
        ASSERT_EQ(r.sample->frameCount(), 441000u);
        const auto middle = r.values().subspan(200000, 44100);
        EXPECT_NEAR(test_support::strongestFrequency(middle, 44100, 500, 1500, 5), 880, 2);
    }
}

TEST(StretchCache, AStretchedAndRaisedRenderHasNoSilentTail) {
    OwnedSample source(sine(220, 44100), 1);
    // Audio stretched by 8 and then played twice as fast for the octave would last 176,400 frames,
    // half of what is expected. The stretch has to make up for the pitch as well.
    Rendered r = renderOf(*source.sample, {.stretch = 8, .semitones = 12, .algorithm = stretch_algo});
    ASSERT_EQ(r.sample->frameCount(), 352800u);
    float tail = 0;
    // Looks at the last tenth of the render, from frame 317,520, and leaves out the final 4,096
    // frames.
    for (size_t i = 352800 * 9 / 10; i < 352800 - 4096; ++i) tail = std::max(tail, std::fabs(r.sample->value(i, 0)));
    EXPECT_GT(tail, 0.2f);
}

TEST(StretchCache, ARenderTooLargeIsRefused) {
    OwnedSample source(std::vector<float>(4096, 0.1f), 1);
    // 1,200 semitones are 100 octaves, a factor of 2 to the power 100, so even this short source
    // asks for an impossible size.
    auto made = render(*source.sample, {.stretch = 10, .semitones = 1200, .algorithm = stretch_algo});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), Error::OutOfMemory);
}

// Audio clips from a WAV file, requests through the real worker.
struct CacheWithClips : ::testing::Test {
    test_support::TempDir dir;
    void SetUp() override {
        reset();
        audio_clips::resetTable();
    }
    void TearDown() override {
        // The cache is reset first, which stops its renders, so none is still at work when the
        // clips are cleared.
        reset();
        audio_clips::resetTable();
    }
    void clip(size_t slot, size_t frames) {
        const std::string path = (dir / ("c" + std::to_string(slot) + ".wav")).string();
        // A failed assertion in this helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(test_support::writeWavFloat32(path, sine(440, frames), 1, 44100));
        ASSERT_TRUE(audio_clips::fillClip(slot, path, "c", 1));
    }
    static size_t freeEntries() {
        size_t n = 0;
        // An entry is free when it is neither waiting for its render nor holding a finished one.
        for (const StretchCacheEntry& e : entries) n += !e.isReady() && !e.isPending();
        return n;
    }
};

TEST_F(CacheWithClips, SixtyFourEntriesPublishedRenderFirstAndTheSixtyFifthKeyDropped) {
    clip(0, 300);
    std::atomic<bool> done{false};
    std::atomic<int> ready_without_render{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const StretchCacheEntry& e : entries) {
                // The ready flag is read before the pointer, the reverse of the order of
                // publication. Once an entry is ready its render must be visible; reading the
                // pointer first could find it null quite legitimately. The cast is there because
                // the atomic reference needs a non-const object, which is only loaded from.
                if (e.isReady() && !std::atomic_ref<assets::Sample*>(const_cast<assets::Sample*&>(e.render)).load(
                                       std::memory_order_acquire))
                    ++ready_without_render;
            }
        }
    });
    // The 65 pitches give 65 different keys, 100 to 6,500, for 64 entries.
    for (int i = 1; i <= 65; ++i) requestForPlacement(0, {.semitones = float(i), .stretch_algo = repitch});
    requestForPlacement(0, {.semitones = 1.001f, .stretch_algo = repitch});  // same key as +1: nothing new
    worker::global_worker.waitIdle();
    done = true;
    reader.join();
    EXPECT_EQ(ready_without_render.load(), 0);
    EXPECT_EQ(freeEntries(), 0u);
    EXPECT_NE(findRender(*keyFor(0, {.semitones = 64, .stretch_algo = repitch})), nullptr);
    EXPECT_EQ(findRender(*keyFor(0, {.semitones = 65, .stretch_algo = repitch})), nullptr);
    reset();
    EXPECT_EQ(freeEntries(), entry_count);
}

TEST_F(CacheWithClips, ResetStopsARunningRenderAndDropsTheQueue) {
    // A minute of audio takes long enough to render that the reset below can arrive in the middle.
    clip(1, 60 * 44100);
    const uint64_t before = hopCount();
    requestForPlacement(1, {.stretch = 1.5, .semitones = 3, .stretch_algo = stretch_algo});
    requestForPlacement(1, {.stretch = 2, .stretch_algo = stretch_algo});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the first hop, which proves that a render is running and not just queued. The
    // deadline keeps the test from hanging if none ever starts.
    while (hopCount() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reset();
    // A whole render would make F x P x N / 1,024 = 4,904 hops.
    EXPECT_LT(hopCount() - before, 4904u);
    EXPECT_EQ(freeEntries(), entry_count);
    // The second request was still behind the first, and the reset must take it out of the queue
    // too.
    EXPECT_EQ(worker::global_worker.pending(), 0u);
}

}  // namespace
}  // namespace graph::stretch_cache
