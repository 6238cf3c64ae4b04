#pragma once
// The editing commands the canvas and the node components ask for: remove a node,
// connect and disconnect ports, collect several edits into one undo step, turn the
// bytes a component changed into an undoable parameter edit, and keep a captured
// group of nodes for undo. Each call goes to the installed CommandSink, the undoable
// command system; with none installed the builders fail with NotInitialized and
// record nothing, as the command system does before it is set up. Main thread only.
#include <array>
#include <cstdint>
#include <span>

#include "error.h"

namespace gui {

struct GUI;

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

// One node's move in a recorded rearrangement: where it stood and where it went (grid units).
struct NodeMove {
    std::array<float, 2> old_position{};
    std::array<float, 2> new_position{};
    uint16_t node_id = 0;
};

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

// The sink the calls below go to; nullptr uninstalls it.
void setSink(CommandSink* sink);
CommandSink* sink();

Status removeNode(GUI& gui, uint16_t node_id);
Status connectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
Status disconnectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
void flushParamEdits(GUI& gui);
// Opens and closes an undo batch: everything recorded in between is one step.
void beginBatch(GUI& gui);
void endBatch(GUI& gui);
void finishParamWatch(GUI& gui, const ParamWatch& watch);
Result<CapturedGroup> captureGroup(GUI& gui, std::span<const uint16_t> node_ids);
Status recordNodeGroup(GUI& gui, CapturedGroup group, bool re_create);
void releaseGroup(CapturedGroup group);
Status deleteTopLevel(GUI& gui, std::span<const uint16_t> node_ids);
Status recordMoveNodes(GUI& gui, std::span<const NodeMove> moves);

}  // namespace command_system

}  // namespace gui
