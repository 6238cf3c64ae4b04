/*
 * Runs a CLAP plugin as a graph node. The caller leaves a registry index in pending_clap_index;
 * init then opens the bundle, creates and activates the plugin and lays out ports for its audio,
 * notes and parameters. Each block, process turns parameter changes, modulation and notes into
 * events and calls the plugin. Saving copies live values into a Saved record and keeps the
 * plugin's state as Base64 in state_texts, which the record names by handle; onDeserialize takes
 * both back. A saved node whose plugin cannot be had becomes a silent placeholder that keeps its
 * record.
 */
#include "graph/nodes/plugin/clap_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/factory/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "base/shared_text.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/core/pools.h"
#include "graph/nodes/plugin/clap_node_state.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/saved/node_data.h"
#include "graph/saved/verbatim_records.h"
#include "graph/plugins/clap_host.h"
#include "graph/plugins/param_names.h"
#include "graph/plugins/clap_registry.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_services.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph {

Status addClapNodeMainThread(Graph& graph, uint16_t index, uint16_t id) {
    beginGraphEdit(graph);
    // init receives no plugin index, so it has to be stored here before createNode runs. An id of
    // 0 creates nothing and reports NodeNotFound.
    pending_clap_index.store(index, std::memory_order_relaxed);
    Status made = id != 0 ? graph.createNode(id, NodeType::CLAPNode) : Status(std::unexpected(Error::NodeNotFound));
    if (made) message_log::audioLog(id, toIndex(NodeType::CLAPNode));
    graph.invalidateProcessOrder();
    // The answer is sent for a failure too, and the code falls through to endGraphEdit either way,
    // so an edit that was begun is ended.
    if (ResponseRing* responses = graph.responseRing()) (void)responses->push(GraphResponse::nodeAdded(id, made.has_value()));
    endGraphEdit(graph);
    return made;
}

}  // namespace graph

