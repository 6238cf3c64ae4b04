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
#include "graph/registry/node_def.h"

namespace graph::nodes::samplers {

// Frames a zero-crossing search looks at on each side of the position.
inline constexpr uint64_t zero_crossing_reach = 256;

// The position moved to the nearest sign change of channel 0 within 256 frames: the
// pair (i, i + 1) with a x b <= 0 nearest the position's frame c, the earlier pair on a
// tie; of the pair, i when |a| <= |b|, else i + 1. c itself when there is none; the
// position unchanged for fewer than two frames. Any thread; at most 512 frames read.
double snapToZeroCrossing(const assets::Sample& sample, uint64_t frames, double position);

// A knob row of a player's definition with a control modulation input on the left.
constexpr ParamDef modulatedKnob(std::string_view key, std::string_view label) {
    return ParamDef{.key = key, .kind = ParamDefKind::Knob, .label = label,
                    .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}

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

// A back-and-forth head after its reflection at an end of [start, end): a step longer
// than about twice the span leaves it outside even then, so it is folded the whole way
// round (the path it would have travelled, bouncing at each end) and its direction set
// to the one it then moves in. A head inside, or an empty span, is left as it is.
inline void foldBackAndForth(double& position, bool& forward, double start, double end) {
    if (position >= start && position < end) return;
    const double len = end - start;
    if (!(len > 0)) return;
    const double unfolded = forward ? position : 2.0 * end - position;
    double d = std::fmod(unfolded - start, 2.0 * len);
    if (d < 0) d += 2.0 * len;
    forward = d < len;
    position = forward ? start + d : end - (d - len);
}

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

// The file fields of a player of one file: its saved path and display name (each a fixed
// buffer with its length), the waveform view offering the path for dragging out, and the
// slot that loads it. Main thread.
struct SampleFile {
    char* path;
    size_t path_capacity;
    uint64_t* path_len;
    char* name;
    size_t name_capacity;  // the name keeps room for its terminating zero
    uint64_t* name_len;
    assets::WaveformView* view;
    assets::SampleSlot* slot;

    template <typename Data>
    static SampleFile of(Data& data, assets::WaveformView& view, assets::SampleSlot& slot) {
        return {data.sample_path, sizeof data.sample_path, &data.sample_path_len, data.display_name,
                sizeof data.display_name, &data.display_name_len, &view, &slot};
    }
};

inline constexpr std::string_view no_sample_name = "No Sample";

// Takes a new file: the path, its name ("No Sample" for none), the drag-out copy, no peaks
// until it arrives, and the load started (an empty path clears the slot). A path longer
// than the record holds is refused with a warning and nothing changes (a shortened path
// would name another file); returns whether it was taken.
bool setSampleFile(const SampleFile& file, std::string_view path);
// After a saved record was applied: the lengths held to their buffers, the name ended by
// a zero and derived from the path when empty, and the file loaded again; a record
// without a file clears the slot. Returns whether there is a file.
bool reloadSampleFile(const SampleFile& file);
// An empty display name becomes "No Sample" (the face's set-up). Main thread.
void nameEmptyAsNoSample(const SampleFile& file);

}  // namespace graph::nodes::samplers
