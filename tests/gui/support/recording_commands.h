#pragma once
// A command system that records every call as a line of text and applies the GUI side
// of the edits (a removed node leaves gui_nodes with its cables, a connection joins
// edges), without undo and without the engine. Installed for its lifetime.
#include <optional>
#include <string>
#include <vector>

#include "gui/nodes/command_system.h"

namespace test_support {

class RecordingCommands final : public gui::CommandSink {
public:
    RecordingCommands() { gui::command_system::setSink(this); }
    ~RecordingCommands() override { gui::command_system::setSink(nullptr); }

    std::vector<std::string> calls;
    // Failures to return, by call.
    std::optional<Error> remove_error, connect_error, disconnect_error, capture_error, record_error, move_error;
    // The watches finished, each as its changed ranges' old bytes.
    std::vector<std::vector<std::vector<std::byte>>> watches;
    std::vector<uint32_t> watch_range_counts;

    Status removeNode(gui::GUI& gui, uint16_t node_id) override;
    Status connectPorts(gui::GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                        uint8_t target_port) override;
    Status disconnectPorts(gui::GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                           uint8_t target_port) override;
    void flushParamEdits(gui::GUI& gui) override;
    void beginBatch(gui::GUI& gui) override;
    void endBatch(gui::GUI& gui) override;
    void finishParamWatch(gui::GUI& gui, const gui::ParamWatch& watch) override;
    Result<gui::CapturedGroup> captureGroup(gui::GUI& gui, std::span<const uint16_t> node_ids) override;
    Status recordNodeGroup(gui::GUI& gui, gui::CapturedGroup group, bool re_create) override;
    void releaseGroup(gui::CapturedGroup group) override;
    void deleteTopLevel(gui::GUI& gui, std::span<const uint16_t> node_ids) override;
    // Recorded as "move " + one "id:(x,y)->(x,y)" per node, joined by spaces.
    Status recordMoveNodes(gui::GUI& gui, std::span<const gui::NodeMove> moves) override;

    // The calls without the flushes, joined by "; " (what most tests compare).
    std::string edits() const;
};

}  // namespace test_support
