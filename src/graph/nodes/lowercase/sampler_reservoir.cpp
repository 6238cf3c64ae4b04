/*
 * Turns note events into up to sixteen voices that read a folder's files or a live recording ring,
 * and mixes them frame by frame. process works out the block's constants, then for each frame
 * handles due notes, records, and renders the active voices. noteOn fixes a voice's source, start,
 * rate and pan once; renderVoice then moves it along and ends it. On the main thread, loadFolder
 * fills the slots after a drop or a load of saved data, and refreshGUI follows its progress in the
 * status line. Both sides meet in the slots and in the relaxed control values.
 */
#include "graph/nodes/lowercase/sampler_reservoir.h"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"
#include "json/fields.h"

namespace graph::nodes::lowercase::sampler_reservoir {

namespace {

namespace delay_lines = audio_effects_general::delay_lines;
using lc_dsp::bound;

// The two inputs take indices 0 and 1, matching input_notes and input_rec_in, so the Mod inputs
// begin at 2.
constexpr PortDef ports[] = {
    inputPort("Notes", 2.0f, SignalKind::Note),
    inputPort("Rec In", 4.5f, SignalKind::Audio),
    outputPort("Out", 3.0f, SignalKind::Audio),
};

// The positions are the same as those of the widgets in setupGUI; a control that moves has to move
// in both places.
constexpr ParamDef params[] = {
    lc_node::intKnobDef("select", "Select", 0, 1),
    lc_node::knobDef("pitch", "Pitch", 2, 1, false, true),
    lc_node::knobDef("start", "Start", 4, 1),
    lc_node::knobDef("perc", "Perc", 6, 1),
    lc_node::knobDef("scatter", "Scatter", 8, 1),
    lc_node::knobDef("level", "Level", 10, 1),
    lc_node::segmentedDef("mode", mode_options, {0, 3.5f, 4, 1.5f}),
    lc_node::segmentedDef("env_mode", env_options, {4, 3.5f, 4, 1.5f}),
    lc_node::segmentedDef("source", source_options, {8, 3.5f, 4, 1.5f}),
    lc_node::fieldDef("rec_len", "Rec Len", {0, 5, 6, 1}, Data{}.rec_len),
    lc_node::toggleDef("rec", "Rec", {6, 5, 6, 1}),
};

// The folder is saved as a path, not as audio. The files are read again by onDeserialize, and the
// recording ring is not saved.
constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, folder, folder_len), NODE_PARAM(Data, select),  NODE_PARAM(Data, pitch),
    NODE_PARAM(Data, start),             NODE_PARAM(Data, perc),    NODE_PARAM(Data, scatter),
    NODE_PARAM(Data, level),             JSON_FIELD(Data, mode),    JSON_FIELD(Data, env_mode),
    JSON_FIELD(Data, source),            NODE_PARAM(Data, rec_len), NODE_SWITCH(Data, rec),
};

constexpr NodeDef definition{
    .name = "Sampler Reservoir",
    .description = "Drop a WAV to load its whole folder. Play one sample across the keys or every key a different "
                   "file; one-shot, loop or gate, percussive envelope, or record live input into a circular buffer",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Sampler | node_flags::Instrument |
             node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 6,
};

// exp(-6.9) is about 0.001, so an envelope built on this falls by some 60 dB in its nominal time.
constexpr double release_constant = 6.9;
constexpr float attack_seconds = 0.002f;
// A voice is freed at this level, about 80 dB down. That takes roughly 1.33 times the nominal
// time, so the 50 ms release ends after about 67 ms.
constexpr float least_envelope = 0.0001f;
constexpr float output_scale = 1.2f;
// Makes up for the 0.707 per side of a centred equal-power pan, so that a centred voice comes out
// near unity.
constexpr float side_gain = 1.414f;
// Key 60 plays a file at its own pitch in Discrete mode; key 36 plays file 0 in continuous mode.
constexpr float root_key = 60, continuous_first_key = 36;

// The order is that of the Mod inputs from input_first_mod on. The three option rows are left out
// because they have no Mod input.
auto parameters(Data& d) {
    return std::tuple{&d.select, &d.pitch, &d.start, &d.perc, &d.scatter, &d.level, &d.rec_len, &d.rec};
}

