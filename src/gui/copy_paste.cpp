// Node groups: capturing nodes with their state, cables and layout, and making them again.
#include "gui/copy_paste.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "graph/graph_lock.h"
#include "graph/message_log.h"
#include "gui/gui.h"

namespace gui::copy_paste {

namespace log = graph::message_log;

namespace {

// findUncapturable refuses these types with Unsupported. A further hosted type has to be listed
// here, or serializeNodes would capture it like an ordinary node.
bool isHostedPlugin(graph::NodeType type) {
    return type == graph::NodeType::VST3Node || type == graph::NodeType::PluginNode ||
           type == graph::NodeType::CLAPNode;
}

bool isSubpatchNode(graph::NodeType type) {
    return type == graph::NodeType::SubpatchContainer || type == graph::NodeType::SubpatchInput ||
           type == graph::NodeType::SubpatchOutput;
}

// Id 0 means no node. The id is compared again after the lookup, so a slot that carries another id
// counts as gone.
const graph::Node* liveNode(const GUI& gui, uint16_t id) {
    const graph::Node* node = gui.graph && id != 0 ? gui.graph->findNode(id) : nullptr;
    return node && node->id == id ? node : nullptr;
}

// The engine's edit scope around direct graph edits. Everything posted on the command
// ring runs first, so the graph matches the canvas's mirror; the engine's answers are
// taken once the scope is left.
class EditScope {
public:
    // Dereferences gui.graph, so callers check it for null first. The command queue is drained
    // only after beginGraphEdit, which puts the queued commands inside the same scope as the
    // direct edits that follow.
    explicit EditScope(GUI& gui) : gui_(gui) {
        gui_.drainResponses();
        graph::beginGraphEdit(*gui_.graph);
        gui_.graph->drainCommandQueue();
    }
    ~EditScope() {
        graph::endGraphEdit(*gui_.graph);
        gui_.drainResponses();
    }
    // A copy would end the same edit a second time in its destructor.
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    GUI& gui_;
};

// Must run inside an EditScope. It leaves the GUI cable list alone, so the caller has to call
// rebuildGuiEdges afterwards.
void removeNodesNow(GUI& gui, std::span<const uint16_t> ids) {
    for (const uint16_t id : ids) {
        if (!liveNode(gui, id)) continue;
        gui.graph->removeNode(id);
        gui.gui_nodes.erase(id);
        gui.selection.remove(id);
    }
}

}  // namespace

// Reports the first refused id in list order; ids without a live node are passed over, not
// refused.
std::optional<Uncapturable> findUncapturable(const GUI& gui, std::span<const uint16_t> ids) {
    for (const uint16_t id : ids) {
        const graph::Node* node = liveNode(gui, id);
        if (!node) continue;
        if (isHostedPlugin(node->nodeType())) return Uncapturable{id, Error::Unsupported};
        if (isSubpatchNode(node->nodeType())) return Uncapturable{id, Error::Unavailable};
    }
    return std::nullopt;
}

Status serializeNodes(SerializedSubgraph& out, GUI& gui, std::span<const uint16_t> ids) {
    // Refusal comes before out is cleared, so the caller's record is untouched then; running out
    // of memory leaves it empty instead.
    if (const auto refused = findUncapturable(gui, ids)) return std::unexpected(refused->error);
    out = {};
    try {
        std::unordered_set<uint16_t> members;
        for (const uint16_t id : ids) {
            const graph::Node* node = liveNode(gui, id);
            // Dead and repeated ids are skipped: live nodes given as {5, 5, 9} yield two entries.
            if (!node || members.count(id) != 0) continue;
            NodeEntry entry;
            entry.id = id;
            entry.type = uint16_t(node->nodeType());
            entry.data = std::make_unique<graph::NodeData>(graph::nodeDataToUnion(*node));
            out.nodes.push_back(std::move(entry));
            members.insert(id);
            LayoutEntry layout;
            // A layout entry is added even without a canvas record; has_record then stays false
            // and instantiate falls back to its defaults.
            layout.id = id;
            if (const GUINode* record = gui.gui_nodes.find(id)) {
                layout.position = record->position;
                layout.view = record->subpatch_id;
                layout.hidden = record->hidden;
                layout.has_record = true;
            }
            out.layout.push_back(layout);
        }
        // The canvas's mirror holds every cable posted so far, including those the engine
        // has not run yet.
        for (const graph::Edge& e : gui.edges) {
            if (members.count(e.source) != 0 && members.count(e.target) != 0) {
                out.cables.push_back({e.source, e.target, e.source_port, e.target_port});
            }
        }
    } catch (const std::bad_alloc&) {
        out = {};
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

Result<IdMap> instantiate(GUI& gui, const SerializedSubgraph& record, const InstantiateOptions& options,
                          std::span<const Connection> boundary) {
    if (!gui.graph) return std::unexpected(Error::NotInitialized);
    // Cleared before anything that can fail, so the old selection is lost on most failures too.
    gui.selection.clear();
    IdMap map;
    std::vector<uint16_t> made;
    const EditScope scope(gui);
    // Takes back the nodes made so far. The scope was opened earlier in the function and closes
    // after this returns, so the removal still happens inside the edit.
    const auto fail = [&](Error error) -> Result<IdMap> {
        removeNodesNow(gui, made);
        gui.rebuildGuiEdges();
        return std::unexpected(error);
    };
    // The first layout entry anchors a paste. With target (10, 4), entries at (2, 3) and (5, 3)
    // land at (10, 4) and (13, 4), keeping their spacing.
    const std::array<float, 2> first =
        record.layout.empty() ? std::array<float, 2>{} : record.layout.front().position;
    try {
        // Reserving up front means push_back below cannot throw; otherwise a node just created
        // could be missing from made and survive a failure.
        made.reserve(record.nodes.size());
        for (const NodeEntry& entry : record.nodes) {
            const auto type = graph::NodeType(entry.type);
            const uint16_t id = gui.graph->reserveNodeId(type);
            if (id == 0) return fail(Error::TooManyNodes);
            if (auto r = gui.graph->createNode(id, type); !r) return fail(r.error());
            made.push_back(id);
            map.emplace(entry.id, id);
            graph::Node& node = *gui.graph->findNode(id);
            log::audioLog(id, entry.type);
            // Data whose tag differs from the node type is not applied; the node stays as
            // createNode left it.
            if (entry.data && entry.data->tag == type) {
                (void)graph::applyNodeData(node, *entry.data);
                if (options.restore && node.onDeserialize) node.onDeserialize(node);
            }
            const auto layout = std::find_if(record.layout.begin(), record.layout.end(),
                                             [&](const LayoutEntry& l) { return l.id == entry.id; });
            // These defaults serve a node captured without a canvas record: at the target, in the
            // current container, not hidden.
            std::array<float, 2> position = options.target;
            uint16_t view = gui.container;
            bool hidden = false;
            if (layout != record.layout.end() && layout->has_record) {
                view = layout->view;
                hidden = layout->hidden;
                position = options.restore ? layout->position
                                           : std::array<float, 2>{options.target[0] + layout->position[0] - first[0],
                                                                  options.target[1] + layout->position[1] - first[1]};
            }
            auto gui_node = createGUINode(node, position);
            if (!gui_node) return fail(gui_node.error());
            gui_node->subpatch_id = view;
            gui_node->hidden = hidden;
            gui.gui_nodes.insert(std::move(*gui_node));
            // Only nodes in the view on screen are selected. A failed add is ignored, since the
            // node itself has been made.
            if (view == gui.container) (void)gui.selection.add(id);
        }
        // Refusals (a taken input, a loop, kinds that do not fit) are skipped.
        for (const Connection& c : record.cables) {
            const auto s = map.find(c.source), t = map.find(c.target);
            if (s == map.end() || t == map.end()) continue;
            (void)gui.graph->connectPortsImpl(s->second, c.source_port, t->second, c.target_port, false);
        }
        // A boundary cable has one end in the group and one outside. If 7 feeds 3 and 3 was made
        // again as 12, the target comes from the map and 7 goes through resolve, as it may have
        // been made again itself.
        const auto endOf = [&](uint16_t id) {
            const auto it = map.find(id);
            return it != map.end() ? it->second : command_system::resolve(id);
        };
        for (const Connection& c : boundary) {
            const uint16_t s = endOf(c.source), t = endOf(c.target);
            // A neighbour that is gone by now costs only its cable, not the whole operation.
            if (!liveNode(gui, s) || !liveNode(gui, t)) continue;
            (void)gui.graph->connectPortsImpl(s, c.source_port, t, c.target_port, false);
        }
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
    gui.rebuildGuiEdges();
    return map;
}

void deleteTopLevel(GUI& gui, std::span<const uint16_t> ids) {
    if (ids.empty() || !gui.graph) return;
    {
        const EditScope scope(gui);
        removeNodesNow(gui, ids);
        gui.rebuildGuiEdges();
    }
}

Result<std::unique_ptr<NodeGroup>> NodeGroup::capture(GUI& gui, std::span<const uint16_t> ids) {
    std::unique_ptr<NodeGroup> group;
    try {
        group = std::make_unique<NodeGroup>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (auto r = serializeNodes(group->subgraph, gui, ids); !r) return std::unexpected(r.error());
    try {
        // Keeps the ids as requested, while subgraph.nodes holds only the live ones without
        // repeats.
        group->top_level_ids.assign(ids.begin(), ids.end());
        std::unordered_set<uint16_t> members;
        for (const NodeEntry& entry : group->subgraph.nodes) members.insert(entry.id);
        for (const graph::Edge& e : gui.edges) {
            // True when exactly one end is a member. Cables with both ends inside are already in
            // the subgraph.
            if ((members.count(e.source) != 0) != (members.count(e.target) != 0)) {
                group->boundary_cables.push_back({e.source, e.target, e.source_port, e.target_port});
            }
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return group;
}

Status NodeGroup::restore(GUI& gui) {
    // Recorded positions are used in restore mode, so the {0, 0} target matters only for nodes
    // that had no canvas record.
    auto map = instantiate(gui, subgraph, InstantiateOptions{{0, 0}, true}, boundary_cables);
    if (!map) return std::unexpected(map.error());
    for (const auto& [old_id, new_id] : *map) {
        const uint16_t now = command_system::resolve(old_id);
        // The remap starts from the id that old_id stands for now. If 3 already resolves to 8 and
        // is made again as 12, the entry added is 8 to 12.
        if (now != 0 && now != new_id) command_system::addRemap(now, new_id);
    }
    return {};
}

namespace {

// The cast relies on data having come from the capture entry below; it may be null, which the
// callers allow for.
NodeGroup* groupOf(const CapturedGroup& captured) { return static_cast<NodeGroup*>(captured.data); }

const NodeGroupOps ops{
    .capture = [](GUI& gui, std::span<const uint16_t> ids) -> Result<CapturedGroup> {
        auto group = NodeGroup::capture(gui, ids);
        if (!group) return std::unexpected(group.error());
        // Ownership leaves the unique_ptr here; from now on the group lives until the release
        // entry deletes it.
        return CapturedGroup{group->release()};
    },
    .restore = [](GUI& gui, CapturedGroup& captured) -> Status {
        NodeGroup* group = groupOf(captured);
        if (!group) return std::unexpected(Error::NotInitialized);
        return group->restore(gui);
    },
    .top_level_ids = [](const CapturedGroup& captured) -> std::vector<uint16_t> {
        const NodeGroup* group = groupOf(captured);
        return group ? group->top_level_ids : std::vector<uint16_t>{};
    },
    .delete_top_level = [](GUI& gui, std::span<const uint16_t> ids) { deleteTopLevel(gui, ids); },
    .release = [](CapturedGroup& captured) {
        // Deleting null does nothing, and clearing data makes a second release of the same object
        // harmless. Other copies of the CapturedGroup keep the old pointer and must not be used
        // afterwards.
        delete groupOf(captured);
        captured.data = nullptr;
    },
};

}  // namespace

const NodeGroupOps& nodeGroupOps() { return ops; }

}  // namespace copy_paste
