// The GUI root: the frame's input snapshot, the key bindings and the shortcuts the
// update runs itself, the panel layout step, and the order of one frame's update
// and drawing.
#define GLFW_INCLUDE_NONE
#include "gui/gui.h"

#include "base/worker.h"

#include <GLFW/glfw3.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/core/sample_drop.h"
#include "gui/canvas/auto_layout.h"
#include "gui/panels/bottom_bar.h"
#include "gui/canvas/camera_handler.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/connection_manager.h"
#include "gui/nodes/console_messages.h"
#include "gui/content_views.h"
#include "gui/widgets/context_menu.h"
#include "gui/project/copy_paste.h"
#include "gui/project/subpatch_actions.h"
#include "gui/project/subpatch_library.h"
#include "gui/project/subpatch_manager.h"
#include "gui/canvas/drag_handler.h"
#include "gui/widgets/native_dialog.h"
#include "gui/canvas/node_manager.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/selection.h"
#include "gui/widgets/ui.h"

namespace gui {

namespace {

using cairnlib::input::g_input;
using cairnlib::renderer::g_view;

// Compared with a squared distance, which spares the square root. A move of (3, 4) gives exactly
// 25 and is not yet a drag, because the test is strictly greater.
constexpr float drag_threshold_squared = 25;         // more than 5 world units
constexpr float double_click_distance_squared = 100;  // under 10 UI units
// One nanosecond short of half a second, since takeSnapshot tests it with <=. Two presses exactly
// 0.5 s apart are two single clicks.
constexpr int64_t double_click_window_ns = 499'999'999;
constexpr int64_t one_second_ns = 1'000'000'000;

// GLFW key codes of the bindings.
constexpr int key_space = 32, key_minus = 45, key_equal = 61;
constexpr int key_a = 65, key_c = 67, key_d = 68, key_e = 69, key_g = 71, key_l = 76, key_q = 81, key_s = 83;
constexpr int key_v = 86, key_x = 88, key_y = 89, key_z = 90;
constexpr int key_escape = 256, key_backspace = 259, key_delete = 261;
constexpr int key_right = 262, key_left = 263, key_down = 264, key_up = 265;
constexpr int key_kp_subtract = 333, key_kp_add = 334;

// Values for KeyBinding::context. buildActions compares them with the number of the current
// FocusContext, so they must keep the numbers of that enum; 0 matches whatever has the focus.
constexpr uint8_t any = 0, canvas_context = 1, piano = 2, timeline_context = 5, orca = 6;

constexpr KeyBinding row(int key, uint8_t ctrl, uint8_t shift, uint8_t context, Action action) {
    return {key, ctrl, shift, context, uint8_t(action)};
}

float squaredDistance(const std::array<float, 2>& a, const std::array<float, 2>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

}  // namespace

// A key may appear in several rows, told apart by modifiers or context: Ctrl+C is a different
// action on the canvas, the piano roll, the timeline and the orca view. Several keys may also
// share one action, as Backspace and Delete do. Row order does not matter, because buildActions
// collects all matching rows in a mask. The array's size is part of its type and must grow with a
// new row.
const std::array<KeyBinding, 54> key_bindings = {{
    row(key_c, 1, 0, canvas_context, Action::copy),
    row(key_v, 1, 0, canvas_context, Action::paste),
    row(key_x, 1, 0, canvas_context, Action::cut),
    row(key_backspace, 0, 0, canvas_context, Action::delete_nodes),
    row(key_delete, 0, 0, canvas_context, Action::delete_nodes),
    row(key_z, 1, 0, any, Action::undo),
    row(key_y, 1, 0, any, Action::redo),
    row(key_z, 1, 1, any, Action::redo),
    row(key_g, 1, 0, any, Action::make_subpatch),
    row(key_s, 1, 1, any, Action::save_subpatch),
    row(key_escape, 0, 0, any, Action::escape),
    row(key_l, 1, 0, canvas_context, Action::auto_layout),
    row(key_a, 1, 0, canvas_context, Action::select_all),
    row(key_e, 0, 1, canvas_context, Action::toggle_cable_style),
    row(key_space, 0, 0, any, Action::play_pause),
    row(key_equal, 1, 0, any, Action::zoom_in),
    row(key_kp_add, 1, 0, any, Action::zoom_in),
    row(key_minus, 1, 0, any, Action::zoom_out),
    row(key_kp_subtract, 1, 0, any, Action::zoom_out),
    row(key_a, 1, 0, piano, Action::piano_ctrl_a),
    row(key_d, 1, 0, piano, Action::piano_ctrl_d),
    row(key_left, 0, 0, piano, Action::piano_left),
    row(key_right, 0, 0, piano, Action::piano_right),
    row(key_up, 0, 0, piano, Action::piano_up),
    row(key_down, 0, 0, piano, Action::piano_down),
    row(key_left, 0, 1, piano, Action::piano_shift_left),
    row(key_right, 0, 1, piano, Action::piano_shift_right),
    row(key_up, 0, 1, piano, Action::piano_shift_up),
    row(key_down, 0, 1, piano, Action::piano_shift_down),
    row(key_up, 1, 0, piano, Action::piano_ctrl_up),
    row(key_down, 1, 0, piano, Action::piano_ctrl_down),
    row(key_q, 0, 0, piano, Action::piano_q),
    row(key_c, 1, 0, piano, Action::piano_copy),
    row(key_x, 1, 0, piano, Action::piano_cut),
    row(key_v, 1, 0, piano, Action::piano_paste),
    row(key_backspace, 0, 0, piano, Action::piano_delete),
    row(key_delete, 0, 0, piano, Action::piano_delete),
    row(key_backspace, 0, 0, timeline_context, Action::timeline_delete),
    row(key_delete, 0, 0, timeline_context, Action::timeline_delete),
    row(key_c, 1, 0, timeline_context, Action::timeline_copy),
    row(key_x, 1, 0, timeline_context, Action::timeline_cut),
    row(key_v, 1, 0, timeline_context, Action::timeline_paste),
    row(key_c, 1, 0, orca, Action::orca_copy),
    row(key_x, 1, 0, orca, Action::orca_cut),
    row(key_v, 1, 0, orca, Action::orca_paste),
    row(key_a, 1, 0, orca, Action::orca_select_all),
    row('1', 1, 0, any, Action(42)),
    row('2', 1, 0, any, Action(43)),
    row('3', 1, 0, any, Action(44)),
    row('4', 1, 0, any, Action(45)),
    row('5', 1, 0, any, Action(46)),
    row('6', 1, 0, any, Action(47)),
    row('7', 1, 0, any, Action(48)),
    row('8', 1, 0, any, Action(49)),
}};

// Where undo and redo go for the focused context. The piano roll, step sequencer and Markov
// contexts map to `nothing`, so executeShortcuts drops the action there instead of undoing a
// canvas edit behind them. Contexts without a case of their own fall back to the canvas.
UndoTarget undoTarget(FocusContext context) {
    switch (context) {
    case FocusContext::orca: return UndoTarget::orca;
    case FocusContext::timeline: return UndoTarget::timeline;
    case FocusContext::piano_roll:
    case FocusContext::step_sequencer:
    case FocusContext::markov: return UndoTarget::nothing;
    default: return UndoTarget::canvas;
    }
}

// Sets up the GUI in place: records the graph and settings, resets the panel tree, fills the hooks
// that the update calls through function pointers, and then makes view 0 live. The graph pointer
// is borrowed; deinit drops it without freeing it.
void GUI::init(graph::Graph* engine_graph, const settings::Settings& gui_settings) {
    graph = engine_graph;
    settings = gui_settings;
    g_view.ui_scale = settings.ui_scale;
    panels = panel_wm::PanelWM{};
    panels.initDefaultTree();
    registerAllContentViews();
    canvas::node_components::registerAllComponentKinds();
    shortcuts.auto_layout = [](GUI& gui) { auto_layout::autoLayout(gui); };
    open_node_search = [](GUI& gui, const NodeSearchRequest& request) {
        std::optional<graph::SignalKind> filter;
        // The low four bits of the requested kind are taken as the signal kind; without a filter
        // in the request the optional stays empty.
        if (request.kind_filter) filter = graph::SignalKind(*request.kind_filter & 0x0F);
        gui.node_search.openImpl(gui, request.insert_edge, filter, request.connect_port);
    };
    shortcuts.select_all = [](GUI& gui) { selection::selectAll(gui); };
    subpatch_manager::install(*this);
    subpatch_library::install(*this);
    sidebar_new::installLibraryCatalogue(sidebar);
    startFileIndex();
    shortcuts.play_pause = [](GUI& gui) { transport_controls::handlePlayPause(gui); };
    top_bar.open_settings = [](GUI& gui) { settings::openSettings(gui); };
    // A handler set before init is kept. The default one sends the two orca dialogs to the orca
    // tab and all other answers to the settings.
    if (!dialog_answer) {
        dialog_answer = [](GUI& gui, const native_dialog::Answer& answer) {
            using native_dialog::DialogKind;
            if (answer.kind == DialogKind::load_orca || answer.kind == DialogKind::save_orca) {
                // A cancelled dialog is passed on as an empty optional, so the orca tab still
                // learns that the dialog has ended.
                gui.orca_tab.handleNativeDialogResult(answer.kind, answer.valid ? std::optional<std::string_view>(answer.path)
                                                                                : std::nullopt);
                return;
            }
            settings::folderDialogAnswer(gui, answer);
        };
    }
    shortcuts.orca_undo = [](GUI& gui) { gui.orca_tab.undo(); };
    shortcuts.orca_redo = [](GUI& gui) { gui.orca_tab.redo(); };
    command_system::setNodeGroupOps(&copy_paste::nodeGroupOps());
    duplicate_selection = [](GUI& gui) { copy_paste::duplicateSelection(gui); };
    ui::resetWidgetState();
    context_menu::close();
    // Slot 0 is the live view from the start, so code that runs before the first frame
    // edits the view the first canvas shows.
    views = {};
    views[0].initialized = true;
    resetState(views[0]);
    views[0].in_use = true;
    focused_view = 0;
    // The slots were just replaced, so no slot counts as entered when enterView below takes slot
    // 0.
    entered_view = no_view_slot;
    enterView(0, {0, 0});
}

// Any earlier service is stopped first, which also leaves the sidebar's pointer null. If the new
// service cannot be allocated, the function returns in that state and the GUI runs on without file
// search; the failure is a warning and not an error for the caller.
void GUI::startFileIndex() {
    stopFileIndex();
    try {
        index_service = std::make_unique<file_index::Service>(worker::file_index_worker);
    } catch (const std::bad_alloc&) {
        graph::message_log::warning("The file index could not be created: searches find no files");
        return;
    }
    if (auto started = index_service->start(); !started) {
        graph::message_log::warning("The file index worker did not start ({}): searches find no files",
                                    errorName(started.error()));
    }
    // The sidebar borrows the service that `index_service` owns. It is handed over even when the
    // worker did not start, so the pointer being set does not mean that a worker is running.
    sidebar.index_service = index_service.get();
}

// Can be called with no service running: the shutdown is guarded and the resets do nothing harmful
// when repeated. startFileIndex relies on this for its first call.
void GUI::stopFileIndex() {
    // The walk under way stops at its next folder; then the sidebar lets its indexes go.
    if (index_service) index_service->shutdown();
    index_service.reset();
    sidebar.index_service = nullptr;
    for (file_index::IndexRef& index : sidebar.indexes) index.reset();
}

void GUI::deinit() {
    // In one order: the widget toolkit's state, then the save worker's queued files (a
    // snapshot taken just before quitting reaches the disk; nothing it uses is freed
    // before), then the project and canvas records.
    ui::resetWidgetState();
    sidebar_new::releaseLibraryCatalogue(sidebar);
    stopFileIndex();
    // waitIdle comes before stop so that queued saves are written out first. A worker that was
    // never started is left alone.
    if (worker::save_worker.started()) {
        worker::save_worker.waitIdle();
        worker::save_worker.stop();
    }
    project_path.clear();
    pending_load_path.clear();
    selection.clear();
    pending_nodes.clear();
    gui_nodes.clear();
    edges.clear();
    subpatches.clear();
    next_subpatch_id = 1;
    // The live view is left before the slots are reset, so that the loop below works on slots at
    // rest, as the start of update does.
    leaveView();
    // Every view's records, then the live ones (a carried node's arrays are freed here).
    for (CanvasView& v : views) {
        resetState(v);
        v.drag.deinit();
    }
    drag.deinit();
    node_placement::deinit(placement);
    selection.clear();
    selection_rect = {};
    node_search.close();
    connection_drag = {};
    sample_drag.cancel();
    active_component = {};
    value_drag = {};
    layout = panel_wm::LayoutEngine{};
    graph = nullptr;
}

namespace {

constexpr std::string_view loop_refused_text = "Connection refused: it would create a loop (use a Feedback node)";
constexpr std::string_view incompatible_text = "Connection failed: incompatible types";
constexpr std::string_view converter_text = "Auto-inserted converter";

// The session log's reason for a refused cable whose input already has one: the status
// line says only that the connection failed.
void logInputTaken(const GUINodeMap& nodes, const graph::Graph* graph, uint16_t target, uint8_t port) {
    // Builds the log text from what is still known. The port's name is looked up among the node's
    // inputs, since an output may have the same index; without a record or a name the number
    // stands in, giving "input 1" instead of the quoted name. A node the graph no longer has is
    // called just "node".
    std::string_view port_name;
    if (const GUINode* record = nodes.find(target)) {
        for (const GUIPort& p : record->ports) {
            if (!p.is_output && p.index == port) port_name = p.name;
        }
    }
    const graph::Node* node = graph ? graph->findNode(target) : nullptr;
    const std::string_view type = node ? graph::getNodeDisplayName(node->nodeType()) : std::string_view("node");
    const std::string which = port_name.empty() ? fmt::format("{}", port) : fmt::format("\"{}\"", port_name);
    graph::message_log::writeToFile(fmt::format(
        "The input {} of {} {} already has a cable, and an input takes one: mix two sources with a second "
        "Mixer Channel or a mixer node",
        which, type, target));
}

constexpr std::string_view loop_warning_text =
    "Warning: patch contains a loop without a Feedback node (running with 1-block delay)";

// Removes the first cable of the list equal to `cable` (the last one takes its place);
// false when there is none.
bool removeEdge(std::vector<graph::Edge>& edges, const graph::Edge& cable) {
    for (size_t i = 0; i < edges.size(); ++i) {
        if (sameEdge(edges[i], cable)) {
            // Overwriting with the last element avoids shifting the rest, but changes the list's
            // order. An index into the list, or a reference to its last cable, must not be kept
            // across this call. When the match is the last cable itself, it is copied onto itself
            // and popped.
            edges[i] = edges.back();
            edges.pop_back();
            return true;
        }
    }
    return false;
}

// Where a cable meets a node, in grid units: the port of that index and direction on
// its side of the body; the node's corner when the record has no such port.
std::array<float, 2> portPoint(const GUINode& record, uint8_t index, bool output) {
    const float x = record.position[0], y = record.position[1];
    for (const GUIPort& port : record.ports) {
        // Modulation ports are passed over, so one with the same index and direction cannot be
        // mistaken for the signal port.
        if (port.is_mod_port || port.index != index || (port.is_output != 0) != output) continue;
        // The position counts grid cells along the side from 1, and the 0.5 taken off lands in the
        // middle of the cell: position 1 on the left side of a node at y 10 gives y 10.5.
        const float p = port.position;
        switch (port.side & 3) {
        case graph::side_top: return {x + p - 0.5f, y};
        case graph::side_right: return {x + record.width, y + p - 0.5f};
        case graph::side_bottom: return {x + p - 0.5f, y + record.height};
        default: return {x, y + p - 0.5f};
        }
    }
    return {x, y};
}

}  // namespace

// An unchecked downcast. It holds only when the part is the base of a real GUI object; a
// FrameInput that stands alone must not be passed here.
GUI& wholeGUI(FrameInput& part) { return static_cast<GUI&>(part); }
const GUI& wholeGUI(const FrameInput& part) { return static_cast<const GUI&>(part); }
FrameInput& frameInputOf(GUI& gui) { return gui; }
const FrameInput& frameInputOf(const GUI& gui) { return gui; }
void drainEngineResponses(GUI& gui) { gui.drainResponses(); }

std::array<float, 2> converterPosition(const GUINode& source, uint8_t source_port, const GUINode& target,
                                       uint8_t target_port) {
    const auto s = portPoint(source, source_port, true);
    // For ports at (10, 4) and (20, 8): x is round(30) * 0.5 = 15, and y is round(12 - 4) * 0.5 =
    // 4, which is 2 above the midpoint 6. Rounding the sum before halving it is what gives steps
    // of 0.5.
    const auto t = portPoint(target, target_port, false);
    // The midpoint of the two ports, 2 grid units higher, on the half-unit grid.
    return {std::round(s[0] + t[0]) * 0.5f, std::round(s[1] + t[1] - 4) * 0.5f};
}

// Logs on the change from no loop to loop, so a patch that keeps its loop does not fill the log
// each frame. The flag falls back to 0 when the loop is gone, and a later loop is reported again.
void GUI::checkLoopWarning() {
    const bool loop = graph && graph->cycleDetected();
    if (loop && !loop_warning_shown) graph::message_log::log(loop_warning_text);
    loop_warning_shown = loop ? 1 : 0;
}

// Takes responses until the ring is empty, in the order they were posted. That order matters to
// handleResponse, where a removal and a later reconnection of the same cable have to be applied
// one after the other.
void GUI::drainResponses() {
    if (!graph || !graph->responseRing()) return;
    graph::GraphResponse response;
    while (graph->responseRing()->pop(response)) handleResponse(response);
}

// Brings the canvas records in line with what the engine did. A new node waits in `pending_nodes`
// until its answer arrives, while a cable is already in `edges` when its answer comes, so a
// refusal has to take it out again.
void GUI::handleResponse(const graph::GraphResponse& response) {
    namespace log = graph::message_log;
    switch (response.tag) {
    case graph::ResponseTag::node_added: {
        const auto it = std::find_if(pending_nodes.begin(), pending_nodes.end(),
                                     [&](const PendingGUINode& p) { return p.node_id == response.node; });
        // An answer for a node that is not waiting changes nothing.
        if (it == pending_nodes.end()) return;
        // The entry is moved out and erased before any check, so a node the engine refused, or one
        // that has gone meanwhile, does not stay pending.
        PendingGUINode pending = std::move(*it);
        pending_nodes.erase(it);
        graph::Node* node = response.ok && graph ? graph->findNode(response.node) : nullptr;
        if (!node) return;
        // Saved data is applied only if it was stored for this node type; otherwise the node keeps
        // its defaults.
        if (pending.data && pending.data->tag == node->nodeType()) {
            // The data is written inside a graph edit because the engine may be using the node.
            // onDeserialize runs before the edit ends and after the data is in place, so it sees
            // the new values.
            graph::beginGraphLock();
            (void)graph::applyNodeData(*node, *pending.data);
            if (node->onDeserialize) node->onDeserialize(*node);
            graph::endGraphEdit(*graph);
        }
        // A node made for a dropped sample file takes it now.
        if (pending.path_len > 0 && pending.path_len <= pending.path.size() && node->onSampleDrop) {
            // The length is checked against the path buffer before a view of it is made; a length
            // of 0 means no file was dropped.
            node->onSampleDrop(*node, {pending.path.data(), size_t(pending.path_len)}, graph::SampleDropInfo{});
        }
        auto record = createGUINode(*node, pending.position);
        if (!record) {
            // A node without a canvas record could be neither seen nor deleted.
            log::error("node {} ({}) has no canvas record: error.{}; removed", response.node,
                       graph::nodeTypeTagName(node->nodeType()), errorName(record.error()));
            // The node already exists in the engine, so it must be asked to remove it; returning
            // alone would leave it running there.
            pushRemoveNode(response.node);
            return;
        }
        record->subpatch_id = pending.container;
        // The search runs here because the body's size is known only once the record is made. The
        // record is not yet in `gui_nodes`, so it cannot collide with itself and no id has to be
        // excluded.
        record->position = drag_handler::findNonOverlappingPosition(*this, record->position, pending.container,
                                                                     record->width, record->height);
        gui_nodes.insert(std::move(*record));
        // Called after the insertion, when the node can be found among the canvas records by its
        // id.
        subpatch_actions::settlePendingNode(*this, response.node);
        return;
    }
    case graph::ResponseTag::disconnected:
        // Does nothing when the canvas has already removed the cable itself, as removeEdge then
        // finds no match.
        removeEdge(edges, {response.node, response.target, response.source_port, response.target_port});
        rebuildContainerForBoundary(response.node);
        rebuildContainerForBoundary(response.target);
        return;
    case graph::ResponseTag::connected: {
        rebuildContainerForBoundary(response.node);
        rebuildContainerForBoundary(response.target);
        const graph::Edge cable{response.node, response.target, response.source_port, response.target_port};
        if (!response.ok) {
            removeEdge(edges, cable);
            log::log(response.would_cycle ? loop_refused_text : incompatible_text);
            // Counted after the refused cable was taken out of the list, so a hit here is another
            // cable on the same input. The detailed reason goes to the log file only when the
            // refusal was not about a loop.
            const bool input_taken = std::any_of(edges.begin(), edges.end(), [&](const graph::Edge& e) {
                return e.target == cable.target && e.target_port == cable.target_port;
            });
            if (!response.would_cycle && input_taken) logInputTaken(gui_nodes, graph, cable.target, cable.target_port);
            return;
        }
        // A node the canvas has deleted since the command was posted is gone from the
        // engine too (its removal came later on the ring): no cable of it comes back.
        const auto lives = [&](uint16_t id) {
            // A node counts as living while it has a canvas record or still waits for its own
            // answer. Without the second test, a cable to a node that was just added would be
            // lost.
            return gui_nodes.contains(id) || std::any_of(pending_nodes.begin(), pending_nodes.end(),
                                                         [&](const PendingGUINode& p) { return p.node_id == id; });
        };
        if (response.converter == 0) {
            // A cable taken back and joined again within one frame: the answer to the
            // taking back removed the cable the canvas had already drawn again.
            if (lives(cable.source) && lives(cable.target) &&
                std::none_of(edges.begin(), edges.end(), [&](const graph::Edge& e) { return sameEdge(e, cable); }))
                edges.push_back(cable);
            return;
        }
        // The engine put a converter between the two ends, so the direct cable becomes two. A
        // cable from port 2 of node 5 to port 1 of node 9 with converter 12 turns into 5:2 to 12:0
        // and 12:0 to 9:1. Each half is added only if its own outer end still lives.
        removeEdge(edges, cable);
        if (lives(response.node)) edges.push_back({response.node, response.converter, response.source_port, 0});
        if (lives(response.target)) edges.push_back({response.converter, response.target, 0, response.target_port});
        const GUINode* from = gui_nodes.find(response.node);
        const GUINode* to = gui_nodes.find(response.target);
        const graph::Node* converter = graph ? graph->findNode(response.converter) : nullptr;
        // The converter's record needs both ends to find its place. It is skipped if the canvas
        // already has one for that id, so no second record is made.
        if (!gui_nodes.contains(response.converter) && from && to) {
            const auto place = converterPosition(*from, response.source_port, *to, response.target_port);
            const uint16_t view = from->subpatch_id;
            // A converter the graph no longer has is turned into the same error path as a record
            // that could not be made.
            auto record = converter ? createGUINode(*converter, place) : Result<GUINode>(std::unexpected(Error::NodeNotFound));
            if (!record) {
                console::converterRecordFailed(response.converter);
            } else {
                // The converter is shown in the same view as the cable's source node.
                record->subpatch_id = view;
                // A failure to store the record is caught here: its arrays are freed and a message
                // is written, and the rest of the response is still handled. The converter then
                // works in the engine without being shown.
                try {
                    gui_nodes.insert(std::move(*record));
                } catch (const std::bad_alloc&) {
                    freeGUINode(allocators::general_memory_source, *record);
                    console::converterStoreFailed(response.converter);
                }
            }
        }
        command_system::recordConverter({cable.source, cable.target, cable.source_port, cable.target_port},
                                        response.converter);
        log::log(converter_text);
        return;
    }
    default: return;
    }
}

FocusContext GUI::focusedContext() const { return FocusContext(panel_wm::focusContextOf(panels)); }

// Turns the raw input state into this frame's values: time step, mouse in UI and world units,
// button edges, drag and double click, and modifiers. buildActions and layoutPanels read these
// fields, so it has to run before them. Panels and dialogs may later clear the fields to keep
// input from the steps after them.
void GUI::takeSnapshot() {
    const double now = clock.timer ? clock.timer() : 0.0;
    // The first frame has no earlier time to measure from and takes 1/60 s.
    dt = has_last_timer ? float(now - last_timer) : 1.0f / 60.0f;
    last_timer = now;
    has_last_timer = true;

    // A lock belongs to a drag of the left button: it never outlives it, even when the
    // widget that took it is not drawn in the frame of the release. Unlocking shows the
    // cursor again where the drag began.
    if (g_input.cursor_locked && !g_input.buttons[0]) cairnlib::input::unlockCursor();

    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    const std::array<float, 2> ui_mouse{float(g_input.cursor_x / ui), float(g_input.cursor_y / ui)};
    const float zoom = g_view.zoom;
    // Pixels become world units by dividing by the zoom and then taking off the camera offset: a
    // cursor at 300 with zoom 20 and offset 5 is at world x 10. The offset is the one the entered
    // view applied, so a view must be entered before the snapshot.
    const std::array<float, 2> world{float(g_input.cursor_x / zoom) - g_view.camera_offset[0],
                                     float(g_input.cursor_y / zoom) - g_view.camera_offset[1]};
    mouse_world_raw = world;
    mouse_raw = ui_mouse;
    // While a drag has locked the cursor, the mouse stays where it was locked and the delta is 0,
    // so nothing under it changes hover. The raw fields keep following the real cursor for the
    // widget that needs the movement.
    if (g_input.cursor_locked) {
        mouse = frozen_mouse;
        mouse_world = frozen_world;
        mouse_delta = {0, 0};
    } else {
        // The delta must be computed before `mouse` is overwritten. In the first frame after a
        // lock it is measured from the frozen position.
        mouse_delta = {ui_mouse[0] - mouse[0], ui_mouse[1] - mouse[1]};
        mouse = frozen_mouse = ui_mouse;
        mouse_world = frozen_world = world;
    }

    // An edge is the difference between this frame's state and the previous one, so `pressed` and
    // `released` are each set for a single frame.
    const auto edges = [](size_t b, uint8_t& pressed, uint8_t& down, uint8_t& released) {
        down = g_input.buttons[b];
        pressed = down && !g_input.buttons_prev[b];
        released = !down && g_input.buttons_prev[b];
    };
    edges(0, left_pressed, left_down, left_released);
    edges(1, right_pressed, right_down, right_released);
    edges(2, middle_pressed, middle_down, middle_released);

    scroll = -g_input.frame_scroll;

    if (left_pressed) {
        press_world = mouse_world;
        press_valid = 1;
        dragging = 0;
    } else if (left_released) {
        press_world = {0, 0};
        press_valid = 0;
        dragging = 0;
    } else if (press_valid) {
        // Worked out anew each frame and not latched: moving back to within 5 world units of the
        // press point clears the flag again. It needs a valid press, so moving the mouse with no
        // button down never sets it.
        dragging = squaredDistance(press_world, mouse_world) > drag_threshold_squared ? 1 : 0;
    }
    double_click = 0;

    if (left_pressed) {
        // The press's own time: a slow frame between two clicks does not part them.
        const int64_t wall = g_input.button_time_ns[0];
        // A press before the last one in time (the clock the presses were stamped in
        // changed between them) is no second click.
        const int64_t since = wall - last_click_time;
        // Both tests must pass: the time since the last press, and a distance of less than 10 UI
        // units, measured in UI space so that the zoom has no effect. A stored time of 0 means
        // there was no earlier press.
        if (last_click_time > 0 && since >= 0 && since <= double_click_window_ns &&
            squaredDistance(last_click_pos, mouse) < double_click_distance_squared) {
            double_click = 1;
            last_click_pos = mouse;
            // A press 200 ms later finds 1.2 s gone since the stored time, which is outside the
            // window, and so starts a new first click.
            last_click_time = wall - one_second_ns;  // a third click cannot chain into another
        } else {
            last_click_time = wall;
            last_click_pos = mouse;
        }
    }

    const auto held = [](int a, int b) -> uint8_t { return g_input.keys[size_t(a)] || g_input.keys[size_t(b)]; };
    shift = held(keys::left_shift, keys::right_shift);
    ctrl = held(keys::left_control, keys::right_control);
    alt = held(keys::left_alt, keys::right_alt);
}

// Collects the actions whose key went down in this frame as bits of `actions`. The focus context
// is passed in by the caller, and the modifiers come from takeSnapshot. Later steps withdraw an
// action by clearing its bit.
void GUI::buildActions(FocusContext context) {
    actions = 0;
    for (const KeyBinding& binding : key_bindings) {
        const uint8_t row_context = binding.context & 7;
        if (row_context != 0 && row_context != uint8_t(context)) continue;
        // Modifiers must match exactly: with Shift held, Ctrl+Z selects the redo row and not the
        // undo row. Alt plays no part.
        if (binding.ctrl != ctrl || binding.shift != shift) continue;
        if (binding.key < 0 || size_t(binding.key) >= cairnlib::input::key_count) continue;
        const auto k = size_t(binding.key);
        // The key must be down now and up in the previous frame, so holding it does not repeat the
        // action. A key that another step has marked as consumed gives none.
        if (!g_input.keys[k] || g_input.keys_prev[k] || g_input.keys_consumed[k]) continue;
        // Action 42 sets bit 42. The mask has 64 bits, so `action_count` must not exceed 64, or
        // the shift would be undefined.
        if (binding.action < action_count) actions |= uint64_t(1) << binding.action;
    }
}

void GUI::layoutPanels() {
    panel_wm::PanelWM& wm = panels;
    // The rectangles of the last frame are cleared before the walk, so a bar or canvas that is no
    // longer in the tree leaves an empty rectangle and not a stale one.
    wm.top_bar_rect = wm.bottom_bar_rect = wm.sidebar_rect = wm.active_canvas_rect = {};
    wm.canvas_rect_count = 0;
    // Canvas rectangles are recorded for this walk alone; the flag is taken back right after it.
    wm.record_canvas_rects = true;
    // The logical window, not the framebuffer: a content scale of 2 lays out the same tree.
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    // 1920 pixels at a UI scale of 1.5 give 1280 units. A zero or negative size, as with a
    // minimised window, gives 0 and avoids a conversion of a negative number to an unsigned one.
    const auto extent = [ui](int32_t pixels) { return pixels > 0 ? uint32_t(float(pixels) / ui) : 0u; };
    panel_rect = panel_wm::Rect{0, 0, extent(g_view.viewport_width), extent(g_view.viewport_height)};

    layout.mouse = {int32_t(mouse[0]), int32_t(mouse[1])};
    // The open settings dialog keeps the pointer from the panels.
    const bool modal = settings_open != 0;
    layout.left_down = left_down && !modal;
    layout.left_pressed = left_pressed && !modal;
    layout.left_released = left_released && !modal;
    layout.right_pressed = right_pressed && !modal;
    layout.cursor = 0;
    // Tests the real release and not the masked one above, so a splitter drag also ends when the
    // settings dialog opened during it.
    if (left_released) {
        layout.active = false;
        layout.active_id = 0;
    }
    wm.walkLayout(rootRegion(), wm.root);
    wm.record_canvas_rects = false;
    // A press that the layout is using for a drag is taken, so the canvas and tabs updated later
    // in the frame do not act on it as well.
    if (layout.active) takePress(0);
    if (layout.cursor == 1) g_input.cursor_shape = cairnlib::input::cursor_resize_horizontal;
    if (layout.cursor == 2) g_input.cursor_shape = cairnlib::input::cursor_resize_vertical;
    pickActiveCanvas();
}

// Makes the view slots agree with the canvas tabs and then chooses the focused slot. update calls
// it before takeSnapshot and layoutPanels, so the button flags and canvas rectangles it reads are
// still those of the previous frame. On return the focused slot is valid and in use.
void GUI::settleViewSlots() {
    // Slots held by canvas tabs of live leaves.
    uint8_t held = 0;
    // One bit per slot in eight bits, which limits `view_count` to 8. Every tab of a leaf counts,
    // not just the one in front, so a canvas hidden behind another tab keeps its slot.
    for (const panel_wm::PanelNode& node : panels.nodes) {
        if (!node.isLeaf() || node.tab_count == 0) continue;
        for (uint8_t t = 0; t < node.tab_count && t < panel_wm::max_tabs; ++t) {
            const panel_wm::Tab& tab = node.tabs[t];
            if (tab.kind == panel_wm::ContentKind::Canvas && tab.view < view_count) held |= uint8_t(1u << tab.view);
        }
    }
    const auto bringIntoUse = [this](uint8_t slot) {
        CanvasView& v = views[slot];
        v.initialized = true;
        resetState(v);
        v.in_use = true;
    };
    for (uint8_t slot = 0; slot < view_count; ++slot) {
        CanvasView& v = views[slot];
        const bool is_held = (held >> slot) & 1;
        // A slot coming back into use is reset first; what it kept while it was unused does not
        // carry over to the new tab.
        if (is_held && !v.in_use) bringIntoUse(slot);
        if (!is_held && v.in_use) v.in_use = false;  // the slot keeps its contents
    }
    // If the focused slot has lost its tab, the lowest slot in use takes over. With no canvas tab
    // at all, slot 0 is forced into use, because the rest of the frame needs a view to enter.
    if (focused_view >= view_count || !views[focused_view].in_use) {
        focused_view = no_view_slot;
        for (uint8_t slot = 0; slot < view_count && focused_view == no_view_slot; ++slot) {
            if (views[slot].in_use) focused_view = slot;
        }
        if (focused_view == no_view_slot) {
            bringIntoUse(0);
            focused_view = 0;
        }
    }
    // Focus follows the mouse, except while a button held since the previous frame (a
    // drag that began in one canvas) keeps it where it is.
    const bool button_held = left_down || middle_down || right_down;
    if (button_held && views[focused_view].in_use) return;
    const uint8_t count = std::min<uint8_t>(panels.canvas_rect_count, uint8_t(panel_wm::max_canvas_rects));
    if (count == 0) return;
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    // Read straight from the input state, since `mouse` still holds the previous frame's position
    // here, or a frozen one while the cursor is locked.
    const auto mx = int32_t(g_input.cursor_x / ui), my = int32_t(g_input.cursor_y / ui);
    for (uint8_t i = 0; i < count; ++i) {
        const panel_wm::CanvasRect& leaf = panels.canvas_rects[i];
        const panel_wm::Rect& r = leaf.rect;
        if (leaf.view >= view_count) continue;
        // The right and bottom edges are outside: x 100 with width 50 covers 100 to 149, so two
        // neighbouring leaves never both match. The sums are made in 64 bits so that they cannot
        // wrap.
        if (mx >= r.x && int64_t(mx) < int64_t(r.x) + r.w && my >= r.y && int64_t(my) < int64_t(r.y) + r.h) {
            if (views[leaf.view].in_use) focused_view = leaf.view;
            break;
        }
    }
    bool shown = false;
    for (uint8_t i = 0; i < count; ++i) shown = shown || panels.canvas_rects[i].view == focused_view;
    const uint8_t first = panels.canvas_rects[0].view;
    // A focused slot may be in use and yet hidden behind another tab. The first canvas on screen
    // then takes the focus, so edits do not go to a view nobody sees.
    if (!shown && first < view_count && views[first].in_use) focused_view = first;
}

// Draws the entered view: the cable being dragged, the cables, the nodes, the placement ghost and
// the selection rectangle, in that order. It relies on drawCanvasPanels having entered the view
// and set the clipping.
void GUI::drawCanvasContent() {
    drawConnectionPreview();
    const bool placing = interaction_mode == InteractionMode::placing_node;
    // The placement's target edge is passed only if one was found; its value means nothing
    // otherwise.
    const auto placement_edge = placement.target_edge.found ? std::optional(placement.target_edge.edge) : std::nullopt;
    connection_manager::drawEdges(
        *this, connection_manager::highlightedEdge(drag.hover_edge, placing, placement_edge, node_search.active,
                                                        node_search.insert_edge));
    node_manager::drawNodes(*this);
    if (interaction_mode == InteractionMode::placing_node) drawPlacementGhost();
    drawSelectionRect();
}

// Draws each visible canvas with its own camera and clipped to its leaf. No view may be entered on
// the way in, and each pass through the loop leaves the view it entered, on the empty-rectangle
// path too.
void GUI::drawCanvasPanels() {
    const float ui = g_view.ui_scale, cs = g_view.content_scale;
    for (uint8_t i = 0; i < panels.canvas_rect_count && i < panel_wm::max_canvas_rects; ++i) {
        const panel_wm::CanvasRect& leaf = panels.canvas_rects[i];
        const panel_wm::Rect& r = leaf.rect;
        if (leaf.view >= view_count || !views[leaf.view].in_use) continue;
        enterView(leaf.view, {float(r.x) * ui, float(r.y) * ui});
        if (r.w == 0 || r.h == 0) {
            // Nothing to clip to: drawn with the rest of the frame.
            drawCanvasContent();
            leaveView();
            continue;
        }
        // Framebuffer pixels, y from the bottom; every conversion truncates.
        const float left = std::trunc(ui * float(r.x)), top = std::trunc(ui * float(r.y));
        const float width = std::trunc(ui * float(r.w)), height = std::trunc(ui * float(r.h));
        // The flush sends what was queued before with the old clipping. The one after the content
        // sends the canvas while its own clipping is still set; without either, commands would be
        // drawn under the wrong rectangle.
        cairnlib::renderer::flushCommands();
        // The y origin is flipped: with a content scale of 2, a target 2160 high, top 40 and
        // height 1000, the lower edge is at 2160 - 2080 = 80.
        cairnlib::renderer::enableScissor(int32_t(cs * left), g_view.target_height - int32_t(cs * (top + height)),
                                          int32_t(cs * width), int32_t(cs * height));
        drawCanvasContent();
        cairnlib::renderer::flushCommands();
        cairnlib::renderer::disableScissor();
        leaveView();
    }
}

// If no rectangle shows the focused view, `active_canvas_rect` is left as it was. Both callers
// clear it beforehand, so no match means an empty rectangle.
void GUI::pickActiveCanvas() {
    for (uint8_t i = 0; i < panels.canvas_rect_count; ++i) {
        if (panels.canvas_rects[i].view == focused_view) {
            panels.active_canvas_rect = panels.canvas_rects[i].rect;
            return;
        }
    }
}

// Runs the actions still set at the end of the update through the hooks that init and the
// installers filled. A hook that is null makes its shortcut do nothing. Other actions in the mask,
// such as the zoom and piano ones, are not handled here.
void GUI::executeShortcuts() {
    const auto run = [this](Action a, void (*target)(GUI&)) {
        if (action(a) && target) target(*this);
    };
    run(Action::play_pause, shortcuts.play_pause);
    run(Action::make_subpatch, shortcuts.make_subpatch);
    run(Action::escape, shortcuts.go_up);
    run(Action::save_subpatch, shortcuts.save_subpatch);
    run(Action::auto_layout, shortcuts.auto_layout);
    run(Action::select_all, shortcuts.select_all);
    if (action(Action::toggle_cable_style)) right_angle_cables = !right_angle_cables;
    // The focused leaf may have changed during the frame: route by the context now.
    const UndoTarget target = undoTarget(focusedContext());
    // Sends one action to one of three hooks by the undo target, so a single Ctrl+Z never undoes
    // in two places.
    const auto route = [&](Action a, void (*canvas)(GUI&), void (*timeline)(GUI&), void (*orca)(GUI&)) {
        if (!action(a)) return;
        switch (target) {
        case UndoTarget::canvas: run(a, canvas); break;
        case UndoTarget::timeline: run(a, timeline); break;
        case UndoTarget::orca: run(a, orca); break;
        case UndoTarget::nothing: break;
        }
    };
    route(Action::undo, shortcuts.canvas_undo, shortcuts.timeline_undo, shortcuts.orca_undo);
    route(Action::redo, shortcuts.canvas_redo, shortcuts.timeline_redo, shortcuts.orca_redo);
}

// Acts on the answer of a native dialog that has closed. An answer that is not valid means no path
// was chosen. Opening and saving a project go through the `project_files` hooks; other kinds are
// passed on to `dialog_answer`.
void GUI::takeDialogAnswer(const native_dialog::Answer& answer) {
    namespace log = graph::message_log;
    const auto call = [this](Status (*fn)(GUI&, std::string_view), std::string_view path) -> Status {
        // A hook that was not installed is reported as Unavailable, so the callers log it like any
        // other failure.
        return fn ? fn(*this, path) : Status(std::unexpected(Error::Unavailable));
    };
    switch (answer.kind) {
    case native_dialog::DialogKind::open_project: {
        if (!answer.valid) return;
        if (answer.path.size() > load_path_capacity) {
            // Never cut: a shortened path names another file.
            log::logf("Load error: the path is longer than {} bytes", load_path_capacity);
            return;
        }
        // Loading would discard the edits, so the path is put aside and the confirmation box
        // decides. The size check above has to come first, because the same path is used later.
        if (unsaved_changes) {
            pending_load_path = answer.path;
            confirm_open = 1;
            confirm_kind = topbar::confirm_load;
            return;
        }
        if (auto r = call(project_files.load, answer.path); !r) log::error("Load error: {}", errorName(r.error()));
        return;
    }
    case native_dialog::DialogKind::save_project_as: {
        if (!answer.valid) {
            // Giving up on Save As also gives up on what was to follow it. Otherwise a later,
            // unrelated save would start a new project, load the waiting path or quit.
            new_after_save = load_after_save = quit_after_save = 0;
            pending_load_path.clear();
            return;
        }
        constexpr std::string_view extension = ".patch";
        std::string path = answer.path;
        // The extension is added before the length is checked, so the limit applies to the name
        // that is really written: "song" counts as the 10 bytes of "song.patch".
        if (!path.ends_with(extension)) path += extension;
        if (path.size() > save_path_capacity) {
            log::error("Save error: {}", errorName(Error::NoSpaceLeft));
            log::logf("Save error: the path is longer than {} bytes", save_path_capacity);
            return;
        }
        // A failed save returns before any follow-up, so the unsaved project is not replaced or
        // closed.
        if (auto r = call(project_files.save, path); !r) {
            log::error("Save error: {}", errorName(r.error()));
            return;
        }
        // The follow-ups exclude each other: one at most runs per save, and its flag is cleared
        // before it runs, so a failure does not repeat it after the next save.
        if (new_after_save) {
            new_after_save = 0;
            const Status r = project_files.new_project ? project_files.new_project(*this)
                                                       : Status(std::unexpected(Error::Unavailable));
            if (!r) log::error("New project error: {}", errorName(r.error()));
        } else if (load_after_save) {
            load_after_save = 0;
            if (auto r = call(project_files.load, pending_load_path); !r) {
                log::error("Load error: {}", errorName(r.error()));
            }
            pending_load_path.clear();
        } else if (quit_after_save) {
            quit_after_save = 0;
            quit_confirmed = 1;
        }
        return;
    }
    default: {
        native_dialog::Answer taken = answer;
        if (answer.kind == native_dialog::DialogKind::save_orca && answer.valid) {
            // ".orca" unless present; a path that would grow too long is used as chosen.
            constexpr std::string_view extension = ".orca";
            if (!taken.path.ends_with(extension) && taken.path.size() + extension.size() <= orca_save_path_capacity) {
                taken.path += extension;
            }
        }
        if (dialog_answer) {
            dialog_answer(*this, taken);
            // Only marks the listings for a rescan. updateFocusedView serves the mark right after
            // this call, in the same frame.
            if (taken.kind == native_dialog::DialogKind::projects_folder && taken.valid) sidebar_rescan_requested = 1;
            return;
        }
        // Nothing here can act on it yet: say so rather than drop the choice unseen.
        if (!taken.valid) return;
        log::logf("{} is not available in this build ({})", dialogPurpose(taken.kind), fileNameOf(taken.path));
        return;
    }
    }
}

// Returns true when an open box or dialog keeps the rest of this frame's update from running. The
// order sets the precedence: top bar boxes, then settings, then help, then the preset dialog. It
// runs after layoutPanels, because the help box is placed by `panel_rect`.
bool GUI::modalGates() {
    // The boxes act on their own input in the draw pass; only Escape is served here.
    if (save_as_open || confirm_open) {
        topbar::handleInput(*this);
        return true;
    }
    if (settings_open && settings::updateWhileOpen(*this)) return true;
    if (help_open) {
        const auto escape = size_t(key_escape);
        if (g_input.keys[escape] && !g_input.keys_prev[escape] && !g_input.keys_consumed[escape]) {
            // The key is marked as consumed and the action bit is cleared as well, because
            // buildActions has already run in this frame. Without the second step the same Escape
            // would go on to executeShortcuts. The update then continues, unless the preset dialog
            // is open.
            g_input.keys_consumed[escape] = 1;
            clearAction(Action::escape);
            help_open = 0;
            help_dragging = 0;
        } else {
            const float w = float(panel_rect.w), h = float(panel_rect.h);
            // A box of 500 by 480, centred: in a window of 1280 by 720 its corner is at (390,
            // 120). The scroll bar's strip, tested below, is relative to this corner and 384 units
            // high.
            const float x0 = (w - 500) / 2, y0 = (h - 480) / 2;
            const float mx = mouse[0], my = mouse[1];
            const bool inside = mx >= x0 && mx < x0 + 500 && my >= y0 && my < y0 + 480;
            if (left_pressed && mx >= x0 + 472 && mx <= x0 + 482 && my >= y0 + 44 && my <= y0 + 428) {
                takePress(0);
                help_dragging = 1;
                help_drag_press_y = my;
                help_drag_start = help_scroll;
            }
            if (help_dragging) {
                if (left_down) {
                    // The 384 units of the strip stand for 2600 units of content, so a drag of 96
                    // scrolls by 650. The distance is taken from the press and not from the last
                    // frame, so after an overshoot the bar moves again only once the mouse is back
                    // in range.
                    help_scroll = std::clamp(help_drag_start + (my - help_drag_press_y) * 2600.0f / 384.0f, 0.0f,
                                             help_scroll_max);
                } else {
                    help_dragging = 0;
                }
            }
            if (inside && scroll != 0) {
                help_scroll = std::clamp(help_scroll + 30 * scroll, 0.0f, help_scroll_max);
                // The wheel is used up here, so that nothing drawn or updated later scrolls too.
                scroll = 0;
            }
            // A press outside closes the help and is taken, so it does not also select something
            // beneath. Unlike the open state, this lets the update go on in the same frame.
            if (left_pressed && !inside) {
                takePress(0);
                help_open = 0;
                help_dragging = 0;
            } else {
                return true;
            }
        }
    }
    return preset_dialog != 0;
}

// The first half of a frame. Engine answers are applied before anything reads the canvas records,
// and the view slots are settled before one is entered, because the steps in updateFocusedView
// work on the entered view. draw follows and expects that view to be still entered.
void GUI::update() {
    checkLoopWarning();
    drainResponses();
    g_input.cursor_shape = cairnlib::input::cursor_arrow;
    // The views: every slot at rest while slots are settled, then the focused one entered.
    leaveView();
    // Must come before settleViewSlots, which reads the view number of each canvas tab.
    panels.assignCanvasViews();
    settleViewSlots();
    enterView(focused_view, viewOrigin(focused_view));
    updateFocusedView();
    // Between frames the focused view stays entered (see enterView); the draw pass
    // leaves it for its canvas pass.
}

// The fixed order of the update for the focused view: snapshot and actions, dialogs, layout, modal
// boxes, popups, panels, canvas, shortcuts. Each early return keeps the input from the steps below
// it, so a step that must run every frame belongs above the returns.
void GUI::updateFocusedView() {
    const FocusContext context = focusedContext();
    takeSnapshot();
    buildActions(context);
    // Parameter edits of a drag stay pending while the button is held.
    if (command_system::guiRoot() == this) command_system::frameUpdate(left_down != 0);
    if (const auto answer = native_dialog::collect()) takeDialogAnswer(*answer);
    if (sidebar_rescan_requested) {
        sidebar_rescan_requested = 0;
        sidebarRescan();
    }
    sessionRestoreAndAutosave();
    toolkitFrameBegin();
    layoutPanels();
    analysisFeeds();
    // A running dialog keeps the whole interface inert.
    if (native_dialog::busy()) {
        takePress(0);
        return;
    }
    if (modalGates()) return;
    // The open context menu is served first and keeps the frame's input while it stays
    // open; the Escape it took is no longer an action.
    const bool menu_was_open = context_menu::isOpen();
    if (const auto row = context_menu::update(*this); row && context_menu_action) context_menu_action(*this, *row);
    if (menu_was_open) clearAction(Action::escape);
    if (context_menu::isOpen()) return;
    if (nodeSearchInput()) return;
    sample_drag.update(mouse, left_down != 0, left_released != 0);
    handleSampleDragDrop();
    handlePlacementCancel();
    inspectorAndTimelineUpdates();
    panels.handleInput(*this);

    // The canvas of the focused view. The panels may have moved it: its origin follows.
    panels.active_canvas_rect = {};
    pickActiveCanvas();
    refreshViewOrigin();
    const bool in_canvas = panels.mouseInCanvas();
    if (in_canvas) {
        handleContainerModToggleClick();
        handleExposeToggleClick();
        handlePresetButtonClick();
        node_manager::updateAllNodeComponents(*this);
        camera_handler::handleCameraControls(*this, true);
        handleRightClickInteractions();
    } else if (active_component.active) {
        // A component's drag that began inside the canvas goes on outside it.
        node_manager::updateAllNodeComponents(*this);
        camera_handler::handleCameraControls(*this, false);
    } else {
        camera_handler::handleCameraControls(*this, false);
    }
    node_manager::handleNodeDeletion(*this);
    // Typing in a text field must not copy, paste or run shortcuts, such as play and pause on the
    // space bar. The flag is taken once and guards both places.
    const bool text_focus = g_input.text_focus || ui::g_focused_text;
    if (!text_focus) handleCopyPaste();
    // A mode under way is updated even outside the canvas, so a drag can be finished there. New
    // selections need the mouse inside it and no other owner of the pointer.
    if (interaction_mode != InteractionMode::idle) {
        updateCurrentMode(in_canvas);
    } else if (in_canvas && !pointerOwnedElsewhere()) {
        handleNodeSelection();
    }
    node_manager::handleNodeFlags(*this);
    // A drag ends on the left release, wherever the mouse is.
    if (left_released) {
        value_drag = {};
        active_component = {};
    }
    if (!text_focus) executeShortcuts();
}

// Corrects the view's origin, and with it the world position from takeSnapshot, which was worked
// out with the origin from the start of the frame. It does nothing when no view is entered or the
// origin has not moved.
void GUI::refreshViewOrigin() {
    if (entered_view >= view_count) return;
    const std::array<float, 2> origin = viewOrigin(entered_view);
    if (origin == camera.origin) return;
    camera.origin = origin;
    applyCamera(camera);
    const float zoom = g_view.zoom;
    const std::array<float, 2> world{float(g_input.cursor_x / zoom) - g_view.camera_offset[0],
                                     float(g_input.cursor_y / zoom) - g_view.camera_offset[1]};
    mouse_world_raw = world;
    // With the cursor locked, `mouse_world` stays frozen and only the raw position is renewed.
    if (!g_input.cursor_locked) mouse_world = frozen_world = world;
    // A press from this frame is anchored again in the corrected coordinates. Otherwise a shift of
    // more than 5 world units would look like a drag in the next frame, though the mouse had not
    // moved.
    if (left_pressed) press_world = mouse_world;
}

// True while a drag, a focused text field, a box, a dialog or a panel splitter has a claim on the
// mouse. updateFocusedView asks it before letting an idle canvas begin a selection.
bool GUI::pointerOwnedElsewhere() const {
    return sample_drag.active || active_component.active || g_input.text_focus || ui::g_focused_text ||
           save_as_open || confirm_open || native_dialog::busy() || layout.active ||
           markov_tab.drag_mode != inspector::MarkovDragMode::none;
}

// The second half of a frame. The canvases come first, each in its own view; the focused view is
// then entered again for the bars, panels, overlays and boxes. Some of these act on the pointer
// while drawing, which is why presses and wheel are hidden and restored around them.
void GUI::draw() {
    // Draws the view registered for a kind, unless its rectangle has no width or no draw function
    // is set.
    const auto rootDrawn = [this](panel_wm::ContentKind kind, const panel_wm::Rect& r) {
        const auto& view = panel_wm::content_views[size_t(kind)];
        if (r.w == 0 || !view.draw) return;
        view.draw(*this, panel_wm::ContentRect{float(r.x), float(r.y), float(r.w), float(r.h)});
    };
    // Noted before leaveView, so that the same view can be entered again after the canvas pass.
    const uint8_t focused = entered_view < view_count ? entered_view : focused_view;
    // The top bar's boxes (the unsaved-changes confirmation, Save As) are drawn last and
    // act on the pointer in their draw: what is drawn under them (a tab that takes a
    // press on its empty space) must not see it first.
    const bool boxed = confirm_open || save_as_open;
    const uint8_t left = left_pressed, right = right_pressed, middle = middle_pressed;
    const float wheel = scroll;
    if (boxed) {
        left_pressed = right_pressed = middle_pressed = 0;
        scroll = 0;
    }
    leaveView();
    drawCanvasPanels();
    enterView(focused, viewOrigin(focused));
    rootDrawn(panel_wm::ContentKind::Sidebar, panels.sidebar_rect);
    if (panels.top_bar_rect.w != 0) {
        rootDrawn(panel_wm::ContentKind::TopBar, panels.top_bar_rect);
        drawTopBarMenu();
    }
    bottom_bar::drawBar(*this);
    bottom_bar::drawProjectNameAndBreadcrumbs(*this);
    panels.walkDraw(*this, rootRegion(), panels.root);
    bottom_bar::drawLayoutButtons(*this);
    bottom_bar::drawPanelDragOverlays(*this);
    sidebar.drawRowTooltip(*this);
    drawSettingsDialog();
    if (help_open) drawHelpOverlay();
    drawNodeSearch();
    native_dialog::drawVeil();
    // Restored just before the boxes are drawn, so they are the first to see the press. The values
    // saved above must be put back even if no box uses them.
    if (boxed) {
        left_pressed = left;
        right_pressed = right;
        middle_pressed = middle;
        scroll = wheel;
    }
    if (confirm_open) drawConfirmation();
    if (save_as_open) drawSaveAsBox();
    context_menu::draw();
    if (preset_dialog) drawPresetDialog();
    if (sample_drag.active && sample_drag.name_len > 0) drawSampleDragLabel();
    // The waiting messages are taken from the ring before the status line is drawn, so it can show
    // those of this frame.
    graph::message_log::drainRing();
    drawStatusLine();
    // The focused view stays entered until the next frame (see enterView).
}

// Returns null when the object's memory cannot be had, and the caller must check for it. The
// result belongs to the caller and goes back through destroyGUI, since delete alone would skip
// deinit.
GUI* createGUI(graph::Graph* engine_graph, const settings::Settings& gui_settings) {
    GUI* gui = new (std::nothrow) GUI();
    if (gui) gui->init(engine_graph, gui_settings);
    return gui;
}

// Accepts null. deinit runs first, while all members still exist, because it waits for queued
// saves and stops the file index.
void destroyGUI(GUI* gui) {
    if (!gui) return;
    gui->deinit();
    delete gui;
}

}  // namespace gui
