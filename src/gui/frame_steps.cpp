// The steps of the frame's update and drawing whose parts are built elsewhere. Each is
// called in its place in GUI::update and GUI::draw; its owner fills the body here, so
// the order of the frame never changes. Until then a step does nothing (and a step that
// may keep the input keeps none).
#include "gui/gui.h"

#include "graph/services/message_log.h"
#include "gui/canvas/cable_editing.h"
#include "gui/canvas/canvas_interaction.h"
#include "gui/canvas/connection_manager.h"
#include "gui/nodes/console_messages.h"
#include "gui/nodes/node_actions.h"
#include "gui/canvas/node_placement.h"
#include "gui/panels/overlays.h"
#include "gui/panels/preset_dialogs.h"
#include "gui/canvas/sample_drag.h"
#include "gui/canvas/selection.h"
#include "gui/inspector/analysis_view.h"
#include "gui/project/subpatch_actions.h"
#include "gui/panels/topbar.h"
#include "gui/project/save_load.h"
#include "gui/timeline/timeline_tracks.h"

namespace gui {

// --- Update ------------------------------------------------------------------------

// The sidebar's folder listings asked for again after a save or a folder setting changed.
void GUI::sidebarRescan() {
    sidebar.dropTrees();
    sidebar.requestRescans(clock.wall_ns ? clock.wall_ns() : 0);
}
// The session-restore decision and autosave.
void GUI::sessionRestoreAndAutosave() { save_load::restoreOrAutosave(*this); }
// The widget toolkit's per-frame input, hover and press counters.
void GUI::toolkitFrameBegin() {}
// The scope probe and the analysis views' feeds.
void GUI::analysisFeeds() {
    if (!graph) return;
    followProbedKind();
    publishProbe();
    using panel_wm::ContentKind;
    if (inspector::viewOnScreen(panels, ContentKind::Scope)) scope_tab.analyse(*this);
    if (inspector::viewOnScreen(panels, ContentKind::Spectrum)) spectrum_tab.analyse(*this);
    if (inspector::viewOnScreen(panels, ContentKind::Spectrogram)) spectrogram_tab.analyse(*this, clock.timer());
    if (inspector::viewOnScreen(panels, ContentKind::Performance)) performance_tab.refresh();
}
// A generic port that has taken a concrete kind since it was clicked: every view
// follows it (a port that is gone keeps what the views had).
void GUI::followProbedKind() {
    const ProbeTarget& scope = probe_targets[size_t(AnalysisView::scope)];
    if (!scope.valid) return;
    const graph::Node* node = graph->findNode(scope.node_id);
    if (!node) return;
    const std::span<const graph::Port> ports = scope.is_output ? node->outputs : node->inputs;
    if (scope.port >= ports.size()) return;
    const uint8_t kind = ports[scope.port].loadKind() & 0x0F;
    if (kind == scope.kind || kind < uint8_t(graph::SignalKind::Audio)) return;
    for (ProbeTarget& target : probe_targets) target.kind = kind;
}
// The engine's probe follows the Scope's target.
void GUI::publishProbe() {
    const ProbeTarget& scope = probe_targets[size_t(AnalysisView::scope)];
    graph::Probe& probe = graph->probe();
    const auto same = [&] {
        return probe.enabled.load(std::memory_order_relaxed) == (scope.valid ? 1 : 0) &&
               probe.node.load(std::memory_order_relaxed) == scope.node_id &&
               probe.port.load(std::memory_order_relaxed) == scope.port &&
               probe.is_output.load(std::memory_order_relaxed) == (scope.is_output ? 1 : 0) &&
               probe.kind.load(std::memory_order_relaxed) == scope.kind;
    };
    if (same()) return;
    // Off while the fields change, so a block that starts meanwhile does not probe;
    // the release store publishes them with the switch.
    probe.enabled.store(0, std::memory_order_release);
    probe.node.store(scope.node_id, std::memory_order_relaxed);
    probe.port.store(scope.port, std::memory_order_relaxed);
    probe.is_output.store(scope.is_output ? 1 : 0, std::memory_order_relaxed);
    probe.kind.store(scope.kind, std::memory_order_relaxed);
    if (scope.valid) probe.enabled.store(1, std::memory_order_release);
}
// The node search popup's input; true while it is open or took the input.
bool GUI::nodeSearchInput() { return node_search.handleInput(*this); }
// A dragged sample released over the canvas or the timeline.
void GUI::handleSampleDragDrop() {
    sample_drag::handleDrop(*this, [](CanvasState& part, std::string_view path) {
        GUI& whole = wholeGUI(part);
        return whole.timeline_tab.dropSample(whole, path);
    });
}
// Escape or a right click while a node is being placed.
void GUI::handlePlacementCancel() { node_placement::handlePlacementCancel(*this); }
// Subpatch, piano-roll, step-sequencer, ORCA, Markov, parameters, timeline and mixer tabs.
void GUI::inspectorAndTimelineUpdates() {
    subpatch_tab.update(*this);
    orca_tab.update(*this);
    markov_tab.update(*this);
    params_tab.update(*this);
    piano_roll_tab.update(*this);
    step_sequencer_tab.update(*this);
    mixer_tab.update(*this);  // the solo state and pending buses, shown or not
    timeline::update(*this, timeline_tab);  // track bindings, inputs and takes, shown or not
}
void GUI::handleContainerModToggleClick() { subpatch_actions::handleContainerModToggleClick(*this); }
void GUI::handleExposeToggleClick() { subpatch_actions::handleExposeToggleClick(*this); }
void GUI::handlePresetButtonClick() { node_actions::handlePresetButtonClick(*this); }
void GUI::handleRightClickInteractions() { subpatch_actions::handleRightClickInteractions(*this); }
void GUI::handleCopyPaste() {
    if (auto r = clipboard.handleCopyPaste(*this); !r) console::copyPasteFailed(r.error());
}
// Dragging nodes, dragging a cable, the rubber band, placing a node.
void GUI::updateCurrentMode(bool in_canvas) { canvas_interaction::updateCurrentMode(*this, in_canvas); }
// Presses on nodes, ports and cables of the canvas while the view is idle.
void GUI::handleNodeSelection() {
    if (auto r = selection::handleNodeSelection(*this); !r) {
        console::nodeSelectionFailed(r.error());
    }
}

// --- Drawing -----------------------------------------------------------------------

void GUI::drawConnectionPreview() { connection_manager::drawConnectionPreview(*this); }
void GUI::drawPlacementGhost() { node_placement::drawGhost(*this); }
void GUI::drawSelectionRect() { selection::drawSelectionRect(*this); }
void GUI::drawTopBarMenu() { topbar::drawMenu(*this); }
void GUI::drawSettingsDialog() {
    settings_dialog.settings = &settings;
    // A box of the top bar shown over the dialog (the quit confirmation) keeps the press.
    const uint8_t pressed = left_pressed;
    const bool boxed = confirm_open || save_as_open;
    if (boxed) left_pressed = 0;
    settings_dialog.draw(*this);
    if (boxed) left_pressed = pressed;
}
void GUI::drawHelpOverlay() { overlays::drawHelpOverlay(*this); }
void GUI::drawNodeSearch() { node_search.draw(*this); }
void GUI::drawConfirmation() { topbar::drawConfirmation(*this); }
void GUI::drawSaveAsBox() { topbar::drawSaveAsBox(*this); }
void GUI::drawPresetDialog() { preset_dialogs::draw(*this); }
void GUI::drawSampleDragLabel() { overlays::drawSampleDragLabel(*this); }
void GUI::drawStatusLine() { overlays::drawStatusLine(*this); }

}  // namespace gui
