#pragma once
// The saved form of nodes and the project document.
//
// serializeSubgraph copies a set of live nodes (each node's data with its id and type,
// and every cable between two of them with both ports' kinds); its users add the
// canvas layout. A SerializedGraphState wraps that with the transport values and the
// global stores, and encodeDocument turns it into the minified JSON text of a project
// (".patch", version 1) or a library subpatch (".subpatch", version 0):
//
//   {"version":1,"graph_data":{"nodes":[...],"connections":[...],"node_count":n,
//    "connection_count":c},"layout_data":[...],"subpatch_entries":[...],"bpm":120,
//    "root_pitch":60,"master_volume":0.800000011920929,"clock_division":4,
//    "piano_roll_clips":[],"audio_clips":[],"automation_clips":[],"arrangement_tracks":[],
//    "markov_chains_data":[],"step_sequences_data":[],"orca_patches":[]}
//
// Every key of every record is written, in the order above and below, and no value
// is null. Byte strings (names, visible_mod_ports) are JSON strings when they are valid
// UTF-8 and arrays of byte values otherwise. Nothing is clamped on the way out: a
// reader applies its own limits.
//
// Taking the copy reads the engine's node slots, ports and connection tables, so it
// runs under the graph lock (main thread); encoding works on the copy alone and runs
// after the lock is released.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graph/saved/node_data.h"
#include "graph/nodes/subpatch/subpatch_records.h"
#include "graph/registry/node_type.h"

namespace json {
class Writer;
}

namespace graph {
class Graph;
}

namespace graph::serialization {

inline constexpr uint32_t project_version = 1;
inline constexpr uint32_t subpatch_file_version = 0;

// The largest document the program writes and reads, one limit for both, so that every
// file a save wrote opens again: room for plugins that keep their samples in their state.
inline constexpr uint64_t default_document_limit = uint64_t(2) << 30;
uint64_t documentLimit();
// Tests set a smaller one; 0 restores the default.
void setDocumentLimit(uint64_t bytes);

struct SerializedNode {
    uint16_t id = 0;
    NodeType node_type = NodeType::Empty;
    NodeData data;  // a copy made by nodeDataToUnion
};

struct SerializedConnection {
    uint16_t source_node = 0;
    uint8_t source_port = 0;
    uint16_t target_node = 0;
    uint8_t target_port = 0;
    uint8_t source_signal_type = 0;  // SignalKind number of the output at snapshot time
    uint8_t target_signal_type = 0;  // SignalKind number of the input at snapshot time
};

// One node's place on the canvas (grid units) and the view that shows it.
struct SerializedLayout {
    uint16_t node_id = 0;
    std::array<float, 2> position{};
    uint16_t subpatch_id = 0;           // 0 the top level
    std::string visible_mod_ports;      // port indices of the shown modulation ports, as bytes
    bool hidden = false;
};

// One subpatch: where its view sits in the tree, and the face of its container (in a
// project the face travels in the container's own data, so these hold the defaults).
struct SerializedSubpatchEntry {
    uint16_t id = 0;
    uint16_t parent_id = 0;  // the view holding its container; 0 the top level
    std::string name;        // the used bytes, no padding
    int8_t override_width = -1;   // grid units; -1 automatic
    int8_t override_height = -1;
    std::array<nodes::subpatch::ExposedParam, nodes::subpatch::max_exposed> exposed_params{};
    uint8_t num_exposed = 0;
};

struct SerializedSubgraph {
    std::vector<SerializedNode> nodes;  // in the order of the id list
    std::vector<SerializedConnection> connections;
    uint64_t node_count = 0;
    uint64_t connection_count = 0;
    std::vector<SerializedLayout> layout;  // filled by the snapshot's user
    std::vector<SerializedSubpatchEntry> subpatch_entries;  // filled by the snapshot's user
};

// Which global stores a document carries: a project the program's own, a library
// subpatch none (its sections are empty lists).
enum class StoreSections : uint8_t { live, empty };

struct SerializedGraphState {
    uint32_t version = project_version;
    SerializedSubgraph graph;
    float bpm = 120;
    uint8_t root_pitch = 60;
    float master_volume = 0.8f;
    int32_t clock_division = 4;
    StoreSections stores = StoreSections::live;
};

// The saved form of the listed nodes: one entry per listed id that has a live node,
// and every cable whose two ends are both listed. Layout is left empty. OutOfMemory
// when a list cannot be allocated (nothing is kept). Main thread, under the graph lock.
Result<SerializedSubgraph> serializeSubgraph(const Graph& graph, std::span<const uint16_t> ids);

// The same in two steps, so the graph lock is held only while the nodes are read:
// captureSubgraph copies each node's record at its real size into one buffer (under the
// lock), expandSubgraph makes the saved form from that copy (after it).
struct CapturedSubgraph {
    struct Entry {
        uint16_t id = 0;
        NodeType node_type = NodeType::Empty;
        uint32_t offset = 0;  // of the record's bytes in `bytes`
        uint32_t size = 0;
    };
    std::vector<Entry> nodes;
    std::vector<std::byte> bytes;
    std::vector<SerializedConnection> connections;
};
Result<CapturedSubgraph> captureSubgraph(const Graph& graph, std::span<const uint16_t> ids);
Result<SerializedSubgraph> expandSubgraph(const CapturedSubgraph& captured);

// The transport values a project document carries, as they are now.
void captureGlobals(SerializedGraphState& state);

// The node whose saved data takes the most room in a document.
struct LargestNode {
    uint16_t id = 0;
    NodeType node_type = NodeType::Empty;
    uint64_t bytes = 0;  // of its "data" value
};

// The minified document text. OutOfMemory when the text cannot grow; FileTooBig when it
// would pass documentLimit(), with `largest` (when given) naming the node whose saved
// data is largest.
Result<std::string> encodeDocument(const SerializedGraphState& state, LargestNode* largest = nullptr);

// A byte string: a JSON string when `bytes` is valid UTF-8, else an array of byte values.
void writeByteString(json::Writer& writer, std::string_view bytes);

// One ORCA grid as the "orca_patches" section sees it.
struct OrcaGridView {
    uint32_t index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string_view cells;  // row by row, at least width x height bytes
};
// The "orca_patches" section's value: every grid with cells that are not all '.', each
// with its slot index, size and its first width x height cells.
void writeOrcaSection(json::Writer& writer, std::span<const OrcaGridView> grids);

}  // namespace graph::serialization