namespace graph::nodes::clap_node {

namespace log = message_log;

namespace {

// NaN serves as a marker: nan_f for a saved value that could not be read, nan_d in last_sent for a
// value the plugin still has to be told.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

// --- State texts ---------------------------------------------------------------------

struct StateText {
    shared_text::Text text;      // a text read from a file shares the file's buffer while it opens
    uint16_t captured_from = 0;  // a node id for a text taken from a running plugin; 0: read from a file
};
// Texts by handle. A saved record carries just the 32-bit handle, so copying a record does not
// copy its text. Handle 0 means no text.
std::unordered_map<uint32_t, StateText> state_texts;
uint32_t next_state_handle = 1;

// Returns the new handle, or 0 when the map cannot grow. Replacing a node's earlier capture makes
// the old handle stale, and looking that up later finds nothing. Texts read from files are not
// replaced; they stay until used or until dropReadStateTexts.
uint32_t keepStateText(shared_text::Text text, uint16_t captured_from) {
    // A node keeps one captured text: a newer capture replaces it.
    if (captured_from != 0) {
        std::erase_if(state_texts, [&](const auto& entry) { return entry.second.captured_from == captured_from; });
    }
    uint32_t handle = next_state_handle++;
    // After the counter wraps round it would give 0, which is reserved for no text, so that number
    // is passed over.
    if (handle == 0) handle = next_state_handle++;
    try {
        state_texts[handle] = StateText{std::move(text), captured_from};
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return handle;
}

// --- Base64 --------------------------------------------------------------------------

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These values index state_error_names, so both lists must keep the same order.
enum class StateError : uint8_t { NoStateExt, InvalidPadding, InvalidCharacter, OutOfMemory, StateLoadFailed };
constexpr std::string_view state_error_names[] = {"NoStateExt", "InvalidPadding", "InvalidCharacter", "OutOfMemory",
                                                  "StateLoadFailed"};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A strict decoder: the length must be a multiple of four, and line breaks or spaces are errors.
// Empty text gives an empty string. For "TWE=" the values 19, 22, 4 and a padding 0 form 0x4D6100,
// and with one padding sign the first two bytes, 0x4D and 0x61, are kept.
std::expected<std::string, StateError> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(StateError::InvalidPadding);
    // At most the last two characters count as padding. An "=" anywhere else reaches base64Value,
    // gets -1 and is reported as InvalidPadding.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    try {
        out.reserve(text.size() / 4 * 3);
    } catch (const std::bad_alloc&) {
        return std::unexpected(StateError::OutOfMemory);
    }
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" only as the padding of the last group, never before a character.
            if (c == '=' && last && k >= 4 - padding) {
                v[k] = 0;
                continue;
            }
            v[k] = base64Value(c);
            if (v[k] < 0) return std::unexpected(c == '=' ? StateError::InvalidPadding : StateError::InvalidCharacter);
        }
        // Four 6-bit values make 24 bits, first character highest. "TWF=" would give 0x4D6140; its
        // low byte is dropped by the padding but is not zero, so the text is refused.
        const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        const size_t bytes = last ? 3 - padding : 3;
        // Bits the padding drops must be zero (one encoding per byte string).
        if (last && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0)
            return std::unexpected(StateError::InvalidPadding);
        for (size_t k = 0; k < bytes; ++k) out.push_back(char((group >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

// --- Streams -------------------------------------------------------------------------

int64_t writeToString(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
    auto& out = *static_cast<std::string*>(stream->ctx);
    // The plugin calls this through a C interface, so an exception must not leave it. A return of
    // -1 tells the plugin that the write failed.
    try {
        out.append(static_cast<const char*>(buffer), size_t(size));
    } catch (const std::exception&) {
        return -1;
    }
    return int64_t(size);
}

struct ReadCursor {
    std::string_view bytes;
    size_t at = 0;
};

// Hands out at most what is left and moves the cursor on. A request for 100 bytes with 30 left
// returns 30, and the next one returns 0, which is how a CLAP stream signals its end.
int64_t readFromBytes(const clap_istream_t* stream, void* buffer, uint64_t size) {
    auto& cursor = *static_cast<ReadCursor*>(stream->ctx);
    const size_t n = size_t(std::min<uint64_t>(size, cursor.bytes.size() - cursor.at));
    std::memcpy(buffer, cursor.bytes.data() + cursor.at, n);
    cursor.at += n;
    return int64_t(n);
}

// --- Event lists ---------------------------------------------------------------------

uint32_t inputEventsSize(const clap_input_events_t* list) {
    return static_cast<const ClapParts*>(list->ctx)->event_count;
}

const clap_event_header_t* inputEventsGet(const clap_input_events_t* list, uint32_t index) {
    const auto& parts = *static_cast<const ClapParts*>(list->ctx);
    return index < parts.event_count ? parts.events[index] : nullptr;
}

// Output events are not used: every one is taken and dropped.
bool outputEventsTryPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// A copy of `event` in the block's storage; false when the storage is full.
template <typename Event>
bool pushEvent(ClapParts& parts, const Event& event) {
    // Both limits are tested before anything is written, so a refused event leaves the list as it
    // was. The stored pointers lead into this same block and hold until process resets the counts.
    if (parts.event_count >= max_events || parts.body_used + sizeof(Event) > event_body_bytes) return false;
    void* body = parts.bodies + parts.body_used;
    std::memcpy(body, &event, sizeof(Event));
    parts.events[parts.event_count++] = static_cast<const clap_event_header_t*>(body);
    // The size is rounded up to a multiple of 8 so that the next event starts aligned: a 20-byte
    // event would take 24 bytes.
    parts.body_used += uint32_t((sizeof(Event) + 7) / 8 * 8);
    return true;
}

// Queues a value or a modulation event for parameter i, where i is the node's own index and not
// the plugin's id. The time is 0, so the change applies from the start of the block. False means
// there was no room, and the caller must try again in a later block.
bool pushParam(State& s, uint16_t type, uint32_t i, double value) {
    clap_event_param_value_t event{};
    event.header = {.size = sizeof(clap_event_param_value_t), .time = 0, .space_id = CLAP_CORE_EVENT_SPACE_ID,
                    .type = type, .flags = 0};
    event.param_id = s.param_ids[i];
    event.cookie = s.cookies[i];
    // In CLAP, -1 in these fields is a wildcard: the event addresses the parameter as a whole, not
    // one note, port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;  // a modulation's amount sits at the same place
    static_assert(offsetof(clap_event_param_value_t, value) == offsetof(clap_event_param_mod_t, amount));
    return pushEvent(*s.clap, event);
}

// Gives null for a null plugin as well as for an extension the plugin lacks, so callers need just
// one test.
template <typename Ext>
const Ext* extension(const clap_plugin_t* plugin, const char* id) {
    return plugin && plugin->get_extension ? static_cast<const Ext*>(plugin->get_extension(plugin, id)) : nullptr;
}

State& stateOf(const Node& node) { return node.data<State>(); }

// --- Init ----------------------------------------------------------------------------

uint8_t portChannels(const clap_plugin_audio_ports_t* ports, const clap_plugin_t* plugin, bool is_input) {
    clap_audio_port_info_t info{};
    // Only the first port of each direction is asked about, and stereo is assumed when the plugin
    // gives no answer.
    if (!ports->get || !ports->get(plugin, 0, is_input, &info)) return 2;
    // The node carries at most two channels: a 6-channel port is treated as 2, and a count of 0 as
    // 1.
    return uint8_t(std::clamp<uint32_t>(info.channel_count, 1, 2));
}

// The parameter arrays share one heap block, so a single free releases them and each pointer into
// it must be cleared. A second call finds a null block and does nothing harmful.
void freeParams(State& s) {
    if (s.param_heap) allocators::general_memory_source.free(s.param_heap);
    s.param_heap = nullptr;
    s.params = nullptr;
    s.param_ids = nullptr;
    s.cookies = nullptr;
    s.names = nullptr;
    s.param_flags = nullptr;
    s.last_sent = nullptr;
    s.was_modulated = nullptr;
}

// The parameter arrays of `count` entries, in one block of the general heap.
bool allocateParams(State& s, uint32_t count) {
    // Room for at least one entry is taken even for a plugin without parameters. A null param_heap
    // therefore means that memory ran out, which is what build tests.
    const size_t n = std::max<uint32_t>(count, 1);
    // The extra 64 bytes cover the gaps that alignment may leave between the arrays.
    const size_t bytes = n * (sizeof(ModParam) + sizeof(uint32_t) + sizeof(void*) + sizeof(*s.names) + sizeof(uint32_t) +
                              sizeof(double) + sizeof(uint8_t)) + 64;
    auto* heap = static_cast<char*>(allocators::general_memory_source.allocate(bytes, 16, true));
    if (!heap) return false;
    s.param_heap = heap;
    char* at = heap;
    // Rounds the position up to the alignment, returns it and moves past the array. A position
    // ending in 3 with alignment 8 moves up to the one ending in 8.
    const auto take = [&](size_t size, size_t align) {
        at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + align - 1) / align * align);
        char* here = at;
        at += size;
        return here;
    };
    s.params = new (take(n * sizeof(ModParam), alignof(ModParam))) ModParam[n];
    s.last_sent = reinterpret_cast<double*>(take(n * sizeof(double), alignof(double)));
    s.cookies = reinterpret_cast<void**>(take(n * sizeof(void*), alignof(void*)));
    s.param_ids = reinterpret_cast<uint32_t*>(take(n * sizeof(uint32_t), alignof(uint32_t)));
    s.param_flags = reinterpret_cast<uint32_t*>(take(n * sizeof(uint32_t), alignof(uint32_t)));
    s.names = reinterpret_cast<char (*)[name_bytes + 1]>(take(n * sizeof(*s.names), 1));
    s.was_modulated = reinterpret_cast<uint8_t*>(take(n, 1));
    s.params_read = count;
    return true;
}

// Reads at most max_params parameters. Those whose info cannot be read are skipped, so the arrays
// stay dense and the node's index can be lower than the plugin's. When allocation fails it returns
// early and build notices the null param_heap.
void readParams(State& s, const clap_plugin_t* plugin) {
    const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
    const uint32_t n = params && params->count ? std::min<uint32_t>(params->count(plugin), max_params) : 0;
    if (!allocateParams(s, n)) return;
    uint16_t kept = 0;
    std::vector<std::string> names, modules;
    for (uint32_t index = 0; index < n; ++index) {
        clap_param_info_t info{};
        if (!params->get_info || !params->get_info(plugin, index, &info)) continue;
        // The default stands in as the current value when the plugin has no get_value.
        double value = info.default_value;
        if (params->get_value) (void)params->get_value(plugin, info.id, &value);
        ModParam p = ModParam::make(float(value), float(info.min_value), float(info.max_value));
        p.default_value = float(info.default_value);
        s.params[kept] = p;
        s.param_ids[kept] = info.id;
        s.cookies[kept] = info.cookie;
        // The length is bounded because the fixed array need not hold a terminator within the part
        // that is used.
        names.emplace_back(info.name, ::strnlen(info.name, std::min<size_t>(sizeof info.name, name_bytes)));
        modules.emplace_back(info.module, ::strnlen(info.module, sizeof info.module));
        s.param_flags[kept] = info.flags;
        s.last_sent[kept] = nan_d;  // every value is sent once, with the first block
        s.was_modulated[kept] = 0;
        ++kept;
    }
    s.param_count = kept;
    // Names two parameters share are told apart by their modules ("Amp/A", "Filter/A").
    std::vector<param_names::Named> named(kept);
    for (uint16_t i = 0; i < kept; ++i) named[i] = {names[i], modules[i]};
    const std::vector<std::string> shown = param_names::shownNames(named, name_bytes);
    for (uint16_t i = 0; i < kept; ++i) {
        // A slot has name_bytes + 1 characters, so a shown name must be at most name_bytes long to
        // leave room for the terminator.
        std::memcpy(s.names[i], shown[i].data(), shown[i].size());
        s.names[i][shown[i].size()] = 0;
    }
}

// Undoes what init did with the plugin: deactivated, destroyed, its slot released.
void dropPlugin(State& s) {
    // The order matters. CLAP wants a plugin deactivated before it is destroyed, and the plugin
    // was given a pointer to the host inside the slot, so the slot is released last. Without a
    // plugin nothing happens, which makes a repeated call harmless.
    if (!s.plugin) return;
    if (s.activated && s.plugin->deactivate) s.plugin->deactivate(s.plugin);
    s.activated = false;
    clap_host::forgetPlugin(s.plugin);
    s.plugin->destroy(s.plugin);
    s.plugin = nullptr;
    if (s.host_slot) clap_host::releaseInstance(*s.host_slot);
    s.host_slot = nullptr;
}

// A placeholder for a plugin that cannot be had: the ports its saved cables use, silent
// outputs, no plugin, and its record's kept text held while it lives.
Result<Node> initPlaceholder(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                             const plugin_placeholder::Pending& pending) {
    // The placeholder uses the same process, deinit and onDeserialize functions as a working node;
    // they tell the two apart by the placeholder flag and the missing plugin.
    auto allocated = allocateState<State>(arena);
    if (!allocated) return std::unexpected(allocated.error());
    auto node = plugin_placeholder::makeNode(pending, id, arena, pool);
    if (!node) return node;
    State& s = **allocated;
    s.placeholder = true;
    s.registry_index = missing_plugin;
    s.saved.verbatim = pending.verbatim;
    node->state = &s;
    node->process = process;
    node->deinit = deinitNode;
    node->onDeserialize = onDeserialize;
    return node;
}

}  // namespace

// The view points into the stored text and holds only while that entry stays in the map. An
// unknown handle gives an empty view.
std::string_view stateText(uint32_t handle) {
    const auto found = state_texts.find(handle);
    return found == state_texts.end() ? std::string_view() : found->second.text.view();
}

// Turns each 3 bytes into 4 characters and fills a short last group with "=". The two bytes 0x4D
// and 0x61 become "TWE=", and an empty input gives an empty string.
std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Each byte goes through uint8_t first: where char is signed, 0xFF would otherwise widen
        // to -1 and spill over the other bytes of the group.
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (n > 1) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (n > 2) group |= uint32_t(uint8_t(bytes[i + 2]));
        out.push_back(base64_alphabet[(group >> 18) & 63]);
        out.push_back(base64_alphabet[(group >> 12) & 63]);
        out.push_back(n > 1 ? base64_alphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? base64_alphabet[group & 63] : '=');
    }
    return out;
}

