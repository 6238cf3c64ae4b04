/*
 * Plays a rack of sample pads from incoming notes, mixing a fixed set of voices into one stereo
 * output. On the main thread, loadPad and onDeserialize hand file paths to the sample slots, and
 * refresh polls those slots and copies what arrived into the display state. On the audio thread,
 * process takes the current sample of each slot once per block, turns note-ons into voices and
 * adds the voices to a cleared buffer. Marker, pad and activity values shared by the two sides go
 * through relaxed loads and stores. Setting shown_pad to -1 is how other code asks refresh to
 * refill the waveform view.
 */
#include "graph/nodes/samplers/drum_rack.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/sample_drop.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/message_log.h"
#include "graph/signals/note.h"
#include "graph/nodes/samplers/sample_playback.h"

namespace graph::nodes::samplers::drum_rack {

namespace {

constexpr PortDef ports[] = {
    inputPort("Notes", 6.75f, SignalKind::Note),
    outputPort("Out", 6.75f, SignalKind::Audio),
};

// Texts are saved as a buffer paired with its length field, and readers here go by that length
// rather than by a terminator.
constexpr json::FieldDesc pad_fields[] = {
    JSON_STRING(Pad, sample_path, sample_path_len),
    JSON_STRING(Pad, display_name, display_name_len),
    JSON_FIELD(Pad, start_point),
    JSON_FIELD(Pad, end_point),
    JSON_FIELD(Pad, pitch),
    JSON_FIELD(Pad, volume),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, base_note),
    JSON_RECORD(Data, pads, pad_fields).leadingElements(),
};

constexpr NodeDef definition{
    .name = "Drum Rack",
    .description = "16-pad sample player triggered by MIDI notes",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Sampler,
    .ports = ports,
    .width = 8,
    .height = 11.5f,
};

// The fade is counted in blocks, not in time: a hit shows 1.0, then 0.9, then 0.81, so shorter
// blocks make it die away faster.
constexpr float activity_fade = 0.9f;  // per block

}  // namespace

// Points the display bindings at fields of this same State, so it has to run after State is in its
// final place. The markers start on pad 0 only as a valid target; the next refresh moves them to
// the selected pad.
void bindDisplays(State& s) {
    s.pads_binding = DrumPadsBinding{.pad_samples = s.pad_samples,
                                     .selected_pad = &s.selected_pad,
                                     .flash = s.activity,
                                     .base_note = &s.data.base_note.value,
                                     .labels = s.pad_labels,
                                     .label_lengths = s.pad_label_lengths,
                                     .load_failed = s.pad_failed};
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.pads[0].start_point;
    s.waveform_view.markers[1] = &s.data.pads[0].end_point;
    s.waveform_view.name = s.shown_name;
    s.waveform_view.name_len = &s.shown_name_len;
    // No pad has index -1, so the next refresh sees a change and fills the view just reset.
    s.shown_pad = -1;
}

namespace {

void copyPadLabel(State& s, size_t k) {
    const Pad& p = s.data.pads[k];
    // The clamp keeps the copy inside the label even if the stored length is too large.
    const uint64_t n = std::min<uint64_t>(p.display_name_len, pad_name_capacity);
    // Zeroing first leaves no tail of a longer earlier name behind a shorter one.
    std::memset(s.pad_labels[k], 0, pad_name_capacity);
    std::memcpy(s.pad_labels[k], p.display_name, n);
    s.pad_label_lengths[k] = n;
}

}  // namespace

void copyPadLabels(State& s) {
    for (size_t k = 0; k < pad_count; ++k) copyPadLabel(s, k);
}

namespace {

// Voices add to the output rather than overwrite it, so this has to run before the first one is
// rendered.
void clearOutput(const AudioBuffer& out, uint64_t frames) {
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));
}

