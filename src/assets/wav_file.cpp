#include "assets/wav_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace assets::wav_file {

namespace {

bool isWavContainer(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

}  // namespace

Result<Decoded> readAll(const char* path, allocators::MemorySource& memory) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(Error::FileNotFound);
        return std::unexpected(errno == EACCES ? Error::AccessDenied : Error::ReadFailed);
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::ReadFailed);
    if (uint64_t(st.st_size) > max_wav_file_bytes) return std::unexpected(Error::FileTooBig);
    if (::access(path, R_OK) != 0) return std::unexpected(Error::AccessDenied);

    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    // A readable file the library cannot open holds no sound it knows.
    if (!file) return std::unexpected(Error::UnsupportedType);
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};

    if (!isWavContainer(info.format)) return std::unexpected(Error::UnsupportedType);
    if (info.frames < 0 || info.channels < 0 || info.samplerate < 0) return std::unexpected(Error::ReadFailed);

    Decoded out;
    out.frames = uint64_t(info.frames);
    out.channels = uint32_t(info.channels);
    out.sample_rate = uint32_t(info.samplerate);
    if (out.channels != 0 && out.frames > SIZE_MAX / 4 / out.channels) return std::unexpected(Error::Overflow);
    const uint64_t count = out.frames * out.channels;
    if (count == 0) return out;

    out.samples = static_cast<float*>(memory.allocate(count * sizeof(float), 64, false));
    if (!out.samples) return std::unexpected(Error::OutOfMemory);
    const sf_count_t read = sf_readf_float(file, out.samples, sf_count_t(out.frames));
    if (read != sf_count_t(out.frames)) {
        memory.free(out.samples);
        return std::unexpected(Error::ReadFailed);
    }
    return out;
}

Status Writer::open(const char* path, uint32_t channels, uint32_t sample_rate) {
    close();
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
    if (frames == 0) return {};
    const sf_count_t written = sf_writef_float(static_cast<SNDFILE*>(file_), interleaved, sf_count_t(frames));
    if (written != sf_count_t(frames)) return std::unexpected(Error::WriteFailed);
    return {};
}

Status Writer::close() {
    if (!file_) return {};
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    file_ = nullptr;
    sf_write_sync(file);
    if (sf_close(file) != 0) return std::unexpected(Error::WriteFailed);
    return {};
}

}  // namespace assets::wav_file
