// The sample store: shared entries, decoding on the worker, peak tables, recordings
// and their saved files.
#include "assets/asset_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "assets/asset_test_support.h"
#include "assets/wav_file.h"
#include "base/paths.h"
#include "support/temp_data_folder.h"

namespace assets {
namespace {

using test_support::StoreFixture;

using AssetManagerTest = StoreFixture;

// A store whose worker still runs when it is destroyed (a program ending without deinit)
// stops the worker; it used to wait forever on the worker's condition.
TEST(AssetManagerLifetime, DestroyedWithItsWorkerRunningItStopsTheWorker) {
    // Shared with the thread, which a failing store leaves behind.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached, because joining a thread stuck in the destructor would hang the test instead of
    // failing it.
    std::thread([done] {
        {
            // The inner block ends the store's life before the flag is set, so the flag proves
            // that the destructor returned.
            AssetManager store;
            if (store.init()) store.waitIdle();
        }
        done->store(true);
    }).detach();
    // Polls up to 2,000 times for 10 ms, which is the 20 s in the message, and stops as soon as
    // the flag is set.
    for (int waited = 0; waited < 2000 && !done->load(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done->load()) << "the store's destructor did not come back within 20 s";
}

// Follows one entry from two acquires to its removal: the first release must leave the sample
// usable, and the second must make the old id read as null.
TEST_F(AssetManagerTest, TheSamePathLoadedTwiceSharesOneEntryUntilBothRelease) {
    const std::string file = sineFile("tone.wav", 1000);
    const uint32_t first = store.acquirePath(file);
    const uint32_t second = store.acquirePath(file);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(store.entryCount(), 1u);
    EXPECT_EQ(store.refcount(first), 2u);

    // Decoding happens on the worker, so state and sample are checked only once it is idle; the
    // counts above do not depend on it.
    store.waitIdle();
    EXPECT_EQ(store.state(first), AssetState::Ready);
    ASSERT_NE(store.getSample(first), nullptr);
    EXPECT_EQ(store.getSample(first)->frameCount(), 1000u);

    store.release(first);
    EXPECT_EQ(store.refcount(first), 1u);
    ASSERT_NE(store.getSample(first), nullptr);
    store.release(second);
    EXPECT_EQ(store.entryCount(), 0u);
    EXPECT_EQ(store.getSample(first), nullptr);
}

TEST_F(AssetManagerTest, FilesThatCannotBeDecodedEndFailed) {
    // A Sun/NeXT audio file: a sound file, but not a WAV file.
    std::string au = ".snd";
    for (uint32_t v : {24u, 16u, 6u, 44100u, 1u}) {
        // Writes each field with its highest byte first: 44100 is 0xAC44 and becomes 00 00 AC 44.
        // With the four magic bytes the five fields make a 24-byte header.
        for (int b = 3; b >= 0; --b) au.push_back(char((v >> (8 * b)) & 0xFF));
    }
    au.append(16, '\0');
    std::ofstream(dir / "sound.au", std::ios::binary) << au;
    std::ofstream(dir / "text.wav") << "this is not audio";
    // The length of 16 must be given, since the text holds NUL bytes and would otherwise end after
    // five characters. The file stops right after the "fmt " chunk name.
    std::ofstream(dir / "cut.wav", std::ios::binary) << std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    std::filesystem::create_directory(dir / "folder.wav");

    // "missing.wav" is deliberately not created above. Acquiring still gives an id in each case:
    // the failure shows only in the state after the worker has run, and the failed entry must be
    // released like any other.
    for (const char* name : {"missing.wav", "sound.au", "text.wav", "cut.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        const uint32_t id = store.acquirePath(path(name));
        ASSERT_NE(id, 0u);
        store.waitIdle();
        EXPECT_EQ(store.state(id), AssetState::Failed);
        EXPECT_EQ(store.getSample(id), nullptr);
        store.release(id);
    }
}

TEST_F(AssetManagerTest, PeakTableOfAKnownFile) {
    // 2,048 stereo frames: four frames per bin; the louder channel wins, NaN never does.
    const size_t frames = 2048;
    std::vector<float> v(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        // The left channel runs from -0.2 to 0.499, so its negative values test that peaks use
        // magnitudes.
        v[2 * f] = 0.001f * float(f % 700) - 0.2f;
        // Frames divisible by 9 reach -1.5 on the right, so a bin holding one must come out as 1.0
        // after the limit.
        v[2 * f + 1] = f % 9 == 0 ? -1.5f : 0.0f;
    }
    // Frame 100 falls in bin 25, which has no multiple of 9. Its expected peak therefore comes
    // from the left channel of frame 101: |0.101 - 0.2| = 0.099.
    v[2 * 100] = std::numeric_limits<float>::quiet_NaN();
    test_support::writeWavFloat(dir / "known.wav", 2, 48000, v);

    std::array<float, 512> expected{};
    for (size_t bin = 0; bin < 512; ++bin) {
        for (size_t f = 4 * bin; f < 4 * bin + 4; ++f) {
            for (int c = 0; c < 2; ++c) {
                const float m = std::fabs(v[2 * f + c]);
                // A comparison with NaN is false, so the expected table skips the NaN frame
                // without a special case.
                if (m > expected[bin]) expected[bin] = m;
            }
        }
        expected[bin] = std::fmin(expected[bin], 1.0f);
    }

    const uint32_t id = store.acquirePath(path("known.wav"));
    store.waitIdle();
    const Sample* sample = store.getSample(id);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->channels, 2u);
    EXPECT_EQ(sample->rate(), 48000u);
    for (size_t bin = 0; bin < 512; ++bin) EXPECT_FLOAT_EQ(sample->peaks[bin], expected[bin]) << "bin " << bin;
    store.release(id);
}

// Covers files with fewer frames than the 512 bins: three frames fill bins 0 to 2 and the rest
// stay zero, and no frames at all still make a valid sample.
TEST_F(AssetManagerTest, ShortAndEmptyFilesGiveOneBinPerFrameAndZerosAfter) {
    test_support::writeWav16(dir / "short.wav", 1, 44100, {0.25f, -0.5f, 0.75f});
    test_support::writeWavFloat(dir / "empty.wav", 1, 44100, {});
    const uint32_t short_id = store.acquirePath(path("short.wav"));
    const uint32_t empty_id = store.acquirePath(path("empty.wav"));
    store.waitIdle();

    const Sample* s = store.getSample(short_id);
    ASSERT_NE(s, nullptr);
    // The tolerance covers rounding to 16 bits, where one step is about 0.00003. The second peak
    // is positive although its frame is -0.5.
    EXPECT_NEAR(s->peaks[0], 0.25f, 1e-4f);
    EXPECT_NEAR(s->peaks[1], 0.5f, 1e-4f);
    EXPECT_NEAR(s->peaks[2], 0.75f, 1e-4f);
    for (size_t bin = 3; bin < 512; ++bin) ASSERT_EQ(s->peaks[bin], 0.0f);
    // Frames at or past the end read silence.
    EXPECT_EQ(s->value(3, 0), 0.0f);
    // The file is mono, so a second channel reads as silence too.
    EXPECT_EQ(s->value(0, 1), 0.0f);

    // An empty file counts as decoded, not as failed.
    EXPECT_EQ(store.state(empty_id), AssetState::Ready);
    const Sample* e = store.getSample(empty_id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->frameCount(), 0u);
    for (float p : e->peaks) ASSERT_EQ(p, 0.0f);
    store.release(short_id);
    store.release(empty_id);
}

TEST_F(AssetManagerTest, ARealSystemSoundLoads) {
    const char* file = "/usr/share/sounds/alsa/Front_Center.wav";
    // The file belongs to the system rather than the test, so its absence skips the test instead
    // of failing it.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is missing: run scripts/install-deps.sh";
    const uint32_t id = store.acquirePath(file);
    store.waitIdle();
    const Sample* s = store.getSample(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 1u);
    EXPECT_EQ(s->rate(), 48000u);
    EXPECT_GT(s->frameCount(), 24000u);  // about a second of speech
    float loudest = 0;
    for (float p : s->peaks) loudest = std::max(loudest, p);
    // A decoder that returned silence would pass the format and length checks above; this one
    // catches it.
    EXPECT_GT(loudest, 0.1f);
    store.release(id);
}

TEST_F(AssetManagerTest, ReleasingWhileTheLoadWaitsLeavesNoEntry) {
    const std::string file = sineFile("tone.wav", 100000);
    const uint32_t id = store.acquirePath(file);
    // The worker may not have begun, may be decoding or may have finished by now. The test fixes
    // none of these, and the entry must be gone in each case.
    store.release(id);
    store.waitIdle();
    EXPECT_EQ(store.entryCount(), 0u);
}

// The result goes into two slots owned by the caller instead of an entry, so there is no id to
// release and the caller frees both blocks itself.
TEST_F(AssetManagerTest, DirectLoadHandsTheSampleAndOverviewToTheCaller) {
    const std::string file = sineFile("tone.wav", 4096, 64, 44100, 0.5f);
    std::atomic<Sample*> sample{nullptr};
    std::atomic<float*> overview{nullptr};
    ASSERT_TRUE(store.requestDirectLoad(file, {&sample, &overview}));
    // The slots are local variables that the worker fills, so they must outlive the load; waiting
    // here also ensures they are filled before they are read.
    store.waitIdle();
    ASSERT_NE(sample.load(), nullptr);
    ASSERT_NE(overview.load(), nullptr);
    EXPECT_EQ(store.entryCount(), 0u);
    EXPECT_NEAR(overview.load()[10], 0.5f, 0.01f);
    freeSample(sample.load());
    freeOverview(overview.load());
}

TEST_F(AssetManagerTest, CopyPathIsLimitedTo512Bytes) {
    // 9 + 600 + 4 = 613 bytes, so the copy has to cut 101 of them.
    const std::string long_path = "/nowhere/" + std::string(600, 'x') + ".wav";
    const uint32_t id = store.acquirePath(long_path);
    std::array<char, copy_path_capacity> out{};
    // Asked before waitIdle: the path is known from the acquire, whether or not the load has
    // ended, and this one names a file that is not there.
    EXPECT_EQ(store.copyPath(id, out), 512u);
    EXPECT_EQ(std::string_view(out.data(), 512), std::string_view(long_path).substr(0, 512));
    // Id 0 names no entry and yields an empty path.
    EXPECT_EQ(store.copyPath(0, out), 0u);
    store.waitIdle();
    store.release(id);
}

// Writes `frames` stereo frames (left = i / n, right = -left) into a recording,
// refilling its spare the way the main loop does.
void record(AssetManager& store, const Recording& rec, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
        // A new chunk starts at each multiple of chunk_frames and takes the spare, so provisioning
        // comes just before that write. Without it the write would return false.
        if (i % chunk_frames == 0) store.provisionChunks();
        const float l = float(i) / float(frames);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(rec.buffer->write(i, l, -l)) << "frame " << i;
    }
}

TEST_F(AssetManagerTest, SavedRecordingReadsBackIdenticalAsFloatWav) {
    test_support::TempDataFolder data_folder;
    // Gives recordings a place to be saved. Without this step a save writes no file, as the next
    // test shows.
    ASSERT_TRUE(store.prepareRecordingsFolder().has_value());
    auto rec = store.beginRecording(48000);
    ASSERT_TRUE(rec.has_value());
    const uint64_t frames = chunk_frames + 1000;  // crosses a chunk boundary
    record(store, *rec, frames);

    store.requestSave(rec->id, uint32_t(frames));
    store.requestSave(0, 10);  // nothing
    store.waitIdle();
    EXPECT_EQ(store.state(rec->id), AssetState::Ready);
    EXPECT_EQ(store.getSample(rec->id)->frameCount(), frames);
    // The ramp ends just below 1, at (frames - 1) / frames, so the last bin is close to full
    // scale.
    EXPECT_NEAR(store.getSample(rec->id)->peaks[511], 1.0f, 0.01f);

    std::array<char, copy_path_capacity> path_bytes{};
    const size_t n = store.copyPath(rec->id, path_bytes);
    ASSERT_GT(n, 0u);
    const std::filesystem::path saved(std::string(path_bytes.data(), n));
    EXPECT_EQ(saved.parent_path(), data_folder.data() / "samples" / "loops");
    EXPECT_TRUE(saved.filename().string().starts_with("rec_"));
    // The id ends the file name, so the name can be traced back to its entry.
    EXPECT_TRUE(saved.filename().string().ends_with("_" + std::to_string(rec->id) + ".wav"));

    const auto wav = test_support::readWavFloat(saved);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    ASSERT_EQ(wav.samples.size(), frames * 2);
    for (uint64_t i = 0; i < frames; ++i) {
        const float l = float(i) / float(frames);
        // Exact comparison is intended: the value is computed by the same expression as in record,
        // and a float file stores it without rounding.
        ASSERT_EQ(wav.samples[2 * i], l) << "frame " << i;
        ASSERT_EQ(wav.samples[2 * i + 1], -l) << "frame " << i;
    }
    // No ".part" file may remain beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".part"));

    // A saved recording is shared by a load of its path.
    const uint32_t again = store.acquirePath(saved.string());
    EXPECT_EQ(again, rec->id);
    store.release(again);
    // The recording has two holders by now, one from beginRecording and one from acquirePath, so
    // it takes two releases.
    store.release(rec->id);
    // The open data folder is process-wide state, so it is closed here rather than left to later
    // tests.
    paths::closeDataFolder();
}

TEST_F(AssetManagerTest, WithoutARecordingsFolderASaveWritesNothing) {
    auto rec = store.beginRecording(44100);
    ASSERT_TRUE(rec.has_value());
    record(store, *rec, 100);
    store.requestSave(rec->id, 100);
    store.waitIdle();
    std::array<char, copy_path_capacity> out{};
    // A length of 0 shows that the recording was given no path.
    EXPECT_EQ(store.copyPath(rec->id, out), 0u);
    EXPECT_EQ(store.state(rec->id), AssetState::Ready);  // finalised all the same
    store.release(rec->id);
}

TEST_F(AssetManagerTest, ProvisioningGivesEveryGrowingRecordingASpareAndKeepsThreeInReserve) {
    auto a = store.beginRecording(44100);
    auto b = store.beginRecording(44100);
    ASSERT_TRUE(a && b);
    // Both writers take their spare by starting chunk 0.
    ASSERT_TRUE(a->buffer->write(0, 1, 1));
    ASSERT_TRUE(b->buffer->write(0, 1, 1));
    EXPECT_EQ(a->buffer->spare.load(), nullptr);
    // Frame chunk_frames is the first of chunk 1 and needs a new chunk, unlike further frames of
    // chunk 0.
    EXPECT_FALSE(a->buffer->write(chunk_frames, 1, 1)) << "no spare yet: the frame is dropped";

    store.provisionChunks();
    EXPECT_NE(a->buffer->spare.load(), nullptr);
    EXPECT_NE(b->buffer->spare.load(), nullptr);
    EXPECT_EQ(store.chunkPool().freeCount(), 2u);  // at most two new per frame
    store.provisionChunks();
    EXPECT_EQ(store.chunkPool().freeCount(), 3u);

    // Released buffers come back zero-filled, so the next recording starts silent.
    store.release(a->id);
    store.release(b->id);
    // Each recording gives back its chunk 0 and its unused spare: 2 x 2 + 3 in reserve = 7.
    EXPECT_EQ(store.chunkPool().freeCount(), 7u);
    auto c = store.beginRecording(44100);
    ASSERT_TRUE(c.has_value());
    // Writes frame 5 alone, so frames 0 and 6 show what the chunk held before. Earlier recordings
    // wrote 1 at frame 0, which must not show through.
    ASSERT_TRUE(c->buffer->write(5, 0.5f, 0.5f));
    EXPECT_EQ(c->buffer->read(0, 0), 0.0f);
    EXPECT_EQ(c->buffer->read(5, 1), 0.5f);
    EXPECT_EQ(c->buffer->read(6, 0), 0.0f);
    store.release(c->id);
}

TEST(ChunkedBufferTest, AWriterStopsAtTheLastChunk) {
    ChunkPool pool;
    pool.allocator = &allocators::general_memory_source;
    ChunkedBuffer* buffer = ChunkedBuffer::create(pool, allocators::general_memory_source);
    ASSERT_NE(buffer, nullptr);
    for (uint64_t k = 0; k < max_chunks; ++k) {
        // Refilled only when empty, since storing over a spare would lose that chunk. One write at
        // the start of each chunk is enough to claim it.
        if (!buffer->spare.load()) buffer->spare.store(pool.take());
        ASSERT_TRUE(buffer->write(k * chunk_frames, float(k), 0)) << "chunk " << k;
    }
    // With a spare at hand, the refusal below can come only from the length limit and not from a
    // missing chunk.
    buffer->spare.store(pool.take());
    EXPECT_FALSE(buffer->write(max_recording_frames, 1, 1));
    EXPECT_EQ(buffer->used.load(), max_chunks);
    // Chunk k was marked with the value k, so reading 175 back shows that frames map to the right
    // chunk.
    EXPECT_EQ(buffer->read(175 * chunk_frames, 0), 175.0f);
    EXPECT_EQ(buffer->read(max_recording_frames, 0), 0.0f);
    ChunkedBuffer::deinit(buffer, allocators::general_memory_source);
    // The used chunks and the one unused spare all return to the pool, which must outlive the
    // buffer and is emptied last.
    EXPECT_EQ(pool.freeCount(), max_chunks + 1);
    pool.freeAll();
}

}  // namespace
}  // namespace assets