// Starts a hit of pad `pad` on a voice; audio thread.
void fire(State& s, const assets::Sample& sample, uint8_t pad, uint8_t velocity) {
    const Pad& p = s.data.pads[pad];
    const uint64_t frames = sample.frameCount();
    // The markers are fractions of the sample: 0.25 of a 48,000-frame file gives frame 12,000
    // before the snap to a zero crossing. Both are read once here, so moving a marker affects
    // later hits, not voices already sounding.
    const double start = bounded(loadRelaxed(p.start_point), 0.0f, 1.0f, 0.0f);
    const double end = bounded(loadRelaxed(p.end_point), 0.0f, 1.0f, 1.0f);
    Voice& v = s.voices[chooseVoice(s.voices, pad)];
    v.position = snapToZeroCrossing(sample, frames, start * double(frames));
    v.end = snapToZeroCrossing(sample, frames, end * double(frames));
    // Velocity maps linearly to gain: 127 gives 1.0 and 64 about 0.5.
    v.gain = float(velocity) / 127.0f;
    v.active = true;
    v.pad = pad;
    storeRelaxed(s.activity[pad], 1.0f);
}

// Adds one voice's block to the output; audio thread.
void renderVoice(Voice& v, const Pad& pad, const assets::Sample& sample, float rate, const AudioBuffer& out,
                 uint64_t frames) {
    const SampleReader reader(sample);
    const double file_frames = double(reader.frames());
    // Pitch is a speed factor, multiplied by the ratio of file rate to engine rate. With a ratio
    // of 0.91875 (44,100 over 48,000), pitch 2 advances 1.8375 file frames per output frame. Pitch
    // and volume are read once per block, so knob moves reach sounding voices at the next block.
    const double increment = double(bounded(loadRelaxed(pad.pitch), 0.25f, 4.0f, 1.0f) * rate);
    const float level = v.gain * bounded(loadRelaxed(pad.volume), 0.0f, 2.0f, 1.0f);
    double position = v.position;
    for (uint64_t f = 0; f < frames; ++f) {
        // Tested before the read, so a voice whose end is not after its start is released without
        // a sound. The second test matters when the pad's sample was swapped for a shorter one,
        // since the voice's end was computed from the old file.
        if (v.end <= position || position >= file_frames) {
            v.active = false;
            break;
        }
        const StereoValue value = reader.at(position);
        out.left[f] += value.left * level;
        out.right[f] += value.right * level;
        position += increment;
    }
    // The fractional position is kept, so the next block continues exactly where this one stopped.
    v.position = position;
}

}  // namespace

// Pads follow the base note one semitone apart: with base 36, pitch 38 is pad 2, while pitch 35
// gives offset -1 and no pad. The subtraction is done in signed integers so that notes below the
// base come out negative.
std::optional<uint8_t> padForNote(int32_t base, uint8_t pitch) {
    const int32_t b = std::clamp<int32_t>(base, 0, highest_base_note);
    const int32_t offset = int32_t(pitch) - b;
    if (offset < 0 || offset >= int32_t(pad_count)) return std::nullopt;
    return uint8_t(offset);
}

// Prefers a free voice, so repeated hits of one pad overlap while voices remain.
size_t chooseVoice(const Voice (&voices)[voice_count], uint8_t pad) {
    for (size_t i = 0; i < voice_count; ++i)
        if (!voices[i].active) return i;
    // Reached only when all voices are sounding: the pad then cuts off one of its own hits before
    // another pad's.
    for (size_t i = 0; i < voice_count; ++i)
        if (voices[i].pad == pad) return i;
    // The last resort takes over voice 0, whatever pad it is playing.
    return 0;
}

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.data = defaultRecord<Data>();
    // The bindings hold addresses inside the allocated State, not inside the Node, so returning
    // the Node by value leaves them valid.
    bindDisplays(s);
    node.state = &s;
    node.process = process;
    node.onPause = onPause;
    node.deinit = deinit;
    // The refresh comes from the face, which also moves the knobs to the shown pad.
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    // process and deinit both reach the pool through this pointer.
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::DrumRack);
    node.flags = 0;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    for (assets::SampleSlot& slot : s.slots) slot.deinit(node.pool->onAudioThread());
    // The display's sample pointers are dropped together with the slots they came from.
    std::fill(std::begin(s.pad_samples), std::end(s.pad_samples), nullptr);
}

