// The stretch render of 60 s of stereo at 44.1 kHz, Stretch 1.5 with +3 semitones (the
// overlap-add search): seconds of work per second of audio, median of three runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/stores/stretch_cache.h"

int main() {
    constexpr uint32_t rate = 44100;
    // 2,646,000 frames, which still fits the 32-bit product taken before the widening. The stereo
    // buffer holds twice as many floats.
    constexpr uint64_t frames = 60 * rate;
    auto* data = allocators::general_memory_source.allocateArray<float>(frames * 2);
    if (!data) return 1;
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The channels are interleaved, left at 2i and right at 2i + 1. They carry different
        // tones, and the left peaks at no more than 0.5.
        data[2 * i] = float(0.4 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1337 * t));
        data[2 * i + 1] = float(0.4 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    // Once adopted, the buffer is reached through `source`, and main frees only that.
    assets::Sample* source = assets::adoptFlatSample(data, frames, 2, rate);
    if (!source) return 1;
    const graph::stretch_cache::RenderSettings settings{.stretch = 1.5, .semitones = 3, .algorithm = 1};
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto made = graph::stretch_cache::render(*source, settings);
        // The clock is read before the result is checked and freed, so neither adds to the sample.
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!made) return 1;
        assets::freeSample(*made);
    }
    std::sort(seconds.begin(), seconds.end());
    // After the sort, index 1 of the three is the median; dividing by the 60 s of audio gives the
    // work per second.
    std::printf("stretch render, 60 s stereo, Stretch 1.5, +3 semitones: %.3f s (%.4f s of work per second of audio)\n",
                seconds[1], seconds[1] / 60.0);
    assets::freeSample(source);
    return 0;
}
