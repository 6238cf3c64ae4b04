#pragma once
// What the sample players share: reading a sample between its frames, moving a region
// point to the nearest zero crossing, bounding stored settings where they are used, and
// the names and overviews their faces show.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/waveform_view.h"
#include "graph/services/message_log.h"

namespace graph::nodes::samplers {

// Frames a zero-crossing search looks at on each side of the position.
inline constexpr uint64_t zero_crossing_reach = 256;

// The position moved to the nearest sign change of channel 0 within 256 frames: the
// pair (i, i + 1) with a x b <= 0 nearest the position's frame c, the earlier pair on a
// tie; of the pair, i when |a| <= |b|, else i + 1. c itself when there is none; the
// position unchanged for fewer than two frames. Any thread; at most 512 frames read.
double snapToZeroCrossing(const assets::Sample& sample, uint64_t frames, double position);

struct StereoValue {
    float left = 0, right = 0;
};

// Reads a sample at fractional frame positions: s(i) + (s(i + 1) - s(i)) x fraction on
// each side, a mono sample on both sides, channels 0 and 1 of a wider one; frames at or
// past the end read 0. A loaded file's frames are read straight from its values.
// Audio thread safe: no lock, no allocation.
class SampleReader {
public:
    explicit SampleReader(const assets::Sample& sample)
        : sample_(&sample), frames_(sample.frameCount()), channels_(sample.channels) {
        if (!sample.chunked && sample.data && channels_ != 0) {
            data_ = sample.data;
            flat_frames_ = std::min<uint64_t>(frames_, sample.value_count / channels_);
        }
        right_ = channels_ > 1 ? 1 : 0;
    }

    uint64_t frames() const { return frames_; }
    bool hasChannels() const { return channels_ != 0; }

    // `position` must not be negative (its integer part is then its floor).
    StereoValue at(double position) const {
        const uint64_t i = uint64_t(position);
        const float fraction = float(position - double(i));
        float l0, l1, r0, r1;
        if (i + 1 < flat_frames_) {
            const float* p = data_ + i * channels_;
            l0 = p[0];
            r0 = p[right_];
            l1 = p[channels_];
            r1 = p[channels_ + right_];
        } else {
            l0 = sample_->side(i, 0);
            r0 = sample_->side(i, 1);
            l1 = sample_->side(i + 1, 0);
            r1 = sample_->side(i + 1, 1);
        }
        return {l0 + (l1 - l0) * fraction, r0 + (r1 - r0) * fraction};
    }

private:
    const assets::Sample* sample_;
    const float* data_ = nullptr;
    uint64_t flat_frames_ = 0;  // frames readable straight from data_
    uint64_t frames_;
    uint32_t channels_;
    uint32_t right_ = 0;  // the channel heard on the right
};

// A stored setting as it is used: non-finite values take `fallback`, the rest are held
// in [low, high]. Files may hold anything; a setting outside its range must not walk a
// voice outside its sample.
inline float bounded(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// The display name of a path: the bytes after its last "/" or "\", at most `limit`.
inline std::string_view nameFromPath(std::string_view path, size_t limit) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.substr(0, std::min(name.size(), limit));
}

// Copies `text` into a buffer of `capacity` bytes, zero-filling the rest; returns the
// bytes copied (at most capacity).
size_t copyText(char* buffer, size_t capacity, std::string_view text);

// The one file of a player's record (`sample_path`, `display_name` and their lengths),
// its waveform view and its slot. Main thread.
//
// Takes `path` as the file: path, display name (the part after the last "/" or "\",
// at most the name buffer less one byte; `empty_name` for an empty path), the view's
// drag-out path, nothing shown until it loads, loading started (an empty path clears the
// slot). A path longer than the buffer is refused with a warning (a shortened path
// would name another file) and false returned.
template <typename Record>
bool storeSamplePath(Record& data, assets::WaveformView& view, assets::SampleSlot& slot, std::string_view path,
                     std::string_view empty_name) {
    constexpr size_t path_capacity = sizeof data.sample_path, max_name = sizeof data.display_name - 1;
    if (path.size() > path_capacity) {
        message_log::warning("Sample path is too long ({} bytes, at most {}): {}", path.size(), path_capacity, path);
        return false;
    }
    data.sample_path_len = copyText(data.sample_path, path_capacity, path);
    const std::string_view name = path.empty() ? empty_name : nameFromPath(path, max_name);
    data.display_name_len = copyText(data.display_name, sizeof data.display_name, name.substr(0, max_name));
    view.drag_path_len = copyText(view.drag_path, sizeof view.drag_path, path);
    view.peak_count = 0;
    if (path.empty()) slot.clear();
    else slot.load(path);
    return true;
}

// After a saved record was applied: the lengths held within their buffers (the name
// keeps room for its zero), and the stored file loaded again, its name derived from the
// path when the record has none. A record without a file clears the slot, so nothing
// plays that it does not name. The view must already point at the record.
template <typename Record>
void reloadStoredSample(Record& data, assets::WaveformView& view, assets::SampleSlot& slot) {
    constexpr size_t max_name = sizeof data.display_name - 1;
    data.sample_path_len = std::min<uint64_t>(data.sample_path_len, sizeof data.sample_path);
    data.display_name_len = std::min<uint64_t>(data.display_name_len, max_name);
    data.display_name[data.display_name_len] = 0;
    if (data.sample_path_len == 0) {
        slot.clear();
        return;
    }
    const std::string_view path(data.sample_path, data.sample_path_len);
    view.drag_path_len = copyText(view.drag_path, sizeof view.drag_path, path);
    slot.load(path);
    if (data.display_name_len == 0)
        data.display_name_len = copyText(data.display_name, sizeof data.display_name, nameFromPath(path, max_name));
}

}  // namespace graph::nodes::samplers
