/*
 * Loads SoundFont banks, lists their presets and turns note events into stereo blocks. A chosen or
 * dropped file, a restored record and a changed engine rate all lead to loadSoundFont and then
 * publish, which leaves the new handle in the pending slot. process picks it up at the start of a
 * block, parks the old one in the retired slot, applies the preset and the notes, and renders
 * directly or through the upsampler. The next publish closes the parked handle, and deinit
 * collects whatever the three places still hold.
 */
#include "graph/nodes/samplers/soundfont_player.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/allocators.h"
#include "assets/project_folder.h"
#include "graph/core/engine_globals.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/message_log.h"
#include "graph/nodes/samplers/sample_playback.h"
#include "graph/signals/note.h"

namespace graph::nodes::samplers::soundfont_player {

namespace {

namespace synth = soundfont_synth;

// Positions within each direction must match input_notes and output_out, which process uses as
// indices.
constexpr PortDef ports[] = {
    inputPort("Notes", 1.5f, SignalKind::Note),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sf2_path, sf2_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, preset_index),
};

constexpr NodeDef definition{
    .name = "SoundFont Player",
    .description = "Polyphonic SoundFont (.sf2) player",
    .flags = node_flags::Audio | node_flags::Sampler | node_flags::Instrument,
    .ports = ports,
    .width = 8,
    .height = 2.5f,
};

constexpr int channel = 0;  // every note plays on the synthesizer's first channel
constexpr float output_gain_db = 0.0f;
constexpr std::string_view no_name = "???";

// These two take a plain block pointer so that deinit can pass them to deferFree as the action to
// run later.
void closeHandleBlock(void* block) { closeHandle(static_cast<Handle*>(block)); }
void freeBlock(void* block) { allocators::general_memory_source.free(block); }

// Closes what `slot` held. Main thread.
void closeSlot(std::atomic<Handle*>& slot) { closeHandle(slot.exchange(nullptr, std::memory_order_acq_rel)); }

// The list is a single allocation, so one free releases the texts, slices and pointers together.
// Clearing the pointer makes presetOptions return an empty list.
void freeNames(State& s) {
    if (s.names) freeBlock(s.names);
    s.names = nullptr;
}

void setDisplayName(Data& data, std::string_view name) {
    data.display_name_len = copyText(data.display_name, sizeof data.display_name, name.substr(0, max_name_length));
}

// Hands a freshly loaded handle (or none) to the audio thread. Whatever was waiting and
// never played is closed first, then what the audio thread gave back: with nothing
// pending, the audio thread cannot retire another handle in between.
void publish(State& s, Handle* loaded) {
    closeSlot(s.pending);
    closeSlot(s.retired);
    // Set before the early return, so a failed load also counts as an attempt at this rate;
    // refreshGUI relies on that.
    s.published_rate = sampleRate();
    if (!loaded) {
        s.preset_count = 0;
        freeNames(s);
        return;
    }
    s.preset_count = synth::backend().presetCount(loaded->synth);
    populatePresetNames(s, loaded->synth);
    // This comes last because the audio thread may take the handle right after the store, so the
    // main thread must have finished reading the synthesizer by then. The release pairs with the
    // acquire in process, which therefore sees a fully built handle.
    s.pending.store(loaded, std::memory_order_release);
}

// Why a bank did not load, for the user.
std::string_view failureReason(const std::string& path) {
    struct stat st {};
    // stat needs no read permission on the file itself, so EACCES here means a folder on the way
    // cannot be searched. A file that exists but may not be read gets past this and is caught by
    // access below.
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? "it may not be read" : "the file is missing";
    if (!S_ISREG(st.st_mode)) return "it is not a file";
    if (::access(path.c_str(), R_OK) != 0) return "it may not be read";
    return "it is not a SoundFont the program can read";
}

}  // namespace

// --- Main thread ------------------------------------------------------------------

