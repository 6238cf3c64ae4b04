// Replacing the project in memory: opening a file, a new project, the default patch.

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

#include "assets/project_folder.h"
#include "base/shared_text.h"
#include "device/audio_engine.h"
#include "graph/saved/deserialization.h"
#include "graph/core/generic_port_manager.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "graph/stores/stretch_cache.h"
#include "gui/timeline/timeline_commands.h"
#include "gui/canvas/camera_handler.h"
#include "gui/nodes/command_system.h"
#include "gui/project/project_state.h"
#include "gui/project/save_load.h"
#include "gui/project/subpatch_manager.h"
#include "gui/widgets/native_dialog.h"
#include "json/fields.h"
#include "json/reader.h"
#include "base/paths.h"

namespace gui::save_load {

namespace log = graph::message_log;
namespace ser = graph::serialization;
namespace gc = graph::global_context;

namespace {

// A Graph built by a load or a new project (the start-up one belongs to the program).
// Plain pointers: freed by deinitEngineGraphs in the shutdown order, never by a static
// destructor that could run after the memory source is gone.
graph::Graph* owned_graph = nullptr;
// The Graph a rebuild replaced, torn down but kept until its edit scope has ended.
graph::Graph* retired_graph = nullptr;

void freeGraph(graph::Graph*& g) {
    delete g;  // its destructor tears it down when nothing did before
    g = nullptr;
}
bool midi_reopened = false;

void setTransportPlaying() { gc::transport_state.store(gc::transport_play, std::memory_order_release); }

// The most nodes a Graph of this configuration holds: ids run from 1 to below the limit.
uint64_t nodeCapacity(const graph::Graph& g) {
    const uint64_t limit = std::min<uint64_t>(g.config().max_nodes, 65535);
    return limit > 0 ? limit - 1 : 0;
}

// The error of an open in words, for the status line. `where` is the place in the text
// at which a document that does not read was refused.
std::string openFailureReason(Error error, std::optional<json::TextPlace> where) {
    std::string_view words;
    switch (error) {
        case Error::FileNotFound: words = "there is no such file"; break;
        case Error::AccessDenied: words = "the file may not be read (permission denied)"; break;
        case Error::ReadFailed: words = "it is not a file that can be read"; break;
        case Error::FileTooBig:
            return fmt::format("the file is larger than {} MB, the most a project may be", ser::documentLimit() >> 20);
        case Error::OutOfMemory: words = "there is not enough memory"; break;
        case Error::UnexpectedEndOfInput: words = "the file ends in the middle"; break;
        case Error::SyntaxError: words = "the text is not a project (broken JSON)"; break;
        case Error::InvalidCharacter: words = "a character that cannot stand there"; break;
        case Error::UnexpectedToken: words = "a value of the wrong kind"; break;
        case Error::InvalidNumber: words = "a fraction where a whole number belongs"; break;
        case Error::Overflow: words = "a number out of its range"; break;
        case Error::MissingField: words = "a required entry is missing"; break;
        case Error::DuplicateField: words = "a key appears twice in one object"; break;
        case Error::InvalidEnumTag: words = "a name that means nothing here"; break;
        case Error::LengthMismatch: words = "a text of the wrong length"; break;
        default: return fmt::format("error.{}", errorName(error));
    }
    if (!where) return std::string(words);
    return fmt::format("{} (line {}, column {})", words, where->line, where->column);
}

// Creates one node of `type` in the next id of `g` and logs it. TooManyNodes when full.
Result<uint16_t> makeNode(graph::Graph& g, graph::NodeType type) {
    const uint16_t id = g.reserveNodeId(type);
    if (id == 0) return std::unexpected(Error::TooManyNodes);
    if (auto made = g.createNode(id, type); !made) return std::unexpected(made.error());
    log::audioLog(id, uint16_t(type));
    g.invalidateProcessOrder();
    return id;
}

// The engine part of a rebuild, inside the caller's edit scope on the current Graph:
// waiting commands run on the old Graph first (their answers are dropped with the old
// canvas), a new Graph with the same capacities and rings is built, the audio callback
// and the GUI are pointed at it, and only then is the old one torn down. When the new
// one cannot be built, nothing has changed.
Result<graph::Graph*> replaceGraph(ProjectState& gui) {
    graph::Graph* old = gui.graph;
    if (!old || !old->initialised()) return std::unexpected(Error::NotInitialized);
    old->drainCommandQueue();
    gui.drainResponses();

    auto fresh = std::unique_ptr<graph::Graph>(new (std::nothrow) graph::Graph);
    if (!fresh) return std::unexpected(Error::OutOfMemory);
    graph::GraphConfig config = old->config();
    const bool midi = config.open_midi;
    config.open_midi = false;  // the MIDI layer moves over once the old Graph is gone
    if (auto built = fresh->init(old->commandRing(), old->responseRing(), config); !built)
        return std::unexpected(built.error());
    fresh->paused.store(1, std::memory_order_release);
    fresh->paused_seen.store(1, std::memory_order_release);

    graph::Graph* current = fresh.get();
    audio_engine::engine_graph.store(current, std::memory_order_release);
    gui.graph = current;
    old->deinit();
    if (midi || midi_reopened) {
        graph::midi_manager::init();
        midi_reopened = true;
    }
    freeGraph(retired_graph);
    retired_graph = owned_graph;  // a Graph an earlier load built, freed after the scope
    owned_graph = fresh.release();
    return current;
}

// Leaves the edit scope opened on `scope_graph` (the Graph that was current when it
// began); the current Graph runs again only when `run` is set.
void endScope(ProjectState& gui, graph::Graph& scope_graph, bool run) {
    graph::endGraphEdit(scope_graph);
    if (gui.graph) gui.graph->paused.store(run ? 0 : 1, std::memory_order_release);
    freeGraph(retired_graph);
}

// Resets the canvas and the undo history for a project that replaces the current one.
void resetSession(ProjectState& gui) {
    command_system::clearHistory();
    timeline_commands::clearHistory();
    gui.reinitSessionData();
    gui.subpatches.clear();
    gui.next_subpatch_id = 1;
    gui.container = 0;
    gui.edges.clear();
}

// The clips and tracks of a loaded project, in this order: the renders are dropped before
// the audio clips they read go, and requested again once the tracks are back.
void restoreArrangement(const ser::LoadedGraphState& state) {
    graph::piano_roll_clips::applySaved(state.piano_roll_clips);
    graph::stretch_cache::reset();
    graph::audio_clips::applySaved(state.audio_clips);
    graph::automation_clips::applySaved(state.automation_clips);
    graph::arrangement::applySaved(state.arrangement_tracks);
    for (const graph::arrangement::Track& track : graph::arrangement::tracks) {
        if (!track.isUsed() || track.kind != graph::arrangement::TrackKind::audio) continue;
        for (const graph::arrangement::Placement& placement : track.placements) {
            if (!placement.isUsed()) continue;
            const auto p = placement.read();
            graph::stretch_cache::requestForPlacement(p.clip_index, p);
        }
    }
}

// The exposed controls of every container name their inner nodes by the file's ids.
void remapContainerSources(graph::Graph& g, const std::unordered_map<uint16_t, uint16_t>& ids) {
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(graph::NodeType::SubpatchContainer);
    if (desc.size < sizeof(graph::nodes::subpatch::ContainerData)) return;
    for (uint32_t id = 1; id < g.nextNodeId(); ++id) {
        graph::Node* node = g.findNode(uint16_t(id));
        if (!node || node->nodeType() != graph::NodeType::SubpatchContainer || !node->state) continue;
        auto* data = reinterpret_cast<graph::nodes::subpatch::ContainerData*>(static_cast<char*>(node->state) +
                                                                              desc.record_offset);
        for (size_t i = 0; i < data->exposedCount(); ++i) {
            auto& source = data->exposed_params[i].source_node_id;
            const auto found = ids.find(source);
            source = found != ids.end() ? found->second : 0;
        }
    }
}

// A relative file path in a node's record (a text field whose key ends in "path") names
// a file beside the project: it is made absolute against `folder` when that fits.
// Returns the paths left relative because the absolute form does not fit.
size_t anchorRecordPaths(graph::NodeType tag, std::byte* record, std::string_view folder) {
    size_t left = 0;
    for (const json::FieldDesc& field : graph::nodeDataFields(tag)) {
        if (field.kind != json::FieldKind::Text || !field.name.ends_with("path")) continue;
        const size_t length_size = json::scalarSize(field.storage);
        if (length_size == 0 || length_size > 8) continue;
        uint64_t length = 0;
        std::memcpy(&length, record + field.length_offset, length_size);  // little-endian
        char* text = reinterpret_cast<char*>(record + field.offset);
        length = std::min<uint64_t>(length, field.count);
        if (length == 0 || text[0] == '/') continue;
        const std::string joined = fmt::format("{}/{}", folder, std::string_view(text, size_t(length)));
        if (joined.size() > field.count) {
            log::warning("A sample path stays relative: \"{}\" does not fit the node's {} bytes", joined,
                         field.count);
            ++left;
            continue;
        }
        std::memset(text, 0, field.count);
        std::memcpy(text, joined.data(), joined.size());
        const uint64_t new_length = joined.size();
        std::memcpy(record + field.length_offset, &new_length, length_size);
    }
    return left;
}

Status applyLoadedState(ProjectState& gui, graph::Graph& g, const ser::LoadedGraphState& state, std::string_view folder,
                        LeftOut& left_out) {
    log::info("Applying graph state...");
    // Relative file paths keep their saved text and are read against the project's folder.
    assets::setProjectFolder(folder);
    std::unordered_map<uint16_t, uint16_t> ids;
    std::vector<std::pair<const ser::SerializedNode*, uint16_t>> made;
    for (const ser::SerializedNode& entry : state.nodes) {
        auto data = std::make_unique<graph::NodeData>(entry.data);
        // A plugin node is made for its plugin, found by id; without it, as a placeholder.
        if (data->tag == entry.node_type) graph::nodes::saved_plugin_nodes::prepare(*data, entry.id, state.connections);
        const uint16_t id = g.reserveNodeId(entry.node_type);
        if (id == 0) return std::unexpected(Error::TooManyNodes);
        if (auto created = g.createNode(id, entry.node_type); !created) {
            // One node this build cannot make does not cost the rest of the project.
            log::warning("Could not create node of type '{}': error.{}, skipping node",
                         graph::nodeTypeTagName(entry.node_type), errorName(created.error()));
            left_out.nodes.push_back(fmt::format("node {} of type '{}': it could not be made (error.{})", entry.id,
                                                 graph::nodeTypeTagName(entry.node_type), errorName(created.error())));
            continue;
        }
        log::audioLog(id, uint16_t(entry.node_type));
        g.invalidateProcessOrder();
        ids[entry.id] = id;
        graph::Node& node = *g.findNode(id);
        if (data->tag == entry.node_type && graph::applyNodeData(node, *data)) {
            if (node.onDeserialize) node.onDeserialize(node);
        }
        made.emplace_back(&entry, id);
    }
    remapContainerSources(g, ids);

    // Generic ports take their saved kinds before the cables are made, so a cable
    // between two generic ports is joined as it was saved.
    const auto retype = [&](uint16_t id, std::span<const graph::Port> ports, uint8_t port, uint8_t kind) {
        if (kind == 0 || kind == uint8_t(graph::SignalKind::Generic) || kind > 11 || port >= ports.size()) return;
        if ((ports[port].loadKind() & 0x0F) != uint8_t(graph::SignalKind::Generic)) return;
        g.clearVisited();
        (void)graph::generic_port_manager::GenericPortManager::propagateType(g, id, graph::SignalKind(kind));
    };
    for (const ser::SerializedConnection& c : state.connections) {
        const auto source = ids.find(c.source_node), target = ids.find(c.target_node);
        if (source == ids.end() || target == ids.end()) continue;
        retype(source->second, g.findNode(source->second)->outputs, c.source_port, c.source_signal_type);
        retype(target->second, g.findNode(target->second)->inputs, c.target_port, c.target_signal_type);
    }

    for (const ser::SerializedConnection& c : state.connections) {
        const auto lostEnd = [&](uint16_t missing) {
            left_out.cables.push_back(fmt::format("the cable from node {} output {} to node {} input {}: node {} "
                                                  "was not made",
                                                  c.source_node, c.source_port, c.target_node, c.target_port, missing));
        };
        const auto source = ids.find(c.source_node);
        if (source == ids.end()) {
            log::warning("Could not find mapping for source node {}", c.source_node);
            lostEnd(c.source_node);
            continue;
        }
        const auto target = ids.find(c.target_node);
        if (target == ids.end()) {
            log::warning("Could not find mapping for target node {}", c.target_node);
            lostEnd(c.target_node);
            continue;
        }
        if (auto joined = g.connectPortsImpl(source->second, c.source_port, target->second, c.target_port, true);
            !joined) {
            const std::string_view from = graph::nodeTypeTagName(g.findNode(source->second)->nodeType());
            const std::string_view to = graph::nodeTypeTagName(g.findNode(target->second)->nodeType());
            log::error("Failed to connect {}#{}:{} -> {}#{}:{}: error.{}", from, source->second, c.source_port, to,
                       target->second, c.target_port, errorName(joined.error()));
            left_out.cables.push_back(fmt::format("the cable from node {} ({}) output {} to node {} ({}) input {}: "
                                                  "the engine refused it (error.{})",
                                                  c.source_node, from, c.source_port, c.target_node, to, c.target_port,
                                                  errorName(joined.error())));
        }
    }
    g.updatePortals();

    // The transport values within what the controls offer; the master volume is kept as
    // written (the output bounds the gain it applies), so it is saved back unchanged.
    if (!std::isfinite(state.bpm)) log::warning("The project's tempo is not a number; 120 BPM is used");
    gc::global_bpm.store(120.0f, std::memory_order_relaxed);
    gc::setTempo(state.bpm);
    gc::setRootPitch(state.root_pitch);
    gc::master_gain.store(state.master_volume, std::memory_order_relaxed);
    gc::setClockDivision(state.clock_division);

    graph::step_sequences::resetStore();
    for (size_t i = 0; i < state.step_sequences.size() && i < graph::step_sequences::sequence_count; ++i)
        graph::step_sequences::sequences[i] = state.step_sequences[i];
    graph::orca_store::applySaved(state.orca_patches);
    graph::markov_chains::applyLoadedChains(state.markov_chains);
    restoreArrangement(state);

    log::info("Creating GUI nodes...");
    // The first layout entry of each file id, found once: a file may hold many entries.
    std::unordered_map<uint16_t, const ser::SerializedLayout*> layout_of;
    for (const ser::SerializedLayout& l : state.layout) layout_of.try_emplace(l.node_id, &l);
    const auto layoutOf = [&](uint16_t file_id) -> const ser::SerializedLayout* {
        const auto found = layout_of.find(file_id);
        return found != layout_of.end() ? found->second : nullptr;
    };
    for (const auto& [entry, id] : made) {
        const ser::SerializedLayout* layout = layoutOf(entry->id);
        const std::array<float, 2> position = layout ? layout->position : std::array<float, 2>{};
        auto record = createGUINode(*g.findNode(id), position);
        if (!record) return std::unexpected(record.error());
        if (layout) {
            record->subpatch_id = layout->subpatch_id;
            record->hidden = layout->hidden;
        }
        gui.gui_nodes.insert(std::move(*record));
    }
    std::fprintf(stderr, "Node Counter: %u\n", unsigned(g.nextNodeId()));

    gui.rebuildGuiEdges();
    gui.restoreModPortVisibility();

    uint16_t largest = 0;
    for (const ser::SerializedSubpatchEntry& e : state.subpatch_entries) {
        SubpatchEntry entry;
        entry.id = e.id;
        entry.parent_id = e.parent_id;
        entry.setName(e.name);
        gui.subpatches[e.id] = entry;
        largest = std::max(largest, e.id);
    }
    gui.next_subpatch_id = largest == UINT16_MAX ? UINT16_MAX : uint16_t(largest + 1);
    gui.container = 0;

    const graph::NodeDataDesc& container_desc = graph::nodeDataDesc(graph::NodeType::SubpatchContainer);
    for (const auto& [entry, id] : made) {
        graph::Node* node = g.findNode(id);
        if (!node || node->nodeType() != graph::NodeType::SubpatchContainer || !node->state ||
            container_desc.size < sizeof(graph::nodes::subpatch::ContainerData))
            continue;
        auto* data = reinterpret_cast<graph::nodes::subpatch::ContainerData*>(static_cast<char*>(node->state) +
                                                                              container_desc.record_offset);
        data->dirty = true;
        subpatch_manager::rebuildContainerGUI(gui, data->subpatch_id);
    }

    for (const auto& [entry, id] : made) {
        const ser::SerializedLayout* layout = layoutOf(entry->id);
        if (!layout || layout->visible_mod_ports.empty()) continue;
        GUINode* found = gui.gui_nodes.find(id);
        if (!found) continue;
        GUINode& gui_node = *found;
        for (const char c : layout->visible_mod_ports) {
            const size_t index = uint8_t(c);
            if (index >= gui_node.ports.size()) continue;  // an index from the file that names no port
            GUIPort& port = gui_node.ports[index];
            if (!port.is_mod_port || port.visible) continue;
            port.position = gui_node.findFreeModPortPosition(port.side).value_or(0.5f);
            port.visible = 1;
        }
    }
    camera_handler::centerCameraOnNodes(gui);
    setTransportPlaying();
    return {};
}

}  // namespace

Result<std::string> readProjectFile(std::string_view path) {
    if (path.empty() || path.size() >= paths::path_capacity) return std::unexpected(Error::FileNotFound);
    auto text = paths::readRegularFile(path, ser::documentLimit());
    if (!text && text.error() != Error::FileNotFound && text.error() != Error::ReadFailed &&
        text.error() != Error::FileTooBig && text.error() != Error::OutOfMemory)
        return std::unexpected(Error::AccessDenied);
    return text;
}

Result<ser::LoadedGraphState> readDocumentFile(std::string_view path) {
    auto text = readProjectFile(path);
    if (!text) return std::unexpected(text.error());
    shared_text::Document document;
    try {
        document = std::make_shared<const std::string>(std::move(*text));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // The buffer goes once the records that share it have let go.
    const shared_text::DocumentScope shared(document);
    return ser::deserializeGraphState(*document);
}


namespace {

// After a load that stopped part-way: an engine node the canvas has no record of could
// be neither seen nor removed, so it goes. Inside the load's edit scope.
void dropNodesWithoutCanvasRecord(ProjectState& gui, graph::Graph& g) {
    size_t dropped = 0;
    for (uint32_t id = 1; id < g.nextNodeId(); ++id) {
        if (!g.findNode(uint16_t(id)) || gui.gui_nodes.find(uint16_t(id))) continue;
        g.removeNode(uint16_t(id));
        ++dropped;
    }
    if (dropped == 0) return;
    g.invalidateProcessOrder();
    gui.rebuildGuiEdges();
    log::warning("{} node(s) of the stopped load had no canvas record and were removed", dropped);
}

}  // namespace

Status loadGraphState(ProjectState& gui, std::string_view path, std::optional<std::string_view> project_file,
                      std::string* reason, LeftOut* left_out) {
    log::info("Starting to load graph state from {}", path);
    const graph::nodes::saved_plugin_nodes::LoadScope plugin_records;
    const auto refuse = [&](Error error, std::optional<json::TextPlace> where = std::nullopt) -> Status {
        if (reason) *reason = openFailureReason(error, where);
        return std::unexpected(error);
    };
    // Everything that can refuse the file runs before the current project is touched.
    auto text = readProjectFile(path);
    if (!text) return refuse(text.error());
    log::info("Read {} bytes from file", text->size());
    shared_text::Document document;
    try {
        document = std::make_shared<const std::string>(std::move(*text));
    } catch (const std::bad_alloc&) {
        return refuse(Error::OutOfMemory);
    }
    log::info("Deserializing graph state...");
    std::optional<size_t> failed_at;
    auto state = [&] {
        const shared_text::DocumentScope shared(document);
        return ser::deserializeGraphState(*document, &failed_at);
    }();
    if (!state) {
        std::optional<json::TextPlace> where;
        if (failed_at) where = json::placeOf(*document, *failed_at);
        return refuse(state.error(), where);
    }
    document.reset();  // the buffer goes once the records that share it have let go

    graph::Graph* scope_graph = gui.graph;
    if (!scope_graph) return refuse(Error::NotInitialized);
    // The new Graph has the capacities of this one: a file with more nodes than it holds
    // is refused whole, never opened in part.
    if (const uint64_t capacity = nodeCapacity(*scope_graph); state->nodes.size() > capacity) {
        log::error("{} holds {} nodes, more than the {} this program holds (the max_nodes setting)", path,
                   state->nodes.size(), capacity);
        if (reason)
            *reason = fmt::format("it holds {} nodes, more than the {} this program holds (setting max_nodes)",
                                  state->nodes.size(), capacity);
        return std::unexpected(Error::TooManyNodes);
    }
    graph::beginGraphEdit(*scope_graph);
    auto fresh = replaceGraph(gui);
    if (!fresh) {
        endScope(gui, *scope_graph, true);  // the old project plays on
        return refuse(fresh.error());
    }
    resetSession(gui);
    LeftOut dropped;
    Status applied;
    try {
        dropped.nodes = std::move(state->dropped_nodes);
        dropped.cables = std::move(state->dropped_cables);
        applied = applyLoadedState(gui, **fresh, *state, folderOf(project_file.value_or(path)), dropped);
    } catch (const std::bad_alloc&) {
        applied = std::unexpected(Error::OutOfMemory);
    }
    if (left_out) *left_out = std::move(dropped);
    if (!applied) dropNodesWithoutCanvasRecord(gui, **fresh);
    endScope(gui, *scope_graph, bool(applied));
    if (!applied) {
        // The old project is gone and the new one is only partly there: it must never be
        // saved over the file it came from, nor over the project it replaced.
        gui.project_path.clear();
        gui.unsaved_changes = 1;
        log::error("Loading {} stopped part-way (error.{}); the project is now untitled", path,
                   errorName(applied.error()));
        if (reason)
            *reason = fmt::format("{}; it stopped part-way and what was read is now an untitled project",
                                  openFailureReason(applied.error(), std::nullopt));
    }
    return applied;
}

std::string leftOutSummary(const LeftOut& left_out) {
    const auto count = [](size_t n, std::string_view one, std::string_view many) {
        return fmt::format("{} {}", n, n == 1 ? one : many);
    };
    std::string parts;
    if (!left_out.nodes.empty()) parts = count(left_out.nodes.size(), "node", "nodes");
    if (!left_out.cables.empty()) {
        if (!parts.empty()) parts += " and ";
        parts += count(left_out.cables.size(), "cable", "cables");
    }
    return parts + " could not be read; see the log";
}

void reportLeftOut(std::string_view opened, std::string_view name, const LeftOut& left_out) {
    // Each one named in the session log, in words a file can hold no line breaks in.
    // A session log line holds about 200 bytes: a longer one is cut (at a character's
    // start) rather than lost.
    constexpr size_t line_limit = 200;
    const auto line = [&](const std::string& what) {
        std::string text = fmt::format("Not read from {}: {}", name, what);
        for (char& c : text)
            if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
        log::warning("{}", text);
        if (text.size() > line_limit) {
            size_t cut = line_limit - 3;
            while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
            text.resize(cut);
            text += "...";
        }
        log::writeToFile(text);
    };
    for (const std::string& what : left_out.nodes) line(what);
    for (const std::string& what : left_out.cables) line(what);
    log::logf("{}: {}", opened, leftOutSummary(left_out));
}

Status loadProject(ProjectState& gui, std::string_view given) {
    // The caller's text may be a field the load clears (the project path): keep a copy.
    std::string owned;
    try {
        owned = std::string(given);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    const std::string_view path = owned;
    std::string reason;
    LeftOut left_out;
    if (auto loaded = loadGraphState(gui, path, std::nullopt, &reason, &left_out); !loaded) {
        // Said where the user looks: the status line and the session log.
        log::logf("Could not open {}: {}", fileNameOf(path), reason);
        return loaded;
    }
    gui.project_path.clear();
    gui.save_load.autosave_suppressed = true;
    gui.save_load.last_hash_valid = false;
    gui.save_load.edit_hash_valid = false;
    if (isSnapshotPath(path)) {
        gui.unsaved_changes = 1;
        submitSession(path, std::nullopt);
        if (left_out.empty()) log::logf("Recovered autosave {}", fileNameOf(path));
        else reportLeftOut(fmt::format("Recovered autosave {}", fileNameOf(path)), fileNameOf(path), left_out);
        return {};
    }
    try {
        gui.project_path = owned;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    gui.unsaved_changes = 0;
    submitSession(path, path);
    if (left_out.empty()) log::logf("Loaded {}", path);
    else reportLeftOut(fmt::format("Loaded {}", fileNameOf(path)), fileNameOf(path), left_out);
    return {};
}

bool isSnapshotPath(std::string_view path) {
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) folder = ".";
    else if (slash == 0) folder = "/";
    else folder.resize(slash);
    paths::PathBuffer buffer;
    auto autosaves = paths::join(buffer, autosaves_folder);
    if (!autosaves) return false;
    char a[PATH_MAX], b[PATH_MAX];
    const std::string autosaves_text(*autosaves);
    if (!::realpath(folder.c_str(), a) || !::realpath(autosaves_text.c_str(), b)) return false;
    return std::string_view(a) == std::string_view(b);
}

size_t anchorRelativePaths(graph::Graph& g, std::string_view folder) {
    size_t left = 0;
    if (folder.empty()) return left;
    for (uint32_t id = 1; id < g.nextNodeId(); ++id) {
        graph::Node* node = g.findNode(uint16_t(id));
        if (!node || !node->state) continue;
        const graph::NodeDataDesc& desc = graph::nodeDataDesc(node->nodeType());
        if (desc.size == 0) continue;
        left += anchorRecordPaths(node->nodeType(), static_cast<std::byte*>(node->state) + desc.record_offset, folder);
    }
    return left;
}

Status newProject(ProjectState& gui) {
    log::info("Creating new project");
    graph::Graph* scope_graph = gui.graph;
    if (!scope_graph) return std::unexpected(Error::NotInitialized);
    graph::beginGraphEdit(*scope_graph);
    auto fresh = replaceGraph(gui);
    if (!fresh) {
        endScope(gui, *scope_graph, true);
        return std::unexpected(fresh.error());
    }
    gui.project_path.clear();
    assets::setProjectFolder({});
    resetSession(gui);

    setTransportPlaying();
    gc::beat_position.store(0, std::memory_order_relaxed);
    gc::global_bpm.store(120.0f, std::memory_order_relaxed);
    gc::global_clock_division.store(4, std::memory_order_relaxed);
    gc::global_root_pitch.store(60, std::memory_order_relaxed);
    gc::master_gain.store(0.8f, std::memory_order_relaxed);
    graph::step_sequences::newProjectStore();
    graph::markov_chains::newProjectStore();
    graph::piano_roll_clips::newProjectStore();
    graph::stretch_cache::reset();  // before the clips its renders read go
    graph::audio_clips::resetTable();
    graph::automation_clips::resetTable();
    graph::arrangement::resetTracks();

    Status made = addDefaultNodes(gui);
    if (made) camera_handler::centerCameraOnNodes(gui);
    endScope(gui, *scope_graph, bool(made));
    if (!made) return made;

    gui.unsaved_changes = 0;
    gui.autosave_pending = 0;
    gui.save_load.autosave_suppressed = true;
    gui.save_load.last_hash_valid = false;
    gui.save_load.edit_hash_valid = false;
    submitSession(std::nullopt, std::nullopt);
    log::info("New project created successfully");
    log::log("New project");
    return {};
}

Status addDefaultNodes(ProjectState& gui) {
    if (!gui.graph) return std::unexpected(Error::NotInitialized);
    graph::Graph& g = *gui.graph;
    auto tap = makeNode(g, graph::NodeType::BusTap);
    if (!tap) return std::unexpected(tap.error());
    const std::pair<uint16_t, std::array<float, 2>> tap_place{*tap, {5, 5}};
    auto out = makeNode(g, graph::NodeType::AudioOutput);
    if (!out) return std::unexpected(out.error());
    const std::pair<uint16_t, std::array<float, 2>> out_place{*out, {13, 5}};
    for (const auto& [id, position] : {tap_place, out_place}) {
        auto record = createGUINode(*g.findNode(id), position);
        if (!record) return std::unexpected(record.error());
        record->subpatch_id = 0;
        record->hidden = true;
        gui.gui_nodes.insert(std::move(*record));
    }
    if (auto joined = g.connectPortsImpl(*tap, 0, *out, 0, true); !joined)
        log::error("Default patch: failed to connect mixer tap to output: error.{}", errorName(joined.error()));
    g.updatePortals();
    gui.rebuildGuiEdges();
    return {};
}

void deinitEngineGraphs(graph::Graph& startup_graph) {
    freeGraph(retired_graph);
    freeGraph(owned_graph);
    startup_graph.deinit();
    if (midi_reopened) {
        graph::midi_manager::deinit();
        midi_reopened = false;
    }
}

}  // namespace gui::save_load