// Gives nothing when there is no plugin, no state extension or a failed save. A save that succeeds
// but writes no bytes still gives a text, an empty one.
std::optional<std::string> captureStateBase64(const Node& node) {
    const State& s = stateOf(node);
    const auto* state = extension<clap_plugin_state_t>(s.plugin, CLAP_EXT_STATE);
    if (!state || !state->save) return std::nullopt;
    std::string bytes;
    const clap_ostream_t stream{&bytes, writeToString};
    if (!state->save(s.plugin, &stream)) return std::nullopt;
    try {
        return encodeBase64(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// The node, or a saved node's `pending` placeholder: made at once for a plugin that is
// not installed, or kept in reserve for one that is listed but cannot be made.
Result<Node> build(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                   const std::optional<plugin_placeholder::Pending>& pending) {
    const uint16_t index = pending_clap_index.load(std::memory_order_relaxed);
    if (index == missing_plugin && pending && !pending->fallback) return initPlaceholder(id, arena, pool, *pending);
    const clap_registry::ClapPluginEntry* entry = clap_registry::entry(index);
    // An entry marked missing can still be used while its bundle is loaded; without a bundle there
    // is nothing to open.
    if (!entry || (entry->missing && !entry->bundle)) {
        log::error("CLAP: plugin index {} not found", index);
        return std::unexpected(Error::NodeNotFound);
    }
    const std::string plugin_id = entry->id;
    const std::string plugin_name = entry->name.empty() ? entry->id : entry->name;
    // What failed, said once; a saved node is then kept as a placeholder.
    const auto failed = [&](Error error, std::string_view cause) -> Result<Node> {
        log::error("CLAP: failed to create plugin instance for '{}'", plugin_id);
        if (pending) {
            plugin_placeholder::keepingBecause("CLAP plugin", plugin_name, cause);
            return initPlaceholder(id, arena, pool, *pending);
        }
        log::error("CLAP plugin '{}' {}", plugin_name, cause);
        return std::unexpected(error);
    };

    // The bundle is found in three steps: the entry's own index, a bundle already loaded from the
    // same path, and only then opening the library. The result is stored in the entry, so the next
    // node of this plugin takes the first step.
    std::optional<uint16_t> bundle_index = entry->bundle;
    if (!bundle_index) {
        bundle_index = clap_registry::findLoadedBundle(entry->path);
        if (!bundle_index) {
            auto opened = clap_registry::openBundle(entry->path);
            if (!opened) {
                log::error("CLAP: failed to load '{}' for '{}': error.{} (try Settings → Plugins → Rescan)", entry->path,
                           plugin_id, bundleErrorName(opened.error()));
                return failed(Error::OpenFailed,
                              plugin_placeholder::loadFailureCause(clap_registry::libraryPath(entry->path), opened.error()));
            }
            bundle_index = *opened;
        }
        clap_registry::setEntryBundle(index, *bundle_index);
    }
    const clap_registry::ClapBundle* bundle = clap_registry::bundle(*bundle_index);
    if (!bundle || !bundle->factory) return failed(Error::OpenFailed, "could not be loaded: it has no plugin factory");

    if (!bundle->factory->create_plugin) {
        log::error("CLAP: the factory of '{}' has no create_plugin", plugin_id);
        return failed(Error::Unavailable, "could not be loaded: its factory cannot make plugins");
    }
    // The slot comes before the plugin because create_plugin is given the host that lives in it.
    // From here on, each failure must give the slot back.
    clap_host::ClapHostInstance* slot = clap_host::acquireInstance();
    if (!slot) return failed(Error::TooManyPlugins, "could not be loaded: too many CLAP plugins are open");
    const clap_plugin_t* plugin = bundle->factory->create_plugin(bundle->factory, &slot->host, plugin_id.c_str());
    if (!plugin) {
        clap_host::releaseInstance(*slot);
        return failed(Error::Unavailable, "could not be loaded: its factory made no instance of it");
    }
    // The host calls these without asking again: a plugin without one is refused before
    // anything runs it (without destroy it can only be let go).
    if (!plugin->destroy || !plugin->process) {
        const std::string_view missing_function = plugin->destroy ? "process" : "destroy";
        log::error("CLAP: plugin '{}' has no {} function", plugin_id, missing_function);
        if (plugin->destroy) plugin->destroy(plugin);
        clap_host::releaseInstance(*slot);
        return failed(Error::Unavailable, fmt::format("could not be loaded: it has no {} function", missing_function));
    }
    clap_host::attachPlugin(*slot, plugin);
    // Names the plugin only while its init runs and is cleared straight after, whether or not init
    // succeeded.
    clap_host::clap_current_plugin = plugin;
    const bool initialised = plugin->init && plugin->init(plugin);
    clap_host::clap_current_plugin = nullptr;
    // There is no State yet for dropPlugin to work on, so this path undoes the steps by hand in
    // the same order: forget, destroy, release.
    if (!initialised) {
        clap_host::forgetPlugin(plugin);
        plugin->destroy(plugin);
        clap_host::releaseInstance(*slot);
        return failed(Error::Unavailable, "could not be loaded: it failed to initialise");
    }

    // The state first, so every failure below can undo through it.
    auto allocated = allocateState<State>(arena);
    // This returns the error even for a saved node, since a placeholder would need a State from
    // the same arena.
    if (!allocated) {
        clap_host::forgetPlugin(plugin);
        plugin->destroy(plugin);
        clap_host::releaseInstance(*slot);
        return std::unexpected(allocated.error());
    }
    State& s = **allocated;
    s.plugin = plugin;
    s.host_slot = slot;
    s.registry_index = index;
    // Used from here on for failures: it frees the parameter block and lets the plugin go. Memory
    // taken from the arena is not given back here.
    const auto undo = [&](Error error) {
        freeParams(s);
        dropPlugin(s);
        return std::unexpected(error);
    };
    auto parts = allocateState<ClapParts>(arena);
    if (!parts) return undo(parts.error());
    s.clap = *parts;

    // A plugin without the audio-ports extension is taken to have one stereo input and one stereo
    // output. With the extension, a direction that has no ports gets no node port.
    if (const auto* ports = extension<clap_plugin_audio_ports_t>(plugin, CLAP_EXT_AUDIO_PORTS); ports && ports->count) {
        s.has_audio_input = ports->count(plugin, true) != 0;
        s.input_channels = s.has_audio_input ? portChannels(ports, plugin, true) : 2;
        s.has_audio_output = ports->count(plugin, false) != 0;
        s.output_channels = s.has_audio_output ? portChannels(ports, plugin, false) : 2;
    } else {
        s.has_audio_input = s.has_audio_output = true;
        s.input_channels = s.output_channels = 2;
    }
    const auto* notes = extension<clap_plugin_note_ports_t>(plugin, CLAP_EXT_NOTE_PORTS);
    s.has_note_input = notes && notes->count && notes->count(plugin, true) != 0;

    readParams(s, plugin);
    if (!s.param_heap) return undo(Error::OutOfMemory);
    s.fixed_inputs = uint8_t(s.has_audio_input) + uint8_t(s.has_note_input);
    // Each parameter needs an input port of its own, so the count is cut to what remains under
    // max_inputs. With audio and note inputs both present, two fewer parameters fit.
    s.param_count = uint16_t(std::min<size_t>(s.param_count, max_inputs - s.fixed_inputs));

    auto inputs = allocatePorts(arena, s.fixed_inputs + s.param_count);
    if (!inputs) return undo(inputs.error());
    auto outputs = allocatePorts(arena, s.has_audio_output ? 1 : 0);
    if (!outputs) return undo(outputs.error());
    // The order is audio, notes, then one control port per parameter, and process depends on it
    // when it picks ports by index. With both fixed inputs the first parameter's port is 2, with
    // one of them it is 1, and with neither 0.
    size_t next = 0;
    if (s.has_audio_input) (*inputs)[next++].kind = kindByte(SignalKind::Audio);
    if (s.has_note_input) (*inputs)[next++].kind = kindByte(SignalKind::Note);
    for (uint16_t i = 0; i < s.param_count; ++i) {
        (*inputs)[next].kind = kindByte(SignalKind::Control);
        s.params[i].mod_port = uint8_t(next);
        s.params[i].has_mod_port = 1;
        ++next;
    }
    if (s.has_audio_output) {
        (*outputs)[0].kind = kindByte(SignalKind::Audio);
        (*outputs)[0].is_output = true;
    }

    // A refusal is logged but does not fail the node. It stays in the graph with its parameters,
    // and process never starts the plugin while activated is false.
    s.activated = plugin->activate && plugin->activate(plugin, double(sampleRate()), 1, max_activate_frames);
    if (!s.activated) log::warning("CLAP: plugin.activate returned false for '{}'", plugin_id);

    // A longer id is cut to id_bytes. The length is stored beside it, and readers go by that
    // length.
    const size_t id_length = std::min(plugin_id.size(), id_bytes);
    std::memcpy(s.saved.plugin_id, plugin_id.data(), id_length);
    s.saved.plugin_id_len = uint16_t(id_length);

    // These descriptors and event lists point into the same ClapParts, so it must stay at its
    // address for the node's life. They are set once; process then changes only the channel
    // pointers, counts and event storage.
    ClapParts& c = *s.clap;
    c.out_desc = {.data32 = c.out_ptrs, .data64 = nullptr, .channel_count = s.output_channels, .latency = 0,
                  .constant_mask = 0};
    c.in_desc = {.data32 = c.in_ptrs, .data64 = nullptr, .channel_count = s.input_channels, .latency = 0,
                 .constant_mask = 0};
    c.in_events = {.ctx = &c, .size = inputEventsSize, .get = inputEventsGet};
    c.out_events = {.ctx = &c, .try_push = outputEventsTryPush};

    // Either an embedded or a floating X11 window is enough for the node to offer an editor.
    if (const auto* gui = extension<clap_plugin_gui_t>(plugin, CLAP_EXT_GUI); gui && gui->is_api_supported)
        s.editor_available = gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false) ||
                             gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true);

    Node node;
    node.inputs = *inputs;
    node.outputs = *outputs;
    node.process = process;
    node.onPause = onPause;
    node.onPlay = onPlay;
    node.deinit = deinitNode;
    node.onDeserialize = onDeserialize;
    node.state = &s;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::CLAPNode);
    return node;
}

}  // namespace

