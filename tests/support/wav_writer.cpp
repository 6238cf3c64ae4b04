#include "support/wav_writer.h"

#include <cstdio>
#include <cstring>

namespace test_support {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

}  // namespace

std::vector<uint8_t> encodeWavFloat32(std::span<const float> interleaved, uint16_t channels, uint32_t sample_rate) {
    const uint32_t data_bytes = uint32_t(interleaved.size() * sizeof(float));
    const uint32_t frames = channels ? uint32_t(interleaved.size() / channels) : 0;
    const uint16_t block_align = uint16_t(channels * sizeof(float));
    std::vector<uint8_t> out;
    out.reserve(58 + data_bytes);
    putTag(out, "RIFF");
    put32(out, 4 + (8 + 18) + (8 + 4) + (8 + data_bytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 18);
    put16(out, 3);  // IEEE float
    put16(out, channels);
    put32(out, sample_rate);
    put32(out, sample_rate * block_align);
    put16(out, block_align);
    put16(out, 32);
    put16(out, 0);  // no extension
    // Readers expect a fact chunk in every non-PCM file.
    putTag(out, "fact");
    put32(out, 4);
    put32(out, frames);
    putTag(out, "data");
    put32(out, data_bytes);
    for (float sample : interleaved) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        put32(out, bits);
    }
    return out;
}

bool writeWavFloat32(const std::string& path, std::span<const float> interleaved, uint16_t channels,
                     uint32_t sample_rate) {
    const std::vector<uint8_t> bytes = encodeWavFloat32(interleaved, channels, sample_rate);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace test_support