// Drops sounding voices and their pad lights, so old hits do not carry on after the pause.
void onPause(Node& node) {
    State& s = node.data<State>();
    for (Voice& v : s.voices) v.active = false;
    for (float& a : s.activity) storeRelaxed(a, 0.0f);
}

void process(Node& node) {
    State& s = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    clearOutput(out, frames);

    // Voices are left alone: one whose pad's sample changed goes on at its position.
    const assets::Sample* samples[pad_count];
    // Taken once per block, so hits and voices in the block agree on one sample per pad. An entry
    // may be null, which both uses below check.
    for (size_t p = 0; p < pad_count; ++p) samples[p] = s.slots[p].take();
    // Fading comes before the events, so a pad hit in this block leaves it at the full 1.0.
    for (float& a : s.activity) storeRelaxed(a, loadRelaxed(a) * activity_fade);

    const Port& notes = node.inputs[input_notes];
    if (notes.connection_count > 0) {
        const int32_t base = loadRelaxed(s.data.base_note.value);
        const NoteBuffer& buffer = pool.note(notes.buffer_index);
        const uint16_t count = std::min<uint16_t>(buffer.count, NoteBuffer::capacity);
        // Every event counts from the block's start.
        for (uint16_t e = 0; e < count; ++e) {
            const NoteEvent& event = buffer.events[e];
            // Other events are skipped, including releases: a hit plays on to its end marker
            // however short the note is.
            if ((event.kind & 1) != note_on) continue;
            const std::optional<uint8_t> pad = padForNote(base, event.pitch);
            if (pad && samples[*pad]) fire(s, *samples[*pad], *pad, event.velocity);
        }
    }

    const float engine_rate = sampleRate();
    for (Voice& v : s.voices) {
        if (!v.active) continue;
        const assets::Sample* sample = samples[v.pad];
        // A voice whose pad no longer has a sample is freed here, making it available to later
        // hits.
        if (!sample) {
            v.active = false;
            continue;
        }
        // Falls back to the file's own speed while the engine rate is not positive, which avoids a
        // division by zero.
        const float rate = engine_rate > 0 ? float(double(sample->rate()) / double(engine_rate)) : 1.0f;
        renderVoice(v, s.data.pads[v.pad], *sample, rate, out, frames);
    }
}

// --- Main thread ------------------------------------------------------------------

