#include "graph/nodes/samplers/poly_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/sample_drop.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::samplers::poly_sampler {

namespace {

namespace sv = oscillators::synth_voices;

constexpr PortDef ports[] = {
    inputPort("Notes", 6.5f, SignalKind::Note),
    outputPort("Out", 6.5f, SignalKind::Audio),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, start_point),
    NODE_PARAM(Data, end_point),
    NODE_PARAM(Data, loop_start),
    NODE_PARAM(Data, loop_end),
    NODE_PARAM(Data, loop_crossfade),
    JSON_ENUM(Data, loop_mode, loop_mode_options),
    NODE_PARAM(Data, root_note),
    NODE_PARAM(Data, amp_attack),
    NODE_PARAM(Data, amp_decay),
    NODE_PARAM(Data, amp_sustain),
    NODE_PARAM(Data, amp_release),
    NODE_PARAM(Data, master_vol),
};

constexpr NodeDef definition{
    .name = "Sampler Synth",
    .description = "Polyphonic sample playback with pitch resampling and per-voice ADSR",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Sampler | node_flags::Instrument,
    .ports = ports,
    .width = 15,
    .height = 17,
};

// Points the display at the record; everything else of it starts empty.
void resetView(State& s) {
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.start_point.value;
    s.waveform_view.markers[1] = &s.data.end_point.value;
    s.waveform_view.markers[2] = &s.data.loop_start.value;
    s.waveform_view.markers[3] = &s.data.loop_end.value;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
}

// Every voice idle, every slot free, the counter back at 0. Audio thread.
void silence(State& s) {
    for (Voice& v : s.voices) v = Voice{};
    for (VoiceSlot& slot : s.slots) slot = VoiceSlot{};
    s.age_counter = 0;
}

// A region point as a frame of a file of `frames` frames: the stored fraction held in
// 0..1 (files keep values as saved; a point outside the file would read before it).
double snappedPoint(const assets::Sample& sample, uint64_t frames, const ModParam& point, float fallback) {
    const float fraction = bounded(point.setValue(), 0.0f, 1.0f, fallback);
    return snapToZeroCrossing(sample, frames, double(fraction * float(frames)));
}

// Takes a slot for the note and starts its voice; returns the slot.
size_t noteOn(State& s, const assets::Sample& sample, const NoteEvent& event) {
    const size_t i = sv::startNote(s.slots, s.age_counter, event.pitch, event.velocity, event.channel);
    const Data& d = s.data;
    const uint64_t frames = sample.frameCount();
    Voice& v = s.voices[i];
    v = Voice{};  // a sounding voice is taken over without a fade
    v.region_start = snappedPoint(sample, frames, d.start_point, 0.0f);
    v.region_end = snappedPoint(sample, frames, d.end_point, 1.0f);
    v.loop_begin = snappedPoint(sample, frames, d.loop_start, 0.0f);
    v.loop_end = snappedPoint(sample, frames, d.loop_end, 1.0f);
    v.position = v.region_start;
    sv::startEnvelope(v.envelope);
    return i;
}

// The note-off step on slot `i` (also what an unplugged Notes cable does to held notes).
void releaseSlot(State& s, size_t i) {
    s.slots[i].released = 1;
    Voice& v = s.voices[i];
    if (v.envelope.stage != uint8_t(sv::EnvelopeStage::idle)) sv::releaseEnvelope(v.envelope);
    v.released = true;
}

void noteOff(State& s, uint8_t pitch) {
    if (const auto i = sv::noteOffSlot(s.slots, pitch)) releaseSlot(s, *i);
}

struct FrameSettings {
    // Each slot's step in source frames per engine frame at its note: worked out once for
    // the block (the root and the rate hold for it) and at each note-on.
    float steps[voice_count];
    sv::LinearAdsr envelope;
    float root;
    float crossfade;  // X: the crossfade asked for, in source frames
    float rate;       // file frames per engine frame at the root note
    float dt;
    LoopMode mode;
};

struct Stereo {
    float left = 0, right = 0;
};

// Source frames per engine frame for a note: 2^((note - root) / 12) x the rates' ratio.
float noteStep(const FrameSettings& p, uint8_t note) { return std::exp2((float(note) - p.root) / 12.0f) * p.rate; }

