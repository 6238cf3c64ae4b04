#pragma once
// The per-type tables: definition, init and GUI set-up, one entry per NodeType.
// Each node family fills its rows from one registration function kept beside its code
// (`registerMixerNodes(NodeTables&)`), called from graph/nodes/register_all.cpp.
// A type whose family is not built yet keeps a placeholder definition (its display
// name, no flags, no ports) and an init that refuses with UnsupportedType.
#include <array>
#include <span>

#include "graph/core/node.h"
#include "graph/registry/node_def.h"

namespace allocators {
class MemorySource;
}
namespace json {
struct FieldDesc;
}

namespace graph {

using SetupGUIFn = Status (*)(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
// What a generic port of the type takes when kind `kind` reaches it.
using ResolvedTypeFn = SignalKind (*)(bool is_output, uint8_t port, SignalKind kind);
// How a node takes part in the mixer buses: a sender (Mixer Channel, Mixer Return) has
// 17 send levels and 17 bus buffer indices the block fills in; a reader (Mixer Tap)
// has a bus id and one bus buffer index.
struct BusEndpoint {
    enum class Role : uint8_t { none, sender, reader };
    Role role = Role::none;
    const float* send_levels = nullptr;
    uint64_t* bus_buffers = nullptr;
    int32_t bus_id = 0;
};
using BusEndpointFn = BusEndpoint (*)(Node& node);
// Main thread, when an id is reserved for a node of the type: takes for it what its init
// may not take on the audio thread, kept by the pool for the id (the Audio Looper's
// recording). The pool releases what the init never took.
using ReserveFn = void (*)(pools::SignalDataPool& pool, uint16_t id);
// Main thread, when a live node's saved record is taken (nodeDataToUnion): brings the
// copied record up to date with what the node keeps elsewhere (a user plugin's
// parameter values, kept by name).
using CaptureFn = void (*)(const Node& node, void* record);

// A node type's saved data record (graph/node_data.h registers it). A type without
// one keeps no settings: its saved data is an empty object.
struct NodeDataDesc {
    const json::FieldDesc* fields = nullptr;  // the saved fields, in the order they are written
    size_t field_count = 0;
    size_t size = 0;               // bytes of the record; 0: no record
    size_t record_offset = 0;      // where the record sits in the node's state
    const void* defaults = nullptr;  // the record as the type's init builds it
    // The record's text as read is kept, its handle at this offset of the record
    // (graph/saved/verbatim_records.h), and written back in place of the fields.
    bool keeps_verbatim = false;
    size_t verbatim_offset = 0;
};

struct NodeTables {
    std::array<NodeDef, node_type_count> defs{};
    std::array<NodeInitFn, node_type_count> init{};
    std::array<bool, node_type_count> defined{};  // has its real definition
    std::array<ResolvedTypeFn, node_type_count> resolved_type{};    // absent: the kind itself
    std::array<BusEndpointFn, node_type_count> bus_endpoint{};  // absent: not on a bus
    std::array<NodeDataDesc, node_type_count> data{};                // absent: keeps no settings
    std::array<ProcessBatchFn, node_type_count> process_batch{};     // absent: one node at a time
    std::array<ReserveFn, node_type_count> reserve{};                // absent: long buffers only
    std::array<CaptureFn, node_type_count> capture{};                // absent: the record as it stands
    // Its process reads only its inputs and state and writes only its outputs and state
    // (no buses, globals, shared generators, logs or devices): the Graph may run it later
    // than its place in the order, as long as it still runs before its readers.
    std::array<bool, node_type_count> self_contained{};
    // Its audio lives within the block: its process writes every sample of every audio
    // output each block without reading what an output held before, reads its audio
    // inputs only while it runs (from their ports, not through lists or buses), and no
    // hook or other thread touches those buffers. Outputs between such nodes may share
    // storage within a block (graph/audio_sharing.h).
    std::array<bool, node_type_count> block_scoped_audio{};

    // Registers a type's definition and init.
    void add(NodeType type, const NodeDef& def, NodeInitFn init_fn) {
        defs[toIndex(type)] = def;
        init[toIndex(type)] = init_fn;
        defined[toIndex(type)] = true;
    }
};

// The tables, built on first use from every family's registration function.
const NodeTables& nodeTables();

// Fills `tables` with every built family (graph/nodes/register_all.cpp).
void registerAllNodeTypes(NodeTables& tables);

// True when the type's family is built: it has its definition and its init.
bool isNodeTypeDefined(NodeType type);

// GUI side, registered by the user interface at start-up; the engine only stores and
// calls these pointers. Main thread.
void registerNodeGUI(NodeType type, SetupGUIFn setup, RefreshGUIFn refresh);
SetupGUIFn nodeSetupGUI(NodeType type);
RefreshGUIFn nodeRefreshGUI(NodeType type);

}  // namespace graph
