// The audio clip table: filling a clip from a WAV file through the sample store, sharing
// the store's entry by path, the overview's size, and the project section.
#include "graph/stores/audio_clips.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace graph::audio_clips {
namespace {

// Clips are filled from small WAV files written to a temporary directory, and the checks read the
// `clips` table and the sample store behind it. fillClip puts a path, name and gain in a slot and
// takes a reference on the store's entry for that path; resetTable gives the references back. The
// fixture resets the table around each test, and TearDown runs before the directory member is
// destroyed. The section tests go through writeSection, readSection and applySaved without needing
// a decodable file.
struct AudioClips : ::testing::Test {
    test_support::TempDir dir;
    void SetUp() override { resetTable(); }
    void TearDown() override { resetTable(); }

    // A mono file of `frames` frames at `rate`, all 0.5.
    std::string wav(const std::string& name, size_t frames, uint32_t rate) {
        const std::vector<float> values(frames, 0.5f);
        const std::string path = (dir / name).string();
        EXPECT_TRUE(test_support::writeWavFloat32(path, values, 1, rate));
        return path;
    }
};

TEST_F(AudioClips, TheOverviewHas80BinsASecondWithinItsLimits) {
    // The count is seconds times 80, held between 64 and 2048. 500 frames at 1000 Hz last 0.5 s,
    // giving 40, raised to 64; 60 s give 4800, cut to 2048; 10 s give 800, used as it is.
    struct Case {
        size_t frames;
        uint32_t rate;
        uint64_t bins;
    } cases[] = {{500, 1000, 64}, {60000, 1000, 2048}, {10000, 1000, 800}};
    for (const Case& c : cases) {
        ASSERT_TRUE(fillClip(0, wav("a.wav", c.frames, c.rate), "a.wav", 1));
        EXPECT_EQ(clips[0].peak_count, c.bins) << c.frames;
        EXPECT_DOUBLE_EQ(clips[0].duration_seconds, double(c.frames) / c.rate);
        EXPECT_FLOAT_EQ(clips[0].peaks[0], 0.5f);
        // The next case writes other contents under the same path. The store shares entries by
        // path, so the reference has to go first or the old sound could be found again.
        resetTable();
    }
    EXPECT_EQ(overviewBins(-1), 64u);
    // 1e300 seconds times 80 fits no integer type, so the result has to be the limit.
    EXPECT_EQ(overviewBins(1e300), 2048u);
}

TEST_F(AudioClips, TwoFillsOfOnePathShareOneStoreEntry) {
    const std::string path = wav("loop.wav", 1000, 1000);
    ASSERT_TRUE(fillClip(0, path, "loop.wav", 0.5f));
    ASSERT_TRUE(fillClip(3, path, "loop.wav", 1));
    // Id 0 stands for no asset, so without this check two clips that failed to load would pass as
    // sharing.
    ASSERT_NE(clips[0].asset_id, 0u);
    EXPECT_EQ(clips[0].asset_id, clips[3].asset_id);
    EXPECT_EQ(assets::asset_manager.refcount(clips[0].asset_id), 2u);
    EXPECT_EQ(clips[0].loadSample(), clips[3].loadSample());
    EXPECT_EQ(findClipByPath(path), 0u);
    // Copied out first, because the reset clears the clip that holds it. Both references are gone
    // afterwards, so the count falls from 2 to 0.
    const uint32_t id = clips[0].asset_id;
    resetTable();
    EXPECT_EQ(assets::asset_manager.refcount(id), 0u);
}

TEST_F(AudioClips, AFileThatDoesNotDecodeLeavesAUsedClipWithoutSound) {
    const std::string path = (dir / "not.wav").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("not a wave", file);
    std::fclose(file);
    // One path holds bytes that are not a WAV and the other does not exist. The fill succeeds for
    // both and keeps the path, so the clip still names its file.
    for (const std::string& p : {path, (dir / "missing.wav").string()}) {
        ASSERT_TRUE(fillClip(1, p, fileNameOf(p), 1));
        EXPECT_TRUE(clips[1].isUsed());
        EXPECT_EQ(clips[1].loadSample(), nullptr);
        EXPECT_EQ(clips[1].asset_id, 0u);
        EXPECT_EQ(clips[1].pathView(), p);
    }
    EXPECT_EQ(clips[1].nameView(), "missing.wav");
}

// Only regular files are read: a FIFO where a project names a WAV (or a folder) leaves the
// clip without sound at once instead of holding the load until something writes to it.
TEST_F(AudioClips, OnlyRegularFilesAreRead) {
    const std::string fifo = (dir / "fifo.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {fifo, dir.path().string()}) {
        SCOPED_TRACE(p);
        // The fill runs on its own thread so that a blocked open can be noticed after ten seconds.
        auto filled = std::async(std::launch::async, [&] { return fillClip(2, p, "x.wav", 1); });
        if (filled.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening a FIFO for reading waits for a writer, and filled.get() below would wait
            // with it. This open supplies the writer. With O_NONBLOCK it fails at once when nobody
            // is reading, hence the check before close.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the fill waited on a file that is not regular";
        }
        EXPECT_TRUE(filled.get());
        EXPECT_TRUE(clips[2].isUsed());
        EXPECT_EQ(clips[2].loadSample(), nullptr);
    }
}

TEST_F(AudioClips, PathsUpTo512BytesAreKeptWholeAndLongerOnesRefused) {
    // 400 bytes with the slash, under the limit of 512. No such file is needed, since a fill
    // without sound still keeps its path.
    const std::string long_path = "/" + std::string(399, 'p');
    ASSERT_TRUE(fillClip(2, long_path, "p", 1));
    json::Writer writer;
    writeSection(writer);
    json::Reader reader(writer.text());
    std::vector<SavedClip> saved;
    ASSERT_TRUE(readSection(reader, saved));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path, long_path);
    applySaved(saved);
    EXPECT_EQ(clips[2].pathView(), long_path);

    // 600 bytes are over the limit. The path is refused, not cut short, as a cut path would name
    // another file.
    const auto refused = fillClip(2, "/" + std::string(599, 'p'), "p", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::NameTooLong);
    EXPECT_EQ(clips[2].pathView(), long_path);  // nothing changed
}

TEST_F(AudioClips, TheSectionWritesSlotsAndReadsDefaultsAndLimits) {
    // The file need not exist: a used clip is written whether or not it has sound.
    ASSERT_TRUE(fillClip(5, "/x/kick.wav", "kick.wav", 0.25f));
    json::Writer writer;
    writeSection(writer);
    EXPECT_EQ(writer.text(), R"([{"slot":5,"name":"kick.wav","path":"/x/kick.wav","gain":0.25}])");

    json::Reader reader(R"([{"slot":300,"name":"a","path":"/a"},{"slot":7,"name":"b","path":"/b"}])");
    std::vector<SavedClip> saved;
    ASSERT_TRUE(readSection(reader, saved));
    ASSERT_EQ(saved.size(), 1u);  // slot 300 is ignored
    EXPECT_EQ(saved[0].slot, 7u);
    EXPECT_EQ(saved[0].gain, 1.0f);

    // Each text leaves out one of slot, name and path. Gain is the one key of the four that has a
    // default.
    for (const char* text : {R"([{"name":"a","path":"/a"}])", R"([{"slot":1,"path":"/a"}])", R"([{"slot":1,"name":"a"}])"}) {
        json::Reader broken(text);
        const auto read = readSection(broken, saved);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), Error::MissingField) << text;
    }
}

}  // namespace
}  // namespace graph::audio_clips
