/*
 * Mixes the placements of the bound track into a stereo block and feeds a recording take from the
 * input port. Playback takes two passes: the first copies each usable placement that overlaps the
 * block into a local Source list, the second walks the frames and sums interpolated, faded reads
 * of those samples. Capture runs before both and does not need a connected output. The recorder
 * and the audio thread share the buffer pointer, the frame count and the recording flag in State,
 * all accessed atomically.
 */
#include "graph/nodes/timeline/audio_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/chunked_buffer.h"
#include "assets/sample.h"
#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/stores/audio_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/stretch_cache.h"

namespace graph::nodes::timeline::audio_track {

namespace {

namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace ac = graph::audio_clips;

assets::ChunkedBuffer* loadBuffer(State& s) {
    // Pairs with the release store in startRecording, so a non-null pointer comes with the
    // buffer's setup visible.
    return std::atomic_ref(s.rec_buffer).load(std::memory_order_acquire);
}

void capture(Node& node, State& s, uint64_t frames) {
    assets::ChunkedBuffer* buffer = loadBuffer(s);
    if (!buffer) return;
    const Port& in = node.inputs[input_rec];
    const bool connected = in.connection_count > 0;
    const AudioBuffer src = connected ? node.pool->audio(in.buffer_index) : AudioBuffer{};
    uint64_t recorded = std::atomic_ref(s.rec_frames).load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < frames && recorded < max_record_frames; ++i) {
        // An unconnected input records silence, so the take still advances with time.
        const float l = connected ? src.left[i] : 0.0f;
        const float r = connected ? src.right[i] : 0.0f;
        // No chunk ready: the frame is lost and the take does not advance.
        if (!buffer->write(recorded, l, r)) continue;
        ++recorded;
        // Released after the write, so a reader that acquires the count finds the samples below it
        // in place.
        std::atomic_ref(s.rec_frames).store(recorded, std::memory_order_release);
    }
}

// A placement as one block plays it.
struct Source {
    double start = 0;
    double end = 0;
    double offset = 0;
    // Timeline length over source length: 2 plays the source at half speed.
    double stretch = 1;
    float amplitude = 1;
    const assets::Sample* sample = nullptr;
    // True when the sample already contains the stretch and is read at its own speed.
    bool rendered_stretch = false;
};

}  // namespace

