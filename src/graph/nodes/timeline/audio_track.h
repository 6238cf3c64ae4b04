#pragma once
// Audio Track: plays the audio clips placed on its track as a stereo stream (the clip's
// own sample, or its stretch render once ready), monitors armed input, and captures
// "Rec In" into a chunked recording buffer while the timeline recorder runs.
#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/timeline/track_nodes.h"

namespace assets {
struct ChunkedBuffer;
}

namespace graph::nodes::timeline::audio_track {

inline constexpr uint8_t input_rec = 0;
inline constexpr uint8_t output_out = 0;
inline constexpr uint64_t max_record_frames = 11'520'000;
inline constexpr double fade_seconds = 0.003;
// A stretch at or below this (or not finite) plays as 1.
inline constexpr double min_stretch = 1e-9;

struct State {
    assets::ChunkedBuffer* rec_buffer = nullptr;  // atomic: set before `recording`, cleared after
    uint64_t rec_frames = 0;                       // stored with release
    TrackBinding data;
    TrackMenu menu;
    uint8_t recording = 0;  // GUI: atomic
    uint8_t was_recording = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

// The recorder's side (main thread): attach before start, detach after stop.
void startRecording(State& s, assets::ChunkedBuffer* buffer);
// Stops the capture and detaches the buffer: the frames recorded.
uint64_t stopRecording(State& s);
inline uint64_t recordedFrames(const State& s) {
    return std::atomic_ref(const_cast<uint64_t&>(s.rec_frames)).load(std::memory_order_acquire);
}
inline bool isRecording(const State& s) {
    return std::atomic_ref(const_cast<uint8_t&>(s.recording)).load(std::memory_order_acquire) != 0;
}

}  // namespace graph::nodes::timeline::audio_track
