#pragma once
namespace gui {
// Installs every built panel view into the content table (panel_wm::setContentView),
// one call per view, like the node families' canvas set-up. Called by the GUI root's
// start-up; kinds left out keep their placeholder (their title, no input).
void registerAllContentViews();
}  // namespace gui
