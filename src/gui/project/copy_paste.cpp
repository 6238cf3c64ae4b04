// Copy, cut, paste and node groups: capturing nodes with everything inside their
// subpatches, and making them again under new ids.
#include "gui/project/copy_paste.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "graph/core/generic_port_manager.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/canvas/drag_handler.h"
#include "gui/project/project_state.h"
#include "gui/project/subpatch_manager.h"

namespace gui::copy_paste {

namespace log = graph::message_log;
namespace ser = graph::serialization;
using graph::NodeType;
using graph::nodes::subpatch::BoundaryData;
using graph::nodes::subpatch::ContainerData;

namespace {

// At most this many pasted records take part in keeping clear of the existing nodes.
constexpr size_t max_keep_clear_records = 256;
// Modulation ports a layout entry lists at most.
constexpr size_t max_layout_mod_ports = 32;

// The node types that cannot be captured. `findUncapturable` tests the listed ids with it before
// any work is done; `NodeGroup::capture` tests again over everything that was gathered, nested
// nodes included.
bool isHostedPlugin(NodeType type) {
    return type == NodeType::VST3Node || type == NodeType::PluginNode || type == NodeType::CLAPNode;
}

// Id 0 stands for no node. The id found is compared with the one asked for, so a node that comes
// back under another id counts as absent.
graph::Node* liveNode(const ProjectState& gui, uint16_t id) {
    graph::Node* node = gui.graph && id != 0 ? gui.graph->findNode(id) : nullptr;
    return node && node->id == id ? node : nullptr;
}

// Null for an absent node, a node of another type and a container without state, so callers need a
// single test before they read the subpatch id.
ContainerData* containerOf(const ProjectState& gui, uint16_t id) {
    graph::Node* node = liveNode(gui, id);
    if (!node || node->nodeType() != NodeType::SubpatchContainer || !node->state) return nullptr;
    return &node->data<ContainerData>();
}

// The engine's edit scope around direct graph edits. Everything posted on the command
// ring runs first, so the graph matches the canvas's mirror; the engine's answers are
// taken once the scope is left.
class EditScope {
public:
    // Dereferences the graph, so `serializeNodes`, `instantiate` and `deleteTopLevel` each check
    // `gui.graph` for null before they make a scope.
    explicit EditScope(ProjectState& gui) : gui_(gui) {
        gui_.drainResponses();
        graph::beginGraphEdit(*gui_.graph);
        gui_.graph->drainCommandQueue();
    }
    // Runs on each way out of the enclosing function, so the early error returns end the edit too.
    // The edit ends before the answers are drained.
    ~EditScope() {
        graph::endGraphEdit(*gui_.graph);
        gui_.drainResponses();
    }
    // A copy would end the same edit a second time.
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    ProjectState& gui_;
};

// The subpatch ids a listed node opens (its container's), each once.
void appendNested(const ProjectState& gui, uint16_t id, std::vector<uint16_t>& work, std::set<uint16_t>& seen) {
    const ContainerData* data = containerOf(gui, id);
    // `insert` reports true only for an id not seen before. Two containers opening the same
    // subpatch, or a subpatch that contains itself, therefore queue it once, which lets the
    // breadth-first walk in `serializeNodes` end.
    if (data && data->subpatch_id != 0 && seen.insert(data->subpatch_id).second) work.push_back(data->subpatch_id);
}

ser::SerializedLayout layoutOf(uint16_t id, const GUINode& record) {
    ser::SerializedLayout layout{.node_id = id,
                                 .position = record.position,
                                 .subpatch_id = record.subpatch_id,
                                 .hidden = record.hidden};
    // A port's index is stored in one byte, so ports past index 255 are not recorded.
    for (size_t i = 0; i < record.ports.size() && i <= UINT8_MAX; ++i) {
        const GUIPort& port = record.ports[i];
        if (!port.is_mod_port || !port.visible) continue;
        if (layout.visible_mod_ports.size() >= max_layout_mod_ports) break;
        // Goes through `uint8_t` here and again in `showRecordedModPorts`, so an index above 127
        // survives where `char` is signed.
        layout.visible_mod_ports.push_back(char(uint8_t(i)));
    }
    return layout;
}

// The next subpatch id not in use, from the manager's counter; 0 when none is left.
uint16_t takeSubpatchId(ProjectState& gui) {
    // The loop variable is wider than an id: a 16-bit one would wrap from 65535 to 0 and the loop
    // could not end. With the counter at 5 and ids 5 and 6 in use, the result is 7 and the counter
    // becomes 8.
    for (uint32_t id = gui.next_subpatch_id == 0 ? 1 : gui.next_subpatch_id; id <= UINT16_MAX; ++id) {
        if (gui.subpatches.count(uint16_t(id)) != 0) continue;
        // Handing out 65535 sets the counter to 0, which the next call reads as a start from 1.
        gui.next_subpatch_id = id == UINT16_MAX ? 0 : uint16_t(id + 1);
        return uint16_t(id);
    }
    return 0;
}

// Gives a generic port of a re-created node the kind it had when recorded.
void restoreKind(graph::Graph& graph, uint16_t node_id, bool output, uint8_t port, uint8_t recorded) {
    // The kind is in the low four bits of the recorded byte; the rest is masked off before the
    // conversion.
    const auto kind = graph::kindFromByte(recorded & 0x0F);
    if (kind == graph::SignalKind::Generic) return;
    const graph::Node* node = graph.findNode(node_id);
    if (!node) return;
    const auto& ports = output ? node->outputs : node->inputs;
    // The index comes from the record, so it is checked against the ports the new node really has.
    // A port that already has a definite kind, for instance from an earlier cable of the same
    // record, is left alone.
    if (port >= ports.size() || ports[port].signalKind() != graph::SignalKind::Generic) return;
    graph.clearVisited();
    (void)graph::GenericPortManager::propagateType(graph, node_id, kind);
}

// Pasted records of the current view move, as one block, to the nearest free place
// when they overlap a node already shown there.
void keepClear(ProjectState& gui, std::span<const uint16_t> pasted) {
    std::vector<GUINode> taken;
    // Room for every record that can be taken is reserved first, so `push_back` does not have to
    // allocate while records are out of the map.
    taken.reserve(std::min(pasted.size(), max_keep_clear_records));
    for (const uint16_t id : pasted) {
        if (taken.size() >= max_keep_clear_records) break;
        // The records leave the map for the duration, otherwise the overlap test and the search
        // for a free place would find the pasted nodes themselves.
        if (auto record = gui.gui_nodes.take(id)) taken.push_back(std::move(*record));
    }
    bool any = false;
    std::array<float, 2> lo{}, hi{};
    for (const GUINode& r : taken) {
        // Nodes pasted into nested subpatches have positions in another view and must not widen
        // the block.
        if (r.subpatch_id != gui.container) continue;
        // The first record sets the box outright; merging it with the zero-initialised corners
        // would stretch the box to the origin.
        if (!any) {
            lo = r.position;
            hi = {r.position[0] + r.width, r.position[1] + r.height};
            any = true;
            continue;
        }
        lo = {std::min(lo[0], r.position[0]), std::min(lo[1], r.position[1])};
        hi = {std::max(hi[0], r.position[0] + r.width), std::max(hi[1], r.position[1] + r.height)};
    }
    if (any) {
        const bool overlaps = std::any_of(gui.gui_nodes.begin(), gui.gui_nodes.end(), [&](const auto& entry) {
            const GUINode& other = entry.second;
            if (!gui.isShown(other)) return false;
            // Nodes count as overlapping when closer than 1 unit sideways or 2 units vertically. A
            // block ending at x = 10 collides with a node starting at 10.5, since 10 + 1 > 10.5,
            // but not with one starting at 11.
            return lo[0] < other.position[0] + other.width + 1 && hi[0] + 1 > other.position[0] &&
                   lo[1] < other.position[1] + other.height + 2 && hi[1] + 2 > other.position[1];
        });
        if (overlaps) {
            // The search gets a block size between 1 and 255 per side, so a block 300 wide is
            // looked up as 255 wide.
            const float w = std::clamp(hi[0] - lo[0], 1.0f, 255.0f), h = std::clamp(hi[1] - lo[1], 1.0f, 255.0f);
            const auto to = drag_handler::findNonOverlappingPosition(gui, lo, gui.container, w, h);
            // A single offset serves the whole block, which keeps the arrangement inside it: if
            // the corner goes from (10, 4) to (16, 4), every node of the block moves by 6.
            const float dx = to[0] - lo[0], dy = to[1] - lo[1];
            for (GUINode& r : taken) {
                if (r.subpatch_id != gui.container) continue;
                r.position = {r.position[0] + dx, r.position[1] + dy};
            }
        }
    }
    // The records go back whether or not they moved; `instantiate` looks them up by id right after
    // this to select them.
    for (GUINode& r : taken) gui.gui_nodes.insert(std::move(r));
}

// Shows the modulation ports a layout entry lists, at free places on their sides.
void showRecordedModPorts(ProjectState& gui, const SerializedSubgraph& record, const IdMap& map) {
    for (const ser::SerializedLayout& layout : record.layout) {
        if (layout.visible_mod_ports.empty()) continue;
        // Layout entries carry recorded ids, so each goes through the map to reach the new node's
        // canvas record.
        const auto it = map.find(layout.node_id);
        GUINode* node = it == map.end() ? nullptr : gui.gui_nodes.find(it->second);
        if (!node) continue;
        for (const char c : layout.visible_mod_ports) {
            const auto index = uint8_t(c);
            // The re-created node may have fewer ports than the recorded one, so an index past the
            // end is skipped.
            if (index >= node->ports.size()) continue;
            GUIPort& port = node->ports[index];
            if (!port.is_mod_port || port.visible) continue;
            // When the side has no free place the port goes to 0.5.
            port.position = node->findFreeModPortPosition(port.side).value_or(0.5f);
            port.visible = 1;
        }
    }
}

}  // namespace

// Looks at the listed nodes only, not inside their containers; a plugin node nested deeper is
// found by `NodeGroup::capture`. Ids without a live node are passed over.
std::optional<Uncapturable> findUncapturable(const ProjectState& gui, std::span<const uint16_t> ids) {
    for (const uint16_t id : ids) {
        const graph::Node* node = liveNode(gui, id);
        if (node && isHostedPlugin(node->nodeType())) return Uncapturable{id, Error::Unsupported};
    }
    return std::nullopt;
}

// Lists the given nodes in the caller's order, then the contents of every subpatch they lead to,
// and serializes that list with layout and subpatch entries. On failure `out` is left empty.
Status serializeNodes(SerializedSubgraph& out, ProjectState& gui, std::span<const uint16_t> ids) {
    out = {};
    if (!gui.graph) return std::unexpected(Error::NotInitialized);
    try {
        const EditScope scope(gui);
        std::vector<uint16_t> list;
        std::unordered_set<uint16_t> listed;
        std::vector<uint16_t> work;
        std::set<uint16_t> seen;
        for (const uint16_t id : ids) {
            // Drops repeated ids. The same set also keeps a node from being listed again when the
            // walk below meets it inside a subpatch.
            if (!listed.insert(id).second) continue;
            list.push_back(id);
            appendNested(gui, id, work, seen);
        }
        // Every node of every nested view, breadth first.
        for (size_t k = 0; k < work.size(); ++k) {
            // `work` grows during the walk, hence an index and not iterators, which a reallocation
            // would invalidate. If the selection opens subpatch 3 and a container in it opens 5,
            // `work` goes from {3} to {3, 5} and the next round gathers the contents of 5.
            for (const auto& [id, record] : gui.gui_nodes) {
                // The view is compared first: `insert` must run only for nodes of this subpatch,
                // or nodes elsewhere would be marked as listed without being in the list.
                if (record.subpatch_id != work[k] || !listed.insert(id).second) continue;
                list.push_back(id);
                appendNested(gui, id, work, seen);
            }
        }
        auto subgraph = ser::serializeSubgraph(*gui.graph, list);
        if (!subgraph) return std::unexpected(subgraph.error());
        out = std::move(*subgraph);
        // Layout entries follow the list's order, so the front one belongs to the first given node
        // that has a canvas record. `instantiate` and `duplicateSelection` use it as the anchor of
        // the whole group.
        for (const uint16_t id : list) {
            if (!liveNode(gui, id)) continue;
            if (const GUINode* record = gui.gui_nodes.find(id)) out.layout.push_back(layoutOf(id, *record));
        }
        for (const uint16_t id : work) {
            ser::SerializedSubpatchEntry entry{.id = id};
            // A subpatch the manager has no entry for is still written, with default parent and
            // name, so that `instantiate` finds its id to map.
            if (const SubpatchEntry* known = subpatch_manager::findEntry(gui, id)) {
                entry.parent_id = known->parent_id;
                entry.name = std::string(known->nameView());
            }
            out.subpatch_entries.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        out = {};
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        out = {};
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// Builds the record in steps that depend on each other: subpatch ids, nodes, exposed controls,
// canvas records, cables, container faces. Returns the map from recorded to new ids. `boundary` is
// used only by a restore.
Result<IdMap> instantiate(ProjectState& gui, const SerializedSubgraph& record, const InstantiateOptions& options,
                          std::span<const Connection> boundary) {
    if (!gui.graph) return std::unexpected(Error::NotInitialized);
    // Cleared here and filled later with the new nodes of the current view. `handleCopyPaste`
    // reads the selection afterwards as the list of pasted nodes, so an old entry left in it would
    // be recorded as pasted.
    gui.selection.clear();
    graph::Graph& g = *gui.graph;
    IdMap map;
    IdMap subpatch_map;
    std::vector<uint16_t> made;
    std::vector<uint16_t> made_subpatches;
    const uint16_t next_subpatch_before = gui.next_subpatch_id;
    const EditScope scope(gui);
    // A failure part-way takes back everything made so far: no node is left in a view
    // that nothing leads to.
    const auto fail = [&](Error error) -> Result<IdMap> {
        // `made` lists a node from its creation on, so this also covers nodes that have no canvas
        // record yet.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (liveNode(gui, *it)) g.removeNode(*it);
            gui.gui_nodes.erase(*it);
            gui.selection.remove(*it);
        }
        for (const uint16_t id : made_subpatches) gui.subpatches.erase(id);
        // Puts the counter back too, so a failed paste uses up no subpatch ids.
        gui.next_subpatch_id = next_subpatch_before;
        gui.rebuildGuiEdges();
        return std::unexpected(error);
    };
    // Returns nothing for an id outside the record and leaves the fallback to the caller: 0 for an
    // exposed control, the current container for a pasted view, the recorded id for a restored
    // one.
    const auto mapped = [](const IdMap& m, uint16_t id) -> std::optional<uint16_t> {
        const auto it = m.find(id);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
    try {
        // Subpatch ids: new ones, except that a restore keeps an id still free.
        for (const ser::SerializedSubpatchEntry& e : record.subpatch_entries) {
            if (subpatch_map.count(e.id) != 0) continue;
            uint16_t id = 0;
            // Undoing the deletion of subpatch 7 gives it number 7 again if no other subpatch has
            // taken it meanwhile.
            if (options.restore && e.id != 0 && gui.subpatches.count(e.id) == 0) {
                id = e.id;
                // Moves the counter past the id just reused: with the counter at 5 and id 7
                // restored, it becomes 8. A counter of 0 keeps its meaning of starting over.
                if (gui.next_subpatch_id != 0 && gui.next_subpatch_id <= id)
                    gui.next_subpatch_id = id == UINT16_MAX ? 0 : uint16_t(id + 1);
            } else {
                id = takeSubpatchId(gui);
                if (id == 0) return fail(Error::TooManyNodes);
            }
            subpatch_map.emplace(e.id, id);
            SubpatchEntry entry;
            entry.id = id;
            entry.setName(e.name);
            // Entered at once, so that `takeSubpatchId` sees the id as in use when the next entry
            // asks.
            gui.subpatches.emplace(id, entry);
            made_subpatches.push_back(id);
        }
        for (const ser::SerializedSubpatchEntry& e : record.subpatch_entries) {
            // Parents are set in a second pass because an entry can come before its parent, whose
            // new id would not be known yet.
            const auto it = gui.subpatches.find(subpatch_map.at(e.id));
            // A parent outside the record is kept as recorded in a restore; in a paste the
            // subpatch goes under the view on screen.
            if (const auto parent = mapped(subpatch_map, e.parent_id)) it->second.parent_id = *parent;
            else it->second.parent_id = options.restore ? e.parent_id : gui.container;
        }

        // Nodes, made on this thread in their slots.
        made.reserve(record.nodes.size());
        for (const ser::SerializedNode& entry : record.nodes) {
            const NodeType type = entry.node_type;
            // A saved plugin node (a library subpatch) is made for its plugin, found by id,
            // and gets its plugin's state back. One whose plugin cannot be had is kept as a
            // placeholder.
            const bool plugin_node = graph::nodes::saved_plugin_nodes::isPluginNode(type);
            std::unique_ptr<graph::NodeData> data;
            // Recorded data is used only when its tag agrees with the node's type; otherwise the
            // node keeps the state it was created with.
            if (entry.data.tag == type) {
                data = std::make_unique<graph::NodeData>(entry.data);
                // Gets the recorded id, not the new one, because the record's connections still
                // name nodes by their recorded ids.
                graph::nodes::saved_plugin_nodes::prepare(*data, entry.id, record.connections);
            }
            const uint16_t id = g.reserveNodeId(type);
            if (id == 0) return fail(Error::TooManyNodes);
            if (auto r = g.createNode(id, type); !r) return fail(r.error());
            // Listed for `fail` before any further step can go wrong.
            made.push_back(id);
            map.emplace(entry.id, id);
            graph::Node& node = *g.findNode(id);
            log::audioLog(id, graph::toIndex(type));
            if (data) {
                (void)graph::applyNodeData(node, *data);
                // A plain paste skips this hook except for saved plugin nodes; a restore runs it
                // for every node that has one and whose data was applied.
                if ((options.restore || plugin_node) && node.onDeserialize) node.onDeserialize(node);
            }
            // Boundary nodes and containers keep a subpatch id in their state. Without the
            // mapping, a pasted container would open the subpatch of the original.
            if (graph::nodes::subpatch::isBoundary(type) && node.state) {
                BoundaryData& b = node.data<BoundaryData>();
                if (const auto to = mapped(subpatch_map, b.subpatch_id)) b.subpatch_id = *to;
            } else if (ContainerData* c = containerOf(gui, id)) {
                if (const auto to = mapped(subpatch_map, c->subpatch_id)) c->subpatch_id = *to;
            }
        }
        // Exposed controls follow their inner nodes to the new ids.
        for (const uint16_t id : made) {
            // Done after all nodes exist: a container is listed ahead of its contents, so the
            // inner ids were not known when it was made. A source outside the record becomes 0.
            ContainerData* c = containerOf(gui, id);
            if (!c) continue;
            for (uint8_t s = 0; s < c->exposedCount(); ++s) {
                auto& exposed = c->exposed_params[s];
                exposed.source_node_id = mapped(map, exposed.source_node_id).value_or(0);
            }
        }

        // Canvas records.
        const std::array<float, 2> first =
            record.layout.empty() ? std::array<float, 2>{} : record.layout.front().position;
        std::vector<uint16_t> pasted;
        pasted.reserve(record.nodes.size());
        for (const ser::SerializedNode& entry : record.nodes) {
            const auto found = map.find(entry.id);
            if (found == map.end()) continue;
            const uint16_t id = found->second;
            const auto layout = std::find_if(record.layout.begin(), record.layout.end(),
                                             [&](const ser::SerializedLayout& l) { return l.node_id == entry.id; });
            // A node without a layout entry lands on the target itself, in the current view.
            std::array<float, 2> position = options.target;
            uint16_t view = gui.container;
            bool hidden = false;
            if (layout != record.layout.end()) {
                hidden = layout->hidden;
                if (options.restore) {
                    position = layout->position;
                    view = mapped(subpatch_map, layout->subpatch_id).value_or(layout->subpatch_id);
                } else {
                    // Positions are taken relative to the first layout entry. With that entry at
                    // (10, 4) and the target at (30, 8), a node recorded at (14, 6) goes to (34,
                    // 10).
                    position = {options.target[0] + layout->position[0] - first[0],
                                options.target[1] + layout->position[1] - first[1]};
                    view = mapped(subpatch_map, layout->subpatch_id).value_or(gui.container);
                }
            }
            auto gui_node = createGUINode(*g.findNode(id), position);
            if (!gui_node) return fail(gui_node.error());
            gui_node->subpatch_id = view;
            gui_node->hidden = hidden;
            gui.gui_nodes.insert(std::move(*gui_node));
            pasted.push_back(id);
        }
        // A restore returns nodes to their recorded places, so it never shifts them.
        if (!options.restore && options.keep_clear) keepClear(gui, pasted);
        for (const uint16_t id : pasted) {
            const GUINode* r = gui.gui_nodes.find(id);
            // Nested nodes stay out of the selection; they are copied, moved and deleted through
            // their container.
            if (r && r->subpatch_id == gui.container) (void)gui.selection.add(id);
        }

        // Inner cables: generic ports take their recorded kinds first; refusals (a taken
        // input, a loop, kinds that do not fit) are skipped.
        for (const ser::SerializedConnection& c : record.connections) {
            const auto s = mapped(map, c.source_node), t = mapped(map, c.target_node);
            // A cable with an end outside the record has no counterpart here; in a restore such
            // cables come through `boundary`.
            if (!s || !t) continue;
            restoreKind(g, *s, true, c.source_port, c.source_signal_type);
            restoreKind(g, *t, false, c.target_port, c.target_signal_type);
        }
        for (const ser::SerializedConnection& c : record.connections) {
            const auto s = mapped(map, c.source_node), t = mapped(map, c.target_node);
            if (!s || !t) continue;
            (void)g.connectPortsImpl(*s, c.source_port, *t, c.target_port, false);
        }
        if (options.restore) {
            // An end inside the group maps to its new id. The outer end goes through `resolve`,
            // because that node may itself have been deleted and brought back under another id.
            const auto endOf = [&](uint16_t id) { return mapped(map, id).value_or(command_system::resolve(id)); };
            for (const Connection& c : boundary) {
                const uint16_t s = endOf(c.source), t = endOf(c.target);
                // The outer node can be gone altogether, in which case the cable is dropped and
                // the restore goes on.
                if (!liveNode(gui, s) || !liveNode(gui, t)) continue;
                (void)g.connectPortsImpl(s, c.source_port, t, c.target_port, false);
            }
        }

        // Faces of the re-created containers, then the cable list and the shown ports.
        gui.rebuildGuiEdges();
        for (const uint16_t id : made) {
            if (ContainerData* c = containerOf(gui, id)) {
                c->dirty = true;
                subpatch_manager::rebuildContainerGUI(gui, c->subpatch_id);
            }
        }
        // Taken again because the list above was made before the container faces were rebuilt.
        gui.rebuildGuiEdges();
        gui.restoreModPortVisibility();
        // Comes last and skips ports that are already visible, so ports shown by the call before
        // it keep their places.
        showRecordedModPorts(gui, record, map);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
    return map;
}

// Deletes the nodes along with the subpatches they open. `ids` must not be a view into
// `gui.selection`, which shrinks during the loop; callers pass a copy.
void deleteTopLevel(ProjectState& gui, std::span<const uint16_t> ids) {
    if (ids.empty() || !gui.graph) return;
    const EditScope scope(gui);
    for (const uint16_t id : ids) {
        // An earlier round may have deleted this node as part of a subpatch.
        if (!liveNode(gui, id)) continue;
        // The contents go only when this node is the one `findContainer` names for the subpatch; a
        // different container holding the same id is removed alone.
        if (const ContainerData* c = containerOf(gui, id); c && c->subpatch_id != 0 &&
                                                            subpatch_manager::findContainer(gui, c->subpatch_id) == id) {
            subpatch_manager::deleteSubpatch(gui, c->subpatch_id);
        }
        // Checked again because `deleteSubpatch` may already have removed the container node.
        if (liveNode(gui, id)) gui.graph->removeNode(id);
        gui.gui_nodes.erase(id);
        gui.selection.remove(id);
    }
    // If the subpatch on screen was among those deleted, the view returns to the top level, and
    // selection and drag, which refer to nodes in it, are reset.
    if (gui.container != 0 && gui.subpatches.count(gui.container) == 0) {
        gui.container = 0;
        gui.selection.clear();
        gui.selection_rect = {};
        gui.drag.clear();
        gui.interaction_mode = InteractionMode::idle;
    }
    gui.rebuildGuiEdges();
}

// Takes everything a later `restore` needs: the nodes with their contents, the top-level ids and
// the cables that cross the group's edge. The caller owns the group.
Result<std::unique_ptr<NodeGroup>> NodeGroup::capture(ProjectState& gui, std::span<const uint16_t> ids) {
    std::unique_ptr<NodeGroup> group;
    try {
        group = std::make_unique<NodeGroup>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (auto r = serializeNodes(group->subgraph, gui, ids); !r) return std::unexpected(r.error());
    for (const ser::SerializedNode& node : group->subgraph.nodes) {
        // Covers nested nodes as well, which the check on the listed ids alone cannot see.
        if (isHostedPlugin(node.node_type)) return std::unexpected(Error::Unsupported);
    }
    try {
        group->top_level_ids.assign(ids.begin(), ids.end());
        std::unordered_set<uint16_t> members;
        for (const ser::SerializedNode& entry : group->subgraph.nodes) members.insert(entry.id);
        for (const graph::Edge& e : gui.edges) {
            // True when exactly one end is a member. For members 4 and 5, the cable 4 to 9 is kept
            // here, 4 to 5 is already in the subgraph, and 8 to 9 does not concern the group.
            if ((members.count(e.source) != 0) != (members.count(e.target) != 0)) {
                group->boundary_cables.push_back({e.source, e.target, e.source_port, e.target_port});
            }
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return group;
}

Status NodeGroup::restore(ProjectState& gui) {
    // The target (0, 0) matters only for nodes without a layout entry, as a restore takes
    // positions from the layout.
    auto map = instantiate(gui, subgraph, InstantiateOptions{{0, 0}, true}, boundary_cables);
    if (!map) return std::unexpected(map.error());
    for (const auto& [old_id, new_id] : *map) {
        // Commands recorded earlier still name the old ids. If node 5 came back as 9 and, after
        // another deletion, as 12, `resolve(5)` gives 9 and the new remap leads from 9 to 12.
        const uint16_t now = command_system::resolve(old_id);
        if (now != 0 && now != new_id) command_system::addRemap(now, new_id);
    }
    return {};
}

// --- The clipboard -------------------------------------------------------------------

Status CopyPaste::handleCopyPaste(ProjectState& gui) {
    const bool cut = gui.action(Action::cut);
    const bool copy = gui.action(Action::copy);
    // With nothing selected the clipboard keeps its earlier content. If both actions are set, the
    // cut decides.
    if ((cut || copy) && !gui.selection.empty()) {
        std::vector<uint16_t> ids;
        try {
            // A copy of the ids, because deleting the nodes changes the selection.
            ids.assign(gui.selection.ids().begin(), gui.selection.ids().end());
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        // A cut whose nodes could not all come back by undo changes nothing.
        if (cut && findUncapturable(gui, ids)) {
            log::log(cut_plugin_text);
            return {};
        }
        clipboard = {};
        // Stays false until the serialization has succeeded, so a failed copy leaves nothing to
        // paste.
        has_content = false;
        if (auto r = serializeNodes(clipboard, gui, ids); !r) return r;
        has_content = true;
        if (cut) {
            // The group must be captured while the nodes still exist, and the deletion waits until
            // the undo step is recorded: if either fails, the nodes are still in place.
            auto group = command_system::captureGroup(gui, ids);
            if (!group) return std::unexpected(group.error());
            if (auto r = command_system::recordNodeGroup(gui, *group, false); !r) {
                // The group is released here only because recording failed.
                command_system::releaseGroup(*group);
                return r;
            }
            (void)command_system::deleteTopLevel(gui, ids);
            gui.selection.clear();
        }
        log::info("=== {} Data: {} nodes, {} connections, {} subpatches ===", cut ? "Cut" : "Copied",
                  clipboard.nodes.size(), clipboard.connections.size(), clipboard.subpatch_entries.size());
    }
    if (gui.action(Action::paste) && has_content) {
        log::info("=== Starting Paste Operation ===");
        // Scales world units to tenths and cuts to steps of one half: 47 gives 4.7, then 9.4, 9
        // and finally 4.5. `trunc` cuts toward zero, so -47 gives -4.5.
        const auto grid = [](float world) { return std::trunc(world / 10.0f * 2.0f) / 2.0f; };
        const InstantiateOptions options{{grid(gui.mouse_world[0]), grid(gui.mouse_world[1])}, false};
        auto made = instantiate(gui, clipboard, options, {});
        if (!made) return std::unexpected(made.error());
        // After `instantiate` the selection holds the pasted nodes of the current view.
        if (!gui.selection.empty()) {
            std::vector<uint16_t> pasted;
            try {
                // Copied because `deleteTopLevel` in `takeBack` removes entries from the selection
                // while it walks this list.
                pasted.assign(gui.selection.ids().begin(), gui.selection.ids().end());
            } catch (const std::bad_alloc&) {
                return std::unexpected(Error::OutOfMemory);
            }
            // A paste that cannot be kept as one undo step is taken back.
            const auto takeBack = [&](Error error) -> Status {
                deleteTopLevel(gui, pasted);
                return std::unexpected(error);
            };
            auto group = command_system::captureGroup(gui, pasted);
            if (!group) return takeBack(group.error());
            if (auto r = command_system::recordNodeGroup(gui, *group, true); !r) {
                command_system::releaseGroup(*group);
                return takeBack(r.error());
            }
        }
        log::info("=== Paste Complete: {} nodes, {} subpatches ===", clipboard.nodes.size(),
                  clipboard.subpatch_entries.size());
    }
    return {};
}

namespace {

// The handle's pointer is the `NodeGroup` that `.capture` released into it, or null once
// `.release` has run.
NodeGroup* groupOf(const CapturedGroup& captured) { return static_cast<NodeGroup*>(captured.data); }

const NodeGroupOps ops{
    .capture = [](GUI& whole, std::span<const uint16_t> ids) -> Result<CapturedGroup> {
        ProjectState& gui = partOf<ProjectState>(whole);
        auto group = NodeGroup::capture(gui, ids);
        if (!group) return std::unexpected(group.error());
        // Ownership passes to the handle here and ends in `.release`.
        return CapturedGroup{group->release()};
    },
    .restore = [](GUI& whole, CapturedGroup& captured) -> Status {
        ProjectState& gui = partOf<ProjectState>(whole);
        NodeGroup* group = groupOf(captured);
        // A handle that was already released cannot be restored and gives an error.
        if (!group) return std::unexpected(Error::NotInitialized);
        return group->restore(gui);
    },
    .top_level_ids = [](const CapturedGroup& captured) -> std::vector<uint16_t> {
        const NodeGroup* group = groupOf(captured);
        return group ? group->top_level_ids : std::vector<uint16_t>{};
    },
    .delete_top_level = [](GUI& whole, std::span<const uint16_t> ids) { deleteTopLevel(partOf<ProjectState>(whole), ids); },
    .release = [](CapturedGroup& captured) {
        delete groupOf(captured);
        // Nulling the pointer makes a second release of the same handle harmless, since deleting
        // null does nothing.
        captured.data = nullptr;
    },
};

}  // namespace

const NodeGroupOps& nodeGroupOps() { return ops; }

// Alt at a drag: the dragged nodes go back to where they started, copies of the selection
// appear there and the drag carries the copies on; the copies, recorded as one step, merge
// with the drag's moves at the release. A selection that cannot be copied (a plugin
// node) is refused with a message; copies that cannot all be made or recorded
// are removed again. Either way the originals keep being dragged.
void duplicateSelection(ProjectState& gui) {
    drag_handler::DragHandler& d = gui.drag;
    d.room_maker.restore(gui);
    for (const auto& [id, from] : d.dragged_positions) {
        // The originals go back before the serialization below, so the record holds their starting
        // positions and not those of the drag.
        if (GUINode* n = gui.gui_nodes.find(id)) n->position = from;
    }
    // Saved now because a new drag is started on the copies at the end, which has to carry the
    // marks of this one.
    const uint64_t undo_length = d.undo_len_at_start, undo_drops = d.undo_drops_at_start;
    // Copied because `instantiate` clears the selection, and `giveUp` needs the ids to select the
    // originals again.
    const std::vector<uint16_t> ids(gui.selection.ids().begin(), gui.selection.ids().end());
    if (ids.empty()) return;
    if (findUncapturable(gui, ids)) {
        graph::message_log::log(duplicate_plugin_text);
        return;
    }
    SerializedSubgraph record;
    // Without a layout entry there is no anchor to place the copies by.
    if (!serializeNodes(record, gui, ids) || record.layout.empty()) return;
    // Anchored where the first node started: each copy stands exactly on its original.
    const auto anchor = d.dragged_positions.find(record.layout.front().node_id);
    // The target equals the anchor's own position, so the offsets in `instantiate` cancel out:
    // with both at (10, 4), a node recorded at (14, 6) is copied to (14, 6).
    const std::array<float, 2> target =
        anchor != d.dragged_positions.end() ? anchor->second : record.layout.front().position;
    InstantiateOptions options{target, false};
    // The copies overlap their originals on purpose; keeping clear would push them away.
    options.keep_clear = false;
    auto made = instantiate(gui, record, options, {});
    // Removes the copies and selects the originals again, so the running drag continues with them.
    const auto giveUp = [&](std::span<const uint16_t> copies) {
        deleteTopLevel(gui, copies);
        gui.selection.clear();
        for (const uint16_t id : ids) (void)gui.selection.add(id);
    };
    if (!made) {
        // `instantiate` has already taken back whatever it made, so the list of copies is empty.
        giveUp({});
        return;
    }
    // The top-level copies: those of the selected nodes (nested ones go with their containers).
    std::vector<uint16_t> copies;
    for (const uint16_t id : ids) {
        // The map also holds nested nodes; going through the selected ids leaves those out.
        if (const auto it = made->find(id); it != made->end()) copies.push_back(it->second);
    }
    auto group = command_system::captureGroup(gui, copies);
    if (!group) {
        giveUp(copies);
        return;
    }
    if (!command_system::recordNodeGroup(gui, *group, true)) {
        command_system::releaseGroup(*group);
        giveUp(copies);
        return;
    }
    // Looked up before `startDragging`, while the drag still names the original node.
    const auto grabbed_copy = made->find(d.grabbed_node);
    if (grabbed_copy == made->end()) return;
    // The copy is held where the original was: a slow frame can bring the whole move with
    // the Alt, and an offset taken from the pointer now would leave the copy behind.
    const std::array<float, 2> grab_offset = d.grab_offset;
    d.startDragging(gui, grabbed_copy->second);
    d.grab_offset = grab_offset;
    // With the marks from before the copies were recorded, the release counts that step as part of
    // this drag and can merge it with the moves.
    d.undo_len_at_start = undo_length;
    d.undo_drops_at_start = undo_drops;
}

}  // namespace gui::copy_paste