// Passes build any placeholder prepared for the saved node now being made; for a node added by
// hand there is none, and a failure is then returned as an error.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return plugin_placeholder::withPending(NodeType::CLAPNode, true, [&](const auto& pending) {
        return build(id, arena, pool, pending);
    });
}

// Runs one block on the audio thread. Events are queued in a fixed order: modulation resets,
// changed values, active modulation, then notes. The parameter events have time 0, so placing them
// before the notes keeps them from following a later event.
void process(Node& node) {
    State& s = stateOf(node);
    if (!s.plugin) {
        if (s.placeholder) plugin_placeholder::silenceOutputs(node);
        return;
    }
    // CLAP starts processing on the audio thread after activation, so it happens here and not in
    // build. A plugin without start_processing counts as started.
    if (s.activated && !s.processing) {
        s.processing = !s.plugin->start_processing || s.plugin->start_processing(s.plugin);
        if (!s.processing) return;  // tried again next block
    }
    if (!s.processing) return;
    ClapParts& c = *s.clap;
    c.event_count = 0;
    c.body_used = 0;
    // Every value given before this load was stored with last_sent NaN: all are sent below.
    const uint32_t given = s.values_given.load(std::memory_order_acquire);

    // Parameter values, then modulation: the first event that does not fit ends both.
    bool room = true;
    for (uint16_t i = 0; i < s.param_count; ++i) {
        ModParam& p = s.params[i];
        p.check(node);
        const bool modulated = p.modulated != 0;
        if (s.was_modulated[i] && !modulated) {
            // A cable came off: the plugin hears the plain value again, unmodulated.
            if (s.param_flags[i] & CLAP_PARAM_IS_MODULATABLE) {
                // On a full list the loop stops before was_modulated is updated, so the reset is
                // tried again in the next block.
                if (!(room = pushParam(s, CLAP_EVENT_PARAM_MOD, i, 0.0))) break;
            } else {
                // A parameter that takes no modulation events was sent its modulated value, so the
                // plain one must be sent again. NaN equals nothing, which makes the next loop send
                // it.
                s.last_sent[i] = nan_d;
            }
        }
        s.was_modulated[i] = modulated;
    }
    // Only changed values are sent, and last_sent moves on only after the event was stored, so a
    // value that found no room is sent in a later block.
    for (uint16_t i = 0; i < s.param_count && room; ++i) {
        const double value = double(s.params[i].setValue());
        if (value == s.last_sent[i]) continue;
        if (!(room = pushParam(s, CLAP_EVENT_PARAM_VALUE, i, value))) break;
        s.last_sent[i] = value;
    }
    for (uint16_t i = 0; i < s.param_count && room; ++i) {
        const ModParam& p = s.params[i];
        if (!p.modulated) continue;
        // Modulation is read once per block, from its first sample, and scaled by the parameter's
        // range. With a range of 20 to 120, a sample of 0.25 gives an amount of 25. NaN counts as
        // no modulation.
        const double range = double(p.max) - double(p.min);
        float first = p.modulation()[0];
        if (first != first) first = 0;
        const double amount = double(first) * range;
        if (s.param_flags[i] & CLAP_PARAM_IS_MODULATABLE) {
            room = pushParam(s, CLAP_EVENT_PARAM_MOD, i, amount);
        } else {
            // Without modulation support the sum is sent as a plain value, held in range: 100 plus
            // 25 with a maximum of 120 sends 120. last_sent keeps the unmodulated 100, so the loop
            // above stays quiet while the knob rests.
            const double value = double(p.setValue());
            room = pushParam(s, CLAP_EVENT_PARAM_VALUE, i, std::clamp(value + amount, double(p.min), double(p.max)));
            if (room) s.last_sent[i] = value;
        }
    }

    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    if (s.has_note_input) {
        // The note port follows the audio input when there is one, as build laid them out.
        const Port& port = node.inputs[s.has_audio_input ? 1 : 0];
        const signals::note::NoteBuffer& notes = node.pool->note(port.connection_count ? port.loadBufferIndex() : 0);
        const size_t count = std::min<size_t>(notes.count, signals::note::NoteBuffer::capacity);
        for (size_t k = 0; k < count; ++k) {
            const NoteEvent& e = notes.events[k];
            const bool off = (e.kind & 1) == note_off;
            clap_event_note_t event{};
            // An event's time must lie inside the block, so a later frame is held at the last one:
            // frame 600 in a block of 512 becomes 511.
            event.header = {.size = sizeof(clap_event_note_t),
                            .time = uint32_t(std::min<uint64_t>(e.frame, frames ? frames - 1 : 0)),
                            .space_id = CLAP_CORE_EVENT_SPACE_ID,
                            .type = uint16_t(off ? CLAP_EVENT_NOTE_OFF : CLAP_EVENT_NOTE_ON),
                            .flags = 0};
            event.note_id = -1;
            event.port_index = 0;
            // MIDI channels 1 to 16 become 0 to 15; generated notes (channel 0) take 0.
            event.channel = int16_t(e.channel > 0 ? e.channel - 1 : 0);
            event.key = e.pitch;
            // MIDI velocity 0 to 127 becomes 0 to 1, so 64 gives about 0.504. A note-off is sent
            // with 0 whatever the event holds.
            event.velocity = off ? 0.0 : double(e.velocity) / 127.0;
            if (!pushEvent(c, event)) break;
        }
    }

    const bool has_in = s.has_audio_input && !node.inputs.empty();
    const bool has_out = s.has_audio_output && !node.outputs.empty();
    if (has_in) {
        const Port& port = node.inputs[0];
        const AudioBuffer in = node.pool->audio(port.connection_count ? port.loadBufferIndex() : 0);
        // Both pointers are set, but the descriptor's channel count decides what the plugin may
        // read: a mono plugin gets the left channel alone.
        c.in_ptrs[0] = in.left;
        c.in_ptrs[1] = in.right;
    }
    if (has_out) {
        const AudioBuffer out = node.pool->audio(node.outputs[0].loadBufferIndex());
        c.out_ptrs[0] = out.left;
        c.out_ptrs[1] = out.right;
    }

    const double beat = global_context::beat_position.load(std::memory_order_relaxed);
    const double tempo = double(global_context::global_bpm.load(std::memory_order_relaxed));
    constexpr double fixed_point = double(CLAP_BEATTIME_FACTOR);
    c.transport = clap_event_transport_t{};
    c.transport.header = {.size = sizeof(clap_event_transport_t), .time = 0, .space_id = CLAP_CORE_EVENT_SPACE_ID,
                          .type = CLAP_EVENT_TRANSPORT, .flags = 0};
    c.transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                        CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                        CLAP_TRANSPORT_IS_PLAYING;
    c.transport.song_pos_beats = clap_beattime(std::trunc(beat * fixed_point));
    // CLAP positions are fixed-point with a factor of 2^31, so beat 1.5 is 3221225472. Beat 4 at
    // 120 BPM is 2 seconds, worked out as if the present tempo had held since beat 0. A tempo of 0
    // gives 0 and avoids the division.
    c.transport.song_pos_seconds = tempo > 0 ? clap_sectime(std::trunc(beat * 60.0 / tempo * fixed_point)) : 0;
    c.transport.tempo = tempo;
    c.transport.tsig_num = 4;
    c.transport.tsig_denom = 4;

    c.process = clap_process_t{};
    c.process.steady_time = 0;
    c.process.frames_count = uint32_t(frames);
    c.process.transport = &c.transport;
    // A direction without a port gets a null pointer together with a count of 0, so the plugin
    // sees no buffer there.
    c.process.audio_inputs = has_in ? &c.in_desc : nullptr;
    c.process.audio_inputs_count = has_in ? 1 : 0;
    c.process.audio_outputs = has_out ? &c.out_desc : nullptr;
    c.process.audio_outputs_count = has_out ? 1 : 0;
    c.process.in_events = &c.in_events;
    c.process.out_events = &c.out_events;
    (void)s.plugin->process(s.plugin, &c.process);
    // Reported only after the plugin's process call has returned. The number was read before the
    // events were built, so values loaded during this block are not reported as taken until a
    // later one.
    if (s.values_taken.load(std::memory_order_relaxed) != given) s.values_taken.store(given, std::memory_order_release);

    // A mono plugin fills only the left channel. The node's output is stereo, so the right one is
    // copied from it after the call.
    if (has_out && s.output_channels == 1) std::memcpy(c.out_ptrs[1], c.out_ptrs[0], frames * sizeof(float));
}

