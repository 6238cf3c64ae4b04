/*
 * Stands in for the real command system by writing each edit as a line of text and changing the
 * GUI's own lists to match. A call that can fail is logged first, then returns its preset error,
 * if any, before touching the GUI, so tests see refused attempts as well. Finished parameter
 * watches go to lists of their own instead of the text log.
 */
#include "gui/support/recording_commands.h"

#include <fmt/core.h>

#include "gui/gui.h"

namespace test_support {

namespace {

// Cables go when the node is at either end, so no edge is left naming a missing node.
void dropNode(gui::GUI& gui, uint16_t id) {
    gui.gui_nodes.erase(id);
    std::erase_if(gui.edges, [id](const graph::Edge& e) { return e.source == id || e.target == id; });
}

// Ids 3 and 7 give "3,7"; an empty span gives an empty string.
std::string idList(std::span<const uint16_t> ids) {
    std::string s;
    for (uint16_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

}  // namespace

Status RecordingCommands::removeNode(gui::GUI& gui, uint16_t node_id) {
    calls.push_back(fmt::format("remove {}", node_id));
    if (remove_error) return std::unexpected(*remove_error);
    dropNode(gui, node_id);
    return {};
}

Status RecordingCommands::connectPorts(gui::GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                                       uint8_t target_port) {
    calls.push_back(fmt::format("connect {}:{} -> {}:{}", source, source_port, target, target_port));
    if (connect_error) return std::unexpected(*connect_error);
    gui.edges.push_back({source, target, source_port, target_port});
    return {};
}

Status RecordingCommands::disconnectPorts(gui::GUI& gui, uint16_t source, uint8_t source_port, uint16_t target,
                                          uint8_t target_port) {
    calls.push_back(fmt::format("disconnect {}:{} -> {}:{}", source, source_port, target, target_port));
    if (disconnect_error) return std::unexpected(*disconnect_error);
    // Removes at most one match and still succeeds when there is none. The last edge fills the
    // gap, so order changes: removing A from A, B, C leaves C, B.
    for (size_t i = 0; i < gui.edges.size(); ++i) {
        const graph::Edge& e = gui.edges[i];
        if (e.source == source && e.source_port == source_port && e.target == target && e.target_port == target_port) {
            gui.edges[i] = gui.edges.back();
            gui.edges.pop_back();
            break;
        }
    }
    return {};
}

void RecordingCommands::flushParamEdits(gui::GUI&) { calls.push_back("flush"); }
void RecordingCommands::beginBatch(gui::GUI&) { calls.push_back("begin"); }
void RecordingCommands::endBatch(gui::GUI&) { calls.push_back("end"); }

// An entry is added even when nothing changed, so both lists share indexes. A watch of 3 ranges
// with one changed adds a list of one item and a count of 3.
void RecordingCommands::finishParamWatch(gui::GUI&, const gui::ParamWatch& watch) {
    std::vector<std::vector<std::byte>> changed;
    for (uint32_t i = 0; i < watch.count; ++i) {
        if (watch.changed(i)) {
            const auto old = watch.oldBytes(i);
            changed.emplace_back(old.begin(), old.end());
        }
    }
    watches.push_back(changed);
    watch_range_counts.push_back(watch.count);
}

Result<gui::CapturedGroup> RecordingCommands::captureGroup(gui::GUI&, std::span<const uint16_t> node_ids) {
    calls.push_back("capture " + idList(node_ids));
    if (capture_error) return std::unexpected(*capture_error);
    // Nothing is really captured: each group holds the address of this one static, which is not
    // null and needs no freeing in releaseGroup.
    static int token = 0;
    return gui::CapturedGroup{&token};
}

Status RecordingCommands::recordNodeGroup(gui::GUI&, gui::CapturedGroup, bool re_create) {
    calls.push_back(fmt::format("record group re_create={}", re_create));
    if (record_error) return std::unexpected(*record_error);
    return {};
}

void RecordingCommands::releaseGroup(gui::CapturedGroup) { calls.push_back("release group"); }

void RecordingCommands::deleteTopLevel(gui::GUI& gui, std::span<const uint16_t> node_ids) {
    calls.push_back("delete top level " + idList(node_ids));
    for (uint16_t id : node_ids) dropNode(gui, id);
    // The whole selection is emptied, whichever nodes it held; removeNode leaves it alone.
    gui.selection.clear();
}

// Only the text is kept. The positions are not written to the GUI records, so a test that needs
// them moved must do it itself.
Status RecordingCommands::recordMoveNodes(gui::GUI&, std::span<const gui::NodeMove> moves) {
    std::string line = "move";
    for (const gui::NodeMove& move : moves)
        line += fmt::format(" {}:({},{})->({},{})", move.node_id, move.old_position[0], move.old_position[1],
                            move.new_position[0], move.new_position[1]);
    calls.push_back(line);
    if (move_error) return std::unexpected(*move_error);
    return {};
}

// Calls "begin", "flush", "remove 3", "end" read as "begin; remove 3; end". A test that cares
// about when edits were flushed has to look at calls.
std::string RecordingCommands::edits() const {
    std::string s;
    for (const std::string& c : calls) {
        if (c == "flush") continue;
        s += (s.empty() ? "" : "; ") + c;
    }
    return s;
}

}  // namespace test_support