// One frame of voice `i`, added to `sum`. Audio thread.
void runVoice(State& s, size_t i, const SampleReader& reader, const FrameSettings& p, Stereo& sum) {
    Voice& v = s.voices[i];
    VoiceSlot& slot = s.slots[i];
    const float level = sv::stepEnvelope(v.envelope, p.envelope, p.dt);
    if (v.envelope.stage == uint8_t(sv::EnvelopeStage::idle)) {
        slot.active = 0;
        slot.released = 0;
        return;
    }
    const float step = p.steps[i];
    const double loop_length = v.loop_end - v.loop_begin;
    const double fade = loop_length > 0 && p.crossfade > 0 ? std::min(double(p.crossfade), 0.5 * loop_length) : 0.0;

    // Read: the main head fades in while the head that went past the seam fades out.
    const float g = v.crossfade_gain;
    Stereo heard;
    if (1.0f - g > 0 && v.position >= v.region_start && v.position < v.region_end) {
        const StereoValue a = reader.at(v.position);
        heard = {(1.0f - g) * a.left, (1.0f - g) * a.right};
    }
    if (g > 0 && v.crossfade_position >= v.region_start && v.crossfade_position < v.region_end) {
        const StereoValue b = reader.at(v.crossfade_position);
        heard.left += g * b.left;
        heard.right += g * b.right;
    }

    // Advance.
    const double old = v.position;
    const auto beginCrossfade = [&](float direction) {
        if (fade <= 0) return;
        v.crossfade_position = old;
        v.crossfade_gain = 1;
        v.crossfade_direction = direction;
    };
    switch (p.mode) {
        case LoopMode::Forward:
            v.position += step;
            if (!v.released && loop_length > 0 && v.position >= v.loop_end) {
                beginCrossfade(1);
                v.position = v.loop_begin + std::fmod(v.position - v.loop_end, loop_length);
            }
            break;
        case LoopMode::PingPong:
            if (v.released || loop_length <= 0) {
                v.position += step;
            } else if (!v.forward) {
                v.position -= step;
                if (v.position < v.loop_begin) {
                    beginCrossfade(-1);
                    v.position = v.loop_begin + (v.loop_begin - v.position);
                    v.forward = true;
                }
            } else {
                v.position += step;
                if (v.position >= v.loop_end) {
                    beginCrossfade(1);
                    v.position = v.loop_end - (v.position - v.loop_end);
                    v.forward = false;
                }
            }
            if (!v.released && loop_length > 0) foldBackAndForth(v.position, v.forward, v.loop_begin, v.loop_end);
            break;
        default:
            v.position += step;
            if (v.position >= v.region_end && !v.released) {
                // The note ends by itself: the slot stays unreleased for a later note-off.
                v.released = true;
                sv::releaseEnvelope(v.envelope);
            }
            break;
    }

    const float gain = level * slot.velocity;
    sum.left += gain * heard.left;
    sum.right += gain * heard.right;

    if (fade <= 0) {
        // No crossfade without a loop to fade across: a fade cut short by the knob or a
        // new loop ends at once rather than leaving the main head part-faded for good.
        v.crossfade_gain = 0;
    } else if (v.crossfade_gain > 0) {
        v.crossfade_position += double(step * v.crossfade_direction);
        v.crossfade_gain = std::max(v.crossfade_gain - float(double(step) / fade), 0.0f);
    }
}

}  // namespace

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.data = defaultRecord<Data>();
    resetView(s);
    node.state = &s;
    node.process = process;
    node.onPause = onPause;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolySampler);
    node.flags = 0;
    return node;
}

void deinit(Node& node) { node.data<State>().sample_slot.deinit(node.pool->onAudioThread()); }

void onPause(Node& node) { silence(node.data<State>()); }

void process(Node& node) {
    State& s = node.data<State>();
    const Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    // A new sample, or none: every note stops at once, without a release.
    const assets::Sample* sample = s.sample_slot.take();
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        silence(s);
    }

    sv::NoteEvents events = sv::openNoteInput(node, input_notes, s.slots, s.notes_connected,
                                              [&](size_t i) { releaseSlot(s, i); });

    // The settings are read once for the block: the knobs move them between blocks.
    const float engine_rate = sampleRate();
    FrameSettings p{
        .envelope = {std::max(d.amp_attack.setValue(), sv::min_stage_seconds),
                     std::max(d.amp_decay.setValue(), sv::min_stage_seconds), d.amp_sustain.setValue(),
                     std::max(d.amp_release.setValue(), sv::min_stage_seconds)},
        .root = d.root_note.setValue(),
        .crossfade = bounded(d.loop_crossfade.setValue(), 0.0f, 1.0f, 0.0f) * max_crossfade_frames,
        .rate = 1.0f,
        .dt = engine_rate > 0 ? 1.0f / engine_rate : 0.0f,
        .mode = loadRelaxed(d.loop_mode),
    };
    if (sample && engine_rate > 0) p.rate = float(double(sample->rate()) / double(engine_rate));
    for (size_t i = 0; i < voice_count; ++i) p.steps[i] = noteStep(p, s.slots[i].pitch);
    const float volume = d.master_vol.setValue();

    for (uint64_t f = 0; f < frames; ++f) {
        events.applyUpTo(f, [&](const NoteEvent& event) {
            if ((event.kind & 1) == note_off) noteOff(s, event.pitch);
            else if (sample) {
                const size_t i = noteOn(s, *sample, event);
                p.steps[i] = noteStep(p, s.slots[i].pitch);
            }
        });
        Stereo sum;
        if (sample) {
            const SampleReader reader(*sample);
            for (size_t i = 0; i < voice_count; ++i)
                if (s.slots[i].active) runVoice(s, i, reader, p, sum);
        }
        out.left[f] = volume * sum.left;
        out.right[f] = volume * sum.right;
    }
}

// --- Main thread ------------------------------------------------------------------

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

void setSamplePath(State& s, std::string_view path) {
    Data& data = s.data;
    if (!setSampleFile(sampleFile(s), path)) return;
    storeRelaxed(data.start_point.value, 0.0f);
    storeRelaxed(data.end_point.value, 1.0f);
    storeRelaxed(data.loop_start.value, 0.0f);
    storeRelaxed(data.loop_end.value, 1.0f);
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    resetView(s);
    reloadSampleFile(sampleFile(s));
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PolySampler, definition, init);
    registerNodeData<Data>(tables, NodeType::PolySampler, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::poly_sampler