// Stops the plugin if it is running; a second pause finds processing false and does nothing.
void onPause(Node& node) {
    State& s = stateOf(node);
    if (!s.plugin || !s.processing) return;
    if (s.plugin->stop_processing) s.plugin->stop_processing(s.plugin);
    s.processing = false;
}

// Starts the plugin again after a pause. If it refuses, processing stays false and process tries
// again with the next block.
void onPlay(Node& node) {
    State& s = stateOf(node);
    if (!s.plugin || s.processing || !s.activated) return;
    s.processing = !s.plugin->start_processing || s.plugin->start_processing(s.plugin);
}

void deinitNode(Node& node) {
    State& s = stateOf(node);
    // The editor goes before its plugin. Processing is stopped on the audio thread only
    // (the edit scope's pause did it).
    plugin_services::closeEditorOf(node.id);
    s.processing = false;
    // Each handle is set to 0 as it is released, so a repeated call cannot release the same record
    // twice.
    if (s.placeholder) {
        verbatim_records::release(std::exchange(s.saved.verbatim, 0));
        state_texts.erase(std::exchange(s.saved.loaded_state, 0));
    }
    dropPlugin(s);
    freeParams(s);
    s.param_count = 0;
    // Texts captured from this node go with it. A record that still holds such a handle then finds
    // no text and restores values only.
    std::erase_if(state_texts, [&](const auto& entry) { return entry.second.captured_from == node.id; });
}

