/*
 * Encodes 32-bit float WAV files, either whole from memory or piece by piece through
 * WavFloat32Stream. Both ways share wavFloat32Header and putSamples. The stream is told its frame
 * count at open, because the header goes first and is not patched later; append then fills a
 * buffer that flush writes out. The target path is touched only when finish has seen exactly the
 * promised samples and renames the temporary file onto it, while abandon throws that file away.
 */
#include "support/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace test_support {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// The array type admits only four-character literals, whose terminating zero is not copied.
void putTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// Appends the samples little-endian: one copy on a little-endian machine.
void putSamples(std::vector<uint8_t>& out, std::span<const float> samples) {
    const size_t at = out.size();
    out.resize(at + samples.size_bytes());
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data() + at, samples.data(), samples.size_bytes());
    } else {
        for (size_t i = 0; i < samples.size(); ++i) {
            const uint32_t bits = std::byteswap(std::bit_cast<uint32_t>(samples[i]));
            std::memcpy(out.data() + at + 4 * i, &bits, 4);
        }
    }
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop carries on from
// where it stopped. A result of 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The sizes a WAV file keeps in 32 bits.
constexpr uint64_t max_data_bytes = std::numeric_limits<uint32_t>::max() - wav_float32_header_bytes;

constexpr size_t stream_buffer_bytes = 256 * 1024;

}  // namespace

std::vector<uint8_t> wavFloat32Header(uint64_t frames, uint16_t channels, uint32_t sample_rate) {
    // The caller must keep the product within 32 bits, as open does with its check; a larger one
    // would wrap.
    const uint32_t data_bytes = uint32_t(frames * channels * sizeof(float));
    const uint16_t block_align = uint16_t(channels * sizeof(float));
    std::vector<uint8_t> out;
    out.reserve(wav_float32_header_bytes);
    putTag(out, "RIFF");
    // The terms are the WAVE tag, the fmt, fact and data chunks with their 8-byte heads: 50 plus
    // the data, so 100 data bytes give 150.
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
    put32(out, uint32_t(frames));
    putTag(out, "data");
    put32(out, data_bytes);
    return out;
}

std::vector<uint8_t> encodeWavFloat32(std::span<const float> interleaved, uint16_t channels, uint32_t sample_rate) {
    const uint64_t frames = channels ? interleaved.size() / channels : 0;
    std::vector<uint8_t> out = wavFloat32Header(frames, channels, sample_rate);
    out.reserve(out.size() + interleaved.size_bytes());
    putSamples(out, interleaved);
    return out;
}

bool writeWavFloat32(const std::string& path, std::span<const float> interleaved, uint16_t channels,
                     uint32_t sample_rate) {
    const std::vector<uint8_t> bytes = encodeWavFloat32(interleaved, channels, sample_rate);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what stdio still buffers, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

WavFloat32Stream::~WavFloat32Stream() { abandon(); }

bool WavFloat32Stream::open(const std::string& path, uint64_t frames, uint16_t channels, uint32_t sample_rate) {
    abandon();
    failed_ = false;
    // Testing channels first guards the division, and dividing the limit instead of multiplying
    // frames avoids an overflow that could let a huge count pass.
    if (channels == 0 || frames > max_data_bytes / (channels * sizeof(float))) return false;
    path_ = path;
    // The temporary file lies in the target's folder, so the rename stays on one file system, and
    // the process id keeps parallel processes apart.
    temporary_ = path + ".partial-" + std::to_string(::getpid());
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    channels_ = channels;
    samples_expected_ = frames * channels;
    samples_written_ = 0;
    // The header waits in the buffer and goes out with the first flush.
    buffer_ = wavFloat32Header(frames, channels, sample_rate);
    buffer_.reserve(stream_buffer_bytes);
    return true;
}

bool WavFloat32Stream::append(std::span<const float> interleaved) {
    if (fd_ < 0 || failed_) return false;
    // Only whole frames are taken. The subtraction cannot wrap, since this check keeps
    // samples_written_ at or below samples_expected_.
    if (interleaved.size() % channels_ != 0 || interleaved.size() > samples_expected_ - samples_written_) {
        failed_ = true;
        return false;
    }
    while (!interleaved.empty()) {
        const size_t room = (stream_buffer_bytes - buffer_.size()) / sizeof(float);
        const size_t n = std::min(room, interleaved.size());
        putSamples(buffer_, interleaved.first(n));
        interleaved = interleaved.subspan(n);
        samples_written_ += n;
        // Flushing once no further float fits leaves room for at least one on the next turn. After
        // the 58-byte header, 65521 floats fill the buffer to 262142 of 262144 bytes; later rounds
        // take 65536.
        if (buffer_.size() + sizeof(float) > stream_buffer_bytes && !flush()) return false;
    }
    return true;
}

bool WavFloat32Stream::flush() {
    // The failure sticks until the next open, so append and finish refuse from then on.
    if (!writeAll(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool WavFloat32Stream::finish() {
    if (fd_ < 0) return false;
    // A short or failed stream skips the flush, as its file is about to be removed.
    bool ok = !failed_ && samples_written_ == samples_expected_ && flush();
    // close stands before && so that the descriptor is released even when ok is already false.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!ok) std::remove(temporary_.c_str());
    temporary_.clear();
    return ok;
}

void WavFloat32Stream::abandon() {
    // After finish the descriptor is -1, so the destructor's call does nothing and the finished
    // file stays.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::remove(temporary_.c_str());
    temporary_.clear();
}

}  // namespace test_support
