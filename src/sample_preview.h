#pragma once
// The file browser's sample preview: one voice mixed into the output after the engine,
// heard also while the engine is paused or stopped. Samples reach it through atomic
// slots from the sample loader; until the sample store exists nothing is ever loaded,
// so the voice stays silent.
#include <atomic>
#include <cstdint>

namespace sample_preview {

struct PreviewVoice {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;  // the main thread changes the voice under it
    uint8_t playing = 0;
    void* current = nullptr;                 // the sample being played
    std::atomic<void*> pending{nullptr};     // a newly loaded sample
    std::atomic<void*> release{nullptr};     // a block the mixer frees
    double position = 0;
    std::atomic<uint8_t> loading{0};
};

extern PreviewVoice preview;

// Adds the preview into two channels (audio thread). Never waits: a busy voice is skipped.
void mixIntoOutputChannels(float* left, float* right, uint64_t frames);
// Stops the voice and lets go of its sample (main thread; a drop of the dragged file).
void stop();
// Releases everything the voice holds (main thread, at shutdown).
void deinit();

}  // namespace sample_preview
