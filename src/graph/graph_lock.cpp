#include "graph/graph_lock.h"

#include <chrono>
#include <thread>

#include "graph/graph.h"

namespace graph {

std::atomic<uint8_t> graph_lock{lock_free};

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
        if (graph.paused.load(std::memory_order_acquire) == 0) {
            graph.paused.store(1, std::memory_order_release);
            paused_by_edit = true;
        }
        // The lock is held, so no block runs: acknowledge here.
        graph.acknowledgePause();
        ++depth;
        return;
    }
    const bool was_paused = graph.paused.load(std::memory_order_acquire) != 0;
    graph.paused.store(1, std::memory_order_release);
    if (audioStreamRunning()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ack_timeout_ms);
        while (graph.paused_seen.load(std::memory_order_acquire) != 1) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            cpuPause();
        }
    }
    takeLock();
    // No block acknowledged (no stream, or it stalled): with the lock held no block can
    // run, so the handshake is done here.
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

uint32_t graphLockDepth() { return depth; }

}  // namespace graph
