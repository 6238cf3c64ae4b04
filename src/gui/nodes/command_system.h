#pragma once
// Every edit of the patch becomes a Command that can apply and revert itself: it posts
// operations on the engine's command ring and updates the GUI's mirror of the patch
// (node records, the cable list, nodes waiting for their record) at once. Commands
// live on the canvas history, a CommandStack of at most 100 steps. Undo re-creates
// removed nodes under new ids; the id remap and resolve() lead the ids older commands
// recorded to the nodes that stand for them now.
//
// Widget edits of a node's state are caught by a ParamWatch around each component
// update, collected as pending edits while the left button is held, and flushed into
// one set_params step per gesture (key and wheel steps on the same bytes within 800 ms
// merge into one).
//
// The builders below (addNode, removeNode, connectPorts, ...) are what the canvas and
// the panels call. Tests may install a CommandSink that records the calls instead;
// while one is installed the calls that have a sink entry go to it. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "graph/saved/node_data.h"
#include "gui/nodes/command_stack.h"

namespace gui {

struct GUI;
struct PatchModel;

// The bytes a component update may change, snapshotted before it: up to 128 ranges
// whose old bytes fill at most 2,048 bytes.
struct ParamWatch {
    static constexpr size_t max_ranges = 128;
    static constexpr size_t snapshot_capacity = 2048;
    struct Range {
        void* pointer = nullptr;
        uint32_t length = 0;
    };
    std::array<Range, max_ranges> ranges{};
    std::array<uint16_t, max_ranges> offsets{};  // where each range's old bytes start in snapshot
    std::array<std::byte, snapshot_capacity> snapshot{};
    uint32_t count = 0;
    uint32_t bytes_used = 0;

    // Watches `length` bytes at `pointer`, copying them now; false (nothing watched)
    // when the ranges or the snapshot are full.
    bool add(void* pointer, uint32_t length);
    // Range i's bytes differ from their snapshot.
    bool changed(uint32_t i) const;
    std::span<const std::byte> oldBytes(uint32_t i) const;
};

// A group of nodes captured with their cables and layout as an undo payload; what
// `data` holds belongs to the sink that made it.
struct CapturedGroup {
    void* data = nullptr;
};

// What a node-group command does with its group: installed by the copy-and-paste
// layer, which makes and owns the groups. Without it no group can be captured.
struct NodeGroupOps {
    Result<CapturedGroup> (*capture)(GUI& gui, std::span<const uint16_t> node_ids) = nullptr;
    // Re-creates the group's nodes and cables under new ids, adding old -> new remap
    // entries (command_system::addRemap).
    Status (*restore)(GUI& gui, CapturedGroup& group) = nullptr;
    // The ids of the group's top-level nodes as recorded (not yet resolved).
    std::vector<uint16_t> (*top_level_ids)(const CapturedGroup& group) = nullptr;
    // Deletes the nodes at once, nested subpatches and their views included.
    void (*delete_top_level)(GUI& gui, std::span<const uint16_t> node_ids) = nullptr;
    void (*release)(CapturedGroup& group) = nullptr;
};

enum class CommandKind : uint8_t {
    add_node = 0,
    remove_node = 1,
    connect = 2,
    disconnect = 3,
    move_nodes = 4,
    set_params = 5,
    node_group = 6,
    batch = 7,
    node_data = 8,
};

// A cable as the GUI's cable list keeps it.
struct Connection {
    uint16_t source = 0;
    uint16_t target = 0;
    uint8_t source_port = 0;
    uint8_t target_port = 0;
    bool operator==(const Connection&) const = default;
};

// One node's move in a recorded rearrangement: where it stood and where it went (grid units).
struct NodeMove {
    std::array<float, 2> old_position{};
    std::array<float, 2> new_position{};
    uint16_t node_id = 0;
};

// One changed range of a node's state slot: `bytes` holds the old bytes followed by
// the new ones (2 x length).
struct ParamChange {
    std::vector<std::byte> bytes;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t node_id = 0;
    uint16_t node_type = 0;  // the node's type when recorded; another type is left alone
};

// One undoable edit. Only the fields of its kind are used; it owns its snapshot,
// lists and children and is moved, never copied.
struct Command {
    CommandKind kind = CommandKind::batch;
    // add_node, remove_node; node_data: the data before
    std::unique_ptr<graph::NodeData> data;
    std::unique_ptr<graph::NodeData> new_data;  // node_data: the data after
    std::array<float, 2> position{};  // grid units
    uint16_t node_type = 0;
    uint16_t node_id = 0;             // add_node: 0 until first executed
    uint16_t container = 0;           // the subpatch view the node lives in; 0 the top level
    std::vector<Connection> connections;  // remove_node: the node's cables when built
    // connect, disconnect
    uint16_t source = 0;
    uint16_t target = 0;
    uint16_t converter = 0;  // connect: the converter the engine inserted; 0 none
    uint8_t source_port = 0;
    uint8_t target_port = 0;
    // move_nodes
    std::vector<NodeMove> moves;
    // set_params
    std::vector<ParamChange> changes;
    int64_t edit_time_ms = 0;  // wall clock of the latest flush that formed or extended it
    bool mergeable = false;    // formed by a flush that was not a mouse gesture
    // node_group: the group, handed on (not copied) when the command moves
    struct OwnedGroup {
        CapturedGroup value{};
        OwnedGroup() = default;
        OwnedGroup(OwnedGroup&& other) noexcept : value(std::exchange(other.value, {})) {}
        OwnedGroup& operator=(OwnedGroup&& other) noexcept {
            value = std::exchange(other.value, {});
            return *this;
        }
    };
    OwnedGroup group;
    bool restore_on_execute = false;  // paste: execute re-creates; cut and delete: execute deletes
    // batch
    std::vector<Command> commands;

