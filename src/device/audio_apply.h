#pragma once
// Applying audio settings while the program runs.
#include <cstdint>

namespace graph {
class Graph;
}

namespace audio_apply {

struct ResizeContext {
    graph::Graph* graph = nullptr;
    uint64_t new_block_length = 0;
    uint8_t ok = 1;  // cleared on failure
};

// Changes the block length: every new pool array is allocated first and installed all
// at once; on failure everything old stays and ok is cleared. Main thread, while no
// stream exists and inside an edit scope.
void resizeHook(void* context);

// After the device is opened or reopened (a reinit that left a stream running): the
// engine rate and the channels the Audio Out and Audio In nodes offer follow the
// configuration in force. The callback itself needs nothing of this to stay within the
// device's buffers. Main thread.
void adoptConfigInForce();

// The engine goes on without a device (the sound server stopped answering and no stream
// of ours runs it): its blocks come from the silent clock at the engine's rate and block
// length, so the Graph still takes the GUI's edits. False when the clock cannot start.
// Main thread, once no stream calls the engine.
bool runWithoutDevice(uint32_t channels);

}  // namespace audio_apply
