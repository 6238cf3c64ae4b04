// The render helper and its WAV writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "graph/node_type.h"
#include "support/render.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace {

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

// Frequency from rising zero crossings, interpolated between frames.
double measuredHz(const std::vector<float>& stereo, float rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 2; i < stereo.size(); i += 2) {
        const float a = stereo[i - 2], b = stereo[i];
        if (a < 0 && b >= 0) {
            const double at = double(i / 2 - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

TEST(PatchRenderer, RendersWhatTheDeviceHearsAndKeepsItAsAWav) {
    test_support::PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    const uint16_t osc = renderer.add(graph::NodeType::WaveformOsc);
    const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
    ASSERT_TRUE(renderer.connect(osc, 0, out, 0));

    const std::vector<float> audio = renderer.render(1.0);
    EXPECT_EQ(audio.size(), 2u * 256 * 173);  // one second, rounded up to whole blocks
    EXPECT_NEAR(measuredHz(audio, 44100.0f), 440.0, 2.0);  // an unconnected Freq plays 440 Hz
    float peak = 0;
    for (float s : audio) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    test_support::TempDir dir;
    const std::string path = (dir.path() / "sine.wav").string();
    ASSERT_TRUE(renderer.renderToWav(path, 0.5));
    EXPECT_EQ(std::filesystem::file_size(path), 58u + 8u * 256 * 87);
}

}  // namespace
