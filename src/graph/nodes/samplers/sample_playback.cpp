#include "graph/nodes/samplers/sample_playback.h"

#include <cstring>

namespace graph::nodes::samplers {

double snapToZeroCrossing(const assets::Sample& sample, uint64_t frames, double position) {
    if (frames < 2) return position;
    const double floored = std::floor(std::max(position, 0.0));
    const uint64_t c = floored >= double(frames - 1) ? frames - 1 : uint64_t(floored);
    const uint64_t first = c > zero_crossing_reach ? c - zero_crossing_reach : 0;
    const uint64_t last = std::min(c + zero_crossing_reach, frames - 1);  // not included
    bool found = false;
    uint64_t best_distance = 0, best = c;
    float a = first < last ? sample.value(first, 0) : 0.0f;
    for (uint64_t i = first; i < last; ++i) {
        const float b = sample.value(i + 1, 0);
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

size_t copyText(char* buffer, size_t capacity, std::string_view text) {
    const size_t n = std::min(text.size(), capacity);
    std::memset(buffer, 0, capacity);
    std::memcpy(buffer, text.data(), n);
    return n;
}

}  // namespace graph::nodes::samplers
