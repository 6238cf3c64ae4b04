#pragma once
// Memory a node holds from the heap that its removal may not free on the audio thread
// (the Text note's editor, which the main thread made): a removal there queues the
// release, and the main thread runs it. A removal on the main thread releases at once.
#include <cstddef>

namespace graph::deferred_release {

using ReleaseFn = void (*)(void* object);

inline constexpr size_t capacity = 8192;

// Runs `release(object)` now on the main thread, or queues it on the audio thread (any
// thread that has told the pool it is the audio thread). False when the queue is full:
// the object is then kept rather than released on the audio thread.
bool release(ReleaseFn fn, void* object, bool on_audio_thread);
// Runs every queued release. Main thread: once per frame and when a Graph is torn down.
void drain();
// Queued releases not yet run.
size_t pending();

}  // namespace graph::deferred_release