    Command() = default;
    Command(Command&&) noexcept = default;
    Command& operator=(Command&&) noexcept = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    static Command addNode(uint16_t node_type, std::array<float, 2> position, uint16_t container);
    static Command connectCable(Connection cable);
    static Command disconnectCable(Connection cable);

    // Applies the command (first run and redo); may write back new ids and a fresh
    // snapshot.
    void execute();
    // Reverts it.
    void undo();
    // Frees what it owns (a node group through the installed group operations).
    void deinit();
};

using History = CommandStack<Command>;

// The undoable command system, installed at start-up (and by tests, which record).
class CommandSink {
public:
    virtual ~CommandSink() = default;
    virtual Status removeNode(GUI& gui, uint16_t node_id) = 0;
    virtual Status connectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                                uint8_t target_port) = 0;
    virtual Status disconnectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                                   uint8_t target_port) = 0;
    virtual void flushParamEdits(GUI& gui) = 0;
    virtual void beginBatch(GUI& gui) = 0;
    virtual void endBatch(GUI& gui) = 0;
    // Records a pending parameter edit for each watched range whose bytes changed.
    virtual void finishParamWatch(GUI& gui, const ParamWatch& watch) = 0;
    // Serialises the nodes with their cables and layout; Unsupported when a hosted
    // plugin node is among them.
    virtual Result<CapturedGroup> captureGroup(GUI& gui, std::span<const uint16_t> node_ids) = 0;
    // Records (without executing) a node-group command that takes the group over;
    // re_create false: executing deletes the group, undoing restores it.
    virtual Status recordNodeGroup(GUI& gui, CapturedGroup group, bool re_create) = 0;
    // Gives back a captured group that was not recorded.
    virtual void releaseGroup(CapturedGroup group) = 0;
    // Deletes the nodes at once, nested subpatches and their views included, without an
    // undo record; clears the selection and rebuilds the GUI cable list.
    virtual void deleteTopLevel(GUI& gui, std::span<const uint16_t> node_ids) = 0;
    // Records (without moving anything) one undo step that puts the nodes back where they
    // stood; nothing for an empty list.
    virtual Status recordMoveNodes(GUI& gui, std::span<const NodeMove> moves) = 0;
};

