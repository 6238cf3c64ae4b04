#pragma once
// The file browser's sample preview: one voice mixed into the output after the engine,
// heard also while the engine is paused or stopped. The main thread asks the sample
// store for a direct load into the pending slot; the mixer installs what arrives there
// and plays it once from the start. Nothing is freed on the audio thread: the sample a
// newer one replaces waits in the retired slot until the main thread frees it.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "assets/sample.h"

namespace sample_preview {

struct PreviewVoice {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;  // the main thread changes the voice under it
    uint8_t playing = 0;
    assets::Sample* current = nullptr;            // the sample being played
    std::atomic<assets::Sample*> pending{nullptr};  // a newly loaded sample (filled by the loader)
    std::atomic<float*> overview{nullptr};          // its 64 display values (the main thread frees them)
    std::atomic<assets::Sample*> retired{nullptr};  // replaced by the mixer; freed by the main thread
    double position = 0;                            // frames of the current sample
    std::atomic<uint8_t> loading{0};
};

extern PreviewVoice preview;

// What the preview bar shows, read under the lock.
struct PreviewState {
    uint64_t frames = 0;  // 0 without a sample
    double position = 0;
    bool playing = false;
    bool loading = false;
};

// Adds the preview into two channels (audio thread). Never waits: a busy voice is skipped.
void mixIntoOutputChannels(float* left, float* right, uint64_t frames);
// Main thread from here on.
// Stops the voice (a drop of the dragged file); the sample stays for a later resume.
void stop();
// Drops what the slots hold and asks the store to load `path` for the preview; the
// voice is silent until the file arrives, then plays it from 0. An empty path only
// clears the slots. False when the load could not be queued (loading is cleared again).
bool restart(std::string_view path);
// Flips playing; resuming at or past the end starts again at 0. Nothing without a sample.
void togglePause();
PreviewState state();
// Frees a sample the mixer has replaced (once per frame).
void collectRetired();
// Releases everything the voice holds (main thread, at shutdown).
void deinit();

}  // namespace sample_preview
