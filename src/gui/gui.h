#pragma once
// The GUI root: one plain record that start-up makes after the theme, that update()
// advances once per frame and draw() turns into draw commands, and that shutdown
// frees. Every GUI part reads it; most read only the frame's input snapshot and the
// action bits raised by the key bindings. Main thread only; no field is atomic.
//
// Immediate-mode input: a control acts on the left press of the frame only while the
// press is untaken; taking it clears left_pressed and marks the press captured in the
// polled input (takePress). A wheel consumer sets scroll to 0. A key binding fires
// once, on the frame its key went down.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/saved/node_data.h"
#include "gui/canvas/cable_editing.h"
#include "gui/canvas/canvas_view.h"
#include "gui/project/copy_paste.h"
#include "gui/canvas/drag_handler.h"
#include "gui/nodes/gui_node.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/docking/panel_wm.h"
#include "gui/nodes/preset_manager.h"
#include "gui/canvas/sample_drag.h"
#include "gui/project/save_load.h"
#include "gui/canvas/selection.h"
#include "gui/settings/settings.h"
#include "gui/settings/settings_dialog.h"
#include "gui/project/subpatch_entry.h"
#include "gui/panels/topbar.h"
#include "gui/panels/transport_controls.h"

namespace gui {

namespace native_dialog {
struct Answer;
enum class DialogKind : uint8_t;
}

// Which part of the window has the keyboard: decides which key bindings apply.
enum class FocusContext : uint8_t {
    global = 0,  // rows only: any context
    canvas = 1,
    piano_roll = 2,
    step_sequencer = 3,
    markov = 4,
    timeline = 5,
    orca = 6,
    other = 7,
};

// Action bits of GUI::actions, raised by the key bindings for later consumers of the
// same frame. Bits 0 and 1 and 50..63 are never raised.
enum class Action : uint8_t {
    copy = 2,
    paste = 3,
    cut = 4,
    undo = 5,
    redo = 6,
    delete_nodes = 7,
    make_subpatch = 8,
    save_subpatch = 9,
    auto_layout = 10,
    select_all = 11,
    toggle_cable_style = 12,
    zoom_in = 13,
    zoom_out = 14,
    play_pause = 15,
    escape = 16,
    piano_ctrl_a = 17,
    piano_ctrl_d = 18,
    piano_left = 19,
    piano_right = 20,
    piano_up = 21,
    piano_down = 22,
    piano_shift_left = 23,
    piano_shift_right = 24,
    piano_shift_up = 25,
    piano_shift_down = 26,
    piano_ctrl_up = 27,
    piano_ctrl_down = 28,
    piano_q = 29,
    piano_copy = 30,
    piano_cut = 31,
    piano_paste = 32,
    piano_delete = 33,
    timeline_delete = 34,
    timeline_copy = 35,
    timeline_cut = 36,
    timeline_paste = 37,
    orca_copy = 38,
    orca_cut = 39,
    orca_paste = 40,
    orca_select_all = 41,
    layout_slot_1 = 42,  // .. layout_slot_1 + 7 for slot 8
};
inline constexpr uint8_t action_count = 50;
constexpr uint64_t actionBit(Action a) { return uint64_t(1) << uint8_t(a); }

// One row of the key-binding table.
struct KeyBinding {
    int32_t key;      // GLFW key code; only 0..511 can match
    uint8_t ctrl;     // 1: a Control key must be held; 0: none may be
    uint8_t shift;    // 1: a Shift key must be held; 0: none may be
    uint8_t context;  // FocusContext the row is limited to; 0 any
    uint8_t action;   // Action bit
};
extern const std::array<KeyBinding, 54> key_bindings;

// GLFW key codes read by the snapshot and the bindings.
namespace keys {
inline constexpr int left_shift = 340, left_control = 341, left_alt = 342;
inline constexpr int right_shift = 344, right_control = 345, right_alt = 346;
}  // namespace keys

// Where undo and redo go for a focus context.
enum class UndoTarget : uint8_t { nothing, canvas, timeline, orca };
UndoTarget undoTarget(FocusContext context);

// The effects of the shortcuts the update runs itself. Each owner installs its
// function at start-up; an absent one makes its shortcut do nothing.
struct ShortcutTargets {
    void (*play_pause)(GUI&) = nullptr;     // bit 15
    void (*make_subpatch)(GUI&) = nullptr;  // bit 8
    void (*go_up)(GUI&) = nullptr;          // bit 16, when nothing earlier took it
    void (*save_subpatch)(GUI&) = nullptr;  // bit 9
    void (*auto_layout)(GUI&) = nullptr;    // bit 10
    void (*select_all)(GUI&) = nullptr;     // bit 11
    void (*canvas_undo)(GUI&) = nullptr;
    void (*canvas_redo)(GUI&) = nullptr;
    void (*timeline_undo)(GUI&) = nullptr;
    void (*timeline_redo)(GUI&) = nullptr;
    void (*orca_undo)(GUI&) = nullptr;
    void (*orca_redo)(GUI&) = nullptr;
};

// Project files as the dialogs' answers use them; the save-and-load layer installs
// them. An absent one fails with Unavailable.
struct ProjectFiles {
    Status (*load)(GUI&, std::string_view path) = nullptr;
    Status (*save)(GUI&, std::string_view path) = nullptr;
    Status (*new_project)(GUI&) = nullptr;
};
inline constexpr size_t load_path_capacity = 512;   // a project path waiting for the confirmation
inline constexpr size_t save_path_capacity = 1'032;  // a save path with its extension
inline constexpr size_t orca_save_path_capacity = 1'024;  // an ORCA save path with its extension

// The part of a path after its last "/" (trailing "/" ignored).
std::string_view fileNameOf(std::string_view path);
// What a dialog of the kind was for, as the status line names it.
std::string_view dialogPurpose(native_dialog::DialogKind kind);

// The clocks the update reads; tests substitute their own.
struct Clock {
    double (*timer)() = nullptr;   // seconds, monotonic (the GLFW timer)
    int64_t (*wall_ns)() = nullptr;  // wall-clock nanoseconds; 0 when the read fails
};
Clock realClock();

// Cables are drawn as right-angle routes while set, as curves otherwise; Shift+E
// flips it. Never saved.
inline bool right_angle_cables = false;

// The one in-node component that owns the current drag; all zero when none does.
struct ActiveComponent {
    uint16_t node_id = 0;
    uint8_t component_index = 0;
    bool active = false;
};

// What a component's drag started from: the value at the press (thousandths of the
// normalised position for knobs and drag_float, the integer itself for drag_select,
// drag_int and matrix_cell) and the press in world units. Cleared on every left release.
struct ValueDrag {
    int32_t value = 0;
    std::array<float, 2> press{};
    uint8_t value_valid = 0;
    uint8_t press_valid = 0;
};

// The one pop-up list open on the canvas: the drop-down that owns it. Drop-downs open
// only while none is open; one whose owner has gone (node deleted or rebuilt, project
// loaded) or whose list is closed no longer counts.
struct OpenPopup {
    uint16_t node_id = 0;
    uint8_t component_index = 0;
    bool active = false;
};

// What the canvas asks of the subpatch layer, installed by it; absent, no component
// is exposed and no container port resolves.
struct BoundaryPort {
    uint16_t node_id = 0;
    uint8_t port = 0;
};
struct SubpatchHooks {
    // A component of a node inside the shown subpatch is exposed on its container's
    // face (drawn with a badge).
    bool (*is_exposed)(const GUI& gui, uint16_t node_id, uint8_t component_index) = nullptr;
    // The inner node and port behind a SubpatchContainer's port.
    std::optional<BoundaryPort> (*resolve_container_to_boundary)(GUI& gui, uint16_t container_id, uint8_t port,
                                                                 bool is_output) = nullptr;
    // The container node and port that show an inner node's port in the parent view (a
    // SubpatchOutput's output, or an inner input the container exposes), if any.
    std::optional<BoundaryPort> (*resolve_boundary_to_container)(const GUI& gui, uint16_t node_id, uint8_t port,
                                                                 bool is_output) = nullptr;
    // Shows the view of subpatch `subpatch_id` (a double click on a boundary node or a
    // container); the subpatch a SubpatchContainer's data names, 0 when none.
    void (*navigate_to_view)(GUI& gui, uint16_t subpatch_id) = nullptr;
    uint16_t (*container_subpatch)(const GUI& gui, uint16_t container_id) = nullptr;
    // The name of the subpatch a container stands for (its title on the canvas).
    std::optional<std::string_view> (*subpatch_name)(const GUI& gui, uint16_t container_id) = nullptr;
};

// What a double click asks of the node search: on a cable (with its kind as filter), on
// a port (the new node is cabled to it) or on empty canvas (neither).
struct NodeSearchRequest {
    std::optional<graph::Edge> insert_edge;
    std::optional<uint8_t> kind_filter;
    std::optional<PortHit> connect_port;
};

// A node posted to the engine whose canvas record is made once the engine reports it:
// its saved data (applied then; none for the type's defaults), place and view, and the
// file a sample drop made it for (given to its sample-drop hook then; none when empty).
struct PendingGUINode {
    std::unique_ptr<graph::NodeData> data;
    std::array<float, 2> position{};  // grid units
    uint16_t node_id = 0;
    uint16_t node_type = 0;
    uint16_t container = 0;
    uint64_t path_len = 0;
    std::array<char, sample_drag::path_capacity> path{};
};

struct GUI {
    // --- Input snapshot, rewritten every update -------------------------------------
    std::array<float, 2> mouse{};            // UI units; frozen while the cursor is locked
    std::array<float, 2> mouse_raw{};        // UI units, never frozen
    std::array<float, 2> mouse_delta{};      // (0, 0) while locked
    std::array<float, 2> frozen_mouse{};     // mouse of the last unlocked frame
    std::array<float, 2> mouse_world{};      // world units of the focused view; frozen while locked
    std::array<float, 2> mouse_world_raw{};  // world units, never frozen
    std::array<float, 2> frozen_world{};
    float scroll = 0;                        // wheel towards the user is positive; consumers zero it
    float dt = 0;                            // seconds since the previous update; 1/60 on the first
    uint8_t left_pressed = 0, left_down = 0, left_released = 0;
    uint8_t right_pressed = 0, right_down = 0, right_released = 0;
    uint8_t middle_pressed = 0, middle_down = 0, middle_released = 0;
    std::array<float, 2> press_world{};      // mouse_world at the current left press
    uint8_t press_valid = 0;                 // from a left press until its release
    uint8_t dragging = 0;                    // left held and moved more than 5 world units
    uint8_t double_click = 0;                // this frame's left press completes a double click
    int64_t last_click_time = 0;             // wall-clock ns of the press that may start one; 0 none
    std::array<float, 2> last_click_pos{};
    uint8_t shift = 0, ctrl = 0, alt = 0;    // Command (Super) keys are not read
    uint64_t actions = 0;                    // Action bits of this frame
    double last_timer = 0;
    bool has_last_timer = false;

