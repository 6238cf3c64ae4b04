/*
 * Hosts a VST3 plugin as a graph node. init claims an instance, builds its parameter tables and
 * ports and gives the node its callbacks; process then feeds the plugin on the audio thread, while
 * refreshNode keeps the edit controller in step on the main thread. The two sides meet in the
 * State tables: a parameter's `value` is the knob, last_sent is what the processor was told and
 * last_known what the controller was told, and a difference triggers a send. Saved records come
 * back through onDeserialize, which needs the tables init made.
 */
#include "graph/nodes/plugin/vst3_node.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/allocators.h"
#include "base/shared_text.h"
#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/saved/node_data.h"
#include "graph/saved/verbatim_records.h"
#include "graph/plugins/bundle_error.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_services.h"
#include "graph/plugins/vst3_host_objects.h"
#include "graph/plugins/vst3_instances.h"
#include "graph/plugins/vst3_registry.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace graph::nodes::vst3_node {

namespace sb = Steinberg;
namespace sv = Steinberg::Vst;
namespace host = vst3_host_objects;
using vst3_registry::Vst3Instance;

namespace {

// NaN compares unequal to everything, itself included, so storing it in last_sent makes the next
// block send the parameter whatever its value.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
// Marks a parameter without a queue in this block; queue numbers stay below 64, so it cannot clash
// with one. All its bytes are the same, as it is a single byte, which lets process reset the table
// with memset.
constexpr uint8_t no_queue = 0xFF;

// Read by the plugin as silence beyond the input's two channels; written by it beyond the
// output's two channels and never read.
float silent_in_scratch[max_block_length];
float dump_out_scratch[max_block_length];

// One per node, in the arena. The tables have `param_count` live entries, at most max_params, and
// values shared between the threads go through loadRelaxed and storeRelaxed. A placeholder has no
// instance and no tables, so its param_count stays 0 and loops over parameters do nothing.
struct State {
    Saved saved;  // the saved record, first
    Vst3Instance* instance = nullptr;
    // The parameter tables, one block on the general heap.
    void* heap = nullptr;
    // The start of `heap`; the other tables point into the same block, so `heap` is the one
    // pointer to free.
    ModParam* params = nullptr;
    uint32_t* ids = nullptr;
    uint32_t* steps = nullptr;  // a parameter's step count (0: continuous)
    char* names = nullptr;  // name_bytes per parameter
    double* last_sent = nullptr;   // to the processor; NaN forces a send
    double* last_known = nullptr;  // to the edit controller
    uint32_t param_count = 0;
    uint32_t capacity = 0;
    // Reset to no_queue at the start of a block's work, so an entry means nothing outside one
    // process call.
    uint8_t block_queue[max_params] = {};  // each parameter's change queue in this block
    float* out_channels[max_channels] = {};
    float* in_channels[max_channels] = {};
    host::EventList out_events;
    host::EventList in_events;
    host::ParamChanges out_changes;
    host::ParamChanges in_changes;
    sv::AudioBusBuffers out_buses[max_buses] = {};
    sv::AudioBusBuffers in_buses[max_buses] = {};
    sv::ProcessContext context = {};
    uint16_t registry_index = 0;
    uint8_t in_bus_count = 0;
    uint8_t out_bus_count = 0;
    uint8_t in_channel_count = 2;
    uint8_t out_channel_count = 2;
    // Count of inputs before the parameter ports: audio first, then notes, so 0 to 2.
    uint8_t fixed_inputs = 0;
    bool has_editor = false;
    bool has_event_input = false;
    bool has_audio_out = false;
    bool has_audio_in = false;
    // Set when the plugin accepted 32-bit samples and setupProcessing; `active` needs setActive on
    // top. Both must hold before process calls the plugin.
    bool ready = false;
    bool started = false;   // audio thread
    bool active = false;
    bool editor_flag = false;     // the "GUI" button
    // Raised by refreshNode when the button flag was set and there is a controller;
    // takeEditorRequest reads and clears it.
    bool editor_requested = false;
    bool placeholder = false;  // kept for a plugin that cannot be had (plugin_placeholder.h)
    char plugin_name[64] = {};  // for the audio thread's one warning; zero-terminated
    // Values given by a record (raised on the main thread after they are stored, release)
    // and the last of them a finished process call took (audio thread, release).
    std::atomic<uint32_t> values_given{0};
    // Compared with values_given for equality only, so the counters may wrap around.
    std::atomic<uint32_t> values_taken{0};
    // Edits the plugin reported that changed a value (any thread), and those refreshNode
    // has taken (main thread).
    std::atomic<uint32_t> plugin_edits{0};
    uint32_t plugin_edits_taken = 0;
    bool given_refreshed = true;  // refreshNode has run since the record gave its values
};

State& stateOf(const Node& node) { return node.data<State>(); }

void failLine(std::string_view line) { catalogueLog(line); }

// v clamped to 0..1, NaN counting as 1.
double unit(double v) { return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0); }

// The pointer returned carries a reference from queryInterface that its holder must release. Null
// for a null object or a refused interface.
template <typename T>
T* queryOf(sb::FUnknown* object, const sb::TUID iid) {
    void* granted = nullptr;
    if (!object || object->queryInterface(iid, &granted) != sb::kResultOk) return nullptr;
    return static_cast<T*>(granted);
}

