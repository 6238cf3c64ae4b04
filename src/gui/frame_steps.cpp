// The steps of the frame's update and drawing whose parts are built elsewhere. Each is
// called in its place in GUI::update and GUI::draw; its owner fills the body here, so
// the order of the frame never changes. Until then a step does nothing (and a step that
// may keep the input keeps none).
#include "gui/cable_editing.h"
#include "gui/gui.h"

namespace gui {

// --- Update ------------------------------------------------------------------------

// The sidebar's folder listings asked for again after a folder setting changed.
void GUI::sidebarRescan() {}
// The session-restore decision on the first update, its guard countdown and autosave.
void GUI::sessionRestoreAndAutosave() {}
// The widget toolkit's per-frame input, hover and press counters.
void GUI::toolkitFrameBegin() {}
// The scope probe and the analysis views' feeds.
void GUI::analysisFeeds() {}
// The node search popup's input; true while it is open or took the input.
bool GUI::nodeSearchInput() { return false; }
// A dragged sample released over the canvas or the timeline.
void GUI::handleSampleDragDrop() {}
// Escape or a right click while a node is being placed.
void GUI::handlePlacementCancel() {}
// Subpatch, piano-roll, step-sequencer, ORCA, Markov, parameters, timeline and mixer tabs.
void GUI::inspectorAndTimelineUpdates() {}
void GUI::handleContainerModToggleClick() {}
void GUI::handleExposeToggleClick() {}
void GUI::handlePresetButtonClick() {}
void GUI::handleRightClickInteractions() {}
void GUI::handleCopyPaste() {}
// Dragging nodes, dragging a cable, the rubber band, placing a node.
void GUI::updateCurrentMode(bool) {}
// Presses on nodes, ports and cables of the canvas while the view is idle.
void GUI::handleNodeSelection() {}

// --- Drawing -----------------------------------------------------------------------

void GUI::drawConnectionPreview() { connection_manager::drawConnectionPreview(*this); }
void GUI::drawPlacementGhost() {}
void GUI::drawSelectionRect() {}
void GUI::drawTopBarMenu() {}
void GUI::drawSettingsDialog() {}
void GUI::drawHelpOverlay() {}
void GUI::drawNodeSearch() {}
void GUI::drawConfirmation() {}
void GUI::drawSaveAsBox() {}
void GUI::drawPresetDialog() {}
void GUI::drawSampleDragLabel() {}
void GUI::drawStatusLine() {}

}  // namespace gui
