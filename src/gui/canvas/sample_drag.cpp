/*
 * Holds a sample file from the press that picks it up to the release that drops it. A drag moves
 * from idle to pending in start(), from pending to active in update(), and back to idle through
 * cancel(). handleDrop() acts only on an active drag and offers the path in turn to the caller's
 * hook, to a node under the mouse and to the canvas, stopping at the first taker. The state lives
 * in the canvas state's sample_drag, and the path and name are kept there as copies with explicit
 * lengths.
 */
#include "gui/canvas/sample_drag.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "graph/core/sample_drop.h"
#include "gui/canvas/canvas_state.h"
#include "gui/nodes/command_system.h"
#include "device/sample_preview.h"

namespace gui::sample_drag {

Status SampleDrag::start(std::string_view file_path, std::string_view display_name, std::array<float, 2> press_at) {
    // Runs before the length check, so a refused path also ends whatever drag was there before.
    cancel();
    // A path of exactly 512 bytes still fits, because the length is kept apart and no terminator
    // is stored.
    if (file_path.size() > path_capacity) {
        graph::message_log::logf("{} ({} bytes, at most {})", path_too_long_text, file_path.size(), path_capacity);
        return std::unexpected(Error::NoSpaceLeft);
    }
    std::copy(file_path.begin(), file_path.end(), path.begin());
    path_len = file_path.size();
    // A longer name is cut on a whole UTF-8 character.
    size_t n = std::min(display_name.size(), name_capacity);
    // display_name[n] is the first byte left out; while it is a continuation byte the cut would
    // split a character, so n moves back to its lead byte. With a three-byte character at bytes
    // 126 to 128, n goes from 128 to 126.
    if (n < display_name.size()) {
        while (n > 0 && (static_cast<unsigned char>(display_name[n]) & 0xC0) == 0x80) --n;
    }
    std::copy_n(display_name.begin(), n, name.begin());
    name_len = n;
    press = press_at;
    pending = true;
    return {};
}

void SampleDrag::update(std::array<float, 2> mouse, bool held, bool released) {
    if (!pending && !active) return;
    // An active drag is left alone on release: handleDrop() still needs its path and ends it
    // itself.
    if (released && !active) {
        cancel();
        return;
    }
    if (pending && held) {
        const float dx = mouse[0] - press[0], dy = mouse[1] - press[1];
        // Squared lengths avoid a root. A move of (3, 4) gives 25 and stays pending, (4, 4) gives
        // 32 and activates.
        if (dx * dx + dy * dy > start_distance_squared) {
            pending = false;
            active = true;
        }
    }
}

void SampleDrag::cancel() {
    // Zero lengths make both views empty; the old bytes stay in the arrays until the next start().
    path_len = name_len = 0;
    pending = active = false;
}

namespace {

// The first node of the shown view that takes samples and whose body holds the mouse
// (hidden ones too) gets the file; false when none does.
bool dropOnNode(CanvasState& gui, std::string_view path) {
    const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
    for (const auto& [id, record] : gui.gui_nodes) {
        if (record.subpatch_id != gui.container) continue;
        graph::Node* node = gui.graph->findNode(id);
        if (!node || node->id != id || !node->onSampleDrop) continue;
        const float left = record.position[0] * 10, top = record.position[1] * 10;
        // Grid units become world units here: a node at x 3 with width 4 covers 30 to 70, both
        // edges included.
        const float right = (record.position[0] + record.width) * 10, bottom = (record.position[1] + record.height) * 10;
        if (mx < left || mx > right || my < top || my > bottom) continue;
        graph::SampleDropInfo info;
        // Without a slot hook, or with the mouse on no slot, info keeps its defaults and the node
        // gets the file as a whole.
        if (record.drop_target) {
            if (const auto slot = record.drop_target(record.position[0], record.position[1], mx, my)) {
                info.slot = *slot;
                info.slot_valid = 1;
            }
        }
        // One undo step: the node's data before and after the drop.
        std::unique_ptr<graph::NodeData> before = command_system::captureNodeData(gui, id);
        node->onSampleDrop(*node, path, info);
        // A failed record costs only the undo step: the file is already in the node, so the drop
        // still counts as taken and no second node is made.
        if (auto recorded = command_system::recordNodeData(gui, id, std::move(before)); !recorded)
            graph::message_log::warning("the sample drop on node {} cannot be undone: error.{}", id,
                                        errorName(recorded.error()));
        return true;
    }
    return false;
}

void dropOnCanvas(CanvasState& gui, std::string_view path) {
    const panel_wm::PanelWM& wm = gui.panels;
    // Floor rather than a plain cast, which would turn -0.5 into 0 and count a point just outside
    // as inside.
    const auto mx = int32_t(std::floor(gui.mouse[0])), my = int32_t(std::floor(gui.mouse[1]));
    bool over_canvas = false;
    for (size_t i = 0; i < wm.canvas_rect_count && i < panel_wm::max_canvas_rects; ++i)
        over_canvas = over_canvas || wm.canvas_rects[i].rect.contains(mx, my);
    if (!over_canvas) return;

    // The match is case-sensitive, so "kit.SF2" makes a Sampler.
    const graph::NodeType type = path.size() >= 4 && path.ends_with(".sf2") ? graph::NodeType::SoundFontPlayer
                                                                            : graph::NodeType::Sampler;
    // The nearest half-grid point, halves rounded away from zero.
    const std::array<float, 2> at{std::round(gui.mouse_world[0] / 10 * 2) * 0.5f,
                                  std::round(gui.mouse_world[1] / 10 * 2) * 0.5f};
    // An undo step like any added node; the file goes to it once the engine has made it.
    const auto id = command_system::addNode(gui, graph::toIndex(type), at);
    if (!id) return;  // the builder has said why
    const auto pending = std::find_if(gui.pending_nodes.begin(), gui.pending_nodes.end(),
                                      [&](const PendingGUINode& p) { return p.node_id == *id; });
    if (pending == gui.pending_nodes.end()) return;  // no canvas record will come (said)
    static_assert(PendingGUINode::path_capacity >= path_capacity, "a dragged path fits its pending node whole");
    // The assertion above means this minimum never shortens a dragged path.
    const size_t length = std::min(path.size(), pending->path.size());
    std::copy_n(path.begin(), length, pending->path.begin());
    pending->path_len = length;
}

}  // namespace

void handleDrop(CanvasState& gui, DropHook elsewhere) {
    SampleDrag& drag = gui.sample_drag;
    if (!drag.active || !gui.left_released) return;
    sample_preview::stop();
    // This view points into the drag's own array, so no new drag may start until the handlers
    // below have returned.
    const std::string_view path = drag.pathView();
    const bool taken = !path.empty() && elsewhere && elsewhere(gui, path);
    // dropOnNode() dereferences gui.graph, hence the test before it; without a graph neither
    // target is tried.
    if (!taken && !path.empty() && gui.graph && !dropOnNode(gui, path)) dropOnCanvas(gui, path);
    drag.cancel();
}

}  // namespace gui::sample_drag
