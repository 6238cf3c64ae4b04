/*
 * Forwards editing commands to one installed sink and keeps byte snapshots that show what a
 * component update changed. A ParamWatch is filled through add before the update; afterwards
 * changed compares live memory with the copies, and finishParamWatch hands the watch to the sink.
 * Without a sink the void calls do nothing. The sink is held as a plain pointer and never deleted
 * here, so it must outlive its installation.
 */
#include "gui/command_system.h"

#include <cstring>

namespace gui {

bool ParamWatch::add(void* pointer, uint32_t length) {
    // Subtracting from the capacity avoids a sum that could wrap for a huge length. With 2000
    // bytes used, 48 more fit and 49 are refused.
    if (!pointer || length == 0 || count >= max_ranges || length > snapshot_capacity - bytes_used) return false;
    ranges[count] = {pointer, length};
    offsets[count] = uint16_t(bytes_used);
    std::memcpy(snapshot.data() + bytes_used, pointer, length);
    bytes_used += length;
    ++count;
    return true;
}

bool ParamWatch::changed(uint32_t i) const {
    if (i >= count) return false;
    // Reads the watched memory as it is now, so the pointer must still be valid. The comparison is
    // bytewise: a float going from 0.0 to -0.0 counts as changed.
    return std::memcmp(snapshot.data() + offsets[i], ranges[i].pointer, ranges[i].length) != 0;
}

std::span<const std::byte> ParamWatch::oldBytes(uint32_t i) const {
    if (i >= count) return {};
    return {snapshot.data() + offsets[i], ranges[i].length};
}

namespace command_system {

namespace {
CommandSink* installed = nullptr;
}

void setSink(CommandSink* sink) { installed = sink; }
CommandSink* sink() { return installed; }

Status removeNode(GUI& gui, uint16_t node_id) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->removeNode(gui, node_id);
}

Status connectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->connectPorts(gui, source, source_port, target, target_port);
}

Status disconnectPorts(GUI& gui, uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->disconnectPorts(gui, source, source_port, target, target_port);
}

void flushParamEdits(GUI& gui) {
    if (installed) installed->flushParamEdits(gui);
}

void beginBatch(GUI& gui) {
    if (installed) installed->beginBatch(gui);
}

void endBatch(GUI& gui) {
    if (installed) installed->endBatch(gui);
}

void finishParamWatch(GUI& gui, const ParamWatch& watch) {
    if (installed) installed->finishParamWatch(gui, watch);
}

Result<CapturedGroup> captureGroup(GUI& gui, std::span<const uint16_t> node_ids) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->captureGroup(gui, node_ids);
}

Status recordNodeGroup(GUI& gui, CapturedGroup group, bool re_create) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->recordNodeGroup(gui, group, re_create);
}

void releaseGroup(CapturedGroup group) {
    if (installed) installed->releaseGroup(group);
}

Status deleteTopLevel(GUI& gui, std::span<const uint16_t> node_ids) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    // The sink's call returns nothing, so success here only means that a sink was there to take
    // it.
    installed->deleteTopLevel(gui, node_ids);
    return {};
}

Status recordMoveNodes(GUI& gui, std::span<const NodeMove> moves) {
    if (!installed) return std::unexpected(Error::NotInitialized);
    return installed->recordMoveNodes(gui, moves);
}

}  // namespace command_system

}  // namespace gui