    // --- Canvas ----------------------------------------------------------------------
    GUINodeMap gui_nodes;                    // the canvas record of every node on a canvas, by id
    std::vector<graph::Edge> edges;          // the GUI's mirror of the engine's cables
    // The live view: the state of the entered canvas view (see enterView). Between
    // frames the focused view stays entered, so code outside the frame sees it here.
    uint16_t container = 0;                  // the subpatch the current view shows; 0 the top level
    NodeSelection selection;                 // of the current view
    SelectionRect selection_rect;
    Camera camera;                           // the renderer's transform follows it (applyCamera)
    PanState pan;
    InteractionMode interaction_mode = InteractionMode::idle;
    // The saved views; the entered one holds whatever the live set held before.
    std::array<CanvasView, view_count> views{};
    uint8_t entered_view = no_view_slot;
    uint8_t sidebar_rescan_requested = 0;    // the sidebar's folder listings are asked for again
    uint8_t orca_grid_focus = 0;             // the ORCA grid editor has the keyboard (its owner sets it)
    sample_drag::SampleDrag sample_drag;
    ConnectionDrag connection_drag;          // of the current view
    ActiveComponent active_component;
    ValueDrag value_drag;
    SubpatchHooks subpatch_hooks;
    std::map<uint16_t, SubpatchEntry> subpatches;  // every subpatch by id (gui/subpatch_manager.h)
    uint16_t next_subpatch_id = 1;                 // the id the next subpatch takes
    copy_paste::CopyPaste clipboard;               // copy, cut and paste (gui/copy_paste.h)
    std::vector<PendingGUINode> pending_nodes;  // posted nodes waiting for the engine's answer
    uint8_t loop_warning_shown = 0;          // the loop warning was posted for the engine's current loop
    node_search::NodeSearch node_search;     // the popup that adds a node by name
    drag_handler::DragHandler drag;           // the node drag of the current view
    node_placement::NodePlacement placement;  // the node being placed in the current view
    // The ports the Scope, Spectrum and Spectrogram look at (by AnalysisView); the Scope's
    // goes to the engine's probe every frame.
    std::array<ProbeTarget, analysis_view_count> probe_targets{};
    // Opens the node search at the pointer; installed by the search (absent: a double
    // click on the canvas does what a single press does).
    void (*open_node_search)(GUI& gui, const NodeSearchRequest& request) = nullptr;