// The effective "select" at `frame`: with its Mod input the sum wrapped into 0..63 (held
// there when the wrap flag is off), shown at frame 0; else the set value.
int32_t selectAt(ModIntParam& p, uint64_t frame) {
    const int32_t set = loadRelaxed(p.value);
    if (!p.modulated) return set;
    // The sum is made in 64 bits, so a large modulation value cannot overflow it.
    int64_t v = int64_t(set) + p.pool->integer(p.mod_buffer)[frame];
    if (p.wrap) {
        // The remainder of a negative number is negative in C++, hence the second step: -3 % 64 is
        // -3, plus 64 is 61.
        v = ((v % int64_t(file_slots)) + int64_t(file_slots)) % int64_t(file_slots);
    } else {
        v = std::clamp<int64_t>(v, 0, int64_t(file_slots) - 1);
    }
    if (frame == 0) storeRelaxed(p.display, float(v));
    return int32_t(v);
}

// Values that hold for a whole block, worked out once in process. release is a factor per frame,
// attack_step an addition per frame.
struct Block {
    float sr;
    uint64_t ring_used;  // L
    float release;
    float attack_step;
    uint64_t file_count;
};

void noteOn(State& s, const Block& b, uint8_t pitch, uint8_t velocity, uint64_t i) {
    Data& d = s.data;
    // The first free voice, else the oldest (the higher index among equals).
    size_t chosen = 0;
    bool found = false;
    for (size_t v = 0; v < voice_count; ++v) {
        if (!s.voices[v].active) {
            chosen = v;
            found = true;
            break;
        }
    }
    if (!found) {
        for (size_t v = 1; v < voice_count; ++v) {
            if (s.voices[v].age >= s.voices[chosen].age) chosen = v;
        }
    }
    ReservoirVoice& voice = s.voices[chosen];
    // The slot is cleared before a source is looked for, and active is set last. Each early return
    // below therefore leaves a silent, free voice.
    voice = ReservoirVoice{};
    voice.note = pitch;
    voice.velocity = float(velocity) / 127.0f;

    const float semitones_knob = effect_common::paramAt(d.pitch, i);
    const float u = lc_dsp::uniform(s.rng);  // every note-on draws
    const float scatter = bound(effect_common::paramAt(d.scatter, i), 0.0f, 1.0f);
    // u is spread over -1..1 and narrowed by scatter: u = 0.75 with scatter 0.2 gives a pan
    // position of 0.1.
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound((2.0f * u - 1.0f) * scatter, -1.0f, 1.0f));
    voice.gain_l = pan.left;
    voice.gain_r = pan.right;
    const float c = bound(effect_common::paramAt(d.perc, i), 0.0f, 1.0f);
    // At 0 the factor stays 1 and there is no decay. Above 0 the time shrinks from almost 120 ms
    // to 5 ms; 0.5 gives 62.5 ms.
    if (c > 0.0f) {
        voice.perc_coef =
            float(std::exp(-release_constant / (double(b.sr) * ((1.0 - double(c)) * 0.115 + 0.005))));
    }
    const float start = effect_common::paramAt(d.start, i);

    if (loadRelaxed(d.source) == source_live) {
        const double seconds = bound(effect_common::paramAt(d.rec_len, i), 0.05f, 6.0f);
        // A ring that has not yet recorded that long gives just what it holds.
        const uint64_t n = std::min<uint64_t>(s.recorded, uint64_t(double(b.sr) * seconds));
        if (n < least_live_samples || b.ring_used == 0) return;
        voice.source = -1;
        // write_pos is one past the newest frame, so the last n frames start n before it. Adding
        // ring_used first keeps the unsigned subtraction from going below zero, since n is at most
        // ring_used. With 288000 used, write_pos 1000 and n 144000 the start is 145000.
        voice.ring_offset = (b.ring_used - n + s.write_pos) % b.ring_used;
        voice.length = double(n);
        // The ring was filled at the engine's rate, so no rate ratio is needed. Key 72 with Pitch
        // 0 gives 2, an octave up.
        voice.rate = std::exp2((double(pitch) - root_key + double(semitones_knob)) / 12.0);
    } else {
        if (b.file_count == 0) return;
        const uint32_t mode = loadRelaxed(d.mode);
        const int32_t select = mode == mode_continuous ? 0 : selectAt(d.select, i);
        const int32_t k = fileForNote(mode, select, pitch, b.file_count);
        const assets::Sample* sample = folder_slots::current(s.files, k);
        // A slot without a sample, such as one still loading, drops the note.
        if (!sample) return;
        voice.source = int16_t(k);
        voice.length = double(sample->frameCount());
        // In continuous mode the key has already chosen the file, so the pitch comes from the knob
        // alone.
        const double semitones = mode == mode_continuous ? double(semitones_knob)
                                                         : double(pitch) - root_key + double(semitones_knob);
        // Corrects for the file's own rate: 44100 Hz in a 48000 Hz engine advances 0.91875 file
        // frames per output frame.
        const double ratio = b.sr > 0.0f ? double(sample->rate()) / double(b.sr) : 1.0;
        voice.rate = std::exp2(semitones / 12.0) * ratio;
    }
    // Start is held to 0.99 so that some of the source is left to play. A loop returns to this
    // same point, not to frame 0.
    voice.loop_start = voice.position = voice.length * double(bound(start, 0.0f, 0.99f));
    voice.active = true;
}