void onDeserialize(Node& node) {
    State& s = stateOf(node);
    Saved& saved = s.saved;
    if (s.placeholder) {
        // Its record is written back as it was read; the state text it read is not needed.
        if (const auto found = state_texts.find(saved.loaded_state);
            found != state_texts.end() && found->second.captured_from == 0)
            state_texts.erase(found);
        saved.loaded_state = 0;
        return;
    }
    // The shortest of the three limits wins, so a record from a plugin version with more
    // parameters writes nothing past the arrays. Values are matched by position, not by parameter
    // id.
    const size_t restored = std::min<size_t>(std::min<size_t>(saved.values.count, max_params), s.param_count);
    for (size_t i = 0; i < restored; ++i) {
        const float value = saved.values.values[i];
        // Skips the NaN that readValues leaves for an unreadable entry, as well as infinities; the
        // parameter keeps its present value.
        if (!std::isfinite(value)) continue;
        storeRelaxed(s.params[i].value, value);
        s.last_sent[i] = nan_d;  // sent on the next block, even when the plugin holds it already
    }
    // The release pairs with the acquire in process: a block that sees the new count also sees the
    // values and NaN marks written above. It must therefore stay after the loop.
    s.values_given.fetch_add(1, std::memory_order_release);
    if (saved.loaded_state == 0) return;
    // The handle leaves the record before anything can fail, so one restore uses it once.
    const uint32_t handle = std::exchange(saved.loaded_state, 0);
    const auto found = state_texts.find(handle);
    if (found == state_texts.end() || !s.plugin) return;
    const std::expected<void, StateError> restored_state = [&]() -> std::expected<void, StateError> {
        const auto* state = extension<clap_plugin_state_t>(s.plugin, CLAP_EXT_STATE);
        if (!state || !state->load) return std::unexpected(StateError::NoStateExt);
        auto bytes = decodeBase64(found->second.text.view());
        if (!bytes) return std::unexpected(bytes.error());
        // The cursor views the decoded bytes and the stream points to the cursor; both live until
        // load returns, and the plugin must not keep the stream longer.
        ReadCursor cursor{*bytes};
        const clap_istream_t stream{&cursor, readFromBytes};
        if (!state->load(s.plugin, &stream)) return std::unexpected(StateError::StateLoadFailed);
        return {};
    }();
    // A text read from a file is used once; a captured one stays for its node's next copy.
    if (found->second.captured_from == 0) state_texts.erase(found);
    if (!restored_state)
        log::warning("CLAP: state restore failed: error.{}", state_error_names[size_t(restored_state.error())]);
}

