#pragma once
// A tiny writer for 32-bit float WAV files (format tag 3, interleaved frames), for
// tests and benchmarks that keep what they rendered.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// The whole file as bytes: RIFF header, "fmt " chunk (18 bytes, cbSize 0), "fact"
// chunk with the frame count, "data" chunk with the samples little-endian.
std::vector<uint8_t> encodeWavFloat32(std::span<const float> interleaved, uint16_t channels, uint32_t sample_rate);

// Writes the encoded file to `path`; false (with nothing half-written left behind)
// when it cannot be written.
bool writeWavFloat32(const std::string& path, std::span<const float> interleaved, uint16_t channels,
                     uint32_t sample_rate);

}  // namespace test_support
