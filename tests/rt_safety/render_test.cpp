// The render helper and its WAV writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "graph/registry/node_type.h"
#include "support/render.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace {

// The whole file is 66 bytes: the RIFF size of 58 leaves out its own 8-byte chunk header, and the
// byte rate is 44100 frames of 8 bytes. The 58 bytes ahead of the samples are the header size that
// the last test adds to its expected file size.
TEST(WavWriter, WritesAFloatStereoFileByteForByte) {
    const float samples[] = {0.5f, -1.0f};  // one stereo frame
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 58, 0, 0, 0, 'W', 'A', 'V', 'E',                // 4 + 26 + 12 + 16
        'f', 'm', 't', ' ', 18, 0, 0, 0, 3, 0, 2, 0,                        // float, 2 channels
        0x44, 0xAC, 0, 0, 0x20, 0x62, 0x05, 0,                             // 44100 Hz, 352800 B/s
        8, 0, 32, 0, 0, 0,                                                  // 8-byte frames, 32 bits
        'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 0, 0, 0,                         // one frame
        'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0xBF,  // 0.5, -1.0
    };
    EXPECT_EQ(test_support::encodeWavFloat32(samples, 2, 44100), expected);
}

TEST(WavWriter, ReportsAPathThatCannotBeWritten) {
    const float samples[] = {0.0f};
    EXPECT_FALSE(test_support::writeWavFloat32("/nonexistent-folder/x.wav", samples, 1, 44100));
}

TEST(WavWriter, StreamWritesTheSameFileAsTheWholeEncodingPieceByPiece) {
    std::vector<float> samples(2 * 1000);
    // A ramp from -0.7 to about 1.3 gives each sample its own value, so a lost, repeated or
    // swapped piece changes the bytes, and so does clipping at 1.0.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) * 0.001f - 0.7f;
    test_support::TempDir dir;
    const std::string path = (dir.path() / "streamed.wav").string();
    test_support::WavFloat32Stream stream;
    // The length is declared in frames: 1000 frames of two channels are the 2000 samples appended
    // below as 6 + 1994.
    ASSERT_TRUE(stream.open(path, 1000, 2, 48000));
    // Uneven pieces, one larger than the stream's own buffer holds at once.
    const std::span<const float> all(samples);
    ASSERT_TRUE(stream.append(all.subspan(0, 6)));
    ASSERT_TRUE(stream.append(all.subspan(6, 1994)));
    EXPECT_FALSE(std::filesystem::exists(path)) << "the file takes its name only when finished";
    ASSERT_TRUE(stream.finish());
    const std::vector<uint8_t> expected = test_support::encodeWavFloat32(samples, 2, 48000);
    const std::string written = test_support::readFile(path);
    // Sizes must match before memcmp, which would otherwise read past the end of a shorter file.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(std::memcmp(written.data(), expected.data(), expected.size()), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing else is left";
}

TEST(WavWriter, StreamLeavesNoFileWhenItIsNotWrittenInFull) {
    struct Case {
        const char* name;
        uint64_t declared;
        size_t appended;  // samples, two to a frame
    };
    // Ten stereo frames need exactly 20 samples: 18 make nine frames, 22 make eleven, and 19 end
    // in the middle of the tenth.
    const Case cases[] = {
        {"too few frames", 10, 18},
        {"too many frames", 10, 22},
        {"half a frame", 10, 19},
    };
    const std::vector<float> samples(22, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string path = (dir.path() / "short.wav").string();
        {
            // The inner scope destroys the stream before the folder is checked for leftovers.
            test_support::WavFloat32Stream stream;
            ASSERT_TRUE(stream.open(path, c.declared, 2, 44100));
            // The result is ignored on purpose: whichever append does, finish must report the
            // failure.
            stream.append(std::span<const float>(samples).first(c.appended));
            EXPECT_FALSE(stream.finish());
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    test_support::WavFloat32Stream stream;
    EXPECT_FALSE(stream.open("/nonexistent-folder/x.wav", 10, 2, 44100));
    // 2^40 frames of 8 bytes are 2^43 bytes, more than the header's 32-bit sizes can hold, so open
    // has to refuse before any sample arrives.
    EXPECT_FALSE(stream.open("/tmp/never.wav", uint64_t(1) << 40, 2, 44100)) << "beyond a WAV file's 4 GiB";
}

// Frequency from rising zero crossings, interpolated between frames.
double measuredHz(const std::vector<float>& stereo, float rate) {
    // -1 marks that no crossing was seen yet; real positions are never negative.
    double first = -1, last = -1;
    int crossings = 0;
    // Only the left channel is read: samples are interleaved, so a step of 2 is one frame.
    for (size_t i = 2; i < stereo.size(); i += 2) {
        const float a = stereo[i - 2], b = stereo[i];
        // The strict test on one side only counts a sample of exactly zero once.
        if (a < 0 && b >= 0) {
            // With a = -0.25 at frame 4 and b = 0.75 at frame 5, the crossing lies at 4 + 0.25 =
            // 4.25 frames.
            const double at = double(i / 2 - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods; fewer than two enclose none, and returning 0 avoids a
    // division by zero.
    return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

TEST(PatchRenderer, RendersWhatTheDeviceHearsAndKeepsItAsAWav) {
    test_support::PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    const uint16_t osc = renderer.add(graph::NodeType::WaveformOsc);
    const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
    ASSERT_TRUE(renderer.connect(osc, 0, out, 0));

    const std::vector<float> audio = renderer.render(1.0);
    // 44100 / 256 is 172.3, hence 173 blocks of two samples per frame.
    EXPECT_EQ(audio.size(), 2u * 256 * 173);  // one second, rounded up to whole blocks
    EXPECT_NEAR(measuredHz(audio, 44100.0f), 440.0, 2.0);  // an unconnected Freq plays 440 Hz
    float peak = 0;
    for (float s : audio) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    test_support::TempDir dir;
    const std::string path = (dir.path() / "sine.wav").string();
    ASSERT_TRUE(renderer.renderToWav(path, 0.5));
    // Half a second is 22050 frames, or 86.1 blocks, rounded up to 87; each frame takes 8 bytes
    // after the 58-byte header.
    EXPECT_EQ(std::filesystem::file_size(path), 58u + 8u * 256 * 87);
}

}  // namespace