// The view points into the registry, the plugin's descriptor or the node's State, so it must not
// outlive them. A placeholder with no known name shows its plugin id, and a plugin without a name
// gives an empty title.
std::string_view title(const Node& node) {
    const State& s = stateOf(node);
    if (s.placeholder) {
        const std::string_view id(s.saved.plugin_id, std::min<size_t>(s.saved.plugin_id_len, id_bytes));
        // A rescan that no longer finds the plugin keeps its entry (and name) for the run.
        const auto known = clap_registry::findById(id);
        const clap_registry::ClapPluginEntry* entry = known ? clap_registry::entry(*known) : nullptr;
        return entry && !entry->name.empty() ? std::string_view(entry->name) : id;
    }
    if (s.plugin && s.plugin->desc && s.plugin->desc->name) return s.plugin->desc->name;
    return {};
}

// Returns 0 for a parameter to be shown as a slider. A stepped range of 0 to 3 gives 3 steps. The
// test is written as a negation so that a NaN range is refused too.
uint32_t paramSteps(const State& s, uint16_t index) {
    if (index >= s.param_count || !(s.param_flags[index] & CLAP_PARAM_IS_STEPPED)) return 0;
    const double range = double(s.params[index].max) - double(s.params[index].min);
    // One step per whole value; a range that is not a small whole number stays a slider.
    if (!(range >= 1 && range <= 65535)) return 0;
    return uint32_t(std::lround(range));
}

// Call this before the saved node is created: it leaves the plugin index and the placeholder data
// for init to pick up. It returns false when the plugin is not available and a placeholder will be
// made; otherwise the placeholder is only held as a fallback in case build fails.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports) {
    const std::string_view id(saved.plugin_id, std::min<size_t>(saved.plugin_id_len, id_bytes));
    const auto index = clap_registry::findById(id);
    if (!index || !clap_registry::available(*index)) {
        plugin_placeholder::prepare(NodeType::CLAPNode, ports, saved.verbatim, "CLAP plugin", id);
        pending_clap_index.store(missing_plugin, std::memory_order_relaxed);
        return false;
    }
    pending_clap_index.store(*index, std::memory_order_relaxed);
    plugin_placeholder::prepareFallback(NodeType::CLAPNode, ports, saved.verbatim);
    return true;
}

bool isPlaceholder(const Node& node) {
    // The type is tested first because the state of another kind of node is not a State and must
    // not be read as one.
    return node.nodeType() == NodeType::CLAPNode && node.state && stateOf(node).placeholder;
}

// Tells whether the plugin has been through a block with the latest loaded values. The counters
// are compared, not counted down: after two loads, values_given is 2 and a single block moves
// values_taken straight to 2.
bool loadedValuesTaken(const Node& node) {
    const State& s = stateOf(node);
    // A plugin that is not running takes nothing until it runs.
    if (s.placeholder || !s.plugin || !s.activated) return true;
    return s.values_taken.load(std::memory_order_acquire) == s.values_given.load(std::memory_order_relaxed);
}

