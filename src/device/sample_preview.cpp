/*
 * Plays one sample at a time on top of the engine's output. A loaded sample arrives in the pending
 * slot, the audio callback makes it current while mixing, and the one it replaces waits in the
 * retired slot to be freed elsewhere. A spin lock guards the current sample, position and playing
 * flag, while the slots and the loading flag are atomics.
 */
#include "device/sample_preview.h"

#include <cmath>

#include "assets/asset_manager.h"
#include "graph/core/engine_globals.h"

namespace sample_preview {

PreviewVoice preview;

namespace {

void lockVoice() {
    while (preview.lock.test_and_set(std::memory_order_acquire)) {
    }
}
void unlockVoice() { preview.lock.clear(std::memory_order_release); }

}  // namespace

// Tries the lock once, so the audio thread never spins: if another thread holds it, the preview
// adds nothing to this block and its position stays put.
void mixIntoOutputChannels(float* left, float* right, uint64_t frames) {
    if (preview.lock.test_and_set(std::memory_order_acquire)) return;
    // A new sample is installed only once the previous replaced one has been collected,
    // so the retired slot never holds two.
    if (preview.retired.load(std::memory_order_acquire) == nullptr) {
        if (assets::Sample* fresh = preview.pending.exchange(nullptr, std::memory_order_acq_rel)) {
            preview.retired.store(preview.current, std::memory_order_release);
            preview.current = fresh;
            preview.position = 0;
            preview.playing = 1;
            preview.loading.store(0, std::memory_order_release);
        }
    }
    const assets::Sample* s = preview.current;
    if (preview.playing && s) {
        const uint64_t count = s->frameCount();
        const float engine_rate = graph::sampleRate();
        // Source frames per engine frame: a 44100 Hz sample in a 48000 Hz engine advances 0.91875
        // each time, which keeps its pitch.
        const double step = engine_rate > 0 ? double(s->rate()) / double(engine_rate) : 1.0;
        const bool stereo = s->channels > 1;
        for (uint64_t k = 0; k < frames; ++k) {
            if (preview.position >= double(count)) {
                preview.playing = 0;
                preview.position = 0;
                break;
            }
            // Linear interpolation between neighbouring frames: at position 10.25, i is 10 and f
            // is 0.25, giving three quarters of frame 10 plus one quarter of frame 11, then
            // halved.
            const auto i = uint64_t(preview.position);
            const float f = float(preview.position - double(i));
            const float a0 = s->value(i, 0), b0 = s->value(i + 1, 0);
            const float l = (a0 + (b0 - a0) * f) * 0.5f;
            float r = l;
            if (stereo) {
                const float a1 = s->value(i, 1), b1 = s->value(i + 1, 1);
                r = (a1 + (b1 - a1) * f) * 0.5f;
            }
            left[k] += l;
            right[k] += r;
            preview.position += step;
        }
    }
    unlockVoice();
}

void stop() {
    lockVoice();
    preview.playing = 0;
    unlockVoice();
}

// Empties the pending slot before asking for the new file, so a sample loaded earlier but not yet
// installed is not played in its place. The current sample stays, silenced, until the mix swaps it
// out. An empty path only stops playback.
bool restart(std::string_view path) {
    assets::freeSample(preview.pending.exchange(nullptr, std::memory_order_acq_rel));
    assets::freeOverview(preview.overview.exchange(nullptr, std::memory_order_acq_rel));
    lockVoice();
    preview.playing = 0;
    unlockVoice();
    if (path.empty()) return true;
    preview.loading.store(1, std::memory_order_release);
    if (!assets::asset_manager.requestDirectLoad(path, {&preview.pending, &preview.overview, &preview.loading})) {
        preview.loading.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

void togglePause() {
    lockVoice();
    if (preview.current) {
        const bool resume = !preview.playing;
        preview.playing = resume ? 1 : 0;
        // The mix rewinds only when it meets the end inside its loop; a block finishing exactly
        // there leaves the position at the end, so resuming must rewind.
        if (resume && preview.position >= double(preview.current->frameCount())) preview.position = 0;
    }
    unlockVoice();
}

PreviewState state() {
    lockVoice();
    PreviewState s;
    s.frames = preview.current ? preview.current->frameCount() : 0;
    s.position = preview.position;
    s.playing = preview.playing != 0;
    unlockVoice();
    s.loading = preview.loading.load(std::memory_order_acquire) != 0;
    return s;
}

// Needs calling regularly off the audio thread: until the retired slot is empty, the mix installs
// no further sample.
void collectRetired() { assets::freeSample(preview.retired.exchange(nullptr, std::memory_order_acq_rel)); }

void deinit() {
    lockVoice();
    preview.playing = 0;
    // Freed under the lock because the mix reads the current sample while holding it.
    assets::freeSample(preview.current);
    preview.current = nullptr;
    preview.position = 0;
    unlockVoice();
    assets::freeSample(preview.pending.exchange(nullptr, std::memory_order_acq_rel));
    assets::freeOverview(preview.overview.exchange(nullptr, std::memory_order_acq_rel));
    collectRetired();
    preview.loading.store(0, std::memory_order_release);
}

}  // namespace sample_preview
