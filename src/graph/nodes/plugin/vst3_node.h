#pragma once
// The VST3 node: hosts one instance of one VST3 plugin class from the VST3 catalogue.
//
// Made and removed on the main thread inside an edit scope (the plugin is created,
// initialised and torn down there); process, onPause and onPlay run on the audio thread;
// the plugin may report edits from any thread of its own (editSink). The node's knob
// values, and the last values sent to the processor and known to the edit controller, are
// relaxed atomics shared by those threads.
//
// Ports: audio in (when the plugin has an audio input bus), note in (an event input
// bus), one control input per kept parameter (its modulation), audio out (an audio
// output bus).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/plugin/plugin_placeholder.h"
#include "graph/registry/node_tables.h"

namespace graph::vst3_registry {
struct Vst3Instance;
}

namespace graph::nodes::vst3_node {

inline constexpr size_t max_params = 256;
inline constexpr size_t max_inputs = 255;
inline constexpr size_t max_channels = 16;
inline constexpr size_t max_buses = 32;
inline constexpr size_t id_bytes = 64;
inline constexpr size_t name_bytes = 256;  // a parameter name and its terminating zero
inline constexpr uint32_t restart_param_values_changed = 4;
// The process context's state: playing, and project time in quarter notes, tempo and time
// signature valid.
inline constexpr uint32_t context_state = 2 | 512 | 1024 | 8192;
inline constexpr uint16_t no_entry = 0xFFFF;  // `graph::pending_vst3_index` that names no entry


// The saved record, at the head of the node's state.
struct Saved {
    char plugin_id[id_bytes] = {};
    uint16_t plugin_id_len = 0;
    uint16_t value_count = 0;  // "param_values": the knob values in parameter order
    float values[max_params] = {};
    // "vst3_state" and "vst3_ctrl_state" read from a file: handles of texts held until
    // onDeserialize takes them (0: none).
    uint32_t state_text = 0;
    uint32_t ctrl_state_text = 0;
    // The live instance whose states a write asks for (slot + 1, 0: none) and the slot's
    // claim count then, so a stale record never asks another plugin.
    uint16_t live_slot = 0;
    uint32_t live_claim = 0;
    uint32_t verbatim = 0;  // a placeholder's record as read (graph/saved/verbatim_records.h); not a key
};

// Before a saved VST3 node is made (a project or subpatch being opened, main thread):
// chooses its catalogue entry by the saved "plugin_id" and sets `pending_vst3_index`.
// An id the catalogue lacks, or whose entry is unavailable: the warning "VST3 plugin
// '<id>' is not installed, keeping the node as a placeholder", the next VST3 node made is a
// placeholder with `ports` and the record's kept text (plugin_placeholder.h), and false.
// When the entry is there, the same placeholder is kept in reserve: should the plugin not
// be made (its file gone, a plugin that refuses to start), the node is kept as it.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports);

// True for a placeholder kept for a plugin that cannot be had.
bool isPlaceholder(const Node& node);

// Lets go of the state texts read from files that no node took (after a load).
void dropReadStateTexts();

// Builds the node for the entry at `pending_vst3_index`. A plugin that cannot be made is
// named with the cause ("is not installed", "could not be loaded: <reason>"): a saved
// node (prepareSavedNode) is then kept as a placeholder; any other fails with
// Unavailable. NodeNotFound: no such entry; OutOfMemory: the node's tables.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// The plugin's edit report: parameter `id` takes `value` (clamped to 0..1, NaN as 1).
void editSink(void* state, uint32_t id, double value);
// Once per GUI frame (main thread): the editor request, the controller sync, the
// plugin's restart flags and the waiting host log lines. True when the plugin changed a
// value since the last call (an edit in its editor, reported or read back after its
// restart request): a change to the project.
bool refreshNode(Node& node);
// True once the plugin has taken the values the node's record gave it (a process call
// with them has finished and its controller was told them), or when the node never
// processes. Main thread.
bool loadedValuesTaken(const Node& node);

// What the canvas and the tests read of a live node.
struct Params {
    std::span<ModParam> records;
    std::span<const uint32_t> ids;
    std::span<const uint32_t> steps;  // a stepped or listed parameter's step count; 0: continuous
    uint32_t count = 0;
};
Params params(const Node& node);
std::string_view paramName(const Node& node, uint32_t index);
vst3_registry::Vst3Instance* instance(const Node& node);
struct Layout {
    bool has_audio_in = false, has_note_in = false, has_audio_out = false, has_editor = false;
    bool ready = false, active = false, started = false;
    uint8_t in_channels = 0, out_channels = 0;
    uint8_t fixed_inputs = 0;
    uint16_t registry_index = 0;
};
Layout layout(const Node& node);
// The name of the node's catalogue entry, shown as its title; empty when the entry has none.
// A placeholder's: the name a catalogue still knows for its plugin, else the plugin's id.
std::string_view title(const Node& node);
// The "GUI" button's flag (set by the button, taken by refreshNode).
bool* editorFlag(const Node& node);
// True once per editor request since the last call (the editor windows take it).
bool takeEditorRequest(const Node& node);
// The editor windows' opener, which the face's refresh hands each request to once it is
// installed (until then requests wait for takeEditorRequest).
using OpenEditorFn = void (*)(const Node& node);
void setEditorOpener(OpenEditorFn open);

// Plugin state texts: standard base64 with "=" padding. A decoding error is named by
// its error name: InvalidPadding (a length that is not a multiple of 4, or "=" out of
// place), InvalidCharacter, OutOfMemory.
std::string encodeBase64(std::span<const uint8_t> bytes);
std::expected<std::vector<uint8_t>, std::string_view> decodeBase64(std::string_view text);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::vst3_node