Handle* loadSoundFont(const char* path, size_t length) {
    if (length == 0) return nullptr;
    const std::string_view shown(path, length);
    // A relative path names a file beside the project.
    const std::string resolved = assets::resolveProjectPath(shown);
    if (resolved.empty()) return nullptr;
    // From here path and length mean the resolved path, while shown keeps the text as it was
    // given, for the messages.
    length = resolved.size();
    path = resolved.data();
    auto* copy = static_cast<char*>(allocators::general_memory_source.allocate(length + 1, 1));
    if (!copy) {
        message_log::console(message_log::Level::Plain,
                             fmt::format("Failed to allocate null-terminated path for SF2: {}", shown));
        return nullptr;
    }
    std::memcpy(copy, path, length);
    copy[length] = 0;
    // The synthesizer runs at the engine rate where it can, otherwise at the largest
    // whole fraction of it that it accepts, and is upsampled to the engine rate.
    const float engine_rate = sampleRate() > 0 ? sampleRate() : 44100.0f;
    // Rounding up keeps the synthesizer at or below its highest rate. At 176400 Hz the quotient is
    // 1.8375, so the factor is 2 and the synthesizer runs at 88200 Hz; at 48000 Hz the factor is
    // 1.
    const uint32_t factor =
        engine_rate <= highest_synth_rate ? 1u : uint32_t(std::ceil(engine_rate / highest_synth_rate));
    const float synth_rate = engine_rate / float(factor);
    const synth::Backend& api = synth::backend();
    Synth* synth_handle = nullptr;
    // When either limit fails, synth_handle stays null and the load ends in the failure branch
    // below. The lower limit only matters at factor 1, since a larger factor leaves more than
    // 48000 Hz.
    if (factor <= upsampler::max_factor && synth_rate >= lowest_synth_rate) {
        synth_handle = api.load(copy, int(std::lround(synth_rate)));
    } else {
        message_log::warning("SoundFont synthesis cannot run at {} Hz", engine_rate);
    }
    // Freed before the result is looked at, so success and failure both release it.
    freeBlock(copy);
    if (!synth_handle) {
        const std::string_view reason = failureReason(resolved);
        message_log::console(message_log::Level::Plain, fmt::format("Failed to load SoundFont: {}", shown));
        message_log::logf("Could not load {}: {}", nameFromPath(shown, shown.size()), reason);
        return nullptr;
    }
    auto* handle = static_cast<Handle*>(allocators::general_memory_source.allocate(sizeof(Handle), alignof(Handle)));
    if (!handle) {
        // No Handle owns the synthesizer yet, so it has to be closed here or it would leak.
        api.close(synth_handle);
        return nullptr;
    }
    // The engine rate is stored unrounded because process compares it for equality with the
    // current rate.
    new (handle) Handle{.synth = synth_handle, .engine_rate = engine_rate, .upsample = upsampler::design(factor)};
    api.setOutputGain(synth_handle, output_gain_db);
    api.setMaxVoices(synth_handle, synth::max_voices);
    message_log::console(message_log::Level::Plain, fmt::format("Loaded SoundFont: {}", shown));
    return handle;
}

// Accepting null lets closeSlot pass on an empty slot without a check. The synthesizer goes first,
// since the block holds the only pointer to it.
void closeHandle(Handle* handle) {
    if (!handle) return;
    synth::backend().close(handle->synth);
    freeBlock(handle);
}

// Works in two passes over the presets: the first measures the texts, the second writes them into
// one block. Both must use the same format and the same fallback name, or the texts would not fit
// the space measured. The old list is dropped first, so a bank without presets or a failed
// allocation leaves an empty list, not the names of the previous bank.
void populatePresetNames(State& s, const Synth* handle) {
    freeNames(s);
    const synth::Backend& api = synth::backend();
    const int count = std::max(api.presetCount(handle), 0);
    if (count == 0) return;
    // The texts first, to size the block: "i: name" and a zero each.
    size_t text_bytes = 0;
    // For example "0: Piano" counts 8 characters plus its zero, 9 bytes.
    for (int i = 0; i < count; ++i) {
        const char* name = api.presetName(handle, i);
        text_bytes += fmt::formatted_size("{}: {}", i, name ? std::string_view(name) : no_name) + 1;
    }
    const size_t n = size_t(count);
    // Rounds the header size up to the alignment of the slices. With a 24-byte header, 8-byte
    // alignment and 16-byte slices, as is usual on 64-bit platforms, the slices start at 24; for
    // three presets the pointers follow at 72 and the texts at 96.
    const size_t slices_at = (sizeof(PresetNames) + alignof(std::string_view) - 1) & ~(alignof(std::string_view) - 1);
    const size_t options_at = slices_at + n * sizeof(std::string_view);
    const size_t texts_at = options_at + n * sizeof(std::string_view*);
    auto* block = static_cast<char*>(allocators::general_memory_source.allocate(texts_at + text_bytes, 64, false));
    if (!block) return;  // the lists stay empty
    auto* names = new (block) PresetNames;
    names->slices = reinterpret_cast<std::string_view*>(block + slices_at);
    names->options = reinterpret_cast<const std::string_view**>(block + options_at);
    char* text = block + texts_at;
    for (int i = 0; i < count; ++i) {
        const char* name = api.presetName(handle, i);
        const auto written = fmt::format_to(text, "{}: {}", i, name ? std::string_view(name) : no_name);
        const size_t length = size_t(written - text);
        *written = 0;
        names->slices[names->count] = std::string_view(text, length);
        // The slice array never moves or grows, so this address stays valid until the block is
        // freed.
        names->options[names->count] = &names->slices[names->count];
        ++names->count;
        text += length + 1;
    }
    s.names = names;
}

