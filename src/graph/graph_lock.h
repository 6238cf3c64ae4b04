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

// Pauses the engine, waits for it to acknowledge, then takes the lock. Never waits
// without end: when no audio stream is running, or no block acknowledges within the
// time limit, it takes the lock and runs the pause handshake itself.
void beginGraphEdit(Graph& graph);
// Takes the lock without pausing the engine.
void beginGraphLock();
// Leaves one level; the outermost releases the lock and un-pauses the engine when the
// scope paused it.
void endGraphEdit(Graph& graph);
uint32_t graphLockDepth();

// The audio half: one attempt per callback (audio thread).
inline bool tryAudioLock() {
    uint8_t expected = lock_free;
    return graph_lock.compare_exchange_strong(expected, lock_audio, std::memory_order_acquire);
}
inline void releaseAudioLock() { graph_lock.store(lock_free, std::memory_order_release); }

// Whether an audio stream delivers callbacks (set by the audio device layer).
void setAudioStreamRunning(bool running);
bool audioStreamRunning();
// How long beginGraphEdit waits for a block to acknowledge the pause.
inline constexpr int pause_ack_timeout_ms = 250;

}  // namespace graph
