#include "graph/core/graph_lock.h"

#include <chrono>
#include <thread>

#include "graph/core/graph.h"
#include "graph/services/message_log.h"

namespace graph {

std::atomic<uint8_t> graph_lock{lock_free};
std::atomic<uint64_t> audio_callback_count{0};

namespace {
uint32_t depth = 0;             // main thread only
bool paused_by_edit = false;    // main thread only
std::atomic<bool> stream_running{false};

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

void takeLock() {
    for (;;) {
        uint8_t expected = lock_free;
        if (graph_lock.compare_exchange_weak(expected, lock_edit, std::memory_order_acquire)) return;
        cpuPause();  // only an audio callback holds it, and only for one callback
    }
}
}  // namespace

void setAudioStreamRunning(bool running) { stream_running.store(running, std::memory_order_release); }
bool audioStreamRunning() { return stream_running.load(std::memory_order_acquire); }

void beginGraphEdit(Graph& graph) {
    if (depth > 0) {
        // The lock is held, so no block runs and none will until the outermost scope
        // ends: the pause needs no handshake, and no hook runs here.
        if (graph.paused.load(std::memory_order_acquire) == 0) {
            graph.paused.store(1, std::memory_order_release);
            paused_by_edit = true;
        }
        ++depth;
        return;
    }
    const bool was_paused = graph.paused.load(std::memory_order_acquire) != 0;
    graph.paused.store(1, std::memory_order_release);
    // Wait for a block to acknowledge. Proceeding without one is safe only once the
    // callback is known to be outside a block: no stream delivers callbacks, or none has
    // come for a while with the lock free (a block runs only inside a callback that
    // holds the lock, so a slow block keeps this loop waiting however long it takes).
    uint64_t seen_callbacks = audioCallbackCount();
    const auto start = std::chrono::steady_clock::now();
    auto quiet_since = start;
    uint32_t polls = 0;
    while (graph.paused_seen.load(std::memory_order_acquire) != 1 && audioStreamRunning()) {
        const uint64_t callbacks = audioCallbackCount();
        const auto now = std::chrono::steady_clock::now();
        const bool lock_held = graph_lock.load(std::memory_order_acquire) != lock_free;
        if (callbacks != seen_callbacks || lock_held) {
            seen_callbacks = callbacks;
            quiet_since = now;
        } else if (now - quiet_since >= std::chrono::milliseconds(pause_ack_timeout_ms)) {
            break;  // the device stopped calling back
        }
        if (!lock_held && now - start >= std::chrono::milliseconds(pause_give_up_ms)) {
            // Callbacks come but none acknowledges (they render another Graph): the
            // lock taken below still keeps every block out of this one.
            message_log::warning("the audio callback did not acknowledge the pause; editing with the engine locked");
            break;
        }
        if (++polls < 1000) cpuPause();
        else std::this_thread::yield();
    }
    takeLock();
    // Acknowledged by a block, or no callback runs: with the lock held none can start,
    // so the handshake is completed here.
    graph.acknowledgePause();
    depth = 1;
    if (!was_paused) paused_by_edit = true;
}

void beginGraphLock() {
    if (depth > 0) {
        ++depth;
        return;
    }
    takeLock();
    depth = 1;
}

void endGraphEdit(Graph& graph) {
    if (depth == 0) return;
    if (--depth > 0) return;
    if (paused_by_edit) {
        paused_by_edit = false;
        graph.paused.store(0, std::memory_order_release);
    }
    graph_lock.store(lock_free, std::memory_order_release);
}

void endGraphLock() {
    if (depth == 0) return;
    if (--depth > 0) return;
    graph_lock.store(lock_free, std::memory_order_release);
}

uint32_t graphLockDepth() { return depth; }

}  // namespace graph