    // --- Modal boxes: while one is shown the canvas and the panels take no input -----
    uint8_t save_as_open = 0;   // the Save Project As box
    uint8_t confirm_open = 0;   // the unsaved-changes confirmation
    uint8_t confirm_kind = 0;   // what it guards (topbar::ConfirmKind): new, load, quit
    uint8_t preset_dialog = 0;  // the open preset dialog (preset_manager::DialogMode); 0 none
    preset_manager::PresetManager presets;  // the preset menu's and the preset dialogs' state
    uint8_t help_open = 0;      // the help overlay
    float help_scroll = 0;      // 0..help_scroll_max
    uint8_t help_dragging = 0;  // the overlay's scroll bar follows the held left button
    float help_drag_press_y = 0, help_drag_start = 0;
    uint8_t settings_open = 0;  // the settings dialog (settings_dialog.h)
    settings::SettingsDialog settings_dialog;
    static constexpr float help_scroll_max = 2216;

    // --- Project state ---------------------------------------------------------------
    ProjectFiles project_files;
    std::string project_path;           // the current project file; empty while untitled
    std::string pending_load_path;      // loaded once the unsaved changes are dealt with
    uint8_t new_after_save = 0, load_after_save = 0, quit_after_save = 0;
    uint8_t quit_confirmed = 0;
    uint8_t unsaved_changes = 0;
    uint8_t autosave_pending = 0;
    double autosave_pending_since = 0;  // timer seconds when autosave_pending was set
    double last_edit_time = 0;          // timer seconds of the latest edit
    save_load::SaveLoad save_load;      // project path, the autosave baseline and its jobs