void loadPad(State& s, size_t pad, std::string_view path) {
    // Main-thread entry for giving a pad a new file; an empty path empties the pad.
    if (pad >= pad_count) return;
    // A shortened path would name another file: refuse it and keep the pad as it is.
    if (path.size() > path_capacity) {
        message_log::warning("Sample path is too long ({} bytes, at most {}): {}", path.size(), path_capacity, path);
        return;
    }
    Pad& p = s.data.pads[pad];
    p.sample_path_len = copyText(p.sample_path, sizeof p.sample_path, path);
    const std::string_view name = path.empty() ? empty_pad_name : nameFromPath(path, pad_name_capacity);
    p.display_name_len = copyText(p.display_name, sizeof p.display_name, name);
    // The old markers belonged to another file, so the new one starts with its full length
    // selected. Pitch and volume stay as they were.
    storeRelaxed(p.start_point, 0.0f);
    storeRelaxed(p.end_point, 1.0f);
    copyPadLabel(s, pad);
    // With no peaks counted, the old waveform is not drawn for the new file; refresh sets the
    // count once the sample arrives.
    s.pad_peak_counts[pad] = 0;
    if (path.empty()) {
        s.slots[pad].clear();
        s.pad_samples[pad] = nullptr;
    } else {
        s.slots[pad].load(path);
    }
    // Only the selected pad is on show, so loading another one needs no refill.
    if (int32_t(pad) == loadRelaxed(s.selected_pad)) s.shown_pad = -1;
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info) {
    // A drop that names no pad goes to the first one.
    const uint64_t pad = info.slot_valid ? info.slot : 0;
    if (pad >= pad_count) return;
    loadPad(node.data<State>(), size_t(pad), path);
}

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    // Also resets shown_pad, so the view is refilled from the restored record even if the
    // selection is unchanged.
    bindDisplays(s);
    for (size_t k = 0; k < pad_count; ++k) {
        Pad& p = s.data.pads[k];
        // The reader keeps the lengths within the buffers; a record copied byte for byte may not.
        p.sample_path_len = std::min<uint64_t>(p.sample_path_len, path_capacity);
        p.display_name_len = std::min<uint64_t>(p.display_name_len, pad_name_capacity);
        s.pad_peak_counts[k] = 0;
        if (p.sample_path_len > 0) {
            // Goes to the slot directly instead of through loadPad, which would reset the saved
            // markers and replace the saved name.
            s.slots[k].load(std::string_view(p.sample_path, p.sample_path_len));
        } else {
            // A pad without a file keeps nothing playing that its record does not name.
            s.slots[k].clear();
            s.pad_samples[k] = nullptr;
        }
    }
    // Runs after the loop, once the name lengths have been limited.
    copyPadLabels(s);
}

void refreshGUI(gui::GUINode&, Node& node) { refresh(node.data<State>()); }

// Brings the display up to date in two steps: first it collects finished loads and changed failure
// flags for the pads, then it refills the waveform view if the shown pad or its content changed.
void refresh(State& s) {
    const int32_t selected = loadRelaxed(s.selected_pad);
    for (size_t k = 0; k < pad_count; ++k) {
        if (const assets::Sample* sample = s.slots[k].poll()) {
            assets::overviewFromPeaks(sample->peaks, s.pad_peaks[k]);
            s.pad_peak_counts[k] = assets::overview_peaks;
            s.pad_samples[k] = sample;
            if (int32_t(k) == selected) s.shown_pad = -1;
        }
        // Mirrors the flag only when it changes, so a lasting failure does not refill the view on
        // each refresh.
        if (s.pad_failed[k] != s.slots[k].failed) {
            s.pad_failed[k] = s.slots[k].failed;
            if (int32_t(k) == selected) s.shown_pad = -1;
        }
    }
    const int32_t shown = std::clamp<int32_t>(selected, 0, int32_t(pad_count) - 1);
    // Either a new selection or a -1 set earlier leads here; otherwise the copies are skipped.
    if (shown != s.shown_pad) {
        const Pad& p = s.data.pads[shown];
        assets::WaveformView& view = s.waveform_view;
        std::copy(std::begin(s.pad_peaks[shown]), std::end(s.pad_peaks[shown]), view.peaks);
        view.peak_count = s.pad_peak_counts[shown];
        view.load_failed = s.pad_failed[shown];
        // The markers point into the pad's record, so the view works on the shown pad's own start
        // and end points.
        view.markers[0] = &s.data.pads[shown].start_point;
        view.markers[1] = &s.data.pads[shown].end_point;
        s.shown_name_len = copyText(s.shown_name, sizeof s.shown_name,
                                    std::string_view(p.display_name, std::min<uint64_t>(p.display_name_len,
                                                                                       pad_name_capacity)));
        view.drag_path_len = copyText(view.drag_path, sizeof view.drag_path,
                                      std::string_view(p.sample_path, std::min<uint64_t>(p.sample_path_len,
                                                                                        path_capacity)));
        s.shown_pad = shown;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DrumRack, definition, init);
    // The offset tells the saving code where the saved record sits inside State; the rest of State
    // is not described to it.
    registerNodeData<Data>(tables, NodeType::DrumRack, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::drum_rack
