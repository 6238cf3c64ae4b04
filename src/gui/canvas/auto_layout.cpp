#include "gui/canvas/auto_layout.h"

#include <algorithm>
#include <cmath>

#include "base/allocators.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/layout_engine.h"

namespace gui::auto_layout {

namespace {

namespace log = graph::message_log;
using layout_engine::LayoutEdge;
using layout_engine::LayoutNode;
using layout_engine::List;

constexpr uint32_t none = UINT32_MAX;

// 1 for a node type with a title band above its body, else 0.
float titleOf(const CanvasState& gui, uint16_t id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    if (!node) return 1.0f;
    return graph::getNodeDef(node->nodeType()).has_title ? 1.0f : 0.0f;
}

// The port's centre below the top of the node's box (title band and body); the
// middle of the box when the node has no such port.
float portOffset(const GUINode& gui_node, bool output, uint8_t index, float title) {
    for (const GUIPort& port : gui_node.ports) {
        if (port.is_output != uint8_t(output) || port.index != index) continue;
        switch (port.side) {
        case graph::side_top: return 0;
        case graph::side_bottom: return gui_node.height + title;
        default: return title + port.position - 0.5f;
        }
    }
    return (gui_node.height + title) / 2;
}

// The source port carries control or gates (or their lists). The kind is read from the
// live port with an atomic load: the audio thread may retype generic ports meanwhile.
bool isControlSource(const CanvasState& gui, uint16_t id, uint8_t port) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    if (!node || port >= node->outputs.size()) return false;
    switch (graph::kindFromByte(node->outputs[port].loadKind())) {
    case graph::SignalKind::Control:
    case graph::SignalKind::Gate:
    case graph::SignalKind::ControlList:
    case graph::SignalKind::GateList: return true;
    default: return false;
    }
}

float roundHalf(float v) { return std::round(2 * v) / 2; }

void reportFailure(Error error) { log::error("auto layout failed: error.{}", errorName(error)); }

}  // namespace

void autoLayoutFrom(CanvasState& gui, allocators::MemorySource& memory) {
    layout_engine::ScratchArena scratch(memory);

    // The nodes: the selected ones of the view when two or more are, else all of it.
    size_t selected = 0;
    for (const auto& [id, gui_node] : gui.gui_nodes)
        if (gui.isShown(gui_node) && gui.selection.contains(id)) ++selected;
    const bool only_selected = selected >= 2;
    List<LayoutNode> records;  // by node id, ascending: the map iterates in id order
    for (const auto& [id, gui_node] : gui.gui_nodes) {
        if (!gui.isShown(gui_node) || (only_selected && !gui.selection.contains(id))) continue;
        const float title = titleOf(gui, id);
        LayoutNode record;
        record.id = id;
        record.width = gui_node.width;
        record.height = gui_node.height;
        record.title = title;
        record.x = gui_node.position[0];
        record.y = gui_node.position[1] - title;
        if (!records.push(scratch, record)) return reportFailure(Error::OutOfMemory);
    }
    if (records.empty()) return;
    auto indexOf = [&](uint16_t id) {
        const LayoutNode* found = std::lower_bound(records.begin(), records.end(), uint32_t(id),
                                                   [](const LayoutNode& n, uint32_t key) { return n.id < key; });
        return found != records.end() && found->id == id ? uint32_t(found - records.begin()) : none;
    };

    // The cables between two of those nodes; cables to anything else do not count.
    List<LayoutEdge> cables;
    for (const graph::Edge& edge : gui.edges) {
        const uint32_t from = indexOf(edge.source), to = indexOf(edge.target);
        if (from == none || to == none || from == to) continue;
        const GUINode* source = gui.gui_nodes.find(edge.source);
        const GUINode* target = gui.gui_nodes.find(edge.target);
        LayoutEdge cable;
        cable.from = from;
        cable.to = to;
        cable.from_offset = portOffset(*source, true, edge.source_port, records[from].title);
        cable.to_offset = portOffset(*target, false, edge.target_port, records[to].title);
        cable.control = isControlSource(gui, edge.source, edge.source_port);
        if (!cables.push(scratch, cable)) return reportFailure(Error::OutOfMemory);
    }

    if (auto laid = layout_engine::layout(scratch, records.span(), cables.span()); !laid)
        return reportFailure(laid.error());

    // Every move is known before any node moves, so a failure leaves the view as it was.
    List<NodeMove> moves;
    for (const LayoutNode& record : records) {
        const GUINode* gui_node = gui.gui_nodes.find(uint16_t(record.id));
        if (!gui_node) continue;
        const std::array<float, 2> target{roundHalf(record.out_x), roundHalf(record.out_y + record.title)};
        if (target == gui_node->position) continue;
        if (!moves.push(scratch, NodeMove{gui_node->position, target, uint16_t(record.id)}))
            return reportFailure(Error::OutOfMemory);
    }
    if (moves.empty()) return;
    for (const NodeMove& move : moves) gui.gui_nodes.find(move.node_id)->position = move.new_position;

    command_system::flushParamEdits(gui);
    if (auto recorded = command_system::recordMoveNodes(gui, moves.span()); !recorded) {
        // Without its undo step the rearrangement could not be taken back: undo it here.
        for (const NodeMove& move : moves) gui.gui_nodes.find(move.node_id)->position = move.old_position;
        log::error("auto layout: failed to record undo: error.{}", errorName(recorded.error()));
    }
}

void autoLayout(CanvasState& gui) { autoLayoutFrom(gui, allocators::general_memory_source); }

}  // namespace gui::auto_layout
