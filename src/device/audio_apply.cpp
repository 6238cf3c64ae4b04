/*
 * Carries audio settings into the engine. A new block length passes through the pool, the process
 * order, the engine-wide length, the global buffers and the callback's cursor, in that order.
 * After a device opens, its rate and channel counts go to the engine, and without one a silent
 * clock drives the blocks.
 */
#include "device/audio_apply.h"

#include <algorithm>

#include "device/audio_engine.h"
#include "device/silent_clock.h"
#include "cairnlib/audio.h"
#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"

namespace audio_apply {

void resizeHook(void* raw) {
    auto& context = *static_cast<ResizeContext*>(raw);
    const uint64_t length = context.new_block_length;
    if (!context.graph || length == 0 || length > graph::max_block_length) {
        context.ok = 0;
        return;
    }
    if (!context.graph->pool().resizeBlockLength(length)) {
        context.ok = 0;
        return;
    }
    // Every buffer is back on its own storage; the next block remakes the plan and shares again.
    context.graph->invalidateProcessOrder();
    graph::engine_block_length.store(length, std::memory_order_relaxed);
    if (!graph::global_context::initBuffers()) {
        context.ok = 0;
        return;
    }
    // The cursor moves to the longest block's end, so the next callback renders afresh, and the
    // input queue is primed again because its delay depends on the block length.
    audio_engine::resetAudioBlock();
}

void adoptConfigInForce() {
    const cairnlib::audio::AudioConfig& config = cairnlib::audio::configInForce();
    graph::engine_sample_rate.store(float(config.sample_rate), std::memory_order_relaxed);
    audio_engine::setChannelCounts(config.output_channels, config.duplex ? config.input_channels : 0);
}

bool runWithoutDevice(uint32_t channels) {
    // A repeated call leaves the running clock alone and ignores the channels argument.
    if (silent_clock::running()) return true;
    const uint32_t clock_channels = std::clamp<uint32_t>(channels, 1, audio_engine::channels);
    if (!silent_clock::start(uint32_t(graph::sampleRate()), uint32_t(graph::blockLength()), clock_channels)) {
        graph::setAudioStreamRunning(false);
        return false;
    }
    graph::setAudioStreamRunning(true);
    return true;
}

}  // namespace audio_apply
