#pragma once
// The CLAP node: hosts one instance of a plugin from the CLAP catalogue. Its stereo audio
// input, note input and one modulation input per plugin parameter become one process
// call per engine block; the plugin's audio output is the node's output. The project
// keeps the plugin id, the parameter values and the plugin's own state.
//
// Made and removed on the main thread inside an edit scope (the plugin is created,
// initialised, activated and destroyed there); process, onPause and onPlay run on the
// audio thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/plugin/plugin_placeholder.h"
#include "graph/registry/node_tables.h"

struct clap_plugin;

namespace graph {
class Graph;

// The catalogue index of the CLAP node about to be made: written by its creator right
// before the node's init, which is its only reader. Main thread.
inline std::atomic<uint16_t> pending_clap_index{0};

// Makes the CLAP node for catalogue entry `index` in the reserved slot `id` on this
// thread, inside an edit scope (the plugin is created and set up here, never on the
// audio thread), and posts the node-added answer like an add through the command ring.
Status addClapNodeMainThread(Graph& graph, uint16_t index, uint16_t id);
}  // namespace graph

namespace graph::clap_host {
struct ClapHostInstance;
}

namespace graph::nodes::clap_node {

inline constexpr size_t max_params = 256;
inline constexpr size_t max_inputs = 255;
inline constexpr size_t id_bytes = 256;
inline constexpr size_t name_bytes = 256;
inline constexpr size_t max_events = 512;
inline constexpr size_t event_body_bytes = 16384;
inline constexpr uint32_t max_activate_frames = 1024;
inline constexpr uint16_t face_width = 6;
inline constexpr uint16_t face_height = 3;

// "param_values" of a record: the parameters' values in the node's parameter order.
struct SavedValues {
    uint16_t count = 0;
    float values[max_params] = {};
};

// The saved record, at the head of the node's state. Only these fields are saved and
// merged; everything live sits after it.
struct Saved {
    uint32_t loaded_state = 0;  // a read "clap_state" text, by its handle (0: none)
    uint16_t plugin_id_len = 0;
    char plugin_id[id_bytes] = {};
    SavedValues values;
    uint32_t verbatim = 0;  // a placeholder's record as read (graph/saved/verbatim_records.h); not a key
};

struct ClapParts;  // the plugin-facing buffers and event lists (clap_node.cpp)

struct State {
    Saved saved;
    const clap_plugin* plugin = nullptr;
    clap_host::ClapHostInstance* host_slot = nullptr;
    ClapParts* clap = nullptr;
    // The parameter arrays, of `param_count` entries, in the plugin's order.
    ModParam* params = nullptr;
    uint32_t* param_ids = nullptr;
    void** cookies = nullptr;
    char (*names)[name_bytes + 1] = nullptr;
    uint32_t* param_flags = nullptr;
    double* last_sent = nullptr;   // NaN: send again
    uint8_t* was_modulated = nullptr;
    void* param_heap = nullptr;    // the one block the arrays live in
    uint32_t params_read = 0;      // parameters read from the plugin (the arrays' size)
    uint16_t param_count = 0;      // parameters the node keeps
    uint16_t registry_index = 0;
    uint8_t fixed_inputs = 0;
    uint8_t input_channels = 2;
    uint8_t output_channels = 2;
    bool activated = false;
    bool processing = false;
    bool has_audio_input = false;
    bool has_note_input = false;
    bool editor_available = false;
    bool has_audio_output = false;
    bool open_editor_request = false;  // set by the face's "GUI" button
    uint8_t editor_requests = 0;      // requests taken by refreshGUI (the editor windows open them)
    bool placeholder = false;         // kept for a plugin that cannot be had (plugin_placeholder.h)
    // Values given by a record (raised on the main thread after they are stored, release)
    // and the last of them a finished process call took (audio thread, release).
    std::atomic<uint32_t> values_given{0};
    std::atomic<uint32_t> values_taken{0};
};

// `pending_clap_index` for a placeholder.
inline constexpr uint16_t missing_plugin = 0xFFFF;

// Builds the node for the catalogue entry at `pending_clap_index`. Main thread, edit scope.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void onPlay(Node& node);   // audio thread
void deinitNode(Node& node);
void onDeserialize(Node& node);

// Before a saved CLAP node is made (project, subpatch): finds its plugin by the saved id
// and sets `pending_clap_index`. When no available catalogue entry has it: the warning
// "CLAP plugin '<id>' is not installed, keeping the node as a placeholder", the next CLAP node
// made is a placeholder with `ports` and the record's kept text, and false.
// When the entry is there, the same placeholder is kept in reserve: should the plugin not
// be made (its file gone, a plugin that refuses to start), the node is kept as it.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports);

// The plugin's own name (its descriptor's), shown as the node's title; empty without one.
// A placeholder's: the name a catalogue still knows for its plugin, else the plugin's id.
std::string_view title(const Node& node);
// The whole steps of a stepped parameter (its range, min to max in steps of 1); 0 for a
// continuous one.
uint32_t paramSteps(const State& s, uint16_t index);

// True for a placeholder kept for a plugin that cannot be had.
bool isPlaceholder(const Node& node);

// True once the plugin has taken the values the node's record gave it (a process call
// with them has finished), or when the node never processes. Main thread.
bool loadedValuesTaken(const Node& node);

// Lets go of the "clap_state" texts read from files that no node took (after a load).
void dropReadStateTexts();

// The "clap_state" texts read from files, and those taken from running plugins when a
// node's record is copied, by handle. Main thread.
std::string_view stateText(uint32_t handle);

// The state text of a running node's plugin: base64 of what its save wrote; none when
// the plugin has no state extension or its save answers false.
std::optional<std::string> captureStateBase64(const Node& node);

// Standard base64 with padding.
std::string encodeBase64(std::string_view bytes);

// The face's "GUI" button: refreshGUI takes each press and hands the node id and its
// plugin to the editor windows once they register their opener (until then the press is
// only counted).
using OpenEditorFn = void (*)(uint16_t node_id, const clap_plugin* plugin);
void setEditorOpener(OpenEditorFn open);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clap_node
