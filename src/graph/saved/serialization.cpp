/*
 * Copies chosen nodes and their connections out of a live graph and writes a whole saved state as
 * one JSON document. Capturing works in two stages: captureSubgraph packs the records into one
 * compact byte block, and expandSubgraph, which no longer needs the graph, spreads them into
 * full-size node entries. encodeDocument then writes such a state section by section, but reads
 * the clip, sequence and grid stores itself at that moment when the state asks for live sections.
 * The document limit is shared by all encodes and decides whether the finished text is handed out
 * or refused.
 */
#include "graph/saved/serialization.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::serialization {

namespace {

// Keeps the low four bits of the port's kind, so 0x23 becomes 3. An index past the node's ports
// gives 0 instead of reading outside the span.
uint8_t portKind(std::span<const Port> ports, uint8_t index) {
    return index < ports.size() ? uint8_t(ports[index].loadKind() & 0x0F) : 0;
}

}  // namespace

// Runs over the ids once to measure, once to copy the records and once to collect connections. Ids
// without a node are skipped in each pass, and an id listed twice is captured twice.
Result<CapturedSubgraph> captureSubgraph(const Graph& graph, std::span<const uint16_t> ids) {
    CapturedSubgraph out;
    try {
        const std::unordered_set<uint16_t> listed(ids.begin(), ids.end());
        // Both the measuring and the copying pass use this size, so the offsets cannot run past
        // the block. The cap also keeps each record within a NodeData payload, which
        // expandSubgraph relies on.
        const auto recordSize = [](const Node& node) {
            return node.state ? std::min<size_t>(nodeDataDesc(node.nodeType()).size, node_data_capacity) : 0;
        };
        size_t total = 0, count = 0;
        for (const uint16_t id : ids) {
            if (const Node* node = graph.findNode(id)) {
                total += recordSize(*node);
                ++count;
            }
        }
        out.nodes.reserve(count);
        // Sized once for all records, and entries refer to it by offset. Records of 64, 0 and 32
        // bytes give a block of 96 with offsets 0, 64 and 64.
        out.bytes.resize(total);
        size_t offset = 0;
        for (const uint16_t id : ids) {
            const Node* node = graph.findNode(id);
            if (!node) continue;
            const NodeDataDesc& desc = nodeDataDesc(node->nodeType());
            const size_t size = recordSize(*node);
            if (size != 0 && nodeTables().capture[toIndex(node->nodeType())]) {
                // A node that keeps some of its saved values outside its record (a plugin's
                // parameters) brings them in first.
                const auto live = std::make_unique<NodeData>(nodeDataToUnion(*node));
                // The temporary NodeData lives on the heap because its payload alone is 16384
                // bytes; it is released before the next node.
                std::memcpy(out.bytes.data() + offset, live->payload.data(), size);
            } else if (size != 0) {
                // With no capture hook the live record already holds all that is saved, so it is
                // copied straight from the state without a full-size NodeData in between.
                std::memcpy(out.bytes.data() + offset, static_cast<const char*>(node->state) + desc.record_offset, size);
            }
            // A node with no record still gets an entry, of size 0, so it stays in the document
            // and its connections have both ends.
            out.nodes.push_back({.id = id, .node_type = node->nodeType(), .offset = uint32_t(offset), .size = uint32_t(size)});
            offset += size;
        }
        for (const uint16_t id : ids) {
            const Node* source = graph.findNode(id);
            if (!source) continue;
            // Only outgoing connections are followed, so a connection between two captured nodes
            // is found from its source and not a second time from its target.
            graph.outgoing().forEach(id, [&](uint8_t port, const Connection& target) {
                // A connection leaving the selection is dropped, since its target would not exist
                // in the captured data. The lookup after it covers an id that is listed but has no
                // node.
                if (!listed.contains(target.node)) return;
                const Node* target_node = graph.findNode(target.node);
                if (!target_node) return;
                out.connections.push_back({
                    .source_node = id,
                    .source_port = port,
                    .target_node = target.node,
                    .target_port = target.port,
                    .source_signal_type = portKind(source->outputs, port),
                    .target_signal_type = portKind(target_node->inputs, target.port),
                });
            });
        }
    } catch (const std::bad_alloc&) {
        // Allocation failure and a size beyond what a container can hold both become an error
        // value, and the partly filled result is discarded.
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return out;
}

// Each node grows here to a full NodeData, about 1.6 MB for 100 nodes, which is why the capture
// itself stays packed.
Result<SerializedSubgraph> expandSubgraph(const CapturedSubgraph& captured) {
    SerializedSubgraph out;
    try {
        out.nodes.resize(captured.nodes.size());
        for (size_t i = 0; i < captured.nodes.size(); ++i) {
            const CapturedSubgraph::Entry& entry = captured.nodes[i];
            SerializedNode& node = out.nodes[i];
            node.id = entry.id;
            node.node_type = entry.node_type;
            node.data.tag = entry.node_type;
            // Payload bytes past the record stay zero from the NodeData initialiser. An entry of
            // size 0 leaves the whole payload zero.
            if (entry.size != 0) std::memcpy(node.data.payload.data(), captured.bytes.data() + entry.offset, entry.size);
        }
        out.connections = captured.connections;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    out.node_count = out.nodes.size();
    out.connection_count = out.connections.size();
    return out;
}

// Does both stages at once; the packed capture stays alive until the expanded copy is complete, so
// both take memory for a while.
Result<SerializedSubgraph> serializeSubgraph(const Graph& graph, std::span<const uint16_t> ids) {
    auto captured = captureSubgraph(graph, ids);
    if (!captured) return std::unexpected(captured.error());
    return expandSubgraph(*captured);
}

// Each value is loaded atomically on its own, but the four are not one snapshot: a change made
// between two loads can appear in the later value only. Other fields of `state` are left as they
// were.
void captureGlobals(SerializedGraphState& state) {
    namespace gc = global_context;
    state.bpm = gc::global_bpm.load(std::memory_order_relaxed);
    state.root_pitch = gc::global_root_pitch.load(std::memory_order_relaxed);
    state.master_volume = gc::master_gain.load(std::memory_order_relaxed);
    state.clock_division = gc::global_clock_division.load(std::memory_order_relaxed);
}

// JSON strings have to be valid text, so other bytes go out as an array of numbers and survive
// unchanged: 0x41 0xFF becomes [65,255]. A reader of these fields has to accept both forms.
void writeByteString(json::Writer& writer, std::string_view bytes) {
    if (json::isValidUtf8(bytes)) {
        writer.string(bytes);
        return;
    }
    writer.beginArray();
    // The cast matters where char is signed: 0xFF would otherwise be -1 and turn into a huge
    // unsigned number.
    for (const char c : bytes) writer.unsignedInteger(static_cast<uint8_t>(c));
    writer.endArray();
}

void writeOrcaSection(json::Writer& writer, std::span<const OrcaGridView> grids) {
    writer.beginArray();
    for (const OrcaGridView& grid : grids) {
        // Multiplied in 64 bits, because 65536 by 65536 would wrap to 0 in 32.
        const uint64_t cell_count = uint64_t(grid.width) * grid.height;
        // Skips a grid with no cells or with fewer bytes than its dimensions claim. Surplus bytes
        // are cut off below, so a 3 by 2 grid holding 8 bytes writes the first six.
        if (cell_count == 0 || cell_count > grid.cells.size()) continue;
        const std::string_view cells = grid.cells.substr(0, size_t(cell_count));
        // A grid of nothing but dots counts as empty and is left out. The list can therefore have
        // gaps, and the written index, not the position, tells which grid an element is.
        if (cells.find_first_not_of('.') == std::string_view::npos) continue;
        writer.beginObject();
        writer.key("index");
        writer.unsignedInteger(grid.index);
        writer.key("width");
        writer.unsignedInteger(grid.width);
        writer.key("height");
        writer.unsignedInteger(grid.height);
        writer.key("glyphs");
        writeByteString(writer, cells);
        writer.endObject();
    }
    writer.endArray();
}

namespace {

// The type's name goes out twice, as node_type and as the single key inside data, by which
// parseNodeData picks the record's field table. The two come from separate fields that have to
// agree; expandSubgraph sets both from one entry.
void writeNode(json::Writer& writer, const SerializedNode& node) {
    writer.beginObject();
    writer.key("id");
    writer.unsignedInteger(node.id);
    writer.key("node_type");
    writer.string(nodeTypeTagName(node.node_type));
    writer.key("data");
    (void)writeNodeData(writer, node.data);  // a failure shows in the writer's status
    writer.endObject();
}

// The signal types are the port kinds noted at capture, so writing needs no access to the graph or
// its ports.
void writeConnection(json::Writer& writer, const SerializedConnection& c) {
    writer.beginObject();
    writer.key("source_node");
    writer.unsignedInteger(c.source_node);
    writer.key("source_port");
    writer.unsignedInteger(c.source_port);
    writer.key("target_node");
    writer.unsignedInteger(c.target_node);
    writer.key("target_port");
    writer.unsignedInteger(c.target_port);
    writer.key("source_signal_type");
    writer.unsignedInteger(c.source_signal_type);
    writer.key("target_signal_type");
    writer.unsignedInteger(c.target_signal_type);
    writer.endObject();
}

void writeLayout(json::Writer& writer, const SerializedLayout& layout) {
    writer.beginObject();
    writer.key("node_id");
    writer.unsignedInteger(layout.node_id);
    writer.key("position");
    writer.beginObject();
    writer.key("x");
    writer.number(layout.position[0]);
    writer.key("y");
    writer.number(layout.position[1]);
    writer.endObject();
    writer.key("subpatch_id");
    writer.unsignedInteger(layout.subpatch_id);
    writer.key("visible_mod_ports");
    writeByteString(writer, layout.visible_mod_ports);
    writer.key("hidden");
    writer.boolean(layout.hidden);
    writer.endObject();
}

void writeSubpatchEntry(json::Writer& writer, const SerializedSubpatchEntry& entry) {
    writer.beginObject();
    writer.key("id");
    writer.unsignedInteger(entry.id);
    writer.key("parent_id");
    writer.unsignedInteger(entry.parent_id);
    writer.key("name");
    writeByteString(writer, entry.name);
    writer.key("override_width");
    writer.integer(entry.override_width);
    writer.key("override_height");
    writer.integer(entry.override_height);
    writer.key("exposed_params");
    writer.beginArray();
    for (const auto& exposed : entry.exposed_params)
        json::writeRecord(writer, nodes::subpatch::exposed_param_fields, &exposed);
    writer.endArray();
    // Written separately because the length of the array above does not tell how many of its slots
    // are in use.
    writer.key("num_exposed");
    writer.unsignedInteger(entry.num_exposed);
    writer.endObject();
}

// The subpatch entries of the document: every slot of the 32 exposed records, used or not.
void writeSubpatchEntries(json::Writer& writer, const SerializedGraphState& state) {
    writer.beginArray();
    for (const SerializedSubpatchEntry& entry : state.graph.subpatch_entries) writeSubpatchEntry(writer, entry);
    writer.endArray();
}

// Stands in for a section that is not written from its store, so its key is still present and the
// document keeps one shape.
void writeEmptyList(json::Writer& writer) {
    writer.beginArray();
    writer.endArray();
}

// The stores' sections, in document order.
void writeStoreSections(json::Writer& writer, const SerializedGraphState& state,
                        std::span<const OrcaGridView> orca_grids) {
    // The choice covers all the stores together. Live sections show what the stores hold at the
    // time of writing, not at the time `state` was filled.
    const bool live = state.stores == StoreSections::live;
    writer.key(piano_roll_clips::section_key);
    if (live) piano_roll_clips::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(audio_clips::section_key);
    if (live) audio_clips::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(automation_clips::section_key);
    if (live) automation_clips::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(arrangement::section_key);
    if (live) arrangement::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(markov_chains::section_key);
    if (live) markov_chains::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(step_sequences::section_key);
    if (live) step_sequences::writeSection(writer);
    else writeEmptyList(writer);
    writer.key(orca_store::section_key);
    // Needs no branch: encodeDocument passes an empty span unless the stores are live, which
    // writes an empty list.
    writeOrcaSection(writer, orca_grids);
}

}  // namespace

namespace {
uint64_t document_limit = default_document_limit;

// The node whose data is written largest, each written alone and let go.
LargestNode findLargest(const SerializedGraphState& state) {
    LargestNode largest;
    for (const SerializedNode& node : state.graph.nodes) {
        json::Writer writer;
        (void)writeNodeData(writer, node.data);
        // Counts the data object alone, without the id and node_type around it, so it is a little
        // less than the node's share of the document.
        const uint64_t bytes = writer.text().size();
        // The strict comparison keeps the first of several nodes of equal size.
        if (bytes > largest.bytes) largest = {node.id, node.node_type, bytes};
    }
    return largest;
}
}  // namespace

uint64_t documentLimit() { return document_limit; }
// Zero restores the default, so it cannot be used to ask for no limit or to refuse every document.
void setDocumentLimit(uint64_t bytes) { document_limit = bytes == 0 ? default_document_limit : bytes; }

// Returns the finished text or an error, and never a partial document. `largest` may be null and
// is filled only when the result is FileTooBig.
Result<std::string> encodeDocument(const SerializedGraphState& state, LargestNode* largest) {
    // The ORCA grids change while blocks run: they are copied once, cell by cell.
    std::vector<orca_store::SerializedPatch> orca_patches;
    // The views borrow their cells, so orca_patches has to stay alive and unchanged until the grid
    // section has been written.
    std::vector<OrcaGridView> orca_grids;
    if (state.stores == StoreSections::live) {
        auto collected = orca_store::collectSaved();
        if (!collected) return std::unexpected(collected.error());
        orca_patches = std::move(*collected);
        try {
            // Reserving the full count here means the push_back calls below, which stand outside
            // the try, do not have to allocate.
            orca_grids.reserve(orca_patches.size());
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        for (const orca_store::SerializedPatch& p : orca_patches)
            orca_grids.push_back({uint32_t(p.index), uint32_t(p.width), uint32_t(p.height), p.glyphs});
    }
    json::Writer writer;
    writer.beginObject();
    writer.key("version");
    writer.unsignedInteger(state.version);

    writer.key("graph_data");
    writer.beginObject();
    writer.key("nodes");
    writer.beginArray();
    for (const SerializedNode& node : state.graph.nodes) {
        writeNode(writer, node);
        // Stopped as soon as it is too large: what is left is not built for nothing.
        if (writer.text().size() > document_limit) break;
    }
    // After an early stop the remaining sections are still written. The text only grows, so the
    // size check at the end refuses it and the shortened node list is not handed out.
    writer.endArray();
    writer.key("connections");
    writer.beginArray();
    for (const SerializedConnection& c : state.graph.connections) writeConnection(writer, c);
    writer.endArray();
    writer.key("node_count");
    // Both counts come from the lists themselves, not from the node_count and connection_count
    // fields that expandSubgraph fills in.
    writer.unsignedInteger(state.graph.nodes.size());
    writer.key("connection_count");
    writer.unsignedInteger(state.graph.connections.size());
    writer.endObject();

    // Layout and subpatch entries are held in state.graph but sit beside graph_data in the
    // document, not inside it.
    writer.key("layout_data");
    writer.beginArray();
    for (const SerializedLayout& layout : state.graph.layout) writeLayout(writer, layout);
    writer.endArray();

    writer.key("subpatch_entries");
    writeSubpatchEntries(writer, state);

    writer.key("bpm");
    writer.number(state.bpm);
    writer.key("root_pitch");
    writer.unsignedInteger(state.root_pitch);
    writer.key("master_volume");
    writer.number(state.master_volume);
    writer.key("clock_division");
    writer.integer(state.clock_division);

    writeStoreSections(writer, state, orca_grids);
    writer.endObject();
    // Write failures are not checked call by call, so this is where they surface. It comes before
    // the size check because a failed writer may hold incomplete text, whose length means nothing.
    if (auto status = writer.status(); !status) return std::unexpected(status.error());
    if (writer.text().size() > document_limit) {
        (void)writer.take();  // the text goes before the nodes are measured
        // Measuring writes every node's data a second time, so it is done only when the caller
        // asks for the result.
        if (largest) *largest = findLargest(state);
        return std::unexpected(Error::FileTooBig);
    }
    // A text exactly as long as the limit still passes.
    return writer.take();
}

}  // namespace graph::serialization
