#pragma once
// A decoded or recorded sound held by the sample store, and the rules every player
// reads its frames by: a frame at or past the end reads 0 on every channel.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace assets {

struct ChunkedBuffer;

inline constexpr size_t peak_bins = 512;
inline constexpr size_t overview_peaks = 64;

struct Sample {
    float* data = nullptr;           // flat: frames x channels interleaved values
    uint64_t value_count = 0;        // flat: values in data
    ChunkedBuffer* buffer = nullptr;  // chunked: the recording buffer
    uint8_t chunked = 0;
    // Set once for a loaded file; a recording's grows when it is finalised while a
    // player may be reading it.
    std::atomic<uint64_t> frames{0};
    uint32_t channels = 0;
    std::atomic<uint32_t> sample_rate{0};  // a recording's rate is set when a take starts
    float peaks[peak_bins] = {};     // 0..1; entries past the table's bin count are 0

    uint64_t frameCount() const { return frames.load(std::memory_order_relaxed); }
    uint32_t rate() const { return sample_rate.load(std::memory_order_relaxed); }
    // Channel `channel` of frame `frame` by the reading rules. Audio thread safe.
    float value(uint64_t frame, uint32_t channel) const;
    // What a player hears on its left or right side (side 0 or 1): channel 0 on both
    // sides of a mono sample, channels 0 and 1 otherwise; 0 for a sample without channels.
    float side(uint64_t frame, uint32_t side) const {
        if (channels == 0) return 0.0f;
        return value(frame, channels == 1 ? 0 : side);
    }
};

// The peak table of the first `frames` frames of `sample` into `out`: at most
// `max_bins` bins, each the largest magnitude of any channel in its span, clamped to
// 0..1 (NaN never wins). Returns the bins written; entries past them are untouched.
size_t computePeaksFromSampleInto(const Sample& sample, uint64_t frames, float* out, size_t max_bins);
// The same over a plain interleaved buffer.
size_t computePeaksInto(const float* values, uint64_t value_count, uint32_t channels, float* out, size_t max_bins);

// 64 display values: each the largest of 8 consecutive peaks (and 0), at most 1.
void overviewFromPeaks(const float* peaks, float* out);

}  // namespace assets