void noteOff(State& s, uint8_t pitch) {
    // In Shot mode a key release is ignored and the voice runs to its end.
    if (loadRelaxed(s.data.env_mode) == env_shot) return;
    for (ReservoirVoice& v : s.voices) {
        // Repeated strikes of one key can hold several voices, so the search goes on past the
        // first match. The fade itself happens in renderVoice.
        if (v.active && v.note == pitch && !v.released) v.released = true;
    }
}

// Frame f of the voice's source, left and right. False when the source is gone.
bool readSource(const State& s, const ReservoirVoice& v, const Block& b, uint64_t f, float& left, float& right) {
    if (v.source < 0) {
        if (b.ring_used == 0) return false;
        // f counts from the start of the voice's take; the remainder carries it over the ring's
        // end.
        const uint64_t at = (v.ring_offset + f) % b.ring_used;
        left = s.ring_l.buffer[at];
        right = s.ring_r.buffer[at];
        return true;
    }
    // The voice keeps a slot number and not a pointer, so the sample is looked up on each read and
    // an emptied slot ends the voice.
    const assets::Sample* sample = folder_slots::current(s.files, v.source);
    if (!sample) return false;
    left = sample->side(f, 0);
    right = sample->side(f, 1);
    return true;
}

// One frame of one voice added to (left, right). Audio thread.
void renderVoice(State& s, ReservoirVoice& v, const Block& b, bool loop, float& left, float& right) {
    const double pos = v.position;
    const double floor_pos = std::floor(pos);
    const uint64_t f = floor_pos > 0 ? uint64_t(floor_pos) : 0;
    float l0 = 0, r0 = 0, l1 = 0, r1 = 0;
    // Two neighbouring frames are needed for the linear interpolation. Once a voice has advanced,
    // the end test below keeps f + 1 within its length.
    if (!readSource(s, v, b, f, l0, r0) || !readSource(s, v, b, f + 1, l1, r1)) {
        v.active = false;
        return;
    }
    const float w = float(pos - floor_pos);
    const float l = l0 + (l1 - l0) * w;
    const float r = r0 + (r1 - r0) * w;

    // The step is added before use, so at 48 kHz the first frame has 1/96 of full level and the
    // 96th reaches it.
    v.attack = std::min(v.attack + b.attack_step, 1.0f);
    // This frame is mixed with the old envelope values, so the decay and the release take effect
    // one frame later.
    const float perc_old = v.perc_env, release_old = v.release_env;
    v.perc_env = perc_old * v.perc_coef;
    if (v.released) v.release_env = release_old * b.release;

    v.position += v.rate;
    // Stopping at the largest value keeps a very long note from wrapping to 0 and looking like the
    // newest one to noteOn.
    if (v.age < std::numeric_limits<uint32_t>::max()) ++v.age;
    // The last usable position lies before the final frame, because interpolation reads one frame
    // ahead.
    const double end = v.length - 1.0;
    if (v.position >= end) {
        const double span = end - v.loop_start;
        // A released voice does not loop again; it runs towards the end while it fades.
        if (loop && !v.released && span > 0.0) {
            // Taking off the span keeps the fraction, which avoids a jump in phase. With length
            // 1000 and loop_start 200, position 999.5 becomes 200.5.
            v.position -= span;
            // A step longer than the loop needs more than one turn back: loop_start 200, span 10
            // and position 225 give 205.
            if (v.position >= end) v.position = v.loop_start + std::fmod(v.position - v.loop_start, span);
        } else {
            v.active = false;  // this frame is still mixed
        }
    }
    const float g = v.attack * perc_old * release_old * v.velocity;
    left += l * g * v.gain_l * side_gain;
    right += r * g * v.gain_r * side_gain;
    // Frees a faded voice at once. Otherwise a looping percussive note would hold its slot in
    // silence for as long as the key is down.
    if (v.release_env < least_envelope || v.perc_env < least_envelope) v.active = false;
}

}  // namespace

