#include "sample_preview.h"

#include <cstdlib>

namespace sample_preview {

PreviewVoice preview;

void mixIntoOutputChannels(float*, float*, uint64_t) {
    if (preview.lock.test_and_set(std::memory_order_acquire)) return;
    // No loader hands samples over yet: the slots stay empty and nothing plays.
    if (void* block = preview.release.exchange(nullptr, std::memory_order_acq_rel)) std::free(block);
    preview.lock.clear(std::memory_order_release);
}

void stop() {
    while (preview.lock.test_and_set(std::memory_order_acquire)) {
    }
    preview.playing = 0;
    preview.current = nullptr;
    if (void* block = preview.release.exchange(nullptr, std::memory_order_acq_rel)) std::free(block);
    preview.lock.clear(std::memory_order_release);
}

void deinit() { stop(); }

}  // namespace sample_preview
