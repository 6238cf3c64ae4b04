/*
 * Moves region points to quiet frames and keeps a player's path, name, waveform view and loading
 * slot in step when its file changes. A file arrives either as a new choice, which rewrites path
 * and name, or from a saved record, whose lengths are bounded before anything reads through them.
 * Both ways then refresh the drag-out path, drop the old peaks and hand the path to the slot, or
 * clear the slot when there is none.
 */
#include "graph/nodes/samplers/sample_playback.h"

#include <cstring>

#include "graph/services/message_log.h"

namespace graph::nodes::samplers {

double snapToZeroCrossing(const assets::Sample& sample, uint64_t frames, double position) {
    if (frames < 2) return position;
    const double floored = std::floor(std::max(position, 0.0));
    // Limited before the cast: an end point of 1.0 arrives as the frame count itself and becomes
    // frames - 1.
    const uint64_t c = floored >= double(frames - 1) ? frames - 1 : uint64_t(floored);
    const uint64_t first = c > zero_crossing_reach ? c - zero_crossing_reach : 0;
    const uint64_t last = std::min(c + zero_crossing_reach, frames - 1);  // not included
    bool found = false;
    uint64_t best_distance = 0, best = c;
    float a = first < last ? sample.value(first, 0) : 0.0f;
    for (uint64_t i = first; i < last; ++i) {
        const float b = sample.value(i + 1, 0);
        // With values 0.3, 0.1, -0.2 at frames 9 to 11 and c = 10, the pair (10, 11) gives -0.02
        // at distance 0 and frame 10 wins, being nearer zero. Two zeros also count as a crossing,
        // so a point in silence hardly moves.
        if (a * b <= 0.0f) {
            const uint64_t distance = i > c ? i - c : c - i;
            if (!found || distance < best_distance) {
                found = true;
                best_distance = distance;
                best = std::fabs(a) <= std::fabs(b) ? i : i + 1;
            }
        }
        a = b;
    }
    return double(best);
}

// `text` must not point into `buffer`, which is zeroed before the copy.
size_t copyText(char* buffer, size_t capacity, std::string_view text) {
    const size_t n = std::min(text.size(), capacity);
    std::memset(buffer, 0, capacity);
    std::memcpy(buffer, text.data(), n);
    return n;
}

namespace {

// Cutting the name one byte short of the buffer leaves a terminating zero, since copyText fills
// the rest with zeros.
void setName(const SampleFile& file, std::string_view name) {
    *file.name_len = copyText(file.name, file.name_capacity, name.substr(0, file.name_capacity - 1));
}

void setDragPath(const SampleFile& file, std::string_view path) {
    file.view->drag_path_len = copyText(file.view->drag_path, sizeof file.view->drag_path, path);
}

}  // namespace

bool setSampleFile(const SampleFile& file, std::string_view path) {
    if (path.size() > file.path_capacity) {
        message_log::warning("Sample path is too long ({} bytes, at most {}): {}", path.size(), file.path_capacity,
                             path);
        return false;
    }
    *file.path_len = copyText(file.path, file.path_capacity, path);
    setName(file, path.empty() ? no_sample_name : nameFromPath(path, file.name_capacity - 1));
    setDragPath(file, path);
    file.view->peak_count = 0;
    if (path.empty()) file.slot->clear();
    else file.slot->load(path);
    return true;
}

void nameEmptyAsNoSample(const SampleFile& file) {
    if (*file.name_len == 0) setName(file, no_sample_name);
}

// Unlike setSampleFile, this keeps a saved name. The lengths are cut first because the terminator
// write and the path view below both rely on them.
bool reloadSampleFile(const SampleFile& file) {
    // The reader cuts the lengths to their buffers; the name keeps room for its zero.
    *file.path_len = std::min<uint64_t>(*file.path_len, file.path_capacity);
    *file.name_len = std::min<uint64_t>(*file.name_len, file.name_capacity - 1);
    file.name[*file.name_len] = 0;
    if (*file.path_len == 0) {
        // A record without a file leaves nothing playing that it does not name.
        file.slot->clear();
        return false;
    }
    const std::string_view path(file.path, *file.path_len);
    setDragPath(file, path);
    file.view->peak_count = 0;
    file.slot->load(path);
    if (*file.name_len == 0) setName(file, nameFromPath(path, file.name_capacity - 1));
    return true;
}

}  // namespace graph::nodes::samplers
