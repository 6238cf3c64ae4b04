/*
 * Records canvas edits as commands and plays them back for undo and redo. A builder such as
 * connectPorts makes a Command, executes it against the root canvas and its engine, and pushes it
 * onto canvas_history. Parameter edits take another path: a watch compares bytes, finishParamWatch
 * keeps the old ones, and flushParamEdits turns them into one step. Nodes that come back get new
 * ids, so recorded ids go through id_remap before use. Both initHistory and setGUI must have run
 * before anything is recorded here.
 */
#include "gui/nodes/command_system.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/core/node.h"
#include "graph/registry/node_registry.h"
#include "graph/core/shared_field.h"
#include "gui/nodes/patch_model.h"

namespace gui {

namespace {

// Reads a watched range: the audio thread may write its fields (a learn switch it clears,
// a value it moves) while the GUI watches them, so each field is read with a relaxed
// atomic load, four bytes at a time where the range allows it.
template <typename F>
void forEachUnit(const void* pointer, uint32_t length, F&& f) {
    // Both the length and the address must divide by four: 8 aligned bytes give units at 0 and 4,
    // while 6 bytes give six single reads. The callback ends the walk by returning false.
    if (length % 4 == 0 && reinterpret_cast<uintptr_t>(pointer) % 4 == 0) {
        const auto* units = static_cast<const uint32_t*>(pointer);
        for (uint32_t k = 0; k < length / 4; ++k) {
            const uint32_t v = graph::loadRelaxed(units[k]);
            if (!f(k * 4, &v, 4)) return;
        }
    } else {
        const auto* bytes = static_cast<const uint8_t*>(pointer);
        for (uint32_t k = 0; k < length; ++k) {
            const uint8_t v = graph::loadRelaxed(bytes[k]);
            if (!f(k, &v, 1)) return;
        }
    }
}

}  // namespace

// Takes the snapshot that changed() compares with later. Ranges are packed back to back: after one
// of 4 and one of 8 bytes the offsets are 0 and 4 and bytes_used is 12. On false the watch is as
// it was.
bool ParamWatch::add(void* pointer, uint32_t length) {
    // The length is compared with the room left, not added to bytes_used, so a very large length
    // cannot overflow a sum and pass.
    if (!pointer || length == 0 || count >= max_ranges || length > snapshot_capacity - bytes_used) return false;
    ranges[count] = {pointer, length};
    offsets[count] = uint16_t(bytes_used);
    std::byte* to = snapshot.data() + bytes_used;
    forEachUnit(pointer, length, [to](uint32_t at, const void* v, uint32_t n) {
        std::memcpy(to + at, v, n);
        return true;
    });
    bytes_used += length;
    ++count;
    return true;
}

// Reads the live range again and compares it with the bytes stored by add(). An index past the
// count reports no change.
bool ParamWatch::changed(uint32_t i) const {
    if (i >= count) return false;
    const std::byte* old = snapshot.data() + offsets[i];
    bool differs = false;
    forEachUnit(ranges[i].pointer, ranges[i].length, [old, &differs](uint32_t at, const void* v, uint32_t n) {
        // Overwritten for each unit, which works because returning false at the first difference
        // ends the walk with the flag still true.
        differs = std::memcmp(old + at, v, n) != 0;
        return !differs;
    });
    return differs;
}

// A view into the watch's snapshot, not a copy, so it must not outlive the watch.
std::span<const std::byte> ParamWatch::oldBytes(uint32_t i) const {
    if (i >= count) return {};
    return {snapshot.data() + offsets[i], ranges[i].length};
}

namespace command_system {

namespace {

namespace log = graph::message_log;
using graph::GraphCommand;

// A parameter edit collected from a watch until the next flush: the bytes the range
// held before its first change.
struct PendingParamEdit {
    // A copy, since the watch that took the snapshot may be gone by the time of the flush.
    std::vector<std::byte> old_bytes;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t node_id = 0;
    // Compared again at the flush, so the bytes are not recorded against a node of another type
    // that has the id by then.
    uint16_t node_type = 0;
};

// While this is set, the functions that test it pass the whole call on and leave the history here
// alone.
CommandSink* installed = nullptr;
// Null until setNodeGroupOps runs, so users test both this pointer and the entry they need.
const NodeGroupOps* group_ops = nullptr;
PatchModel* root = nullptr;  // the record of root_gui
GUI* root_gui = nullptr;
History canvas_history;
// Maps an old node id to the id of its re-created node. Entries form chains: with 5 -> 9 and 9 ->
// 12, resolve(5) gives 12.
std::unordered_map<uint16_t, uint16_t> id_remap;
bool remap_initialized = false;
// At most one entry for the same node, offset and length; finishParamWatch checks this before it
// adds one.
std::vector<PendingParamEdit> pending_edits;
bool pending_initialized = false;
// Set when edits are collected with the mouse button down. The step made from them then neither
// joins the one before nor lets a later one join it.
bool pending_gesture = false;
bool mouse_held = false;

graph::Graph* engine() { return root ? root->graph : nullptr; }

// Nodes of these types get no data copy from captureNodeData, and removeNode takes them out
// without recording a step.
bool isHostedPlugin(graph::NodeType type) {
    return type == graph::NodeType::VST3Node || type == graph::NodeType::PluginNode ||
           type == graph::NodeType::CLAPNode;
}

// The live node in slot `id`, when the slot holds that id.
graph::Node* liveNode(uint16_t id) {
    graph::Graph* g = engine();
    // Id 0 stands for no node and is not looked up.
    graph::Node* node = g && id != 0 ? g->findNode(id) : nullptr;
    return node && node->id == id ? node : nullptr;
}

void status(const std::string& text) {
    log::log(std::string_view(text).substr(0, std::min(text.size(), status_capacity)));
}

// Set when the engine's ring refuses a command; the builders look at it after
// applying a command and record nothing when it is set.
bool post_refused = false;

// A missing root counts as a refusal too. The flag stays set until the next builder, undo or redo
// clears it, so a refusal in the middle of a batch is still seen at its end.
bool post(const GraphCommand& command) {
    if (root && root->postCommand(command)) return true;
    post_refused = true;
    return false;
}

// Says why a builder did nothing.
Status refused(std::string_view what) {
    log::log(fmt::format("{} not done: the engine did not take the edit", what));
    return std::unexpected(Error::Unavailable);
}

// Takes out one match, so of two identical cables one stays. The last edge fills the gap, so the
// order of the list is not kept.
void removeFirstEdge(std::vector<graph::Edge>& edges, const Connection& cable) {
    for (size_t i = 0; i < edges.size(); ++i) {
        const graph::Edge& e = edges[i];
        if (e.source == cable.source && e.target == cable.target && e.source_port == cable.source_port &&
            e.target_port == cable.target_port) {
            edges[i] = edges.back();
            edges.pop_back();
            return;
        }
    }
}

// The edge is added to the canvas list after the engine has taken the command, so a refused cable
// is not shown as connected.
void connectResolved(const Connection& recorded) {
    const Connection c{resolve(recorded.source), resolve(recorded.target), recorded.source_port,
                       recorded.target_port};
    if (!post(GraphCommand::connect(c.source, c.source_port, c.target, c.target_port))) return;
    root->edges.push_back({c.source, c.target, c.source_port, c.target_port});
}

void disconnectResolved(const Connection& recorded) {
    const Connection c{resolve(recorded.source), resolve(recorded.target), recorded.source_port,
                       recorded.target_port};
    if (!post(GraphCommand::disconnect(c.source, c.source_port, c.target, c.target_port))) return;
    removeFirstEdge(root->edges, c);
}

// Queues the canvas record of a node posted to the engine; it is made when the engine
// reports the node. Without memory for the data copy the node gets its type's defaults.
void queuePending(const graph::NodeData* data, std::array<float, 2> position, uint16_t id, uint16_t type,
                  uint16_t container) {
    PendingGUINode pending;
    pending.position = position;
    pending.node_id = id;
    pending.node_type = type;
    pending.container = container;
    try {
        // The record gets its own copy because the command keeps its data for later undo and redo.
        if (data) pending.data = std::make_unique<graph::NodeData>(*data);
    } catch (const std::bad_alloc&) {
    }
    try {
        root->pending_nodes.push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
        log::error("node {} will have no canvas record: error.OutOfMemory", id);
    }
}

// Re-creates a node under a fresh id (undo of a removal, execute of an add).
uint16_t recreate(uint16_t recorded_id, uint16_t type, const graph::NodeData* data, std::array<float, 2> position,
                  uint16_t container) {
    graph::Graph* g = engine();
    const uint16_t id = g ? g->reserveNodeId(graph::NodeType(type)) : 0;
    // No id left (the reservation has said so): nothing is posted and no record waits for
    // a node that never comes.
    if (id == 0) return 0;
    // A refused add leaves the reserved id unused (the engine takes no node for it).
    if (!post(GraphCommand::addNode(type, id))) return 0;
    // Steps recorded under the old id find the node again: with 5 recorded and 9 reserved,
    // resolve(5) now gives 9. A first add has no recorded id and needs no entry.
    if (remap_initialized && recorded_id != 0 && recorded_id != id) addRemap(recorded_id, id);
    queuePending(data, position, id, type, container);
    return id;
}

// Writes one half of a change into the node's state slot, when the node it names still
// lives with the recorded type.
void writeChange(const ParamChange& change, bool new_half) {
    // The graph lock is the caller's duty: execute() and undo() take it once around all the
    // changes of a step.
    const uint16_t id = resolve(change.node_id);
    const graph::Node* node = liveNode(id);
    if (!node || uint16_t(node->nodeType()) != change.node_type) return;
    // A change that would run past the end of the node's slot is skipped whole, not cut.
    if (size_t(change.offset) + change.length > engine()->arenaSize(id)) return;
    if (change.bytes.size() != size_t(change.length) * 2) return;
    auto* slot = static_cast<std::byte*>(engine()->arena(id));
    // The old half comes first and the new half after it: with a length of 4, undo copies from
    // byte 0 and redo from byte 4.
    std::memcpy(slot + change.offset, change.bytes.data() + (new_half ? change.length : 0), change.length);
}

// Puts a whole data record into the node recorded as `recorded_id`, when it still lives
// with the recorded type, and runs its deserialise hook; under the lock, so no block
// sees the record half written.
void applyNodeDataOf(uint16_t recorded_id, uint16_t type, const graph::NodeData* data) {
    graph::Node* node = liveNode(resolve(recorded_id));
    if (!node || !data || uint16_t(node->nodeType()) != type) return;
    const graph::GraphLockScope lock(*engine());
    if (graph::applyNodeData(*node, *data) && node->onDeserialize) node->onDeserialize(*node);
}

// Errors end in the log, because execute() and undo() return nothing that could carry them.
void restoreGroup(Command& command) {
    if (!group_ops || !group_ops->restore) {
        log::error("undo: restoring node group failed: error.{}", errorName(Error::NotInitialized));
        return;
    }
    if (auto r = group_ops->restore(*root_gui, command.group.value); !r) {
        log::error("undo: restoring node group failed: error.{}", errorName(r.error()));
    }
}

void deleteGroup(Command& command) {
    if (!group_ops || !group_ops->top_level_ids || !group_ops->delete_top_level) return;
    std::vector<uint16_t> ids = group_ops->top_level_ids(command.group.value);
    // An earlier undo or redo may have re-created these nodes under other ids.
    for (uint16_t& id : ids) id = resolve(id);
    group_ops->delete_top_level(*root_gui, ids);
}

// The gesture flag goes with the edits, so the next run of edits starts out as mergeable.
void dropPendingEdits() {
    pending_edits.clear();
    pending_gesture = false;
}

int64_t wallClockMs() {
    if (!root || !root->clock.wall_ns) return 0;
    return root->clock.wall_ns() / 1'000'000;
}

// The flush's changes may extend the top step: a run of key or wheel edits of the
// same bytes, each within the merge window of the one before.
bool mergesIntoTop(const std::vector<ParamChange>& changes, int64_t now) {
    // Merging skips the push that empties the redo list, so a waiting redo forces a new step. An
    // open batch must receive the edit itself, and a gesture stays a step of its own.
    if (pending_gesture || !canvas_history.initialized || !canvas_history.redo_stack.empty() ||
        canvas_history.batch || canvas_history.undo_stack.empty()) {
        return false;
    }
    const Command& top = canvas_history.undo_stack.back();
    if (top.kind != CommandKind::set_params || !top.mergeable) return false;
    // Pending edits hold no duplicates, so equal counts and every change found below mean that
    // both sets cover the same ranges. A top step with one range is not extended by a flush with
    // two.
    if (now - top.edit_time_ms > merge_window_ms || top.changes.size() != changes.size()) return false;
    for (const ParamChange& change : changes) {
        const uint16_t id = resolve(change.node_id);
        const bool found = std::any_of(top.changes.begin(), top.changes.end(), [&](const ParamChange& old) {
            return resolve(old.node_id) == id && old.offset == change.offset && old.length == change.length;
        });
        if (!found) return false;
    }
    return true;
}

// Builders accept the root canvas alone, because the history and the id map belong to it and
// engine() reads its graph.
bool ready(const PatchModel& gui) { return canvas_history.initialized && root == &gui; }

// Pushes a command its builder has applied; on failure it is freed.
Status pushApplied(Command& command) {
    // pushToUndoStack takes the command on success only; after a failure it is still here to be
    // freed.
    if (auto r = canvas_history.pushToUndoStack(command); !r) {
        command.deinit();
        return r;
    }
    return {};
}

std::string cableText(std::string_view verb, uint16_t source, uint8_t source_port, uint16_t target,
                      uint8_t target_port) {
    return fmt::format("{} {}:{} -> {}:{}", verb, source, source_port, target, target_port);
}

}  // namespace

// The sink is borrowed, so it must live as long as it is installed. Null puts the history here
// back in use.
void setSink(CommandSink* sink) { installed = sink; }
CommandSink* sink() { return installed; }
// Just the pointer is kept. The table must stay alive while recorded commands hold groups, since
// their deinit() releases through it.
void setNodeGroupOps(const NodeGroupOps* ops) { group_ops = ops; }

void initHistory() {
    // True turns on nesting, so a batch inside another adds to the outer one.
    canvas_history.init(true);
    // Runs when a command reaches the undo list, so a batch marks the project once, when it is
    // pushed. undo() and redo() move steps without a push and call markDirty themselves.
    canvas_history.on_push = markDirty;
    id_remap.clear();
    remap_initialized = true;
    pending_edits.clear();
    pending_initialized = true;
    pending_gesture = false;
    mouse_held = false;
}

// Makes gui the canvas that undo and redo act on, or detaches it when null; recorded steps are
// kept. The shortcuts ignore their argument and work on the root.
void setGUI(GUI* gui) {
    root_gui = gui;
    root = gui ? &partOf<PatchModel>(*gui) : nullptr;
    if (!root) return;
    root->shortcuts.canvas_undo = [](GUI&) { undo(); };
    root->shortcuts.canvas_redo = [](GUI&) { redo(); };
}

GUI* guiRoot() { return root_gui; }

// The sink and the group callbacks stay set. Builders answer NotInitialized until initHistory and
// setGUI have run again.
void deinit() {
    canvas_history.deinit();
    pending_edits.clear();
    pending_initialized = false;
    pending_gesture = false;
    id_remap.clear();
    remap_initialized = false;
    root = nullptr;
    root_gui = nullptr;
}

History& history() { return canvas_history; }

}  // namespace command_system

// --- Commands ---------------------------------------------------------------------------

using namespace command_system;

// Describes the add without doing it: execute() fills in node_id, or recordAddedNode when the node
// exists already.
Command Command::addNode(uint16_t node_type, std::array<float, 2> position, uint16_t container) {
    Command c;
    c.kind = CommandKind::add_node;
    c.node_type = node_type;
    c.position = position;
    c.container = container;
    return c;
}

Command Command::connectCable(Connection cable) {
    Command c;
    c.kind = CommandKind::connect;
    c.source = cable.source;
    c.target = cable.target;
    c.source_port = cable.source_port;
    c.target_port = cable.target_port;
    return c;
}

Command Command::disconnectCable(Connection cable) {
    Command c = connectCable(cable);
    c.kind = CommandKind::disconnect;
    return c;
}

// Applies the command, at first or as a redo. A refusal is reported through post_refused, so
// callers clear the flag before the call and test it after.
void Command::execute() {
    if (!root) return;
    switch (kind) {
    case CommandKind::add_node: {
        // A refused add keeps the id recorded, which later steps name the node by.
        const uint16_t id = recreate(node_id, node_type, data.get(), position, container);
        // Id 0 without a refusal means that no id was left; it is stored, and addNode returns
        // TooManyNodes because of it.
        if (id != 0 || !post_refused) node_id = id;
        return;
    }
    case CommandKind::remove_node:
        // Storing the live id makes the undo map from the node that was really removed: if 5 had
        // become 9, the undo adds 9 -> 12 and resolve(5) still arrives at 12.
        node_id = resolve(node_id);
        // On a redo the node may have changed since the last capture, so it is copied again; if
        // that gives nothing, the earlier copy stays.
        if (auto fresh = captureNodeData(*root, node_id)) data = std::move(fresh);
        if (!root->pushRemoveNode(node_id)) post_refused = true;
        return;
    case CommandKind::connect: connectResolved({source, target, source_port, target_port}); return;
    case CommandKind::disconnect: disconnectResolved({source, target, source_port, target_port}); return;
    case CommandKind::move_nodes:
        for (const NodeMove& move : moves) {
            // Moves touch the canvas records alone, so no command is posted and the step cannot be
            // refused. Nodes without a record are passed over.
            if (GUINode* n = root->gui_nodes.find(resolve(move.node_id))) n->position = move.new_position;
        }
        return;
    case CommandKind::set_params: {
        if (!engine()) return;
        const graph::GraphLockScope lock(*engine());  // blocks read the node meanwhile
        for (const ParamChange& change : changes) writeChange(change, true);
        return;
    }
    case CommandKind::node_group:
        // The flag gives the direction of the step: when true, redo restores the nodes and undo
        // deletes them; when false, the other way round.
        if (restore_on_execute) {
            restoreGroup(*this);
        } else {
            deleteGroup(*this);
        }
        return;
    case CommandKind::batch:
        for (size_t i = 0; i < commands.size(); ++i) {
            commands[i].execute();
            // If child 2 is refused, children 1 and 0 are undone in that order and child 2 itself
            // is not. The flag stays set, so the caller sees the refusal.
            if (!post_refused) continue;
            // Refused part-way: what was done is taken back, so the step stands as it was.
            for (size_t j = i; j-- > 0;) commands[j].undo();
            return;
        }
        return;
    case CommandKind::node_data: applyNodeDataOf(node_id, node_type, new_data.get()); return;
    }
}

void Command::undo() {
    if (!root) return;
    switch (kind) {
    case CommandKind::add_node:
        // The add never got an id, so there is no node to remove.
        if (node_id == 0) return;
        node_id = resolve(node_id);
        // Data and position are taken just before the removal, so a redo brings the node back as
        // it was last, not as it was first added.
        if (auto fresh = captureNodeData(*root, node_id)) data = std::move(fresh);
        if (const GUINode* n = root->gui_nodes.find(node_id)) position = n->position;
        if (!root->pushRemoveNode(node_id)) post_refused = true;
        return;
    case CommandKind::remove_node: {
        // The add goes before the cables, and the remap entry exists before they are
        // resolved, so they reach the node under its new id.
        const uint16_t id = recreate(node_id, node_type, data.get(), position, container);
        if (id == 0) return;  // nothing was made: the step keeps the node it names
        for (Connection& cable : connections) {
            cable.source = resolve(cable.source);
            cable.target = resolve(cable.target);
            connectResolved(cable);
        }
        // Storing the newest id keeps later lookups short, which matters because resolve follows a
        // limited number of hops.
        node_id = id;
        return;
    }
    case CommandKind::connect:
        // Without a converter there is one edge to remove. With one, the path is source to
        // converter port 0 and converter port 0 to target, and both edges leave the list with the
        // node.
        if (converter == 0) {
            disconnectResolved({source, target, source_port, target_port});
            return;
        } else {
            const uint16_t s = resolve(source), t = resolve(target), c = resolve(converter);
            // The converter goes first: a refused remove leaves the step as it was.
            if (!root->pushRemoveNode(c)) {
                post_refused = true;
                return;
            }
            post(GraphCommand::disconnect(s, source_port, c, 0));
            removeFirstEdge(root->edges, {s, c, source_port, 0});
            post(GraphCommand::disconnect(c, 0, t, target_port));
            removeFirstEdge(root->edges, {c, t, 0, target_port});
            // The id names no node now. A redo connects directly again, and recordConverter can
            // fill the field anew.
            converter = 0;
        }
        return;
    case CommandKind::disconnect: connectResolved({source, target, source_port, target_port}); return;
    case CommandKind::move_nodes:
        for (const NodeMove& move : moves) {
            if (GUINode* n = root->gui_nodes.find(resolve(move.node_id))) n->position = move.old_position;
        }
        return;
    case CommandKind::set_params: {
        if (!engine()) return;
        const graph::GraphLockScope lock(*engine());  // blocks read the node meanwhile
        // Runs last to first, so if two changes cover the same bytes, the oldest value is written
        // last and stays.
        for (size_t i = changes.size(); i-- > 0;) writeChange(changes[i], false);
        return;
    }
    case CommandKind::node_group:
        if (restore_on_execute) {
            deleteGroup(*this);
        } else {
            restoreGroup(*this);
        }
        return;
    case CommandKind::batch:
        // Later children can depend on earlier ones, such as a cable to a node added in the same
        // batch, so they are undone first.
        for (size_t i = commands.size(); i-- > 0;) {
            commands[i].undo();
            if (!post_refused) continue;
            // If child 1 of children 0 to 3 is refused, children 2 and 3 were already undone and
            // are executed again, in forward order.
            for (size_t j = i + 1; j < commands.size(); ++j) commands[j].execute();
            return;
        }
        return;
    case CommandKind::node_data: applyNodeDataOf(node_id, node_type, data.get()); return;
    }
}

void Command::deinit() {
    data.reset();
    new_data.reset();
    connections.clear();
    moves.clear();
    changes.clear();
    // Group data is given back through the callback and the value is then cleared, so a second
    // deinit() releases nothing.
    if (group.value.data) {
        if (group_ops && group_ops->release) group_ops->release(group.value);
        group.value = {};
    }
    // Each child is freed before the list is cleared, so that a group held inside a batch is
    // released as well.
    for (Command& child : commands) child.deinit();
    commands.clear();
}

namespace command_system {

// --- The command model ----------------------------------------------------------------

uint16_t resolve(uint16_t id) {
    if (!remap_initialized || id == 0 || id_remap.empty()) return id;
    // The hop limit ends the walk even if entries form a loop, such as 5 -> 9 with 9 -> 5.
    for (uint32_t hop = 0; hop < max_resolve_hops; ++hop) {
        const auto it = id_remap.find(id);
        if (it == id_remap.end()) break;
        id = it->second;
    }
    return id;
}

// A second entry for the same old id replaces the first. An id mapped to itself is turned away, as
// resolve would circle on it up to the hop limit.
void addRemap(uint16_t old_id, uint16_t new_id) {
    if (!remap_initialized || old_id == 0 || new_id == 0 || old_id == new_id) return;
    try {
        id_remap[old_id] = new_id;
    } catch (const std::bad_alloc&) {
        log::error("the id of node {} (now {}) could not be remembered: error.OutOfMemory", old_id, new_id);
    }
}

// Searches newest first and goes down into batches, so of two equal cables the later one is found.
// The key must hold live ids, because only the recorded side is resolved.
Command* findConnect(std::vector<Command>& list, const Connection& key) {
    for (size_t i = list.size(); i-- > 0;) {
        Command& c = list[i];
        if (c.kind == CommandKind::connect && resolve(c.source) == key.source && c.source_port == key.source_port &&
            resolve(c.target) == key.target && c.target_port == key.target_port) {
            return &c;
        }
        if (c.kind == CommandKind::batch) {
            if (Command* inner = findConnect(c.commands, key)) return inner;
        }
    }
    return nullptr;
}

// Notes the converter in the step that made the cable, so its undo can remove the node and both
// edges. The open batch is searched first, since its commands are newer than the undo list.
void recordConverter(const Connection& cable, uint16_t converter) {
    if (!canvas_history.initialized) return;
    Command* found = canvas_history.batch ? findConnect(*canvas_history.batch, cable) : nullptr;
    if (!found) found = findConnect(canvas_history.undo_stack, cable);
    if (found) found->converter = converter;
}

// Empties the lists without ending the history, so recording can go on at once. The id map goes
// with the steps that needed it.
void clearHistory() {
    if (pending_initialized) dropPendingEdits();
    if (canvas_history.initialized) {
        History::freeAll(canvas_history.undo_stack);
        History::freeAll(canvas_history.redo_stack);
    }
    if (remap_initialized) id_remap.clear();
}

// Null covers a node that is gone, a hosted plugin and lack of memory alike; callers that hold an
// earlier copy then keep it.
std::unique_ptr<graph::NodeData> captureNodeData(PatchModel& gui, uint16_t node_id) {
    graph::Graph* g = gui.graph;
    const graph::Node* node = g && node_id != 0 ? g->findNode(node_id) : nullptr;
    if (!node || node->id != node_id || isHostedPlugin(node->nodeType())) return nullptr;
    try {
        const graph::GraphLockScope lock(*g);  // blocks write the node's running state
        return std::make_unique<graph::NodeData>(graph::nodeDataToUnion(*node));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void markDirty() {
    if (!root) return;
    root->unsaved_changes = 1;
    const double t = root->clock.timer ? root->clock.timer() : 0.0;
    // While autosave_pending stays set, the start time is kept and last_edit_time moves on: edits
    // at 10 s and 14 s leave 10 and 14.
    if (!root->autosave_pending) {
        root->autosave_pending = 1;
        root->autosave_pending_since = t;
    }
    root->last_edit_time = t;
    ++root->edit_count;
}

void undo() {
    // Edits still being collected become a step first, so this undo takes them back before older
    // steps.
    if (root) flushParamEdits(*root);
    if (!canvas_history.initialized || canvas_history.undo_stack.empty()) return;
    post_refused = false;
    canvas_history.undo_stack.back().undo();
    if (post_refused) {
        // Nothing moved: the step is undone by the next Ctrl+Z once the engine takes it.
        status(std::string(undo_refused_text));
        return;
    }
    markDirty();
    // The step leaves the undo list before the redo list grows. If that list cannot grow, the step
    // is freed and the undo itself stands.
    Command done = std::move(canvas_history.undo_stack.back());
    canvas_history.undo_stack.pop_back();
    try {
        canvas_history.redo_stack.push_back(std::move(done));
    } catch (const std::bad_alloc&) {
        done.deinit();
    }
}

void redo() {
    // If this records a step on the undo list, the push empties the redo list and nothing is left
    // to redo.
    if (root) flushParamEdits(*root);
    if (!canvas_history.initialized || canvas_history.redo_stack.empty()) return;
    post_refused = false;
    canvas_history.redo_stack.back().execute();
    if (post_refused) {
        status(std::string(redo_refused_text));
        return;
    }
    markDirty();
    Command done = std::move(canvas_history.redo_stack.back());
    canvas_history.redo_stack.pop_back();
    try {
        // Added directly, because pushToUndoStack would empty the redo list and lose the steps
        // still waiting there.
        canvas_history.undo_stack.push_back(std::move(done));
    } catch (const std::bad_alloc&) {
        done.deinit();
    }
}

// --- Parameter edit tracking ------------------------------------------------------------

void frameUpdate(bool left_held) {
    // Needs a call in each frame. While the button is held edits are just collected, so a drag
    // becomes one step at the first call after its release.
    mouse_held = left_held;
    if (!pending_initialized || pending_edits.empty()) return;
    if (left_held) {
        pending_gesture = true;
    } else if (root) {
        flushParamEdits(*root);
    }
}

bool paramEditsPending() { return pending_initialized && !pending_edits.empty(); }

// Keeps the old bytes of the ranges that changed; the new bytes are not read until the flush.
void finishParamWatch(PatchModel& gui, const ParamWatch& watch) {
    if (installed) {
        installed->finishParamWatch(wholeGUI(gui), watch);
        return;
    }
    for (uint32_t i = 0; i < watch.count; ++i) {
        const ParamWatch::Range& range = watch.ranges[i];
        if (range.length == 0 || !watch.changed(i)) continue;
        // These conditions are the same for all ranges, so they end the loop, while tests of a
        // single range go on to the next.
        if (!pending_initialized || root != &gui) return;
        graph::Graph* g = engine();
        if (!g || !g->initialised()) return;
        // Only bytes inside one node's state slot can be recorded.
        const auto place = g->arenaOwner(range.pointer, range.length);
        if (!place) continue;
        const uint16_t slot = place->id;
        const uint32_t offset = place->offset;
        const graph::Node* node = liveNode(slot);
        if (!node) continue;
        // Marked here as well as in frameUpdate, because a builder may flush the edit before the
        // next frame call.
        if (mouse_held) pending_gesture = true;
        // A value dragged from 1 to 2 to 3 over two watches keeps the 1, and the flush reads the
        // 3, so the step runs from 1 to 3.
        const bool known = std::any_of(pending_edits.begin(), pending_edits.end(), [&](const PendingParamEdit& p) {
            return p.node_id == slot && p.offset == offset && p.length == range.length;
        });
        if (known) continue;  // its old bytes are the oldest ones
        try {
            const std::span<const std::byte> old = watch.oldBytes(i);
            pending_edits.push_back({std::vector<std::byte>(old.begin(), old.end()), offset, range.length, slot,
                                     uint16_t(node->nodeType())});
        } catch (const std::bad_alloc&) {
        }
    }
}

// Once there are pending edits, every way out of this function leaves the list empty, whether or
// not a step was made.
void flushParamEdits(PatchModel& gui) {
    if (installed) {
        installed->flushParamEdits(wholeGUI(gui));
        return;
    }
    if (!pending_initialized || pending_edits.empty()) return;
    if (!root || !canvas_history.initialized) {
        dropPendingEdits();
        return;
    }
    std::vector<ParamChange> changes;
    for (const PendingParamEdit& edit : pending_edits) {
        // Also null when there is no engine, so the engine() calls below are reached with one.
        const graph::Node* node = liveNode(edit.node_id);
        if (!node || uint16_t(node->nodeType()) != edit.node_type) continue;
        if (size_t(edit.offset) + edit.length > engine()->arenaSize(edit.node_id)) continue;
        const auto* now = static_cast<const std::byte*>(engine()->arena(edit.node_id)) + edit.offset;
        // A value that was moved and put back, such as 3 to 5 to 3, leaves nothing to undo.
        if (std::memcmp(now, edit.old_bytes.data(), edit.length) == 0) continue;
        try {
            ParamChange change;
            // Room for both halves at once: a 4-byte edit needs 8 bytes.
            change.bytes.reserve(size_t(edit.length) * 2);
            change.bytes.insert(change.bytes.end(), edit.old_bytes.begin(), edit.old_bytes.end());
            change.bytes.insert(change.bytes.end(), now, now + edit.length);
            change.offset = edit.offset;
            change.length = edit.length;
            change.node_id = edit.node_id;
            change.node_type = edit.node_type;
            changes.push_back(std::move(change));
        } catch (const std::bad_alloc&) {
        }
    }
    if (changes.empty()) {
        dropPendingEdits();
        return;
    }
    const int64_t now = wallClockMs();
    if (mergesIntoTop(changes, now)) {
        Command& top = canvas_history.undo_stack.back();
        for (const ParamChange& change : changes) {
            const uint16_t id = resolve(change.node_id);
            for (ParamChange& old : top.changes) {
                if (resolve(old.node_id) != id || old.offset != change.offset || old.length != change.length) continue;
                // Only the new half is replaced: a step from 1 to 2 merged with one from 2 to 3
                // runs from 1 to 3, and its undo still goes back to 1.
                std::copy(change.bytes.begin() + change.length, change.bytes.end(), old.bytes.begin() + old.length);
            }
        }
        top.edit_time_ms = now;
    } else {
        Command step;
        step.kind = CommandKind::set_params;
        step.changes = std::move(changes);
        step.edit_time_ms = now;
        // A drag accepts no later edits, so two drags of the same control stay two steps.
        step.mergeable = !pending_gesture;
        (void)pushApplied(step);
    }
    dropPendingEdits();
}

// --- Builders -------------------------------------------------------------------------

Result<uint16_t> addNode(PatchModel& gui, uint16_t type, std::array<float, 2> position) {
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    Command command = Command::addNode(type, position, gui.container);
    post_refused = false;
    // Executed before it is recorded, so a refused add leaves no step and does not empty the redo
    // list.
    command.execute();
    const uint16_t id = command.node_id;
    if (post_refused) return std::unexpected(refused("Add").error());
    if (id == 0) return std::unexpected(Error::TooManyNodes);
    // The flush comes before the push, so edits made earlier lie below this step and are undone
    // after it.
    flushParamEdits(gui);
    if (auto r = pushApplied(command); !r) return std::unexpected(r.error());
    status(fmt::format("Added {}", graph::nodeTypeTagName(graph::NodeType(type))));
    return id;
}

// Gathers what an undo needs while the node still exists; it neither removes the node nor records
// a step. Nothing comes back for a canvas other than the root, or when the cables cannot be
// stored.
std::optional<Command> buildRemoveNode(PatchModel& gui, uint16_t node_id) {
    if (!root || root != &gui) return std::nullopt;
    Command command;
    command.kind = CommandKind::remove_node;
    if (const GUINode* n = gui.gui_nodes.find(node_id)) {
        command.position = n->position;
        command.container = n->subpatch_id;
    }
    try {
        for (const graph::Edge& e : gui.edges) {
            // A cable from the node to itself meets both tests but is recorded once, so the undo
            // connects it once.
            if (e.source == node_id || e.target == node_id) {
                command.connections.push_back({e.source, e.target, e.source_port, e.target_port});
            }
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    command.node_id = node_id;
    const graph::Node* node = liveNode(node_id);
    command.node_type = node ? uint16_t(node->nodeType()) : 0;
    command.data = captureNodeData(gui, node_id);
    return command;
}

Status removeNode(PatchModel& gui, uint16_t node_id) {
    if (installed) return installed->removeNode(wholeGUI(gui), node_id);
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    // Flushed while the node is still there: afterwards its edits could find no live node and
    // would be dropped.
    flushParamEdits(gui);
    const graph::Node* node = liveNode(node_id);
    if (node && isHostedPlugin(node->nodeType())) {
        // A hosted plugin goes at once on this thread; its removal is not kept for undo.
        const graph::NodeType type = node->nodeType();
        // The type was read beforehand because node must not be used after this call.
        gui.removeHostedPluginNode(node_id);
        status(fmt::format("Removed {} (a plugin node's removal cannot be undone)", graph::nodeTypeTagName(type)));
        return {};
    }
    auto command = buildRemoveNode(gui, node_id);
    if (!command) return std::unexpected(Error::NotInitialized);
    post_refused = false;
    command->execute();
    if (post_refused) {
        command->deinit();
        return refused("Remove");
    }
    flushParamEdits(gui);
    // Read now, because a successful push moves the command away.
    const auto type = graph::NodeType(command->node_type);
    if (auto r = pushApplied(*command); !r) return std::unexpected(Error::OutOfMemory);
    status(fmt::format("Removed {}", graph::nodeTypeTagName(type)));
    return {};
}

// OutOfMemory from the push means that the undo step is missing, not the cable, which was
// connected before.
Status connectPorts(PatchModel& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    if (installed) return installed->connectPorts(wholeGUI(gui), source, source_port, target, target_port);
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    Command command = Command::connectCable({source, target, source_port, target_port});
    post_refused = false;
    command.execute();
    if (post_refused) return refused("Connect");
    flushParamEdits(gui);
    if (auto r = pushApplied(command); !r) return r;
    status(cableText("Connected", source, source_port, target, target_port));
    return {};
}

Status disconnectPorts(PatchModel& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    if (installed) return installed->disconnectPorts(wholeGUI(gui), source, source_port, target, target_port);
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    Command command = Command::disconnectCable({source, target, source_port, target_port});
    // A refusal left over from an earlier undo or builder would otherwise be taken for one of this
    // call.
    post_refused = false;
    command.execute();
    if (post_refused) return refused("Disconnect");
    flushParamEdits(gui);
    if (auto r = pushApplied(command); !r) return r;
    status(cableText("Disconnected", source, source_port, target, target_port));
    return {};
}

// Records without executing, so the caller must have put the nodes at their new positions already.
Status recordMoveNodes(PatchModel& gui, std::span<const NodeMove> moves) {
    if (installed) return installed->recordMoveNodes(wholeGUI(gui), moves);
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    Command command;
    command.kind = CommandKind::move_nodes;
    try {
        for (const NodeMove& move : moves) {
            // Nodes that ended where they began are left out. If no others remain, no step is made
            // and the call still succeeds.
            if (move.old_position != move.new_position) command.moves.push_back(move);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (command.moves.empty()) return {};
    flushParamEdits(gui);
    if (auto r = pushApplied(command); !r) return std::unexpected(Error::OutOfMemory);
    return {};
}

// The history takes over the captured data on success. re_create is true when the step brought the
// nodes in and false when it took them away.
Status recordNodeGroup(PatchModel& gui, CapturedGroup group, bool re_create) {
    if (installed) return installed->recordNodeGroup(wholeGUI(gui), group, re_create);
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    flushParamEdits(gui);
    Command command;
    command.kind = CommandKind::node_group;
    command.group.value = group;
    command.restore_on_execute = re_create;
    // Pushed directly, because pushApplied would free the command on failure and release the group
    // with it.
    if (auto r = canvas_history.pushToUndoStack(command); !r) {
        command.group.value = {};  // the caller keeps it
        return r;
    }
    return {};
}

// Each call needs its endBatch. Until the outermost one, recorded commands and flushed parameter
// edits all go into the same batch.
void beginBatch(PatchModel& gui) {
    if (installed) {
        installed->beginBatch(wholeGUI(gui));
        return;
    }
    if (canvas_history.initialized) canvas_history.beginBatch();
}

void endBatch(PatchModel& gui) {
    if (installed) {
        installed->endBatch(wholeGUI(gui));
        return;
    }
    if (!canvas_history.initialized) return;
    auto commands = canvas_history.endBatch();
    if (!commands) return;
    // The collected commands become children of one step, even when there is just one.
    Command batch;
    batch.kind = CommandKind::batch;
    batch.commands = std::move(*commands);
    (void)pushApplied(batch);
}

// The result belongs to the caller, who hands it to recordNodeGroup or gives it back with
// releaseGroup.
Result<CapturedGroup> captureGroup(PatchModel& gui, std::span<const uint16_t> node_ids) {
    if (installed) return installed->captureGroup(wholeGUI(gui), node_ids);
    if (!group_ops || !group_ops->capture) return std::unexpected(Error::NotInitialized);
    return group_ops->capture(wholeGUI(gui), node_ids);
}

// The call goes to the sink installed now, so a group should be released under the same sink that
// captured it.
void releaseGroup(CapturedGroup group) {
    if (installed) {
        installed->releaseGroup(group);
        return;
    }
    if (group.data && group_ops && group_ops->release) group_ops->release(group);
}

// Makes no step here. For an undo, the group is captured before this call and recorded with
// recordNodeGroup.
Status deleteTopLevel(PatchModel& gui, std::span<const uint16_t> node_ids) {
    if (installed) {
        installed->deleteTopLevel(wholeGUI(gui), node_ids);
        return {};
    }
    if (!group_ops || !group_ops->delete_top_level) return std::unexpected(Error::NotInitialized);
    group_ops->delete_top_level(wholeGUI(gui), node_ids);
    return {};
}

// For a change already made to the whole record: the caller supplies the copy from before it, and
// the state after it is captured here.
Status recordNodeData(PatchModel& gui, uint16_t node_id, std::unique_ptr<graph::NodeData> before) {
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    const graph::Node* node = liveNode(node_id);
    if (!node || !before) return std::unexpected(Error::NodeNotFound);
    std::unique_ptr<graph::NodeData> after = captureNodeData(gui, node_id);
    if (!after) return std::unexpected(Error::OutOfMemory);
    flushParamEdits(gui);
    Command step;
    step.kind = CommandKind::node_data;
    step.node_id = node_id;
    step.node_type = uint16_t(node->nodeType());
    step.data = std::move(before);
    step.new_data = std::move(after);
    return pushApplied(step);
}

// The node exists already, so the command is pushed without execute(), which would add a second
// one. Its id is set by hand, because undo does nothing for id 0.
Status recordAddedNode(PatchModel& gui, uint16_t node_id, uint16_t type, std::array<float, 2> position,
                       uint16_t container) {
    if (!ready(gui)) return std::unexpected(Error::NotInitialized);
    flushParamEdits(gui);
    Command command = Command::addNode(type, position, container);
    command.node_id = node_id;
    if (auto r = pushApplied(command); !r) return std::unexpected(r.error());
    return {};
}

// Joins the newest steps into one batch in their old order: with 5 steps and a count of 3, the
// last three become one and 3 entries remain.
void foldRecentSteps(size_t count) {
    History& h = canvas_history;
    if (!h.initialized || h.batch) return;
    count = std::min(count, h.undo_stack.size());
    if (count < 2) return;
    Command batch;
    batch.kind = CommandKind::batch;
    try {
        // Room is made before a step is moved, so lack of memory leaves the undo list untouched
        // and the loop below needs no further memory for the list.
        batch.commands.reserve(count);
    } catch (const std::bad_alloc&) {
        return;  // the steps stay apart
    }
    const auto first = h.undo_stack.end() - std::ptrdiff_t(count);
    for (auto it = first; it != h.undo_stack.end(); ++it) batch.commands.push_back(std::move(*it));
    // The moved-out commands are erased without deinit(), as the batch now owns what they held.
    h.undo_stack.erase(first, h.undo_stack.end());
    // Not sent through pushToUndoStack, which would empty the redo list and mark the project
    // changed although folding edits nothing.
    h.undo_stack.push_back(std::move(batch));  // fits: count places were just freed
}

}  // namespace command_system

}  // namespace gui
