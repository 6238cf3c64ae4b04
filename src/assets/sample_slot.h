#pragma once
// The hand-off of one sample from the main thread to a node's process. The main
// thread loads and polls; the audio thread takes the published sample with one
// atomic exchange at the start of a block and hands the one it stops using back. The
// slot holds a store reference for every sample either thread can still reach, so a
// sample is never freed while the audio thread may read it.
//
// An all-zero slot is empty.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "assets/sample.h"
#include "base/error.h"

namespace assets {

struct SampleSlot {
    struct Held {
        Sample* sample = nullptr;  // null: the pair is free
        uint32_t id = 0;
    };
    static constexpr size_t held_capacity = 4;

    Sample* current = nullptr;               // audio thread only
    std::atomic<Sample*> pending{nullptr};   // null: nothing new; clearMarker(): drop current
    std::atomic<Sample*> retired{nullptr};   // filled by the audio thread, emptied by the main thread
    Held held[held_capacity];                // main thread only
    uint32_t pending_id = 0;                 // main thread only: the asset being loaded
    // Main thread only: the last load failed (why, in `failure`), until the next load.
    uint8_t failed = 0;
    Error failure = Error::ReadFailed;

    static Sample* clearMarker() { return reinterpret_cast<Sample*>(uintptr_t(1)); }

    // Main thread: starts loading the file at `path`, a relative path read against the
    // project folder (an entry with the same file is shared). The current sample keeps playing until the new one is taken.
    void load(std::string_view path);
    // Main thread: asks the audio thread to drop its current sample; cancels a load.
    void clear();
    // Main thread: the store id of a sample this slot holds a reference to, 0 for none.
    uint32_t heldId(const Sample* sample) const {
        for (const Held& pair : held)
            if (sample && pair.sample == sample) return pair.id;
        return 0;
    }
    // Main thread, once per GUI frame: publishes a finished load to the audio thread
    // and releases the sample the audio thread handed back. Returns the sample newly
    // published, or null. A load that failed is reported once, with the file and the
    // reason (a warning and the status line), and marked in `failed`; so is a file that
    // holds no audio (no frames or no channels), which is not published.
    Sample* poll();
    // Audio thread, first thing in a block: the current sample after the hand-off.
    // A new sample is taken only while the previous hand-back has been collected, so
    // no reference is ever overwritten. No lock, no allocation.
    Sample* take() {
        if (retired.load(std::memory_order_acquire) != nullptr) return current;
        Sample* p = pending.exchange(nullptr, std::memory_order_acquire);
        if (p == nullptr) return current;
        if (current) retired.store(current, std::memory_order_release);
        current = p == clearMarker() ? nullptr : p;
        return current;
    }
    // The thread that removes the node: drops every reference (the node no longer runs).
    // On the audio thread the references are queued for the main thread to release
    // (the store's lock and frees stay off the audio thread).
    void deinit(bool on_audio_thread = false);

private:
    // The load did not give the node a sample, for `why`: said once, marked in `failed`,
    // the entry let go. Main thread.
    void failWith(Error why);
    void releaseHeld(Sample* sample);
    void collectRetired();
};

}  // namespace assets