// Clears texts read from files that no node has used. Captured ones stay for copies of their
// nodes.
void dropReadStateTexts() {
    std::erase_if(state_texts, [](const auto& entry) { return entry.second.captured_from == 0; });
}

namespace {

// --- The saved record ----------------------------------------------------------------

// What a record that holds a value no file may hold writes in its place.
double finiteOrZero(float value) {
    // NaN cannot be clamped, so it is handled first. Infinity becomes the largest finite float.
    if (std::isnan(value)) return 0;
    return std::clamp(double(value), -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max()));
}

Status readValues(json::Reader& reader, const json::FieldDesc& field, void* record) {
    auto& values = *reinterpret_cast<SavedValues*>(static_cast<char*>(record) + field.offset);
    // Cleared first, so a record that is read again keeps no entries from before.
    values = SavedValues{};
    auto begin = reader.next();
    if (!begin) return std::unexpected(begin.error());
    if (begin->kind != json::TokenKind::ArrayBegin) return std::unexpected(Error::UnexpectedToken);
    // By index: an entry that is not a finite number keeps its place, as a value that is
    // not restored (the parameter keeps what the plugin holds).
    for (;;) {
        // The token is only peeked at, because skipValue must still find the start of a nested
        // array or object to pass over it whole.
        auto token = reader.peek();
        if (!token) return std::unexpected(token.error());
        if (token->kind == json::TokenKind::ArrayEnd) {
            (void)reader.next();
            return {};
        }
        // [1, null, 3] is stored as 1, NaN, 3, so the third value still belongs to the third
        // parameter.
        float value = nan_f;
        if (token->kind == json::TokenKind::Number) {
            if (auto number = json::parseDouble(token->text)) value = float(*number);
            (void)reader.next();
        } else if (auto skipped = reader.skipValue(); !skipped) {
            return skipped;
        }
        // Entries beyond max_params are read and dropped, so the reader still ends after the
        // closing bracket.
        if (values.count < max_params) values.values[values.count++] = value;
    }
}

// "param_values", then "clap_state" when the record holds a state text (a key that is
// left out, not written empty, when the plugin saved nothing).
void writeValuesAndState(json::Writer& writer, const json::FieldDesc& field, const void* record) {
    // The values are found through the field's offset, but the state handle belongs to another
    // field, so the whole record is needed as well.
    const auto& saved = *static_cast<const Saved*>(record);
    const auto& values = *reinterpret_cast<const SavedValues*>(static_cast<const char*>(record) + field.offset);
    writer.beginArray();
    for (size_t i = 0; i < std::min<size_t>(values.count, max_params); ++i) writer.number(finiteOrZero(values.values[i]));
    writer.endArray();
    if (saved.loaded_state == 0) return;
    // A handle whose text is gone is treated like no state, and the key is left out.
    const auto found = state_texts.find(saved.loaded_state);
    if (found == state_texts.end()) return;
    writer.key(saved_plugin_nodes::clap_state_key);
    writer.string(found->second.text.view());
}

Status readState(json::Reader& reader, const json::FieldDesc& field, void* record) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::String) return std::unexpected(Error::UnexpectedToken);
    try {
        // The record gets the handle in place of the text. If the map cannot grow the handle is 0,
        // and the node loads without its state.
        const uint32_t handle = keepStateText(shared_text::Text::of(token->text), 0);
        std::memcpy(static_cast<char*>(record) + field.offset, &handle, sizeof handle);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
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

const json::FieldDesc saved_fields[] = {
    JSON_STRING(Saved, plugin_id, plugin_id_len),
    customField("param_values", offsetof(Saved, values), sizeof(SavedValues), readValues, writeValuesAndState),
    // Read only: "param_values" writes it.
    customField(saved_plugin_nodes::clap_state_key, offsetof(Saved, loaded_state), sizeof(uint32_t), readState, nullptr),
};

// The live values and the plugin's state into a copied record. Main thread.
void capture(const Node& node, void* record) {
    const State& s = stateOf(node);
    if (s.placeholder) return;  // the record as it was read
    auto& saved = *static_cast<Saved*>(record);
    // The record starts as a copy of the node's own, so the old values are cleared before the live
    // ones go in.
    saved.values = SavedValues{};
    saved.values.count = s.param_count;
    for (uint16_t i = 0; i < s.param_count; ++i) {
        // A file holds finite numbers only: a value that is not one is saved as the default.
        const float value = loadRelaxed(s.params[i].value);
        saved.values.values[i] = std::isfinite(value) ? value : s.params[i].default_value;
    }
    // Cleared before the capture, so a plugin that gives no state cannot leave an older handle in
    // the record.
    saved.loaded_state = 0;
    if (!s.plugin) return;
    if (auto text = captureStateBase64(node)) {
        try {
            // This replaces the text of the node's previous capture, so a record captured earlier
            // from the same node loses its state text.
            saved.loaded_state = keepStateText(shared_text::Text::owned(std::move(*text)), node.id);
        } catch (const std::bad_alloc&) {
            saved.loaded_state = 0;  // saved without its state, as when the plugin gives none
        }
    }
}

// No ports or parameters are listed because they depend on the plugin; build allocates them for
// each node.
const NodeDef clap_def{
    .name = "CLAP",
    .description = "CLAP plugin host",
    .flags = node_flags::Utility,
    .width = face_width,
    .height = face_height,
};

}  // namespace

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::CLAPNode, clap_def, init);
    // The saved record lies inside State, so its offset is given to let the generic save code find
    // it.
    registerNodeData<Saved>(tables, NodeType::CLAPNode, saved_fields, offsetof(State, saved));
    keepRecordsVerbatim(tables, NodeType::CLAPNode, offsetof(Saved, verbatim));
    // Saving must go through capture, since the live values are in the parameter arrays and the
    // plugin, not in the node's Saved record.
    tables.capture[toIndex(NodeType::CLAPNode)] = capture;
}

}  // namespace graph::nodes::clap_node