    // --- Shared fields ---------------------------------------------------------------
    graph::Graph* graph = nullptr;
    uint8_t focused_view = 0;                // canvas view slot 0..7 of the focused canvas panel
    panel_wm::PanelWM panels;
    panel_wm::Rect panel_rect;               // the root rectangle: the logical window in UI units
    panel_wm::LayoutEngine layout;
    settings::Settings settings;             // the GUI's copy
    ShortcutTargets shortcuts;
    Clock clock = realClock();
    // What a chosen row of the context menu does (the row as the menu reports it),
    // and where a collected native-dialog answer of the folder and ORCA kinds goes (the
    // ORCA save path already has its extension); installed by their owners. Without
    // one, a chosen path is reported as not available on the status line.
    void (*context_menu_action)(GUI&, uint32_t row) = nullptr;
    void (*dialog_answer)(GUI&, const native_dialog::Answer&) = nullptr;
    // The canvas drop-down whose list is open, if any (see OpenPopup).
    OpenPopup open_popup;
    topbar::TopBarState top_bar;                    // the menu and the Save Project As field
    transport_controls::TransportState transport;  // value mirrors, their drag, Space's timing

    // Start-up: takes the graph and a copy of the settings, applies the UI scale and
    // builds the default panel tree in slot 0.
    void init(graph::Graph* engine_graph, const settings::Settings& gui_settings);
    // Shutdown: empties what the record holds.
    void deinit();

