#pragma once
// The Plugin node: runs one registered user plugin. Its ports, parameters, widgets and
// size come from the plugin's descriptor; the node owns the plugin's private state block
// and its parameter values, smooths and modulates the float parameters, answers the
// plugin's host calls and saves the parameter values by name.
//
// Created and removed on the main thread inside an edit scope (the init and deinit
// allocate, and the plugin's on_load and on_unload run there); process, on_pause and
// on_play run on the audio thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "braidwell/plugin.h"
#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/plugin/plugin_placeholder.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/serialization.h"

namespace graph::nodes::plugin_node {

inline constexpr size_t max_params = BW_PLUGIN_MAX_PARAMS;
inline constexpr size_t id_bytes = 128;
inline constexpr size_t name_bytes = 40;
inline constexpr size_t note_inputs = 8;
inline constexpr float smoothing_seconds = 0.008f;
inline constexpr size_t max_option_texts = 256;  // choice texts over all of a node's choices

// The saved record: what a project keeps of a Plugin node. "params" holds the values by
// name: written from the live parameters, read into the saved tables.
struct SavedParams {
    uint8_t count = 0;
    uint8_t kinds[max_params] = {};  // BW_PARAM_* of each value, for writing it back
    uint8_t name_lens[max_params] = {};
    char names[max_params][name_bytes] = {};
    float values[max_params] = {};
};
struct Saved {
    char plugin_id[id_bytes] = {};
    uint8_t plugin_id_len = 0;
    uint16_t plugin_index = 0;
    SavedParams params;
    uint32_t verbatim = 0;  // a placeholder's record as read (graph/saved/verbatim_records.h); not a key
};

struct ParamSlot {
    ModParam f;
    ModIntParam i;
    ModToggle b;
};

struct Data {
    Saved saved;
    const BwPluginDescriptor* descriptor = nullptr;
    void* state_block = nullptr;  // max(data_size, 1) bytes, 16-byte aligned, zeroed
    float* param_buffers = nullptr;  // param_count runs of max_block_length floats
    // Node-owned buffers handed out where a pool buffer may not be written: inputs that
    // are unconnected, out of range or of another kind (zeroed when handed out), and
    // outputs out of range or of another kind.
    float* scratch_in_f32 = nullptr;   // 2 x max_block_length (left, right)
    float* scratch_out_f32 = nullptr;  // 2 x max_block_length
    uint8_t* scratch_in_gate = nullptr;
    uint8_t* scratch_out_gate = nullptr;
    int16_t* scratch_in_i16 = nullptr;
    int16_t* scratch_out_i16 = nullptr;
    void* heap = nullptr;  // the one general-heap block all of the above live in
    ParamSlot params[max_params];
    float block_value[max_params] = {};
    float sample_value[max_params] = {};
    uint8_t buffer_ready[max_params] = {};
    uint8_t modulated[max_params] = {};
    uint16_t live_index = 0;
    bool placeholder = false;
    uint8_t declared_inputs = 0;
    uint8_t declared_outputs = 0;
    BwPluginNoteList note_lists[note_inputs] = {};
    float block_factor = 0;  // per-block smoothing factor of the current block
    float frame_factor = 0;  // per-frame smoothing factor
    // For the canvas: each float parameter's modulation port name ("<name> Mod"), and the
    // option texts of the choice components.
    char mod_names[max_params][name_bytes + 8] = {};
    std::string_view option_texts[max_option_texts] = {};
};

// Zero-filled, never written.
extern const float silence_f32[max_block_length];
extern const uint8_t silence_bool[max_block_length];
extern const int16_t silence_i16[max_block_length];
extern const BwPluginNoteList silence_note_buf;

// A saved Plugin node whose plugin is not installed is kept as a placeholder
// (plugin_placeholder.h). It comes alive when the project is opened with the plugin present.
inline constexpr uint16_t missing_plugin = 0xFFFF;  // `pending_plugin_index` for a placeholder

// Before a saved Plugin node is made (a project or subpatch being opened, main thread):
// finds its plugin by the saved id and sets `pending_plugin_index`. When no loaded plugin
// has the id: the warning "Plugin '<id>' is not installed, keeping the node as a placeholder",
// and the next node made is a placeholder with `ports` and the record's kept text. True
// when the plugin is loaded.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports);

// True for a placeholder kept for a plugin that is not installed.
bool isPlaceholder(const Node& node);
// A placeholder's title: its plugin's id. Empty for a node with its plugin (titled by its type).
std::string_view placeholderTitle(const Node& node);

// Builds a node for the plugin at `pending_plugin_index` (a placeholder for `missing_plugin`).
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// Host functions (the plugin calls them through the context).
float hostGetParam(BwPluginHost* host, uint32_t index);
void hostSetParam(BwPluginHost* host, uint32_t index, float value);
const float* hostGetParamBuffer(BwPluginHost* host, uint32_t index);
float* hostGetAudioLR(BwPluginHost* host, uint32_t port, bool output);
float* hostGetAudioRR(BwPluginHost* host, uint32_t port, bool output);
float* hostGetControl(BwPluginHost* host, uint32_t port, bool output);
uint8_t* hostGetGate(BwPluginHost* host, uint32_t port, bool output);
int16_t* hostGetInteger(BwPluginHost* host, uint32_t port, bool output);
const BwPluginNoteList* hostGetNote(BwPluginHost* host, uint32_t port, bool output);
uint16_t hostGetConnectionCount(BwPluginHost* host, uint32_t port, bool output);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::plugin_node
