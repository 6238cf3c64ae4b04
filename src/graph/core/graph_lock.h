#pragma once
// The engine lock and the edit scope. The audio callback tries the lock once per
// callback and does less when it cannot have it; the main thread takes it for bulk
// edits, after pausing the engine (beginGraphEdit) or without pausing it
// (beginGraphLock). Scopes nest; main thread only.
#include <atomic>
#include <cstdint>

namespace graph {

class Graph;

inline constexpr uint8_t lock_free = 0;
inline constexpr uint8_t lock_audio = 1;
inline constexpr uint8_t lock_edit = 2;

extern std::atomic<uint8_t> graph_lock;
// Audio callbacks that have tried the lock: tells an edit scope whether callbacks still
// arrive.
extern std::atomic<uint64_t> audio_callback_count;
inline uint64_t audioCallbackCount() { return audio_callback_count.load(std::memory_order_relaxed); }

// Pauses the engine, waits for a block to acknowledge, then takes the lock. Never
// waits without end: when no audio stream is running, or the device has delivered no
// callback for the time limit while the lock was free, it takes the lock and completes
// the pause handshake itself. A slow block is always waited for. Nested inside another
// scope it only sets the paused flag: no handshake, no hooks.
void beginGraphEdit(Graph& graph);
// Takes the lock without pausing the engine.
void beginGraphLock();
// Leaves one level; the outermost releases the lock and un-pauses the engine when the
// scope paused it.
void endGraphEdit(Graph& graph);
// Leaves one level of a scope begun with beginGraphLock, for callers that hold no Graph.
void endGraphLock();
uint32_t graphLockDepth();

// The lock without a pause for the length of a scope, around reads and writes of a live
// node's state from the main thread (blocks go on reading and writing it otherwise).
class GraphLockScope {
public:
    explicit GraphLockScope(Graph& graph) : graph_(graph) { beginGraphLock(); }
    ~GraphLockScope() { endGraphEdit(graph_); }
    GraphLockScope(const GraphLockScope&) = delete;
    GraphLockScope& operator=(const GraphLockScope&) = delete;

private:
    Graph& graph_;
};

// The audio half: one attempt per callback (audio thread).
inline bool tryAudioLock() {
    audio_callback_count.fetch_add(1, std::memory_order_relaxed);
    uint8_t expected = lock_free;
    return graph_lock.compare_exchange_strong(expected, lock_audio, std::memory_order_acquire);
}
inline void releaseAudioLock() { graph_lock.store(lock_free, std::memory_order_release); }

// Whether an audio stream delivers callbacks (set by the audio device layer).
void setAudioStreamRunning(bool running);
bool audioStreamRunning();
// How long beginGraphEdit waits, with the lock free and no callback arriving, before it
// takes the device for stopped.
inline constexpr int pause_ack_timeout_ms = 250;
// How long it waits for callbacks that arrive without acknowledging before it goes on
// with the lock alone.
inline constexpr int pause_give_up_ms = 2000;

}  // namespace graph
