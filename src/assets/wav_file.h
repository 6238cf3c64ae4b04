#pragma once
// WAV files in and out: the only place that talks to the sound-file library.
// Reading accepts WAV only (RIFF, WAVE_FORMAT_EXTENSIBLE and RF64 containers) in any
// sample encoding, decoded to 32-bit float; writing makes 32-bit float RIFF WAV.
// Any thread; no shared state.
#include <cstdint>
#include <string_view>

#include "base/allocators.h"
#include "base/error.h"

namespace assets::wav_file {

struct Decoded {
    float* samples = nullptr;  // frames x channels interleaved values, from the given source
    uint64_t frames = 0;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
};

// Decodes the whole file at `path` (zero-terminated) into memory from `memory`.
// FileNotFound, AccessDenied or ReadFailed when it cannot be opened or read (a short
// read included), UnsupportedType when it is not a WAV file or not one the library can
// decode, Overflow when its size cannot be held, OutOfMemory.
// Files larger than this are refused (FileTooBig) before they are opened: a sample named
// by a project file is read only when it is a regular file of at most 2 GiB.
inline constexpr uint64_t max_wav_file_bytes = uint64_t(2) << 30;
Result<Decoded> readAll(const char* path, allocators::MemorySource& memory);

// A 32-bit float WAV file written in several calls.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { close(); }

    // Creates or truncates the file at `path` (zero-terminated). WriteFailed.
    Status open(const char* path, uint32_t channels, uint32_t sample_rate);
    // Appends interleaved frames. WriteFailed when fewer were written.
    Status write(const float* interleaved, uint64_t frames);
    // Flushes to disk and closes; WriteFailed when the flush failed. Closing a closed
    // writer does nothing.
    Status close();

private:
    void* file_ = nullptr;
    uint32_t channels_ = 0;
};

}  // namespace assets::wav_file
