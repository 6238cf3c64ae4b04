/*
 * Decodes a whole WAV file into one float block, and writes float WAV files piece by piece,
 * through libsndfile. Reading checks file size, container and header before it allocates, and the
 * caller must free the samples through the same memory source. Writing keeps the library handle
 * from open to close, and the destructor closes a writer left open.
 */
#include "assets/wav_file.h"

#include <sndfile.h>

#include <cstring>

#include "base/paths.h"

namespace assets::wav_file {

namespace {

bool isWavContainer(int format) {
    // The format word holds container and encoding together; the mask keeps the container, so any
    // encoding passes.
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

}  // namespace

Result<Decoded> readAll(const char* path, allocators::MemorySource& memory) {
    auto opened = paths::openRegularFile(path);
    if (!opened) {
        const Error e = opened.error();
        return std::unexpected(e == Error::FileNotFound || e == Error::AccessDenied ? e : Error::ReadFailed);
    }
    if (opened->size() > max_wav_file_bytes) return std::unexpected(Error::FileTooBig);

    SF_INFO info{};
    // The library reads the descriptor that was checked; it stays ours to close, after
    // the library is done with it. A readable file it cannot open holds no sound it knows.
    SNDFILE* file = sf_open_fd(opened->descriptor(), SFM_READ, &info, SF_FALSE);
    if (!file) return std::unexpected(Error::UnsupportedType);
    // Declared after `opened` and so destroyed before it: on every return the library finishes
    // while the descriptor is still open.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};

    if (!isWavContainer(info.format)) return std::unexpected(Error::UnsupportedType);
    // A negative value would turn into a huge count in the unsigned casts below.
    if (info.frames < 0 || info.channels < 0 || info.samplerate < 0) return std::unexpected(Error::ReadFailed);

    Decoded out;
    out.frames = uint64_t(info.frames);
    out.channels = uint32_t(info.channels);
    out.sample_rate = uint32_t(info.samplerate);
    // Ensures that the byte count, frames x channels x 4, fits in size_t. Dividing keeps the test
    // itself from overflowing, and zero channels must not reach the division.
    if (out.channels != 0 && out.frames > SIZE_MAX / 4 / out.channels) return std::unexpected(Error::Overflow);
    const uint64_t count = out.frames * out.channels;
    // An empty file is a success with null `samples`; callers must check the counts before
    // reading.
    if (count == 0) return out;

    out.samples = static_cast<float*>(memory.allocate(count * sizeof(float), 64, false));
    if (!out.samples) return std::unexpected(Error::OutOfMemory);
    const sf_count_t read = sf_readf_float(file, out.samples, sf_count_t(out.frames));
    // Both counts are in frames, not values. The block is freed here because the error return
    // carries no pointer to it.
    if (read != sf_count_t(out.frames)) {
        memory.free(out.samples);
        return std::unexpected(Error::ReadFailed);
    }
    return out;
}

Status Writer::open(const char* path, uint32_t channels, uint32_t sample_rate) {
    close();
    // SF_INFO stores the rate as a signed int, so a larger one would not survive the cast.
    if (channels == 0 || channels > 1024 || sample_rate == 0 || sample_rate > INT32_MAX) {
        return std::unexpected(Error::WriteFailed);
    }
    SF_INFO info{};
    info.channels = int(channels);
    info.samplerate = int(sample_rate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) return std::unexpected(Error::WriteFailed);
    file_ = file;
    channels_ = channels;
    return {};
}

Status Writer::write(const float* interleaved, uint64_t frames) {
    if (!file_) return std::unexpected(Error::WriteFailed);
    // With zero frames `interleaved` is not touched, but the writer must still be open.
    if (frames == 0) return {};
    const sf_count_t written = sf_writef_float(static_cast<SNDFILE*>(file_), interleaved, sf_count_t(frames));
    if (written != sf_count_t(frames)) return std::unexpected(Error::WriteFailed);
    return {};
}

Status Writer::close() {
    if (!file_) return {};
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    // Cleared first, so even a failed close leaves the writer closed and the destructor cannot
    // close the handle twice.
    file_ = nullptr;
    sf_write_sync(file);
    if (sf_close(file) != 0) return std::unexpected(Error::WriteFailed);
    return {};
}

}  // namespace assets::wav_file
