#pragma once
// The top bar: the 35-unit band, the menu button and its six rows, the transport
// (transport_controls.h), and the two boxes the menu leads to: the unsaved-changes
// confirmation and the in-app "Save Project As" box. The rows reach the project
// through GUI::project_files; a project action that has none yet says so on the
// status line. Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gui/widgets/text_edit.h"

namespace gui {
struct GUI;
struct PanelsState;
}

namespace gui::topbar {

inline constexpr float bar_height = 35;
inline constexpr float menu_x = 8, menu_y = 35, menu_width = 140, menu_row_height = 24;
inline constexpr std::array<std::string_view, 6> MENU_ITEMS = {"New", "Open", "Save", "Save As", "Settings", "Help"};
enum MenuItem : size_t { item_new, item_open, item_save, item_save_as, item_settings, item_help };

// What the confirmation guards (GUI::confirm_kind).
enum ConfirmKind : uint8_t { confirm_new = 0, confirm_load = 1, confirm_quit = 2 };
std::string_view confirmText(uint8_t kind);

inline constexpr size_t save_as_name_capacity = 256;

// What the top bar keeps between frames.
struct TopBarState {
    uint8_t menu_open = 0;
    std::array<char, save_as_name_capacity> save_as_name{};
    text_edit::TextEdit save_as_field;
    // The path a Save found taken and asked about ("Replace <name>?"); a second Save of
    // the same name replaces it.
    std::string replace_asked;
    // The Settings row: opens the settings dialog, installed by it.
    void (*open_settings)(GUI&) = nullptr;
};

// Menu button, rows and Escape; while a box is shown only Escape. Called by the
// TopBar leaf's input and by the update's modal gate.
void handleInput(PanelsState& gui);
// Runs one row's action; other indices do nothing.
void activateMenuItem(PanelsState& gui, size_t index);
// The native save dialog, or the in-app box when native dialogs are unavailable.
void showSaveDialog(PanelsState& gui);
// The folder offered to file dialogs, with a trailing "/": the projects folder when
// one is set, else the data folder's "saves"; empty when it does not fit 1,024 bytes.
std::string projectsDirHint();
// Why a typed project name cannot be a file name ("/", "\", NUL, a leading "."), or
// empty when it can.
std::string_view saveNameProblem(std::string_view name);
// The save behind the in-app box: "<folder>/<name>.patch", then the action that waited
// for the save. An empty name does nothing; a refused name or a failed save keeps the
// box open and returns the error. A file already there is replaced only at the second
// Save of that name: the first asks "Replace <name>.patch?" and saves nothing.
Status performSave(PanelsState& gui);

// The frame loop's close rule, at the top of a frame: true when the loop ends. A
// close request with unsaved changes is withdrawn (the caller clears the window's
// flag) and opens the quit confirmation; a confirmed quit ends the loop.
bool frameLoopShouldEnd(PanelsState& gui, bool close_requested);

// Drawing (the draw pass): the band, the menu icon and the transport; the open menu;
// the two boxes, which act on their buttons as they draw.
void drawBar(PanelsState& gui);
void drawMenu(PanelsState& gui);
void drawConfirmation(PanelsState& gui);
void drawSaveAsBox(PanelsState& gui);

// The console line of a failed project action: "<what> error: error.<name>".
void reportFailure(std::string_view what, Error error);

}  // namespace gui::topbar