int32_t fileForNote(uint32_t mode, int32_t select, uint8_t pitch, uint64_t file_count) {
    if (file_count == 0) return -1;
    const int64_t k = mode == mode_continuous ? int64_t(pitch) - int64_t(continuous_first_key) : int64_t(select);
    const int64_t n = int64_t(file_count);
    // Keys below 36 give a negative k, which is wrapped from the end: key 24 with 10 files is -12,
    // then -2, then file 8.
    const int64_t j = ((k % n) + n) % n;
    // A folder count may exceed the slots. With 100 files, key 106 asks for file 70, which has no
    // slot, so the note is silent.
    return j < int64_t(file_slots) ? int32_t(j) : -1;
}

void loadFolder(State& s) {
    const folder_slots::Scan scan = folder_slots::load(s.files, s.data.folder, s.data.folder_len);
    // Upsets the comparison in refreshGUI, so the status is written again even when the new folder
    // has as many files as the old.
    s.shown_count = 999;
    // refreshGUI leaves the status alone while the count is 0, so this text stays on show.
    if (!scan.opened || scan.listed == 0) s.status.set(no_files_status);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::SamplerReservoir, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    if (auto taken = delay_lines::takeLines(pool, ring_capacity, s.ring_l, s.ring_r); !taken) {
        return std::unexpected(taken.error());
    }
    s.status.set(empty_status);
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    folder_slots::release(s.files, node.pool->onAudioThread());
    delay_lines::freeLines(*node.pool, s.ring_l, s.ring_r);
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    // Comes before the file count and the voices' samples are read, so both work from what this
    // call took over.
    folder_slots::take(s.files);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    Block b{};
    b.sr = sampleRate();
    // Six seconds at the present rate: 288000 of the 1152016 frames at 48 kHz.
    b.ring_used = std::min<uint64_t>(s.ring_l.buffer_length, uint64_t(ring_seconds * double(b.sr)));
    if (!s.ring_l.buffer || !s.ring_r.buffer) b.ring_used = 0;
    // After a drop in sample rate the old position and count can lie beyond the shorter ring.
    // noteOn and the write below rely on both being within it.
    if (s.write_pos >= b.ring_used) s.write_pos = 0;
    if (s.recorded > b.ring_used) s.recorded = b.ring_used;
    b.release = float(std::exp(-release_constant / (0.05 * double(b.sr))));
    b.attack_step = 1.0f / (attack_seconds * b.sr);
    b.file_count = s.files.count();
    // Read at frame 0, so Level and its modulation act once per block. It is squared for a finer
    // low end: 0.7 gives 0.49 * 1.2 = 0.588.
    const float level = bound(effect_common::paramAt(d.level, 0), 0.0f, 1.0f);
    const float gain = level * level * output_scale;

    const NoteBuffer* notes =
        effect_common::isConnected(node, input_notes) ? &pool.note(node.inputs[input_notes].buffer_index) : nullptr;
    // The cap keeps the loop below inside the event array.
    const uint16_t note_count = notes ? std::min<uint16_t>(notes->count, NoteBuffer::capacity) : 0;
    const AudioBuffer* rec_in = nullptr;
    AudioBuffer rec_buffer{};
    if (effect_common::isConnected(node, input_rec_in)) {
        rec_buffer = pool.audio(node.inputs[input_rec_in].buffer_index);
        rec_in = &rec_buffer;
    }
    const bool loop = loadRelaxed(d.env_mode) == env_loop;

    uint16_t next_event = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        // Events are taken in stored order, which has to be by frame. Several may share a frame,
        // and notes are handled before recording, so a Live take ends with the frame before.
        while (next_event < note_count && notes->events[next_event].frame <= i) {
            const NoteEvent& e = notes->events[next_event++];
            if (e.kind == note_on) noteOn(s, b, e.pitch, e.velocity, i);
            else if (e.kind == note_off) noteOff(s, e.pitch);
        }
        // With no cable on Rec In silence is recorded, and the ring still moves on.
        if (d.rec.at(i) && b.ring_used > 0) {
            s.ring_l.buffer[s.write_pos] = rec_in ? lc_dsp::inputSample(rec_in->left[i]) : 0.0f;
            s.ring_r.buffer[s.write_pos] = rec_in ? lc_dsp::inputSample(rec_in->right[i]) : 0.0f;
            s.write_pos = (s.write_pos + 1) % b.ring_used;
            if (s.recorded < b.ring_used) ++s.recorded;
        }
        float left = 0.0f, right = 0.0f;
        for (ReservoirVoice& v : s.voices) {
            if (v.active) renderVoice(s, v, b, loop, left, right);
        }
        out.left[i] = lc_dsp::softClip(gain * left);
        out.right[i] = lc_dsp::softClip(gain * right);
    }
}