    // One frame's update: snapshot, key bindings, a native dialog's answer, panel
    // layout, then (unless a dialog or the context menu keeps the input) panel input
    // and shortcuts.
    void update();
    // One frame's drawing: root-drawn panel contents, the panel tree, layout buttons,
    // panel-drag overlays, the context menu and a native dialog's veil. Appends draw commands; flushes only around clipped content.
    void draw();

    // Parts of the update, in the order it runs them.
    // Everything after the views are settled and the focused one entered; returns
    // early where a modal box, the context menu or the node search keeps the input.
    void updateFocusedView();
    // The entered view's origin follows its canvas leaf as this frame's layout put it.
    void refreshViewOrigin();
    // Something other than the canvas selection owns the pointer this frame.
    bool pointerOwnedElsewhere() const;
    void takeSnapshot();
    void buildActions(FocusContext context);
    void layoutPanels();
    void executeShortcuts();
    // The modal boxes' hold on the frame's input, after the layout: true when one of
    // them keeps it and the rest of the update must not run. The help overlay serves
    // its own Escape, scroll bar, wheel and outside click here.
    bool modalGates();
    // Acts on a native dialog's answer: opening a project (asking first when there are
    // unsaved changes), saving one (".patch" added unless present) with the action
    // that waited for the save; other kinds go to dialog_answer.
    void takeDialogAnswer(const native_dialog::Answer& answer);
    // active_canvas_rect := the recorded canvas rectangle showing the focused view (unchanged when none does).
    void pickActiveCanvas();

    // Canvas views. enterView swaps slot `slot`'s saved state into the live fields,
    // puts the panel's origin (window units) into its camera, re-derives the drawing
    // transform and recomputes the world mouse (kept while the cursor is locked);
    // leaveView swaps it back. Entering a view while another is entered leaves that
    // one first.
    void enterView(uint8_t slot, std::array<float, 2> origin);
    void leaveView();
    void swapViewFields(CanvasView& view);
    // Leaves the entered view, resets every slot in use (a project was loaded or a new
    // one started) and enters the focused one again.
    void resetViews();
    // Before a new or loaded project's first node: empties the canvas records, the nodes
    // waiting for the engine, the live view's selection, rubber band, drag, placement and
    // cable drag (their memory is given back), starts a fresh canvas history, and resets
    // all eight view slots (zoom 2.0, offset (0, 0), top level, idle, nothing selected)
    // with their initialised flags set. In-use flags stay; the entered view is entered
    // again afterwards.
    void reinitSessionData();
    // The view-slot steps of the update: slots held by canvas tabs come into use (reset
    // the first time, and every time they come back), the others leave it; the focused
    // slot falls back to the lowest in use and follows the mouse over the recorded
    // canvas leaves unless a button was held at the end of the previous frame.
    void settleViewSlots();
    // The window origin of the first recorded canvas leaf showing `slot`; (0, 0) when none does.
    std::array<float, 2> viewOrigin(uint8_t slot) const;
    // Draws every recorded canvas leaf in its own view, clipped to it.
    void drawCanvasPanels();
    // One canvas leaf's content in the entered view: the cable being dragged, the
    // cables, the nodes, a node being placed, the rubber band.
    void drawCanvasContent();