// A parameter title as UTF-8: at most 128 units up to a zero unit; a surrogate pair is one
// character, an unpaired surrogate "?"; stops before a character that would pass 255 bytes.
size_t titleToUtf8(const sv::String128 title, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < 128 && title[i] != 0; ++i) {
        uint32_t c = uint16_t(title[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < 128 && uint16_t(title[i + 1]) >= 0xDC00 &&
            uint16_t(title[i + 1]) <= 0xDFFF) {
            // The units 0xD83D 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as
            // the four bytes F0 9F 98 80. The extra step of `i` skips the second half of the pair.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(title[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        char bytes[4];
        size_t len = 0;
        if (c < 0x80) {
            bytes[len++] = char(c);
        } else if (c < 0x800) {
            bytes[len++] = char(0xC0 | (c >> 6));
            bytes[len++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[len++] = char(0xE0 | (c >> 12));
            bytes[len++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[len++] = char(0x80 | (c & 0x3F));
        } else {
            bytes[len++] = char(0xF0 | (c >> 18));
            bytes[len++] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[len++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[len++] = char(0x80 | (c & 0x3F));
        }
        // Checked for the whole character, so a long title is not cut in the middle of one, and a
        // byte stays free for the closing zero.
        if (n + len > name_bytes - 1) break;
        std::memcpy(out + n, bytes, len);
        n += len;
    }
    out[n] = 0;
    return n;
}

// --- Pending state texts ------------------------------------------------------------
// Texts read from a file wait here, by handle, until onDeserialize takes them. Main
// thread only. Texts no node took are dropped once many newer ones wait.
std::unordered_map<uint32_t, shared_text::Text>& pendingTexts() {
    // Allocated once and not destroyed, so the map remains usable while static objects are torn
    // down at exit.
    static auto* texts = new std::unordered_map<uint32_t, shared_text::Text>;
    return *texts;
}
uint32_t next_text_handle = 0;
constexpr size_t max_pending_texts = 1024;

uint32_t keepText(shared_text::Text text) {
    auto& texts = pendingTexts();
    if (texts.size() >= max_pending_texts) {
        const uint32_t oldest = next_text_handle - uint32_t(max_pending_texts);
        std::erase_if(texts, [&](const auto& entry) { return entry.first - oldest >= max_pending_texts; });
    }
    // Zero means no text in a record, so the counter steps over it when it wraps.
    if (++next_text_handle == 0) ++next_text_handle;
    texts[next_text_handle] = std::move(text);
    return next_text_handle;
}

// Clears the caller's handle whether or not a text is found, so a second call gets nothing. The
// text leaves the map and belongs to the caller.
std::optional<shared_text::Text> takeText(uint32_t& handle) {
    if (handle == 0) return std::nullopt;
    auto& texts = pendingTexts();
    const auto found = texts.find(handle);
    handle = 0;
    if (found == texts.end()) return std::nullopt;
    shared_text::Text text = std::move(found->second);
    texts.erase(found);
    return text;
}

// Leaves the text waiting, so a record can be written out and still be loaded afterwards. The
// pointer holds only until the entry is erased.
const shared_text::Text* peekText(uint32_t handle) {
    if (handle == 0) return nullptr;
    const auto found = pendingTexts().find(handle);
    return found == pendingTexts().end() ? nullptr : &found->second;
}

// --- Processing -------------------------------------------------------------------

// Parameter `i`'s point for this block: into its queue (taken the first time it sends in
// the block, while fewer than 64 are in use), at most 4 points; what finds no room is lost.
// Each parameter has its own id, so remembering its queue for the block is the search for
// the id without the search.
void addPoint(State& s, uint32_t i, double value) {
    uint8_t q = s.block_queue[i];
    if (q == no_queue) {
        host::ParamChanges& changes = s.in_changes;
        if (changes.count >= host::max_param_queues) return;
        q = uint8_t(changes.count++);
        changes.queues[q].id = s.ids[i];
        changes.queues[q].point_count = 0;
        s.block_queue[i] = q;
    }
    host::ParamQueue& queue = s.in_changes.queues[q];
    if (queue.point_count >= host::max_queue_points) return;
    sb::int32 at = 0;
    (void)queue.addPoint(0, value, at);
}

void addNotes(State& s, const Node& node) {
    // The note port follows the audio port when there is one, as build lays them out.
    const Port& port = node.inputs[s.has_audio_in ? 1 : 0];
    if (port.connection_count == 0) return;
    const signals::note::NoteBuffer& notes = node.pool->note(port.loadBufferIndex());
    const size_t count = std::min<size_t>(notes.count, host::max_events);
    for (size_t i = 0; i < count; ++i) {
        const NoteEvent& e = notes.events[i];
        sv::Event& out = s.in_events.events[s.in_events.count++];
        // Cleared first, since the list is reused from block to block and fields not set here
        // would keep old values.
        out = sv::Event{};
        out.busIndex = 0;
        out.sampleOffset = e.frame;
        // Channels count from 1 in the graph and from 0 in VST3: 1 becomes 0 and 16 becomes 15. A
        // channel of 0 also maps to 0.
        const sb::int16 channel = e.channel > 0 ? sb::int16(e.channel - 1) : 0;
        if ((e.kind & 1) == note_on) {
            out.type = sv::Event::kNoteOnEvent;
            out.noteOn.channel = channel;
            out.noteOn.pitch = e.pitch;
            out.noteOn.velocity = float(e.velocity) / 127.0f;
            // -1 is VST3's value for no note id, so the plugin has to match the note-off by
            // channel and pitch.
            out.noteOn.noteId = -1;
        } else {
            out.type = sv::Event::kNoteOffEvent;
            out.noteOff.channel = channel;
            out.noteOff.pitch = e.pitch;
            out.noteOff.noteId = -1;
        }
    }
}

// Only bus 0 gets buffers; further buses keep the zero channels build gave them, so the plugin
// finds nothing to read or write there. The pointers are set again in each block from the ports'
// current buffer indices.
void setUpBuses(State& s, const Node& node, uint64_t frames) {
    if (s.has_audio_in) {
        const AudioBuffer in = node.pool->audio(node.inputs[0].loadBufferIndex());
        s.in_channels[0] = in.left;
        if (s.in_channel_count > 1) s.in_channels[1] = in.right;
        if (s.in_channel_count > 2) {
            // Cleared in each block, since the plugin is handed a writable pointer and the array
            // is shared by the nodes of this type.
            std::memset(silent_in_scratch, 0, frames * sizeof(float));
            for (size_t c = 2; c < s.in_channel_count; ++c) s.in_channels[c] = silent_in_scratch;
        }
        s.in_buses[0].numChannels = s.in_channel_count;
        // Must be cleared, because build starts the flags at all ones, which would tell the plugin
        // that the input channels are silent.
        s.in_buses[0].silenceFlags = 0;
        s.in_buses[0].channelBuffers32 = s.in_channels;
    }
    if (s.has_audio_out) {
        const AudioBuffer out = node.pool->audio(node.outputs[0].loadBufferIndex());
        s.out_channels[0] = out.left;
        if (s.out_channel_count > 1) s.out_channels[1] = out.right;
        for (size_t c = 2; c < s.out_channel_count; ++c) s.out_channels[c] = dump_out_scratch;
        s.out_buses[0].numChannels = s.out_channel_count;
        s.out_buses[0].silenceFlags = 0;
        s.out_buses[0].channelBuffers32 = s.out_channels;
    }
}

void setUpContext(State& s) {
    const double rate = sampleRate();
    const double beat = global_context::beat_position.load(std::memory_order_relaxed);
    const double tempo = global_context::global_bpm.load(std::memory_order_relaxed);
    sv::ProcessContext& c = s.context;
    c = sv::ProcessContext{};
    c.state = context_state;
    c.sampleRate = rate;
    // Beats to samples: beat 4 at 120 bpm is 2 seconds, so 96000 at a rate of 48000. A tempo of 0
    // would divide by zero and gives position 0 instead.
    c.projectTimeSamples = tempo > 0 ? sb::int64(std::trunc(beat * 60.0 / tempo * rate)) : 0;
    c.projectTimeMusic = beat;
    c.tempo = tempo;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
}

// One flag per catalogue entry: its odd answer to setProcessing is reported once.
std::atomic<bool> odd_answer_reported[vst3_registry::max_plugins] = {};

// Processing starts whatever setProcessing answers: plugins built on the common base
// class answer kNotImplemented and process all the same, and waiting for kResultOk would
// keep them silent for ever. Any other refusal is reported once per plugin. Audio thread.
void startProcessing(State& s) {
    const sb::tresult answer = s.instance->processor->setProcessing(true);
    s.started = true;
    if (answer == sb::kResultOk || answer == sb::kNotImplemented) return;
    // The index check comes first, since it guards the array access. exchange returns the old
    // flag, so only the first odd answer for an entry gets past.
    if (s.registry_index >= vst3_registry::max_plugins ||
        odd_answer_reported[s.registry_index].exchange(true, std::memory_order_relaxed))
        return;
    message_log::ringWritef("warning: VST3: '{}' answered setProcessing(true) with {}; processing it anyway",
                            s.plugin_name, int(answer));
}

// One block on the audio thread: collect parameter changes, fill events, buses and context, call
// the plugin, then publish that the record's values were taken. A node that is not both ready and
// active leaves its outputs alone, unless it is a placeholder.
void process(Node& node) {
    State& s = stateOf(node);
    if (!s.ready || !s.active) {
        if (s.placeholder) plugin_placeholder::silenceOutputs(node);
        return;
    }
    sv::IAudioProcessor* processor = s.instance->processor;
    if (!s.started) startProcessing(s);
    // Every value given before this load was stored with last_sent NaN: all are sent below.
    const uint32_t given = s.values_given.load(std::memory_order_acquire);
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    // Emptied together with block_queue: a queue number left from the last block would point at a
    // queue that is no longer counted.
    s.in_changes.clear();
    s.out_changes.clear();
    std::memset(s.block_queue, no_queue, s.param_count);
    for (uint32_t i = 0; i < s.param_count; ++i) s.params[i].check(node);
    for (uint32_t i = 0; i < s.param_count; ++i) {
        // Read once, so what is compared, sent and remembered is the same value even when another
        // thread moves the knob meanwhile.
        const double v = loadRelaxed(s.params[i].value);
        if (v != loadRelaxed(s.last_sent[i])) {
            addPoint(s, i, unit(v));
            storeRelaxed(s.last_sent[i], v);
        }
    }
    for (uint32_t i = 0; i < s.param_count; ++i) {
        ModParam& p = s.params[i];
        if (!p.modulated) continue;
        const double set = loadRelaxed(p.value);
        // Modulation adds to the knob value and the sum is clamped: 0.8 plus 0.5 sends 1.0. Only
        // the first modulation sample of the block counts. The knob value stays as it is, and
        // `display` shows the sum.
        const double v = unit(double(p.modulation()[0]) + set);
        storeRelaxed(p.display, float(v));
        addPoint(s, i, v);
        storeRelaxed(s.last_sent[i], set);
    }
    s.in_events.clear();
    s.out_events.clear();
    if (s.has_event_input) addNotes(s, node);
    setUpBuses(s, node, frames);
    setUpContext(s);

    sv::ProcessData data;
    data.processMode = sv::kRealtime;
    data.symbolicSampleSize = sv::kSample32;
    data.numSamples = sb::int32(frames);
    data.numInputs = s.has_audio_in ? s.in_bus_count : 0;
    data.numOutputs = s.has_audio_out ? s.out_bus_count : 0;
    data.inputs = data.numInputs ? s.in_buses : nullptr;
    data.outputs = data.numOutputs ? s.out_buses : nullptr;
    data.inputParameterChanges = &s.in_changes;
    data.outputParameterChanges = &s.out_changes;
    data.inputEvents = &s.in_events;
    data.outputEvents = &s.out_events;
    data.processContext = &s.context;
    (void)processor->process(data);
    // Stored after the call, with the count read before the values were collected; reading it here
    // could claim values that arrived during the call. The comparison spares a store in blocks
    // where nothing new was given.
    if (s.values_taken.load(std::memory_order_relaxed) != given) s.values_taken.store(given, std::memory_order_release);

    // A mono plugin fills only the left channel, so it is copied to the right one; the port's
    // buffer has two channels.
    if (s.has_audio_out && s.out_channel_count == 1) {
        const AudioBuffer out = node.pool->audio(node.outputs[0].loadBufferIndex());
        std::memcpy(out.right, out.left, frames * sizeof(float));
    }
}

// Leaves `active` set, so a later onPlay or block can start processing again without a new set-up.
void onPause(Node& node) {
    State& s = stateOf(node);
    if (!s.started) return;
    (void)s.instance->processor->setProcessing(false);
    s.started = false;
}

void onPlay(Node& node) {
    State& s = stateOf(node);
    if (s.started || !s.active || !s.ready) return;
    startProcessing(s);
}

// --- Set-up and teardown ------------------------------------------------------------

void freeTables(State& s) {
    // Pointers are cleared and the counts zeroed along with the block, so params and paramName
    // find an empty table afterwards.
    if (s.heap) allocators::general_memory_source.free(s.heap);
    s.heap = nullptr;
    s.params = nullptr;
    s.ids = nullptr;
    s.steps = nullptr;
    s.names = nullptr;
    s.last_sent = nullptr;
    s.last_known = nullptr;
    s.param_count = 0;
    s.capacity = 0;
}

// Order matters for a real node: editor, sink, processing, active state, processor, then the
// instance, so that no step works on a part already gone. The tables go last. After the first call
// the instance is null, and a repeat stops there.
void deinitNode(Node& node) {
    State& s = stateOf(node);
    if (s.placeholder) {
        // exchange zeroes the handle, so the hold taken by makeNode is let go once.
        verbatim_records::release(std::exchange(s.saved.verbatim, 0));
        (void)takeText(s.saved.state_text);
        (void)takeText(s.saved.ctrl_state_text);
    }
    if (!s.instance) return;
    plugin_services::closeEditorOf(node.id);  // the editor goes before its plugin
    Vst3Instance& slot = *s.instance;
    // The sink points at this State; it is cleared early so that an edit reported during teardown
    // does not reach tables about to be freed.
    slot.handler.clearSink();
    if (s.started) {  // only when no pause came first (a teardown without the engine)
        (void)slot.processor->setProcessing(false);
        s.started = false;
    }
    if (s.active) {
        (void)slot.component->setActive(false);
        s.active = false;
    }
    if (slot.processor) slot.processor->release();
    slot.processor = nullptr;
    vst3_registry::teardownInstance(slot);
    s.instance = nullptr;
    // From now on a record copied from this state names no live instance, so writeValues will not
    // ask a torn-down plugin for its state.
    s.saved.live_slot = 0;
    freeTables(s);
}

// Parameters of the controller: automatable, not read-only, not the program change.
// Returns false when the tables cannot be had.
struct KeptParams {
    // Owned by build until the pointers move into State; before that, undo has to free it.
    void* heap = nullptr;
    ModParam* params = nullptr;
    uint32_t* ids = nullptr;
    uint32_t* steps = nullptr;
    char* names = nullptr;
    double* last_sent = nullptr;
    double* last_known = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

bool collectParams(sv::IEditController* controller, KeptParams& kept) {
    const sb::int32 reported = controller->getParameterCount();
    // A negative count from the plugin becomes 0 and a huge one is cut to max_params, which bounds
    // the allocation.
    kept.capacity = uint32_t(std::clamp<sb::int32>(reported, 0, sb::int32(max_params)));
    if (kept.capacity == 0) return true;
    const size_t n = kept.capacity;
    // One block for six tables, laid out as params, last_sent, last_known, ids, steps, names. The
    // pointers below use up exactly these bytes, so a new table needs a change in both places.
    const size_t bytes = n * (sizeof(ModParam) + 2 * sizeof(uint32_t) + name_bytes + 2 * sizeof(double));
    auto* heap = static_cast<char*>(allocators::general_memory_source.allocate(bytes, 64, true));
    if (!heap) return false;
    kept.heap = heap;
    kept.params = reinterpret_cast<ModParam*>(heap);
    kept.last_sent = reinterpret_cast<double*>(heap + n * sizeof(ModParam));
    kept.last_known = kept.last_sent + n;
    kept.ids = reinterpret_cast<uint32_t*>(kept.last_known + n);
    kept.steps = kept.ids + n;
    kept.names = reinterpret_cast<char*>(kept.steps + n);
    constexpr sb::int32 wanted = sv::ParameterInfo::kCanAutomate;
    constexpr sb::int32 mask = sv::ParameterInfo::kCanAutomate | sv::ParameterInfo::kIsReadOnly |
                               sv::ParameterInfo::kIsProgramChange;
    // Walks on past rejected parameters, since they take no slot: suitable ones further along
    // still fill the tables until the capacity is reached.
    for (sb::int32 i = 0; i < reported && kept.count < kept.capacity; ++i) {
        sv::ParameterInfo info{};
        // Automatable must be set and the two other flags clear; masking tests all three at once.
        if (controller->getParameterInfo(i, info) != sb::kResultOk || (info.flags & mask) != wanted) continue;
        const uint32_t k = kept.count++;
        // Both tables hold the value as the knob holds it (f32), so the first block and
        // the first refresh send nothing back to a plugin that has it already.
        const float v = float(controller->getParamNormalized(info.id));
        kept.ids[k] = info.id;
        kept.steps[k] = uint32_t(std::max<sb::int32>(info.stepCount, 0));  // a list's entries, a switch's 1
        kept.last_sent[k] = v;
        kept.last_known[k] = v;
        ModParam p = ModParam::make(v, 0.0f, 1.0f);
        p.default_value = float(info.defaultNormalizedValue);
        p.has_mod_port = 1;
        kept.params[k] = p;
        titleToUtf8(info.title, kept.names + size_t(k) * name_bytes);
    }
    return true;
}

// Looks at bus 0 only. Without a bus, or when the plugin does not answer, stereo is assumed;
// otherwise the answer is kept within 1 and max_channels.
uint8_t channelsOf(sv::IComponent* component, sv::BusDirection direction, sb::int32 bus_count) {
    if (bus_count <= 0) return 2;
    sv::BusInfo info{};
    if (component->getBusInfo(sv::kAudio, direction, 0, info) != sb::kResultOk) return 2;
    return uint8_t(std::clamp<sb::int32>(info.channelCount, 1, sb::int32(max_channels)));
}

// The controller of a fresh instance (init step 5).
void setUpController(Vst3Instance& slot, sb::IPluginFactory* factory, const std::string& name) {
    // Three ways out with success or without: a separate controller class, the component acting as
    // its own controller, or none. Without one the node is still built, but has no parameters and
    // no editor.
    sv::IComponent* component = slot.component;
    sb::TUID controller_cid{};
    void* made = nullptr;
    if (component->getControllerClassId(controller_cid) == sb::kResultOk &&
        factory->createInstance(controller_cid, sv::IEditController_iid, &made) == sb::kResultOk && made) {
        auto* controller = static_cast<sv::IEditController*>(made);
        if (controller->initialize(host::hostApplication()) != sb::kResultOk) {
            failLine(fmt::format("warning: VST3: controller.initialize failed for '{}' \u2014 continuing without controller",
                                 name));
            controller->release();
            return;
        }
        slot.controller = controller;
        (void)controller->setComponentHandler(&slot.handler);
        slot.component_connection = queryOf<sv::IConnectionPoint>(component, sv::IConnectionPoint_iid);
        slot.controller_connection = queryOf<sv::IConnectionPoint>(controller, sv::IConnectionPoint_iid);
        // Both sides must offer a connection point; they are then joined in both directions so
        // that either half can send messages to the other.
        if (slot.component_connection && slot.controller_connection) {
            (void)slot.component_connection->connect(slot.controller_connection);
            (void)slot.controller_connection->connect(slot.component_connection);
        }
        host::MemoryStream written;
        if (component->getState(&written) == sb::kResultOk && !written.bytes().empty()) {
            // A second stream over the written bytes, so the controller reads the component's
            // starting state from its beginning.
            host::MemoryStream view(written.bytes());
            (void)controller->setComponentState(&view);
        }
        return;
    }
    if (auto* own = queryOf<sv::IEditController>(component, sv::IEditController_iid)) {
        slot.controller = own;
        // Tells later code not to pass it the component state and not to save a controller state,
        // as both would handle the same object's state twice.
        slot.controller_is_component = true;
        (void)own->setComponentHandler(&slot.handler);
        return;
    }
    failLine(fmt::format("warning: VST3: no edit controller for '{}' (no params/GUI)", name));
}

void onDeserialize(Node& node);

// A placeholder for a plugin that cannot be had: the ports its saved cables use, silent
// outputs, no instance, and its record's kept text held while it lives.
Result<Node> initPlaceholder(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                             const plugin_placeholder::Pending& pending) {
    // A failure here or in makeNode reaches withPending, which puts the request back for another
    // try.
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    auto node = plugin_placeholder::makeNode(pending, id, arena, pool);
    if (!node) return node;
    State& s = **state;
    s.placeholder = true;
    s.registry_index = no_entry;
    s.saved.verbatim = pending.verbatim;
    node->state = &s;
    // The shared process sees `ready` false and takes its placeholder branch, so no instance is
    // needed. onPause and onPlay are not set, as there is no processing to stop or start.
    node->process = process;
    node->deinit = deinitNode;
    node->onDeserialize = onDeserialize;
    return node;
}

// The view is made just to ask whether it can embed in an X11 window, and is released at once.
bool probeEditor(sv::IEditController* controller) {
    sb::IPlugView* view = controller->createView(sv::ViewType::kEditor);
    if (!view) return false;
    const bool supported = view->isPlatformTypeSupported(sb::kPlatformTypeX11EmbedWindowID) == sb::kResultOk;
    view->release();
    return supported;
}

// The node, or a saved node's `pending` placeholder: made at once for a plugin that is
// not installed, or kept in reserve for one that is listed but cannot be made.
Result<Node> build(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                   const std::optional<plugin_placeholder::Pending>& pending) {
    const uint16_t index = graph::pending_vst3_index.load(std::memory_order_relaxed);
    if (index == no_entry && pending && !pending->fallback) return initPlaceholder(id, arena, pool, *pending);
    const vst3_registry::Vst3PluginEntry* entry = vst3_registry::entry(index);
    // An entry marked missing is still usable while it has a bundle, since that bundle can still
    // supply the factory.
    if (!entry || !entry->used || (entry->missing && !entry->bundle)) {
        failLine(fmt::format("error: VST3: plugin index {} not found", index));
        return std::unexpected(Error::NodeNotFound);
    }
    const std::string name = entry->name;
    // What failed, said once; a saved node is then kept as a placeholder.
    const auto fail = [&](std::string_view cause) -> Result<Node> {
        failLine(fmt::format("error: VST3: failed to create instance for '{}'", name));
        if (pending) {
            plugin_placeholder::keepingBecause("VST3 plugin", name, cause);
            return initPlaceholder(id, arena, pool, *pending);
        }
        failLine(fmt::format("error: VST3 plugin '{}' {}", name, cause));
        return std::unexpected(Error::Unavailable);
    };
    // Found in up to three steps: the entry's own bundle, one already loaded from the same path,
    // else a fresh open. The result is stored in the entry, so the next node of this plugin can
    // skip the search.
    std::optional<uint16_t> bundle_index = entry->bundle;
    if (!bundle_index) {
        bundle_index = vst3_registry::findLoadedBundle(entry->path);
        if (!bundle_index) {
            const auto opened = vst3_registry::openBundle(entry->path);
            if (!opened) {
                failLine(fmt::format("error: VST3: failed to load '{}' for '{}': error.{} (try Settings \u2192 Plugins "
                                     "\u2192 Rescan)",
                                     entry->path, name, bundleErrorName(opened.error())));
                return fail(plugin_placeholder::loadFailureCause(vst3_registry::libraryPath(entry->path), opened.error()));
            }
            bundle_index = *opened;
        }
        vst3_registry::setEntryBundle(index, *bundle_index);
    }
    const vst3_registry::Vst3Bundle* bundle = vst3_registry::bundle(*bundle_index);
    if (!bundle || !bundle->used || !bundle->factory) return fail("could not be loaded: its module has no factory");
    sb::IPluginFactory* factory = bundle->factory;

    Vst3Instance* claimed = vst3_registry::claimInstance(index);
    if (!claimed) {
        failLine("warning: VST3: instance pool full");
        return fail("could not be loaded: too many VST3 plugins are open");
    }
    Vst3Instance& slot = *claimed;
    void* made = nullptr;
    sb::TUID cid{};
    std::memcpy(cid, entry->class_id.data(), sizeof cid);
    if (factory->createInstance(cid, sv::IComponent_iid, &made) != sb::kResultOk || !made) {
        failLine(fmt::format("error: VST3: createInstance(IComponent) failed for '{}'", name));
        slot.used = false;
        return fail("could not be loaded: its module made no instance of it");
    }
    slot.component = static_cast<sv::IComponent*>(made);
    if (slot.component->initialize(host::hostApplication()) != sb::kResultOk) {
        failLine(fmt::format("error: VST3: component.initialize failed for '{}'", name));
        slot.component->release();
        slot.component = nullptr;
        slot.used = false;
        return fail("could not be loaded: it failed to initialise");
    }
    setUpController(slot, factory, name);
    // A reference of its own, so it is released separately from the component, in undo and in
    // deinitNode.
    slot.processor = queryOf<sv::IAudioProcessor>(slot.component, sv::IAudioProcessor_iid);
    if (!slot.processor) {
        failLine(fmt::format("error: VST3: '{}' has no IAudioProcessor", name));
        vst3_registry::teardownInstance(slot);
        return fail("could not be loaded: it has no audio processor");
    }
    // From here on a failure is for want of memory: everything made is undone.
    const auto undo = [&](KeptParams& kept) -> Result<Node> {
        // The processor reference goes before teardownInstance handles the rest of the slot.
        // Returning an error rather than a placeholder lets the node be made again with more
        // memory, with its request put back.
        if (kept.heap) allocators::general_memory_source.free(kept.heap);
        slot.processor->release();
        slot.processor = nullptr;
        vst3_registry::teardownInstance(slot);
        return std::unexpected(Error::OutOfMemory);
    };

    sv::IComponent* component = slot.component;
    const sb::int32 audio_in = component->getBusCount(sv::kAudio, sv::kInput);
    const sb::int32 audio_out = component->getBusCount(sv::kAudio, sv::kOutput);
    const sb::int32 event_in = component->getBusCount(sv::kEvent, sv::kInput);
    // Stereo is only a request; the channel counts are read back afterwards, because the plugin
    // may keep another arrangement.
    sv::SpeakerArrangement in_arr = sv::SpeakerArr::kStereo;
    sv::SpeakerArrangement out_arr = sv::SpeakerArr::kStereo;
    (void)slot.processor->setBusArrangements(audio_in > 0 ? &in_arr : nullptr, audio_in > 0 ? 1 : 0,
                                             audio_out > 0 ? &out_arr : nullptr, audio_out > 0 ? 1 : 0);
    if (audio_in > 0) (void)component->activateBus(sv::kAudio, sv::kInput, 0, true);
    if (audio_out > 0) (void)component->activateBus(sv::kAudio, sv::kOutput, 0, true);
    const uint8_t in_channels = channelsOf(component, sv::kInput, audio_in);
    const uint8_t out_channels = channelsOf(component, sv::kOutput, audio_out);
    for (sb::int32 b = 0; b < event_in; ++b) (void)component->activateBus(sv::kEvent, sv::kInput, b, true);

    KeptParams kept;
    if (slot.controller && !collectParams(slot.controller, kept)) return undo(kept);

    // A plugin that fails one of these steps still becomes a node: `ready` or `active` stays
    // false, so ports, knobs and cables remain while process leaves the plugin alone.
    bool ready = false, active = false;
    if (slot.processor->canProcessSampleSize(sv::kSample32) != sb::kResultOk) {
        failLine(fmt::format("warning: VST3: '{}' rejects 32-bit float processing \u2014 node will be inert", name));
    } else {
        sv::ProcessSetup setup{sv::kRealtime, sv::kSample32, sb::int32(max_block_length), double(sampleRate())};
        if (slot.processor->setupProcessing(setup) != sb::kResultOk) {
            failLine(fmt::format("warning: VST3: setupProcessing failed for '{}'", name));
        } else {
            ready = true;
            if (component->setActive(true) != sb::kResultOk)
                failLine(fmt::format("warning: VST3: component.setActive failed for '{}'", name));
            else
                active = true;
        }
    }
    const bool has_editor = slot.controller && probeEditor(slot.controller);

    const bool has_audio_in = audio_in > 0;
    const bool has_note_in = event_in > 0;
    const uint8_t fixed = uint8_t(has_audio_in) + uint8_t(has_note_in);
    // Parameters share the input limit with the fixed ports. Those past it lose their knob as well
    // as their port, as param_count takes this number.
    kept.count = std::min<uint32_t>(kept.count, uint32_t(max_inputs - fixed));
    Node node;
    node.type = toIndex(NodeType::VST3Node);
    node.id = id;
    node.pool = &pool;
    auto inputs = allocatePorts(arena, fixed + kept.count);
    auto outputs = inputs ? allocatePorts(arena, audio_out > 0 ? 1 : 0) : inputs;
    auto state = outputs ? allocateState<State>(arena) : Result<State*>(std::unexpected(Error::OutOfMemory));
    if (!inputs || !outputs || !state) {
        // undo does not deal with the active state, so it is ended here first.
        if (active) (void)component->setActive(false);
        return undo(kept);
    }
    node.inputs = *inputs;
    node.outputs = *outputs;
    size_t next = 0;
    if (has_audio_in) node.inputs[next++].kind = kindByte(SignalKind::Audio);
    if (has_note_in) node.inputs[next++].kind = kindByte(SignalKind::Note);
    for (uint32_t k = 0; k < kept.count; ++k) {
        node.inputs[next].kind = kindByte(SignalKind::Control);
        // With audio, notes and three parameters, the parameters get ports 2, 3 and 4.
        kept.params[k].mod_port = uint8_t(next++);
    }
    if (audio_out > 0) {
        node.outputs[0].kind = kindByte(SignalKind::Audio);
        node.outputs[0].is_output = true;
    }

    State& s = **state;
    const size_t id_length = std::min(entry->id.size(), id_bytes);
    std::memcpy(s.saved.plugin_id, entry->id.data(), id_length);
    s.saved.plugin_id_len = uint16_t(id_length);
    // Slot number plus one, so that 0 can mean no live instance: slot 0 is saved as 1, and
    // liveInstance takes the 1 off again.
    s.saved.live_slot = uint16_t(&slot - vst3_registry::instances().data() + 1);
    // Tells this use of the slot from a later one, as a slot can be claimed again after teardown.
    s.saved.live_claim = slot.claim;
    s.instance = &slot;
    s.heap = kept.heap;
    s.params = kept.params;
    s.ids = kept.ids;
    s.steps = kept.steps;
    s.names = kept.names;
    s.last_sent = kept.last_sent;
    s.last_known = kept.last_known;
    s.param_count = kept.count;
    s.capacity = kept.capacity;
    s.registry_index = index;
    std::memcpy(s.plugin_name, name.data(), std::min(name.size(), sizeof s.plugin_name - 1));
    s.in_bus_count = uint8_t(std::clamp<sb::int32>(audio_in, 0, sb::int32(max_buses)));
    s.out_bus_count = uint8_t(std::clamp<sb::int32>(audio_out, 0, sb::int32(max_buses)));
    s.in_channel_count = in_channels;
    s.out_channel_count = out_channels;
    s.fixed_inputs = fixed;
    s.has_audio_in = has_audio_in;
    s.has_event_input = has_note_in;
    s.has_audio_out = audio_out > 0;
    s.has_editor = has_editor;
    s.ready = ready;
    s.active = active;
    for (sv::AudioBusBuffers& b : s.in_buses) b = sv::AudioBusBuffers{};
    for (sv::AudioBusBuffers& b : s.out_buses) b = sv::AudioBusBuffers{};
    // All ones marks the channels as silent, which stays true for buses that get no buffers;
    // setUpBuses clears the flags of bus 0.
    for (sv::AudioBusBuffers& b : s.in_buses) b.silenceFlags = ~sb::uint64(0);
    for (sv::AudioBusBuffers& b : s.out_buses) b.silenceFlags = ~sb::uint64(0);

    // Set once the tables are in place, because editSink searches `ids` and writes the knob values
    // from then on.
    slot.handler.setSink(&s, editSink);

    node.state = &s;
    node.process = process;
    node.onPause = onPause;
    node.onPlay = onPlay;
    node.deinit = deinitNode;
    node.onDeserialize = onDeserialize;
    return node;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    host::markMainThread();
    return plugin_placeholder::withPending(NodeType::VST3Node, true, [&](const auto& pending) {
        return build(id, arena, pool, pending);
    });
}

// Receives a parameter edit from the plugin by its VST3 id; an id the node did not keep is
// ignored. last_known takes the same value, so refreshNode does not send it back to the
// controller, while last_sent stays behind and the next block tells the processor.
void editSink(void* state, uint32_t id, double value) {
    if (!state) return;
    State& s = *static_cast<State*>(state);
    for (uint32_t i = 0; i < s.param_count; ++i) {
        if (s.ids[i] != id) continue;
        // Rounded to float before comparing, as the knob holds a float; comparing the double could
        // count an echo as an edit.
        const float v = float(unit(value));
        // An echo of what the host told it is no edit.
        if (v != loadRelaxed(s.params[i].value)) s.plugin_edits.fetch_add(1, std::memory_order_relaxed);
        storeRelaxed(s.params[i].value, v);
        storeRelaxed(s.last_known[i], double(v));
        return;
    }
}

namespace {

// Every parameter read back from the controller: the knob takes its value, the
// controller knows it, the processor gets it next block. True when a value changed.
bool readBackParams(State& s) {
    bool changed = false;
    for (uint32_t i = 0; i < s.param_count; ++i) {
        const float v = float(s.instance->controller->getParamNormalized(s.ids[i]));
        changed = changed || v != loadRelaxed(s.params[i].value);
        storeRelaxed(s.params[i].value, v);
        storeRelaxed(s.last_known[i], double(v));
        // Forces a send even when the knob did not change, so the processor ends up with the value
        // the controller gave.
        storeRelaxed(s.last_sent[i], nan_value);
    }
    return changed;
}

}  // namespace

// Main-thread upkeep. Knob changes go to the controller first and its restart flags are handled
// after, so the read-back does not undo a change the controller had not heard of. Returns true
// when the plugin itself changed a value since the last call, except in the first call after a
// record was loaded.
bool refreshNode(Node& node) {
    State& s = stateOf(node);
    if (!s.instance) return false;
    if (s.editor_flag) {
        s.editor_flag = false;
        if (s.instance->controller) s.editor_requested = true;
    }
    sv::IEditController* controller = s.instance->controller;
    if (!controller) return false;
    for (uint32_t i = 0; i < s.param_count; ++i) {
        const double v = loadRelaxed(s.params[i].value);
        if (v == loadRelaxed(s.last_known[i])) continue;
        (void)controller->setParamNormalized(s.ids[i], unit(v));
        storeRelaxed(s.last_known[i], v);
    }
    bool edited = false;
    const uint32_t flags = s.instance->handler.takeRestartFlags();
    if (flags & restart_param_values_changed) edited = readBackParams(s);
    const uint32_t edits = s.plugin_edits.load(std::memory_order_relaxed);
    edited = edited || edits != s.plugin_edits_taken;
    // Taken even when the result is false, so edits caused by restoring a record are not reported
    // by a later call.
    s.plugin_edits_taken = edits;
    const bool after_given = std::exchange(s.given_refreshed, true);
    return edited && after_given;
}

bool loadedValuesTaken(const Node& node) {
    const State& s = stateOf(node);
    // A node that never processes holds no values it could still take.
    if (s.placeholder || !s.instance || !s.ready || !s.active) return true;
    if (s.values_taken.load(std::memory_order_acquire) != s.values_given.load(std::memory_order_relaxed)) return false;
    if (!s.instance->controller) return true;
    // The processor has the values by now; this checks that refreshNode has passed them to the
    // controller as well.
    for (uint32_t i = 0; i < s.param_count; ++i)
        if (loadRelaxed(s.params[i].value) != loadRelaxed(s.last_known[i])) return false;
    return true;
}

namespace {

// Component first, then a separate controller, then the tables from the controller. With a
// controller, the state thus wins over the values onDeserialize stored from the record. Text that
// cannot be decoded changes nothing.
void restoreComponentState(State& s, std::string_view text) {
    const auto bytes = decodeBase64(text);
    if (!bytes) {
        failLine(fmt::format("warning: VST3: state decode failed: error.{}", bytes.error()));
        return;
    }
    Vst3Instance& slot = *s.instance;
    host::MemoryStream stream(*bytes);
    if (slot.component->setState(&stream) != sb::kResultOk) failLine("warning: VST3: component.setState failed");
    if (!slot.controller) return;
    if (!slot.controller_is_component) {
        // A stream of its own, as the component has already read from the first one.
        host::MemoryStream again(*bytes);
        (void)slot.controller->setComponentState(&again);
    }
    readBackParams(s);
}

// Applies the record: values, component state, then the controller's own state. Both texts are
// taken before the instance check, so a placeholder frees them too instead of leaving them in the
// map.
void onDeserialize(Node& node) {
    State& s = stateOf(node);
    // The record may hold more or fewer values than the plugin now has parameters; only those with
    // a partner are set. A placeholder has no parameters, so its loop is empty.
    const uint32_t n = std::min<uint32_t>(s.saved.value_count, s.param_count);
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(s.saved.values[i])) continue;  // an entry that held no number
        // last_known is left alone, so the next refreshNode sees a difference and tells the
        // controller.
        storeRelaxed(s.params[i].value, s.saved.values[i]);
        storeRelaxed(s.last_sent[i], nan_value);
    }
    const std::optional<shared_text::Text> component_text = takeText(s.saved.state_text);
    const std::optional<shared_text::Text> controller_text = takeText(s.saved.ctrl_state_text);
    if (!s.instance) return;
    if (component_text) restoreComponentState(s, component_text->view());
    if (controller_text && s.instance->controller) {
        const auto bytes = decodeBase64(controller_text->view());
        if (!bytes) {
            failLine(fmt::format("warning: VST3: controller state decode failed: error.{}", bytes.error()));
        } else {
            host::MemoryStream stream(*bytes);
            (void)s.instance->controller->setState(&stream);
        }
    }
    // What restoring makes the plugin report, now and at the refresh that tells its
    // controller the values, is the record's, not an edit.
    s.plugin_edits_taken = s.plugin_edits.load(std::memory_order_relaxed);
    s.given_refreshed = false;
    // Raised last: the release makes the stored values visible to a block that loads the new
    // count, so a block cannot report them as taken without having seen them.
    s.values_given.fetch_add(1, std::memory_order_release);
}

// --- Saved form -------------------------------------------------------------------

Status readValues(json::Reader& reader, const json::FieldDesc&, void* record) {
    Saved& saved = *static_cast<Saved*>(record);
    saved.value_count = 0;
    auto begin = reader.peek();
    if (!begin) return std::unexpected(begin.error());
    // A value of another kind is skipped whole and leaves no values, so the rest of the record can
    // still be read.
    if (begin->kind != json::TokenKind::ArrayBegin) return reader.skipValue();
    (void)reader.next();
    for (;;) {
        auto token = reader.peek();
        if (!token) return std::unexpected(token.error());
        if (token->kind == json::TokenKind::ArrayEnd) {
            (void)reader.next();
            return {};
        }
        // By index: an entry that is not a finite number keeps its place as one that is
        // not restored, so the values after it reach their own parameters.
        float value = std::numeric_limits<float>::quiet_NaN();
        if (token->kind == json::TokenKind::Number) {
            const auto number = json::parseDouble(token->text);
            (void)reader.next();
            // Out-of-range numbers are clamped: 1.5 is stored as 1.0. One that cannot be parsed
            // stays NaN.
            if (number && std::isfinite(*number)) value = float(std::clamp(*number, 0.0, 1.0));
        } else if (auto skipped = reader.skipValue(); !skipped) {
            return skipped;
        }
        if (saved.value_count < max_params) saved.values[saved.value_count++] = value;
    }
}

// Parks the text in the map and puts only its handle in the record, which keeps the record small
// and free of ownership when it is copied. A value that is not a string is skipped and leaves the
// handle as it was.
Status readText(json::Reader& reader, uint32_t& handle) {
    auto token = reader.peek();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::String) return reader.skipValue();
    auto text = reader.next();
    if (!text) return std::unexpected(text.error());
    try {
        handle = keepText(shared_text::Text::of(text->text));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

Status readState(json::Reader& reader, const json::FieldDesc&, void* record) {
    return readText(reader, static_cast<Saved*>(record)->state_text);
}
Status readCtrlState(json::Reader& reader, const json::FieldDesc&, void* record) {
    return readText(reader, static_cast<Saved*>(record)->ctrl_state_text);
}

// The live instance a record names, when it is still the one the record was taken from.
Vst3Instance* liveInstance(const Saved& saved) {
    // Bounds first, as the number comes from a record and is used as an index below.
    if (saved.live_slot == 0 || saved.live_slot > vst3_registry::max_instances) return nullptr;
    Vst3Instance& slot = vst3_registry::instances()[saved.live_slot - 1];
    return slot.used && slot.claim == saved.live_claim ? &slot : nullptr;
}

// Empty when the plugin refuses or memory runs out, in which case the key is left out rather than
// written without a state.
std::optional<std::string> stateText(sb::IPluginBase* object, bool component) {
    host::MemoryStream stream;
    const sb::tresult r = component ? static_cast<sv::IComponent*>(object)->getState(&stream)
                                    : static_cast<sv::IEditController*>(object)->getState(&stream);
    if (r != sb::kResultOk) return std::nullopt;
    try {
        return encodeBase64(stream.bytes());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// "param_values", then the two state texts: from the live plugin when the record is one
// taken from a running node, else the texts read from a file that no node took yet.
void writeValues(json::Writer& writer, const json::FieldDesc&, const void* record) {
    const Saved& saved = *static_cast<const Saved*>(record);
    writer.beginArray();
    // Only numbers a file can hold: an entry that holds none is written as 0.
    for (uint16_t i = 0; i < std::min<uint16_t>(saved.value_count, max_params); ++i)
        writer.number(std::isfinite(saved.values[i]) ? saved.values[i] : 0.0f);
    writer.endArray();
    // The live plugin is asked whenever it still exists, since its state may have moved on since
    // the record was copied; the waiting texts are not looked at then.
    if (Vst3Instance* slot = liveInstance(saved)) {
        if (const auto text = stateText(slot->component, true)) {
            writer.key(saved_plugin_nodes::vst3_state_key);
            writer.string(*text);
        }
        // A controller that is the component has its state in the first text already.
        if (slot->controller && !slot->controller_is_component) {
            if (const auto text = stateText(slot->controller, false); text && !text->empty()) {
                writer.key(saved_plugin_nodes::vst3_ctrl_state_key);
                writer.string(*text);
            }
        }
        return;
    }
    if (const shared_text::Text* text = peekText(saved.state_text)) {
        writer.key(saved_plugin_nodes::vst3_state_key);
        writer.string(text->view());
    }
    if (const shared_text::Text* text = peekText(saved.ctrl_state_text)) {
        writer.key(saved_plugin_nodes::vst3_ctrl_state_key);
        writer.string(text->view());
    }
}

// The live knob values into a copied record.
void capture(const Node& node, void* record) {
    const State& s = stateOf(node);
    if (s.placeholder) return;  // the record as it was read
    Saved& saved = *static_cast<Saved*>(record);
    saved.value_count = uint16_t(s.param_count);
    for (uint32_t i = 0; i < s.param_count; ++i) {
        // A file holds finite numbers only: a value that is not one is saved as the default.
        const float value = loadRelaxed(s.params[i].value);
        saved.values[i] = std::isfinite(value) ? value : s.params[i].default_value;
    }
}

json::FieldDesc customField(std::string_view name, size_t offset, size_t size, json::CustomReadFn read,
                            json::CustomWriteFn write) {
    json::FieldDesc desc;
    desc.name = name;
    desc.kind = json::FieldKind::Custom;
    desc.offset = offset;
    desc.size = size;
    desc.read = read;
    desc.write = write;
    return desc;
}

// The two state keys are written by "param_values" (they are left out when a plugin has
// nothing to give); their own fields only read.
const json::FieldDesc saved_fields[] = {
    JSON_STRING(Saved, plugin_id, plugin_id_len),
    customField("param_values", offsetof(Saved, value_count), offsetof(Saved, state_text) - offsetof(Saved, value_count),
                readValues, writeValues),
    customField(saved_plugin_nodes::vst3_state_key, offsetof(Saved, state_text), sizeof(uint32_t), readState, nullptr),
    customField(saved_plugin_nodes::vst3_ctrl_state_key, offsetof(Saved, ctrl_state_text), sizeof(uint32_t), readCtrlState, nullptr),
};

const NodeDef vst3_def{
    .name = "VST3",
    .description = "VST3 plugin host",
    .flags = node_flags::Utility,
    .width = 6,
    .height = 3,
};

// The position is the value: entry 0 is A and entry 63 is the slash. base64Value is the inverse,
// so the two must change together.
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Three bytes become four characters of 6 bits each, and a short last group is filled with '='.
// The single byte 0x4D gives v = 0x4D0000 and the indices 19 and 16, so "TQ==". Empty input gives
// an empty string.
std::string encodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        const uint32_t v = uint32_t(bytes[i]) << 16 | (n > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) | (n > 2 ? bytes[i + 2] : 0);
        out += base64_alphabet[(v >> 18) & 63];
        out += base64_alphabet[(v >> 12) & 63];
        out += n > 1 ? base64_alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? base64_alphabet[v & 63] : '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of 4, and white space or other foreign characters
// fail. The errors are string literals, so the returned view stays valid. Empty text gives an
// empty result.
std::expected<std::vector<uint8_t>, std::string_view> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("InvalidPadding");
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::vector<uint8_t> out;
    try {
        // Enough for the bytes pushed below, so the allocation that can fail is the one inside the
        // try.
        out.reserve(text.size() / 4 * 3);
    } catch (const std::bad_alloc&) {
        return std::unexpected("OutOfMemory");
    }
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        const bool last = i + 4 == text.size();
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // '=' is accepted only in the counted trailing places of the last group: with a
                // padding of 1, that is position 3 alone.
                if (!last || k < 4 - padding) return std::unexpected("InvalidPadding");
                v <<= 6;
                continue;
            }
            const int d = base64Value(c);
            if (d < 0) return std::unexpected("InvalidCharacter");
            v = v << 6 | uint32_t(d);
        }
        out.push_back(uint8_t(v >> 16));
        // A padding of 2 leaves one byte and a padding of 1 leaves two: "TQ==" yields just 0x4D.
        if (!last || padding < 2) out.push_back(uint8_t(v >> 8));
        if (!last || padding < 1) out.push_back(uint8_t(v));
    }
    return out;
}

// Must run right before init, which reads pending_vst3_index and the waiting request. A plugin
// that is not found stores no_entry, which is what sends build straight to the placeholder.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports) {
    const std::string_view id(saved.plugin_id, std::min<size_t>(saved.plugin_id_len, id_bytes));
    const auto index = vst3_registry::findById(id);
    const bool found = index && vst3_registry::available(*index);
    graph::pending_vst3_index.store(found ? *index : no_entry, std::memory_order_relaxed);
    if (!found) plugin_placeholder::prepare(NodeType::VST3Node, ports, saved.verbatim, "VST3 plugin", id);
    else plugin_placeholder::prepareFallback(NodeType::VST3Node, ports, saved.verbatim);
    return found;
}

bool isPlaceholder(const Node& node) {
    // The type is tested before stateOf, which would otherwise read another type's state as this
    // one.
    return node.nodeType() == NodeType::VST3Node && node.state && stateOf(node).placeholder;
}

void dropReadStateTexts() { pendingTexts().clear(); }

Params params(const Node& node) {
    const State& s = stateOf(node);
    return {{s.params, s.param_count}, {s.ids, s.param_count}, {s.steps, s.param_count}, s.param_count};
}

std::string_view paramName(const Node& node, uint32_t index) {
    const State& s = stateOf(node);
    if (index >= s.param_count) return {};
    return std::string_view(s.names + size_t(index) * name_bytes);
}

Vst3Instance* instance(const Node& node) { return stateOf(node).instance; }

Layout layout(const Node& node) {
    const State& s = stateOf(node);
    return {s.has_audio_in, s.has_event_input, s.has_audio_out, s.has_editor, s.ready, s.active, s.started,
            s.in_channel_count, s.out_channel_count, s.fixed_inputs, s.registry_index};
}

// The view points into the registry entry or, for a placeholder without a usable entry name, into
// the node's own record, so it must not outlive what it points into.
std::string_view title(const Node& node) {
    const State& s = stateOf(node);
    if (s.placeholder) {
        const std::string_view id(s.saved.plugin_id, std::min<size_t>(s.saved.plugin_id_len, id_bytes));
        // A rescan that no longer finds the plugin keeps its entry (and name) for the run.
        const auto known = vst3_registry::findById(id);
        const vst3_registry::Vst3PluginEntry* entry = known ? vst3_registry::entry(*known) : nullptr;
        return entry && entry->used && !entry->name.empty() ? std::string_view(entry->name) : id;
    }
    const vst3_registry::Vst3PluginEntry* entry = vst3_registry::entry(s.registry_index);
    return entry && entry->used ? std::string_view(entry->name) : std::string_view();
}

bool* editorFlag(const Node& node) { return &stateOf(node).editor_flag; }

bool takeEditorRequest(const Node& node) {
    State& s = stateOf(node);
    return std::exchange(s.editor_requested, false);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VST3Node, vst3_def, init);
    // The record is the first member of the state.
    registerNodeData<Saved>(tables, NodeType::VST3Node, saved_fields, 0);
    // The handle is found in the record by this offset alone, so it has to name the `verbatim`
    // member that initPlaceholder and deinitNode use.
    keepRecordsVerbatim(tables, NodeType::VST3Node, offsetof(Saved, verbatim));
    tables.capture[toIndex(NodeType::VST3Node)] = capture;
}

}  // namespace graph::nodes::vst3_node