// --- Main thread ------------------------------------------------------------------------

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    // Nothing has to be done per arriving file, so the callback is empty; the result is used as
    // the number loaded.
    const size_t k = folder_slots::poll(s.files, [](size_t, const assets::Sample*) {});
    const uint64_t count = s.files.file_count.load(std::memory_order_relaxed);
    // A file the store could not decode has finished loading too: it is counted as done
    // and named as skipped, so the status does not wait for it for ever.
    uint64_t skipped = 0;
    for (uint64_t i = 0; i < count && i < file_slots; ++i) skipped += folder_slots::failed(s.files, i);
    const int32_t select = loadRelaxed(s.data.select.value);
    // The text is rebuilt when one of the four shown values has changed, not on each refresh.
    if (count == 0 || (count == s.shown_count && select == s.shown_select && k == s.shown_loaded &&
                       skipped == s.shown_skipped)) {
        return;
    }
    s.shown_count = count;
    s.shown_select = select;
    s.shown_loaded = k;
    s.shown_skipped = skipped;
    const auto folder = folder_slots::folderText(s.data.folder, s.data.folder_len);
    const std::string_view name = folder_slots::folderName(folder.value_or(std::string_view{}));
    const std::string total = std::to_string(count);
    // With 20 files, 10 loaded and 2 skipped, this reads "loading 12/20".
    if (k + skipped < count) {
        const std::string done = std::to_string(k + skipped);
        std::string_view parts[] = {name, " - loading ", done, "/", total};
        s.status.set(parts, std::size(parts));
        return;
    }
    // Wraps as fileForNote does in Discrete mode, so the name fits the set value: select 5 with 3
    // files names file 2. Modulation is not counted in.
    const int64_t j = ((int64_t(select) % int64_t(count)) + int64_t(count)) % int64_t(count);
    const std::string_view file = j < int64_t(file_slots) ? s.files.name(size_t(j)) : std::string_view{};
    const std::string skipped_text = std::to_string(skipped);
    std::string_view parts[] = {name, " - ", total, " files - ", file, skipped != 0 ? " (" : "",
                                skipped != 0 ? std::string_view(skipped_text) : "", skipped != 0 ? " skipped)" : ""};
    s.status.set(parts, std::size(parts));
}

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    // Without a saved folder nothing is scanned and the invitation from init stays.
    if (s.data.folder_len != 0) loadFolder(s);
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) {
    State& s = node.data<State>();
    if (!folder_slots::storeDroppedFolder(s.data.folder, s.data.folder_len, path)) return;
    loadFolder(s);
    const size_t slash = path.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const uint64_t count = s.files.file_count.load(std::memory_order_relaxed);
    // Points Select at the dropped file itself. This has to follow loadFolder, since the index is
    // a place in the new list; without a match Select keeps its value.
    for (size_t i = 0; i < count; ++i) {
        if (s.files.name(i) == file) {
            // Keeps the writes made by loadFolder ahead of the new index.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            storeRelaxed(s.data.select.value, int32_t(i));
            std::atomic_thread_fence(std::memory_order_seq_cst);
            break;
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SamplerReservoir, definition, init);
    registerNodeData<Data>(tables, NodeType::SamplerReservoir, data_fields);
}

}  // namespace graph::nodes::lowercase::sampler_reservoir