    // --- Frame steps whose owners fill them (each is empty until its part exists) ------
    // Update: sidebar listings asked for again; session restore and autosave; the
    // widget toolkit's frame start; analysis feeds; node search (true: it keeps the
    // input); the drop of a dragged sample and cancelling a placement; inspector and
    // timeline tabs; container, expose and preset buttons on nodes; right clicks on the
    // canvas; copy and paste; the interaction mode's own update and node selection.
    void sidebarRescan();  // runs when sidebar_rescan_requested was set
    void sessionRestoreAndAutosave();
    void toolkitFrameBegin();
    void analysisFeeds();
    bool nodeSearchInput();
    void handleSampleDragDrop();
    void handlePlacementCancel();
    void inspectorAndTimelineUpdates();
    void handleContainerModToggleClick();
    void handleExposeToggleClick();
    void handlePresetButtonClick();
    void handleRightClickInteractions();
    void handleCopyPaste();
    void updateCurrentMode(bool in_canvas);
    void handleNodeSelection();
    // Draw: the connection preview, the placement ghost, the rubber band (per canvas
    // leaf); the top-bar menu, settings dialog, help overlay, node search popup,
    // unsaved-changes confirmation, Save Project As box, preset dialog, the dragged
    // sample's name, and the status line.
    void drawConnectionPreview();
    void drawPlacementGhost();
    void drawSelectionRect();
    void drawTopBarMenu();
    void drawSettingsDialog();
    void drawHelpOverlay();
    void drawNodeSearch();
    void drawConfirmation();
    void drawSaveAsBox();
    void drawPresetDialog();
    void drawSampleDragLabel();
    void drawStatusLine();
    // Posts the node's removal, drops its canvas record and every GUI cable that touches
    // it (the selection is left alone).
    // Nothing is dropped when the engine's ring refuses the remove (said on the console).
    void pushRemoveNode(uint16_t node_id);
    // A connection made or cut on a boundary node inside a subpatch: that subpatch's
    // container is marked dirty and its face rebuilt, so its ports follow the kinds.
    void rebuildContainerForBoundary(uint16_t node_id);
    // Shows the modulation ports that cables reach, and marks the exposed controls whose
    // inner modulation input has a cable (the caller rebuilds the faces).
    void restoreModPortVisibility();
    // The component under the mouse among the shown nodes (map order; edges included).
    struct ComponentHit {
        uint16_t node_id = 0;
        uint8_t component_index = 0;
        uint8_t valid = 0;
    };
    ComponentHit getComponentAtWorldPos() const;
    // Takes every engine response waiting and applies it to the canvas mirror: a node
    // the engine made gets its canvas record (with its pending data applied), a refused
    // one loses its pending entry; a refused cable leaves the cable list, one joined
    // through a converter becomes two cables and a converter record, and the converter
    // is stored in the connect command that made it.
    void drainResponses();
    void handleResponse(const graph::GraphResponse& response);
    // Posts the loop warning when the engine's loop flag has just turned on.
    void checkLoopWarning();
    // Rebuilds the cable list from the engine's connections (by source node, then source
    // port, then target in the engine's order).
    void rebuildGuiEdges();
    // Posts one command on the engine's ring. A full ring is emptied first: the waiting
    // responses are taken, then the engine runs what waits inside an edit scope, so no
    // edit is dropped. False only without a graph.
    bool postCommand(graph::GraphCommand command);

    // The node is shown in the current view: its view is the one shown, and it is not
    // hidden unless show_hidden_nodes is on.
    bool isShown(const GUINode& gui_node) const;

    // The focus context of the focused panel leaf.
    FocusContext focusedContext() const;
    // Takes the press of a pointer button (0 left, 1 right, 2 middle): later code of
    // the frame no longer sees it.
    void takePress(int button);
    bool action(Action a) const { return (actions & actionBit(a)) != 0; }
    void clearAction(Action a) { actions &= ~actionBit(a); }
    // The panel tree's root region for this frame's walks.
    panel_wm::Region rootRegion();
};

// Where the canvas puts a converter the engine inserted on a cable: midway between the
// source's output port and the target's input port, 2 grid units higher, on the
// half-unit grid (a port the record lacks counts as the node's corner).
std::array<float, 2> converterPosition(const GUINode& source, uint8_t source_port, const GUINode& target,
                                       uint8_t target_port);

// Start-up and shutdown of the one GUI root of the program (null when memory runs out).
GUI* createGUI(graph::Graph* engine_graph, const settings::Settings& gui_settings);
void destroyGUI(GUI* gui);

}  // namespace gui
