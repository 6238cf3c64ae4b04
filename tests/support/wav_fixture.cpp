/*
 * Writes small WAV files from float samples and reads 32-bit float ones back. Both writers turn
 * their samples into a byte string and leave the header to writeWav, which puts 44 bytes before
 * the data. readWavFloat walks the chunks in file order and needs the format chunk before the data
 * chunk, since the format decides whether the data is read at all.
 */
#include "support/wav_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

namespace {

void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
// Starts at the highest byte, the last one stored, and shifts it up as the lower ones follow; at +
// 3 must lie inside the string.
uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

void writeWav(const std::filesystem::path& path, uint16_t format, uint16_t bits, uint32_t channels, uint32_t rate,
              const std::string& data) {
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte head, so 44 header bytes count as 36.
    put32(out, uint32_t(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, format);
    put16(out, uint16_t(channels));
    put32(out, rate);
    // Bytes per second: 2 channels of 32 bits at 44100 give 352800.
    put32(out, rate * channels * bits / 8);
    put16(out, uint16_t(channels * bits / 8));
    put16(out, bits);
    out += "data";
    put32(out, uint32_t(data.size()));
    // Both callers pass an even number of bytes, so no pad byte is needed.
    out += data;
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

}  // namespace

void writeWavFloat(const std::filesystem::path& path, uint32_t channels, uint32_t rate,
                   const std::vector<float>& samples) {
    std::string data(samples.size() * 4, '\0');
    if (!samples.empty()) std::memcpy(data.data(), samples.data(), data.size());
    writeWav(path, 3, 32, channels, rate, data);
}

void writeWav16(const std::filesystem::path& path, uint32_t channels, uint32_t rate, const std::vector<float>& samples) {
    std::string data;
    // Clamping first keeps the product within int16_t: 2.0 gives 32767 and -1.0 gives -32767. NaN
    // becomes 1.0 in fmin and so gives 32767.
    for (float s : samples) put16(data, uint16_t(int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, s)) * 32767.0f))));
    writeWav(path, 1, 16, channels, rate, data);
}

FloatWav readWavFloat(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FloatWav wav;
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return wav;
    bool is_float = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const uint32_t size = get32(s, at + 4);
        // The fields read here end 24 bytes after the chunk start, 8 of head and 16 of format.
        if (id == "fmt " && at + 24 <= s.size()) {
            const uint16_t format = uint16_t(uint8_t(s[at + 8]) | uint8_t(s[at + 9]) << 8);
            const uint16_t bits = uint16_t(uint8_t(s[at + 22]) | uint8_t(s[at + 23]) << 8);
            wav.channels = uint8_t(s[at + 10]) | uint8_t(s[at + 11]) << 8;
            wav.rate = get32(s, at + 12);
            is_float = format == 3 && bits == 32;
        } else if (id == "data" && is_float && at + 8 + size <= s.size()) {
            // Bytes after the last whole float are dropped.
            wav.samples.resize(size / 4);
            std::memcpy(wav.samples.data(), s.data() + at + 8, wav.samples.size() * 4);
            return wav;
        }
        // Chunks start at even offsets, so one of size 5 is followed by a pad byte and takes 14
        // bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

}  // namespace test_support