void process(Node& node) {
    State& s = node.data<State>();
    const uint64_t frames = std::min(node.pool->blockLength(), max_block_length);
    const Port& out_port = node.outputs[output_out];
    const bool out_connected = out_port.connection_count > 0;
    AudioBuffer out{};
    if (out_connected) {
        out = node.pool->audio(out_port.buffer_index);
        // The mixing below only adds, and the early returns leave the block as it stands, so it
        // has to start silent.
        std::memset(out.left, 0, frames * sizeof(float));
        std::memset(out.right, 0, frames * sizeof(float));
    }

    // Capture.
    const bool recording = isRecording(s);
    s.was_recording = recording ? 1 : 0;
    const bool playing = gc::transport_state.load(std::memory_order_relaxed) == gc::transport_play;
    if (recording && playing) capture(node, s, frames);

    if (!out_connected) return;
    const arr::Track* track = arr::findTrack(boundTrack(s.data));
    const Port& in = node.inputs[input_rec];
    if (track && loadRelaxed(track->armed) && in.connection_count > 0) {  // monitoring
        const AudioBuffer src = node.pool->audio(in.buffer_index);
        for (uint64_t i = 0; i < frames; ++i) {
            out.left[i] += src.left[i];
            out.right[i] += src.right[i];
        }
    }

    const double w = gc::beats_per_frame.load(std::memory_order_relaxed);
    const double bpm = gc::global_bpm.load(std::memory_order_relaxed);
    // Monitoring is already mixed in by now, so armed input is heard while stopped. The negated
    // tests also turn away NaN.
    if (!playing || !track || !(w > 0) || !(bpm > 0) || frames == 0) return;
    const double pos0 = gc::beat_position.load(std::memory_order_relaxed);
    const double block_end = pos0 + w * double(frames);

    Source sources[arr::placement_count];
    size_t count = 0;
    for (size_t slot = 0; slot < arr::placement_count; ++slot) {
        const arr::Placement& p = track->placements[slot];
        if (!p.isUsed()) continue;
        const arr::SerializedPlacement f = p.read();
        if (!(f.start_beat < block_end) || !(f.start_beat + f.length_beats > pos0)) continue;
        if (f.clip_index >= ac::clip_count) continue;
        const ac::AudioClip& clip = ac::clips[f.clip_index];
        if (!clip.isUsed()) continue;
        const assets::Sample* sample = clip.loadSample();
        if (!sample) continue;
        // A stretch read from a file that is not a usable factor plays nothing (it would
        // make every frame index infinite or not a number).
        if (!std::isfinite(f.stretch) || !(f.stretch > min_stretch) || !std::isfinite(f.clip_offset_beats)) continue;
        Source src;
        src.start = f.start_beat;
        src.end = f.start_beat + f.length_beats;
        src.offset = f.clip_offset_beats;
        src.stretch = f.stretch;
        src.amplitude = clip.loadGain() * f.gain;
        src.sample = sample;
        if (const auto key = stretch_cache::keyFor(f.clip_index, f)) {
            if (const assets::Sample* render = stretch_cache::findRender(*key)) {
                src.sample = render;
                // A render of another algorithm is still read through the stretch factor.
                src.rendered_stretch = f.stretch_algo == uint8_t(arr::StretchAlgorithm::stretch);
            }
        }
        sources[count++] = src;
    }
    if (count == 0) return;

    const double spb = 60.0 / bpm;
    for (uint64_t i = 0; i < frames; ++i) {
        const double pos = pos0 + w * double(i);
        float sum_l = 0, sum_r = 0;
        for (size_t k = 0; k < count; ++k) {
            const Source& src = sources[k];
            if (!(src.start <= pos && pos < src.end)) continue;
            const double sr = double(src.sample->rate());
            const uint64_t n = src.sample->frameCount();
            if (!(sr > 0) || n == 0 || src.sample->channels == 0) continue;
            // Beat inside the sample. With stretch 2, offset 1 and 3 beats into the placement, the
            // plain sample is read at 1 + 3 / 2 = 2.5 and the render, twice as long, at 3 + 1 * 2
            // = 5: the same musical point.
            const double b = src.rendered_stretch ? (pos - src.start) + src.offset * src.stretch
                                                  : src.offset + (pos - src.start) / src.stretch;
            const double f = spb * b * sr;
            // A negative offset stays silent until the sample begins, as does the time after its
            // last frame.
            if (!(f >= 0) || !(f < double(n))) continue;
            const double r = src.rendered_stretch ? 1.0 : src.stretch;
            // Seconds to the nearest of placement start, placement end and sample end. Frames left
            // are divided by the speed they are used up at: 24000 frames at 48000 Hz last 0.5 s,
            // or 1 s at stretch 2. An edge 0.0015 s away gives a gain of 0.5, so cuts do not
            // click.
            const double edge = std::min({spb * (pos - src.start), spb * (src.end - pos), (double(n) - f) / (sr / r)});
            const float g = float(std::clamp(edge / fade_seconds, 0.0, 1.0));
            const uint64_t f0 = uint64_t(f);
            const float t = float(f - double(f0));
            const float l0 = src.sample->side(f0, 0), r0 = src.sample->side(f0, 1);
            const float l1 = src.sample->side(f0 + 1, 0), r1 = src.sample->side(f0 + 1, 1);
            const float a = g * src.amplitude;
            sum_l += a * (l0 + (l1 - l0) * t);
            sum_r += a * (r0 + (r1 - r0) * t);
        }
        out.left[i] += sum_l;
        out.right[i] += sum_r;
    }
}

void startRecording(State& s, assets::ChunkedBuffer* buffer) {
    // The flag is stored last: a block that sees it set also sees the buffer and a count of zero.
    std::atomic_ref(s.rec_frames).store(0, std::memory_order_relaxed);
    std::atomic_ref(s.rec_buffer).store(buffer, std::memory_order_release);
    std::atomic_ref(s.recording).store(1, std::memory_order_release);
}

uint64_t stopRecording(State& s) {
    std::atomic_ref(s.recording).store(0, std::memory_order_release);
    const uint64_t frames = recordedFrames(s);
    std::atomic_ref(s.rec_buffer).store(nullptr, std::memory_order_release);
    return frames;
}

}  // namespace graph::nodes::timeline::audio_track