// The span points into the names block, so it must not be kept across a load, which frees that
// block.
std::span<const std::string_view* const> presetOptions(const State& s) {
    if (!s.names) return {};
    return {s.names->options, s.names->count};
}

void setSoundFontPath(State& s, const char* path, size_t length) {
    Data& data = s.data;
    const std::string_view full(path, length);
    // A shortened path would name another file: refuse it and keep the current font.
    if (length > path_capacity) {
        message_log::warning("SoundFont path is too long ({} bytes, at most {}): {}", length, path_capacity, full);
        return;
    }
    data.sf2_path_len = copyText(data.sf2_path, sizeof data.sf2_path, full);
    setDisplayName(data, length == 0 ? no_font_name : nameFromPath(full, max_name_length));
    // An empty path yields no handle, so publish clears the preset list to match the "No
    // SoundFont" name.
    publish(s, loadSoundFont(data.sf2_path, data.sf2_path_len));
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) {
    setSoundFontPath(node.data<State>(), path.data(), path.size());
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    const Data& data = s.data;
    // Nothing was loaded, or the handle is for this rate already (a failed reload too:
    // it is not tried again every frame).
    if (s.published_rate == 0 || s.published_rate == sampleRate() || data.sf2_path_len == 0) return;
    publish(s, loadSoundFont(data.sf2_path, data.sf2_path_len));
}

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    // The reader keeps any stored length; the name keeps room for its zero.
    data.sf2_path_len = std::min<uint64_t>(data.sf2_path_len, path_capacity);
    // With 63 as the limit, the zero written next lands at index 63 at most, the last byte of the
    // array.
    data.display_name_len = std::min<uint64_t>(data.display_name_len, max_name_length);
    data.display_name[data.display_name_len] = 0;
    if (data.sf2_path_len == 0) return;
    // Saved data may be applied while the audio thread plays this node: the handle goes
    // through the pending slot like any other, and the audio thread applies the preset.
    publish(s, loadSoundFont(data.sf2_path, data.sf2_path_len));
    // A record stored without a display name gets one from the file name, whether or not the file
    // loaded.
    if (data.display_name_len == 0) setDisplayName(data, nameFromPath({data.sf2_path, data.sf2_path_len}, max_name_length));
}

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.data = defaultRecord<Data>();
    // The label keeps the addresses of the name and its length, so later changes to the record
    // need no new binding.
    s.name_label = {s.data.display_name, &s.data.display_name_len, name_capacity};
    node.state = &s;
    node.process = process;
    node.onPause = onPause;
    node.deinit = deinit;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SoundFontPlayer);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    SignalDataPool& pool = *node.pool;
    // The render buffer holds 1024 stereo frames, so a block is never rendered past that.
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), render_frames);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // Clearing first means the early return below leaves silence, not what the buffer held before.
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));

    const synth::Backend& api = synth::backend();
    // The exchange takes the handle and empties the slot in one step, so each handle arrives once.
    if (Handle* arrived = s.pending.exchange(nullptr, std::memory_order_acquire)) {
        // A plain store would lose a handle still parked here; publish empties this slot before it
        // offers another.
        if (s.current) s.retired.store(s.current, std::memory_order_release);
        s.current = arrived;
        // No valid preset is -1, so the comparison below sets the preset on the new synthesizer.
        // The upsampler starts afresh too, since its state belongs to the old handle's output.
        s.applied_preset = -1;
        s.upsampling = upsampler::State{};
    }
    const Port& notes_port = node.inputs[input_notes];
    const bool connected = notes_port.connection_count > 0;
    // True only in the first block after the cable is pulled, because the remembered state is
    // updated in every block, before the return below.
    const bool unplugged = s.notes_were_connected && !connected;
    s.notes_were_connected = connected;
    // A handle made for another rate would play out of tune: silence until the main
    // thread hands over the one for this rate.
    if (!s.current || s.current->engine_rate != sampleRate()) return;
    Synth* current = s.current->synth;

    const int32_t preset = loadRelaxed(s.data.preset_index.value);
    if (preset != s.applied_preset) {
        api.setPresetIndex(current, channel, preset);
        s.applied_preset = preset;
    }
    // Notes that lost their cable can never be released: let them fade.
    if (unplugged) api.allNotesOff(current);
    if (connected) {
        const NoteBuffer& notes = pool.note(notes_port.buffer_index);
        // The bound keeps the index inside the event array whatever count the buffer carries.
        const uint16_t count = std::min(notes.count, NoteBuffer::capacity);
        for (uint16_t i = 0; i < count; ++i) {
            const NoteEvent& e = notes.events[i];
            // Only the lowest bit of kind separates note-on from note-off here. All events are
            // applied before rendering, in buffer order, so a note starts at the beginning of the
            // block. Velocity is capped at 127, the top of the MIDI range.
            if ((e.kind & 1) == note_on) {
                api.noteOn(current, channel, e.pitch, std::min<int>(e.velocity, 127));
            } else {
                api.noteOff(current, channel, e.pitch);
            }
        }
    }
    const upsampler::Filter& upsample = s.current->upsample;
    if (upsample.factor == 1) {
        // The synthesizer writes left and right interleaved: frame 3 sits at render[6] and
        // render[7].
        api.render(current, s.render, int(frames));
        for (uint64_t k = 0; k < frames; ++k) {
            out.left[k] = s.render[2 * k];
            out.right[k] = s.render[2 * k + 1];
        }
        return;
    }
    // The number of synthesizer frames depends on what the upsampler still holds from the last
    // block, so it is asked for each time and may be zero. The upsampler runs even then, since the
    // output still has to be filled.
    const uint64_t rendered = upsampler::inputsNeeded(upsample, s.upsampling, frames);
    if (rendered > 0) api.render(current, s.render, int(rendered));
    upsampler::run(upsample, s.upsampling, s.render, out.left, out.right, frames);
}

