#pragma once
// The record of the settings: the GUI's copy of the settings record, the settings
// dialog, and the engine the GUI drives (applying settings may re-open its stream).
// Extends the docked panels' record; part of the GUI root (see FrameInput). Main
// thread only.
#include <cstdint>

#include "gui/docking/window_layout.h"
#include "gui/settings/settings.h"
#include "gui/settings/settings_dialog.h"

namespace graph {
class Graph;
}

namespace gui {

struct SettingsState : WindowLayout {
    graph::Graph* graph = nullptr;
    settings::Settings settings;             // the GUI's copy
    uint8_t settings_open = 0;               // the settings dialog (settings_dialog.h)
    settings::SettingsDialog settings_dialog;
    uint8_t sidebar_rescan_requested = 0;    // the sidebar's folder listings are asked for again
};

}  // namespace gui
