#pragma once
// The GUI root: one plain record that start-up makes after the theme, that update()
// advances once per frame and draw() turns into draw commands, and that shutdown
// frees. It is made of the records of the parts below it, each extending the one
// below (FrameInput, WindowLayout, SettingsState, PatchModel, CanvasState,
// ProjectState, PanelsState): a part takes the record of its own folder and never
// includes this file. The root adds the key bindings, the shortcuts it runs, the
// engine's answers and the order of one frame. Main thread only; no field is atomic.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "graph/core/commands.h"
#include "gui/inspector/markov_tab.h"
#include "gui/inspector/orca_tab.h"
#include "gui/inspector/params_tab.h"
#include "gui/inspector/piano_roll_tab.h"
#include "gui/inspector/step_sequencer_tab.h"
#include "gui/inspector/subpatch_tab.h"
// The analysis, performance and mixer tabs.
#include "gui/inspector/performance_tab.h"
#include "gui/inspector/scope_tab.h"
#include "gui/inspector/spectrograph_tab.h"
#include "gui/inspector/spectrum_tab.h"
#include "gui/mixer/mixer_tab.h"
#include "gui/panels/panels_state.h"
#include "gui/timeline/timeline_tab.h"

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

struct GUI final : PanelsState {
    uint8_t loop_warning_shown = 0;  // the loop warning was posted for the engine's current loop
    inspector::SubpatchTab subpatch_tab;  // the inspector's Subpatching tab
    inspector::ParamsTab params_tab;      // the inspector's Parameters tab
    // The analysis, performance and mixer tabs.
    inspector::ScopeTab scope_tab;
    inspector::SpectrumTab spectrum_tab;
    inspector::SpectrogramTab spectrogram_tab;
    inspector::PerformanceTab performance_tab;
    mixer::MixerTab mixer_tab;
    inspector::PianoRollTab piano_roll_tab;  // the inspector's Piano Roll tab
    inspector::StepSequencerTab step_sequencer_tab;  // the inspector's Step Seq tab
    inspector::OrcaTab orca_tab;                     // the inspector's Orca tab
    inspector::MarkovTab markov_tab;                 // the inspector's Markov tab
    timeline::TimelineTab timeline_tab;
    // The file index's walks on the index worker, reached by the sidebar; from init to deinit.
    std::unique_ptr<file_index::Service> index_service;
    // Where a collected native-dialog answer of the folder and ORCA kinds goes (the ORCA
    // save path already has its extension); installed by its owner. Without one, a
    // chosen path is reported as not available on the status line.
    void (*dialog_answer)(GUI&, const native_dialog::Answer&) = nullptr;

    // Start-up: takes the graph and a copy of the settings, applies the UI scale and
    // builds the default panel tree in slot 0.
    void init(graph::Graph* engine_graph, const settings::Settings& gui_settings);
    // Shutdown: empties what the record holds.
    void deinit();
    // The file index service of the sidebar, started by init and stopped by deinit.
    void startFileIndex();
    void stopFileIndex();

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

    // The view-slot steps of the update: slots held by canvas tabs come into use (reset
    // the first time, and every time they come back), the others leave it; the focused
    // slot falls back to the lowest in use and follows the mouse over the recorded
    // canvas leaves unless a button was held at the end of the previous frame.
    void settleViewSlots();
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
    void followProbedKind();  // parts of analysisFeeds
    void publishProbe();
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
    // Takes every engine response waiting and applies it to the canvas mirror: a node
    // the engine made gets its canvas record (with its pending data applied), a refused
    // one loses its pending entry; a refused cable leaves the cable list, one joined
    // through a converter becomes two cables and a converter record, and the converter
    // is stored in the connect command that made it.
    void drainResponses();
    void handleResponse(const graph::GraphResponse& response);
    // Posts the loop warning when the engine's loop flag has just turned on.
    void checkLoopWarning();
    // The focus context of the focused panel leaf.
    FocusContext focusedContext() const;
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
