#pragma once
// A tiny writer for 32-bit float WAV files (format tag 3, interleaved frames), for
// tests and benchmarks that keep what they rendered.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// The header of a file of `frames` frames: RIFF header, "fmt " chunk (18 bytes, cbSize
// 0), "fact" chunk with the frame count, and the "data" chunk's tag and size.
inline constexpr size_t wav_float32_header_bytes = 58;
std::vector<uint8_t> wavFloat32Header(uint64_t frames, uint16_t channels, uint32_t sample_rate);

// The whole file as bytes: the header, then the samples little-endian.
std::vector<uint8_t> encodeWavFloat32(std::span<const float> interleaved, uint16_t channels, uint32_t sample_rate);

// Writes the encoded file to `path`; false (with nothing half-written left behind)
// when it cannot be written.
bool writeWavFloat32(const std::string& path, std::span<const float> interleaved, uint16_t channels,
                     uint32_t sample_rate);

// Writes a file as it is made, a few blocks at a time, for renders too long to hold:
// the frame count is given up front, the samples go out through a small buffer into a
// temporary file beside `path`, and the file takes its name only when every frame has
// been written. Anything less (a failed write, too few or too many frames, the object
// going away unfinished) leaves no file behind.
class WavFloat32Stream {
public:
    WavFloat32Stream() = default;
    ~WavFloat32Stream();
    WavFloat32Stream(const WavFloat32Stream&) = delete;
    WavFloat32Stream& operator=(const WavFloat32Stream&) = delete;

    // False when the file cannot be made or the data would not fit a WAV file's sizes.
    bool open(const std::string& path, uint64_t frames, uint16_t channels, uint32_t sample_rate);
    // Appends whole interleaved frames; false once anything has failed.
    bool append(std::span<const float> interleaved);
    // Writes what is buffered and gives the file its name; true when all went well.
    bool finish();

private:
    bool flush();
    void abandon();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool failed_ = false;
    uint16_t channels_ = 0;
    uint64_t samples_expected_ = 0;
    uint64_t samples_written_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace test_support
