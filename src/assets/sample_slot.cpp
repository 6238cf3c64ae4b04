#include "assets/sample_slot.h"

#include "assets/asset_manager.h"
#include "assets/project_folder.h"
#include "graph/services/message_log.h"

namespace assets {

void SampleSlot::releaseHeld(Sample* sample) {
    if (sample == nullptr || sample == clearMarker()) return;
    for (Held& pair : held) {
        if (pair.sample == sample) {
            asset_manager.release(pair.id);
            pair = {};
            return;
        }
    }
}

void SampleSlot::collectRetired() { releaseHeld(retired.exchange(nullptr, std::memory_order_acquire)); }

namespace {

// Says once that the file of entry `id` did not load, and why. Main thread.
void reportFailure(uint32_t id, Error failure) {
    char path[copy_path_capacity];
    const size_t n = asset_manager.copyPath(id, std::span<char, copy_path_capacity>(path));
    const std::string_view full(path, n);
    const size_t slash = full.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? full : full.substr(slash + 1);
    const std::string_view reason = loadFailureReason(failure);
    graph::message_log::warning("could not load sample '{}': {}", full, reason);
    graph::message_log::logf("Could not load {}: {}", name, reason);
}

// A decoded file without frames or channels; a recording, which starts without frames,
// is not one.
bool holdsNoAudio(const Sample& sample) {
    return !sample.chunked && (sample.frameCount() == 0 || sample.channels == 0);
}

}  // namespace

void SampleSlot::load(std::string_view path) {
    failed = 0;
    collectRetired();
    releaseHeld(pending.exchange(nullptr, std::memory_order_acquire));
    if (pending_id != 0) {
        asset_manager.release(pending_id);
        pending_id = 0;
    }
    pending_id = asset_manager.acquirePath(resolveProjectPath(path));
}

void SampleSlot::clear() {
    failed = 0;
    collectRetired();
    if (pending_id != 0) {
        asset_manager.release(pending_id);
        pending_id = 0;
    }
    releaseHeld(pending.exchange(clearMarker(), std::memory_order_release));
}

void SampleSlot::failWith(Error why) {
    failure = why;
    failed = 1;
    reportFailure(pending_id, failure);
    asset_manager.release(pending_id);
    pending_id = 0;
}

Sample* SampleSlot::poll() {
    Sample* published = nullptr;
    collectRetired();
    if (pending_id != 0) {
        Sample* s = asset_manager.getSample(pending_id);
        if (s && holdsNoAudio(*s)) {
            // A file that opens but holds nothing to play did not load, as far as the
            // node goes: said as any other, and the node keeps what it had.
            failWith(Error::NoAudio);
        } else if (s) {
            // Pull back an untaken publication first, so a pair is free for the new one.
            releaseHeld(pending.exchange(nullptr, std::memory_order_acquire));
            Held* free_pair = nullptr;
            for (Held& pair : held) {
                if (pair.sample == nullptr) {
                    free_pair = &pair;
                    break;
                }
            }
            // Never publish without a reference to keep: wait for the next frame.
            if (free_pair) {
                *free_pair = {s, pending_id};
                pending_id = 0;
                failed = 0;
                pending.store(s, std::memory_order_release);
                published = s;
            }
        } else {
            const auto state = asset_manager.state(pending_id);
            if (!state) {
                pending_id = 0;  // the entry went away: nothing to release
            } else if (*state == AssetState::Failed) {
                failWith(asset_manager.failure(pending_id).value_or(Error::ReadFailed));
            }
        }
    }
    collectRetired();
    return published;
}

void SampleSlot::deinit(bool on_audio_thread) {
    auto drop = [on_audio_thread](uint32_t id) {
        if (!on_audio_thread) {
            asset_manager.release(id);
        } else if (!asset_manager.releaseLater(id)) {
            graph::message_log::ringWrite("warning: sample reference kept: the release queue is full");
        }
    };
    for (Held& pair : held) {
        if (pair.sample) drop(pair.id);
        pair = {};
    }
    if (pending_id != 0) drop(pending_id);
    pending_id = 0;
    current = nullptr;
    pending.store(nullptr, std::memory_order_relaxed);
    retired.store(nullptr, std::memory_order_relaxed);
}

}  // namespace assets
