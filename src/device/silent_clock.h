#pragma once
// The engine's blocks without an audio device: when the device did not answer at start,
// a thread of this layer calls the engine's device callback at the pace a device would,
// into a buffer no one hears, so the Graph takes the GUI's edits and runs as ever.
#include <cstdint>

namespace silent_clock {

// Starts the thread: `frames` frames of `channels` channels every frames / sample_rate
// seconds. False when it runs already or no thread could be had. Main thread.
bool start(uint32_t sample_rate, uint32_t frames, uint32_t channels);
// Ends the thread and waits for it (a no-op when none runs). Main thread.
void stop();
bool running();

}  // namespace silent_clock