// Only the current handle can have sounding notes, because a pending one has not been played yet.
void onPause(Node& node) {
    State& s = node.data<State>();
    if (s.current) synth::backend().allNotesOff(s.current->synth);
}

void deinit(Node& node) {
    State& s = node.data<State>();
    // Taking the handles out of the slots leaves them empty, so a second call would find nothing
    // to close.
    Handle* handles[] = {s.current, s.pending.exchange(nullptr), s.retired.exchange(nullptr)};
    s.current = nullptr;
    // Removed by the audio thread: the main thread closes and frees.
    const bool deferred = node.pool && node.pool->onAudioThread();
    // On the audio thread, closing is queued through deferFree. If the queue is full the handle
    // stays allocated and a warning is logged; it is not closed on this thread.
    for (Handle* h : handles) {
        if (!h) continue;
        if (!deferred) closeHandle(h);
        else if (!synth::deferFree(closeHandleBlock, h)) message_log::ringWrite("warning: SoundFont kept open: the close queue is full");
    }
    if (s.names) {
        if (!deferred) freeBlock(s.names);
        else if (!synth::deferFree(freeBlock, s.names)) message_log::ringWrite("warning: preset names kept: the close queue is full");
        s.names = nullptr;
    }
    s.preset_count = 0;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SoundFontPlayer, definition, init);
    // The offset tells the registry where the saved record lies inside State, so the record need
    // not come first there.
    registerNodeData<Data>(tables, NodeType::SoundFontPlayer, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::soundfont_player
