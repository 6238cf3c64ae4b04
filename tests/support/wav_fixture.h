#pragma once
// WAV files written byte by byte for tests, independent of the program's own writer.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

// A RIFF WAVE file of 32-bit float (format 3) or 16-bit PCM (format 1) frames;
// `samples` are interleaved, 16-bit values are rounded from -1..1.
void writeWavFloat(const std::filesystem::path& path, uint32_t channels, uint32_t rate,
                   const std::vector<float>& samples);
void writeWav16(const std::filesystem::path& path, uint32_t channels, uint32_t rate, const std::vector<float>& samples);

// Reads the data chunk of a 32-bit float RIFF WAVE file (empty when it is not one),
// with its channel count and rate.
struct FloatWav {
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::vector<float> samples;
};
FloatWav readWavFloat(const std::filesystem::path& path);

}  // namespace test_support