namespace command_system {

inline constexpr uint32_t max_resolve_hops = 1025;
inline constexpr int64_t merge_window_ms = 800;
inline constexpr size_t status_capacity = 192;
// A step the engine's ring did not take stays where it was.
inline constexpr std::string_view undo_refused_text = "Undo not done: the engine was busy; the step is kept";
inline constexpr std::string_view redo_refused_text = "Redo not done: the engine was busy; the step is kept";

// The sink the calls below go to while one is installed (tests); nullptr uninstalls it.
void setSink(CommandSink* sink);
CommandSink* sink();
void setNodeGroupOps(const NodeGroupOps* ops);

// --- Set-up ---------------------------------------------------------------------------
// Sets up the canvas history (nested batches), the id remap and the pending parameter
// edits; anything held before is freed. Start-up, and again after new and load.
void initHistory();
// The GUI root the commands edit; null stops execute and undo. Set once the root exists.
void setGUI(GUI* gui);
GUI* guiRoot();
// Frees the history and the pending edits (shutdown).
void deinit();
History& history();

// --- The command model ----------------------------------------------------------------
// The node that stands now for the node recorded as `id`.
uint16_t resolve(uint16_t id);
// Adds old -> new to the remap (no entry when they are equal or either is 0).
void addRemap(uint16_t old_id, uint16_t new_id);
// The newest connect command (searching batches inside) whose resolved cable is `key`.
Command* findConnect(std::vector<Command>& list, const Connection& key);
// Stores the converter the engine inserted for a cable in the command that made it:
// the open batch first, then the undo list.
void recordConverter(const Connection& cable, uint16_t converter);
// Empties both lists, the pending edits and the remap (new project, load).
void clearHistory();
// A heap snapshot of the live node's data; none for a missing node or a hosted plugin.
std::unique_ptr<graph::NodeData> captureNodeData(PatchModel& gui, uint16_t node_id);
// The project has changed: unsaved mark and the autosave clocks.
void markDirty();
// The canvas entry points (Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z).
void undo();
void redo();

// --- Parameter edit tracking ------------------------------------------------------------
// Each frame, right after the input snapshot: the left button state, and the pending
// edits marked as a gesture while it is held or flushed otherwise.
void frameUpdate(bool left_held);
bool paramEditsPending();

// --- Builders -------------------------------------------------------------------------
// Adds a node of `type` at grid `position` in the shown view as one undo step: its id;
// TooManyNodes (nothing posted, nothing recorded) when no node id is left, or
// NotInitialized before set-up.
Result<uint16_t> addNode(PatchModel& gui, uint16_t type, std::array<float, 2> position);
Status removeNode(PatchModel& gui, uint16_t node_id);
// A remove_node command for the node, not applied; none before set-up.
std::optional<Command> buildRemoveNode(PatchModel& gui, uint16_t node_id);
Status connectPorts(PatchModel& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
Status disconnectPorts(PatchModel& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
// Records moves the caller has made (unmoved entries left out; nothing when none moved).
Status recordMoveNodes(PatchModel& gui, std::span<const NodeMove> moves);
// Records a group command the caller has applied; re_create true: executing re-creates
// the group (paste). On failure the caller still owns the group.
Status recordNodeGroup(PatchModel& gui, CapturedGroup group, bool re_create);
void flushParamEdits(PatchModel& gui);
// Opens and closes an undo batch: everything recorded in between is one step.
void beginBatch(PatchModel& gui);
void endBatch(PatchModel& gui);
// Records a pending parameter edit for each watched range whose bytes changed.
void finishParamWatch(PatchModel& gui, const ParamWatch& watch);
Result<CapturedGroup> captureGroup(PatchModel& gui, std::span<const uint16_t> node_ids);
void releaseGroup(CapturedGroup group);
Status deleteTopLevel(PatchModel& gui, std::span<const uint16_t> node_ids);
// Records (without posting anything) the add of a node the caller has already made and
// placed: undo removes it, redo makes it again there.
Status recordAddedNode(PatchModel& gui, uint16_t node_id, uint16_t type, std::array<float, 2> position,
                       uint16_t container);
// Records (without applying anything) a change the caller has made to a node's whole
// data, given its data from before: undo applies that again, redo the data as it is now,
// each with the node's deserialise hook (a dropped sample is loaded or let go with it).
Status recordNodeData(PatchModel& gui, uint16_t node_id, std::unique_ptr<graph::NodeData> before);
// Folds the newest `count` steps of the undo list into one step; nothing while a batch
// is open or when fewer than two steps would be folded.
void foldRecentSteps(size_t count);

}  // namespace command_system

}  // namespace gui
