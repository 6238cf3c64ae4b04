/*
 * Reads single values from flat or chunked samples and reduces sounds to peak tables for display.
 * Both peak functions settle how many frames to scan, then hand peaksOver a small reader, so the
 * binning is the same for either storage. overviewFromPeaks shrinks a finished table further.
 */
#include "assets/sample.h"

#include <algorithm>
#include <cmath>

#include "assets/chunked_buffer.h"

namespace assets {

float Sample::value(uint64_t frame, uint32_t channel) const {
    if (frame >= frameCount() || channel >= channels) return 0.0f;
    if (chunked) return buffer ? buffer->read(frame, channel) : 0.0f;
    const uint64_t index = frame * channels + channel;
    // Checked against the stored values as well as the frame count, so a count larger than `data`
    // holds still reads 0.
    return index < value_count ? data[index] : 0.0f;
}

namespace {

// Folds one magnitude into a running maximum; a NaN compares false and is skipped.
inline float larger(float running, float v) {
    const float m = std::fabs(v);
    return m > running ? m : running;
}

template <typename Read>
size_t peaksOver(uint64_t frames, uint32_t channels, float* out, size_t max_bins, Read read) {
    // No more bins than frames, so `step` is at least 1.
    const uint64_t bins = std::min<uint64_t>(max_bins, frames);
    if (bins == 0) return 0;
    const float step = float(frames) / float(bins);
    for (uint64_t i = 0; i < bins; ++i) {
        // A bin's end is computed just as the next bin's start, so spans neither overlap nor leave
        // gaps. For 1,000 frames in 512 bins the step is 1.953125: bin 0 takes frame 0, bin 1
        // takes frames 1 and 2.
        const uint64_t start = uint64_t(float(i) * step);
        const uint64_t end = std::min<uint64_t>(uint64_t(float(i + 1) * step), frames);
        float peak = 0.0f;
        for (uint64_t f = start; f < end; ++f) {
            for (uint32_t c = 0; c < channels; ++c) peak = larger(peak, read(f, c));
        }
        out[i] = std::clamp(peak, 0.0f, 1.0f);
    }
    return size_t(bins);
}

}  // namespace

size_t computePeaksInto(const float* values, uint64_t value_count, uint32_t channels, float* out, size_t max_bins) {
    if (channels == 0 || value_count == 0 || value_count < channels) return 0;
    // Values left over after the last whole frame are ignored.
    const uint64_t frames = value_count / channels;
    return peaksOver(frames, channels, out, max_bins, [&](uint64_t f, uint32_t c) {
        const uint64_t index = f * channels + c;
        return index < value_count ? values[index] : 0.0f;
    });
}

size_t computePeaksFromSampleInto(const Sample& sample, uint64_t frames, float* out, size_t max_bins) {
    if (!sample.chunked) {
        if (sample.channels == 0) return 0;
        // Dividing avoids overflow in `frames * channels` for a huge request. With 10 stereo
        // values, 3 frames give a limit of 6, while 100 frames give 10.
        const uint64_t limit = frames > sample.value_count / sample.channels ? sample.value_count
                                                                             : frames * sample.channels;
        return computePeaksInto(sample.data, limit, sample.channels, out, max_bins);
    }
    if (frames == 0 || sample.channels == 0 || !sample.buffer) return 0;
    const ChunkedBuffer& buffer = *sample.buffer;
    // The buffer always stores two channels. Frames beyond its chunks read 0, so a larger `frames`
    // adds silence at the end of the table.
    return peaksOver(frames, 2, out, max_bins, [&](uint64_t f, uint32_t c) { return buffer.read(f, c); });
}

void overviewFromPeaks(const float* peaks, float* out) {
    for (size_t j = 0; j < overview_peaks; ++j) {
        float m = 0.0f;
        // Reads 64 x 8 = 512 entries, so `peaks` must be a full table, with unused bins set to 0.
        for (size_t k = 0; k < 8; ++k) m = std::max(m, peaks[8 * j + k]);
        out[j] = std::min(m, 1.0f);
    }
}

}  // namespace assets
