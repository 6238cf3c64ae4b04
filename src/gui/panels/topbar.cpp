/*
 * Turns clicks and Escape into the menu's project actions, and draws the bar, the open menu and
 * two modal boxes. handleInput and drawMenu both lead to activateMenuItem; a save without a known
 * path goes on to showSaveDialog and, through the in-app box, to performSave. The boxes test their
 * buttons while drawing, so a click there takes effect during the draw. An action held back by
 * unsaved changes waits in PanelsState: confirm_kind names it while the confirmation is open, and
 * the three *_after_save flags carry it through a save that still needs a name.
 */
#include "gui/panels/topbar.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "graph/services/message_log.h"
#include "gui/panels/panels_state.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/panels/transport_controls.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"

namespace gui::topbar {

namespace {

namespace log = graph::message_log;
using cairnlib::input::g_input;

constexpr int key_escape = 256;
constexpr uint32_t layer_bar = 6;
constexpr uint32_t layer_menu = 15;
constexpr uint32_t layer_dim = 29, layer_box = 30;
constexpr float confirm_w = 360, confirm_h = 110;
constexpr float save_as_w = 400, save_as_h = 150;
constexpr float button_w = 70, button_h = 28;
constexpr std::string_view patch_extension = ".patch";
constexpr std::string_view no_dialog_text =
    "No native file dialog available (install zenity or kdialog); use the Saves tab to open projects";

// All four edges count as inside, so a point on the border shared by two touching rectangles lies
// in both.
bool within(const std::array<float, 2>& m, float x0, float y0, float x1, float y1) {
    return m[0] >= x0 && m[0] <= x1 && m[1] >= y0 && m[1] <= y1;
}

bool menuButtonHovered(const PanelsState& gui) { return within(gui.mouse, 8, 7.5f, 36, 27.5f); }

// An Escape press that went down this frame and nothing has taken yet; takes it.
bool takeEscape(PanelsState& gui) {
    // The press counts in the frame it goes down, and marking it consumed keeps a later taker in
    // the same frame from acting on it too. Clearing the escape action does the same for code that
    // looks at actions instead of keys.
    const auto key = size_t(key_escape);
    if (!g_input.keys[key] || g_input.keys_prev[key] || g_input.keys_consumed[key]) return false;
    g_input.keys_consumed[key] = 1;
    gui.clearAction(Action::escape);
    return true;
}

void notAvailable(std::string_view what) { log::logf("{} is not available yet", what); }

Status saveTo(PanelsState& gui, std::string_view path) {
    // The project callbacks are optional. An unset one is logged here and also returned as
    // Unavailable, so the caller does not go on as if the project had been saved.
    if (!gui.project_files.save) {
        notAvailable("Saving a project");
        return std::unexpected(Error::Unavailable);
    }
    return gui.project_files.save(wholeGUI(gui), path);
}

void newProject(PanelsState& gui) {
    if (!gui.project_files.new_project) {
        notAvailable("Starting a new project");
        return;
    }
    if (auto r = gui.project_files.new_project(wholeGUI(gui)); !r) reportFailure("New project", r.error());
}

void loadPending(PanelsState& gui) {
    if (!gui.project_files.load) {
        notAvailable("Opening a project");
    } else if (auto r = gui.project_files.load(wholeGUI(gui), gui.pending_load_path); !r) {
        reportFailure("Load", r.error());
    }
    // The path is forgotten whether the load worked, failed or had no callback, so it cannot be
    // picked up by a later, unrelated action.
    gui.pending_load_path.clear();
}

// The action the confirmation guarded, once the changes are saved or discarded.
void runGuarded(PanelsState& gui, uint8_t kind) {
    switch (kind) {
    case confirm_quit: gui.quit_confirmed = 1; break;
    case confirm_load: loadPending(gui); break;
    default: newProject(gui); break;
    }
}

void closeSaveAs(PanelsState& gui) {
    gui.save_as_open = 0;
    // Focus is dropped only when it is on this box's own field; another text field that has taken
    // it since keeps it.
    if (ui::g_focused_text == &gui.top_bar.save_as_field) ui::setFocusedText(nullptr);
}

void dim(const PanelsState& gui) {
    fillRectFixed(cairnlib::Color{0, 0, 0, 80}, layer_dim, 0, 0, float(gui.panel_rect.w), float(gui.panel_rect.h));
}

void dialogPanel(float x, float y, float w, float h) {
    fillRoundedRectFixed(theme::bg, layer_box, x, y, w, h, 6);
    roundedRectOutlineFixed(theme::mg, layer_box, x, y, w, h, 6, 1);
}

// A 70 x 28 button; true when an untaken left press lands on it (the press is taken).
bool boxButton(PanelsState& gui, std::string_view label, float x, float y) {
    ui::buttonDraw(label, theme::bg, layer_box, x, y, button_w, button_h);
    if (!gui.left_pressed || !within(gui.mouse, x, y, x + button_w, y + button_h)) return false;
    gui.takePress(0);
    return true;
}

}  // namespace

std::string_view confirmText(uint8_t kind) {
    switch (kind) {
    case confirm_quit: return "Save current project before quitting?";
    case confirm_load: return "Save current project before loading another?";
    default: return "Save current project before creating a new one?";
    }
}

void reportFailure(std::string_view what, Error error) { log::error("{} error: error.{}", what, errorName(error)); }

void handleInput(PanelsState& gui) {
    // The order is the modal order: the confirmation comes before the save box, and either one
    // returns early so that the menu beneath gets neither clicks nor Escape. Mouse presses on the
    // boxes are left untaken here for boxButton to find during the draw.
    if (gui.confirm_open) {
        if (takeEscape(gui)) gui.confirm_open = 0;
        return;
    }
    if (gui.save_as_open) {
        if (takeEscape(gui)) closeSaveAs(gui);
        return;
    }
    TopBarState& bar = gui.top_bar;
    // takeEscape is tried only while the menu is open. With the menu closed the key stays
    // unconsumed for other users of it.
    if (bar.menu_open && takeEscape(gui)) bar.menu_open = 0;
    const bool open = bar.menu_open != 0;
    if (!gui.left_pressed) return;
    if (menuButtonHovered(gui)) {
        gui.takePress(0);
        bar.menu_open = open ? 0 : 1;
        return;
    }
    if (!open) return;
    // With the menu open, a press anywhere is taken and closes it, so a click outside the rows
    // dismisses the menu without also reaching what lies below.
    gui.takePress(0);
    bar.menu_open = 0;
    if (gui.mouse[0] < menu_x || gui.mouse[0] > menu_x + menu_width) return;
    for (size_t i = 0; i < MENU_ITEMS.size(); ++i) {
        // Rows start at menu_y and are 24 high. For a press at y = 100, row 2 covers 83 to 107, so
        // "Save" runs. On a shared edge such as y = 59 the upper row wins, because the loop
        // returns at the first match.
        const float top = menu_y + menu_row_height * float(i);
        if (gui.mouse[1] >= top && gui.mouse[1] <= top + menu_row_height) {
            activateMenuItem(gui, i);
            return;
        }
    }
}

void activateMenuItem(PanelsState& gui, size_t index) {
    switch (index) {
    case item_new:
        // With unsaved changes nothing is created yet: the confirmation opens, and its buttons
        // start the new project through runGuarded or, after a save that needs a name, through
        // performSave.
        if (gui.unsaved_changes) {
            gui.confirm_open = 1;
            gui.confirm_kind = confirm_new;
        } else {
            newProject(gui);
        }
        return;
    case item_open:
        // A refused request is explained to the user only if the dialog status is idle. With any
        // other status the refusal passes silently, since the message about a missing dialog would
        // not fit.
        if (!native_dialog::request(native_dialog::DialogKind::open_project, "Open Project", projectsDirHint()) &&
            native_dialog::status.load(std::memory_order_acquire) == native_dialog::idle) {
            log::log(no_dialog_text);
        }
        return;
    case item_save:
        // A project that already has a path is written there at once; without one, "Save" behaves
        // like "Save As".
        if (!gui.project_path.empty()) {
            if (auto r = saveTo(gui, gui.project_path); !r) reportFailure("Save", r.error());
            return;
        }
        showSaveDialog(gui);
        return;
    case item_save_as: showSaveDialog(gui); return;
    case item_settings:
        if (gui.top_bar.open_settings) {
            gui.top_bar.open_settings(wholeGUI(gui));
        } else {
            notAvailable("The settings dialog");
        }
        return;
    case item_help:
        gui.help_open = 1;
        gui.help_scroll = 0;
        return;
    default: return;
    }
}

// Starts the choice of a path and returns before anything is saved. The native dialog starts from
// the current project path or a suggested name; the in-app box starts empty and saves through
// performSave.
void showSaveDialog(PanelsState& gui) {
    if (native_dialog::isAvailable()) {
        std::string start = gui.project_path;
        if (start.empty()) {
            start = projectsDirHint();
            // 14 is the length of "untitled.patch". The sum is checked before appending, so the
            // start path never grows past 1,088 bytes by the suggestion.
            if (start.size() + 14 <= 1'088) start += "untitled.patch";  // else the folder alone
        }
        native_dialog::request(native_dialog::DialogKind::save_project_as, "Save Project As", start);
        return;
    }
    TopBarState& bar = gui.top_bar;
    // Each opening starts afresh. Clearing replace_asked matters most: a question left from an
    // earlier opening would otherwise let the first Save of that name overwrite the file.
    gui.save_as_open = 1;
    bar.save_as_name.fill(0);
    bar.save_as_field = text_edit::TextEdit{};
    bar.replace_asked.clear();
    // The field edits the characters inside TopBarState directly, so that state must stay at the
    // same address while the field is in use.
    bar.save_as_field.buffer = bar.save_as_name.data();
    bar.save_as_field.capacity = uint32_t(bar.save_as_name.size());
    ui::setFocusedText(&bar.save_as_field);
    // The key that opened the box is not typed into it.
    g_input.char_read = g_input.char_write;
}

std::string projectsDirHint() {
    std::string folder(paths::projectsFolder());
    if (folder.empty()) {
        if (paths::dataFolder().empty()) return {};
        folder = std::string(paths::dataFolder()) + "/saves";
    }
    folder += '/';
    // The length is tested with the trailing "/" included. An empty result therefore means either
    // no folder at all or one that is too long.
    return folder.size() > paths::path_capacity ? std::string() : folder;
}

std::string_view saveNameProblem(std::string_view name) {
    // The view is given its length of 2 explicitly and holds "/" and "\". Refusing both keeps the
    // name a single path component, so the file lands directly in the projects folder.
    if (name.find_first_of(std::string_view("/\\", 2)) != std::string_view::npos) {
        return "A project name cannot contain \"/\" or \"\\\"";
    }
    if (name.find('\0') != std::string_view::npos) return "A project name cannot contain a NUL character";
    if (name.starts_with('.')) return "A project name cannot start with \".\"";
    return {};
}

Status performSave(PanelsState& gui) {
    const std::string_view name = gui.top_bar.save_as_field.text();
    // An empty name is not an error: nothing is saved, the box stays open and a waiting action
    // keeps waiting.
    if (name.empty()) return {};
    if (const std::string_view problem = saveNameProblem(name); !problem.empty()) {
        log::log(problem);
        return std::unexpected(Error::InvalidName);
    }
    std::string folder = projectsDirHint();
    if (folder.empty()) return std::unexpected(Error::NameTooLong);
    {
        std::error_code ignored;  // the save below reports what fails
        std::filesystem::create_directories(folder, ignored);
    }
    // The extension is added even when the name already ends in it.
    const std::string path = folder + std::string(name) + std::string(patch_extension);
    if (path.size() > save_path_capacity) return std::unexpected(Error::NameTooLong);
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is missing also counts as
    // taken. The question is tied to the full path: after "Replace a.patch?", changing the name to
    // an existing "b" asks again instead of replacing b.patch.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored)) && gui.top_bar.replace_asked != path) {
        gui.top_bar.replace_asked = path;
        log::logf("Replace {}{}?", name, patch_extension);
        return {};
    }
    // Cleared before the save, so if that save fails, the next attempt on an existing file asks
    // again.
    gui.top_bar.replace_asked.clear();
    if (auto r = saveTo(gui, path); !r) return r;
    closeSaveAs(gui);
    // Reached only after a successful save. An earlier return leaves the flags set, so a retry
    // still runs the waiting action. Each flag is cleared before its action, which keeps it from
    // running again after a later save.
    if (gui.new_after_save) {
        gui.new_after_save = 0;
        newProject(gui);
    } else if (gui.load_after_save) {
        gui.load_after_save = 0;
        loadPending(gui);
    } else if (gui.quit_after_save) {
        gui.quit_after_save = 0;
        gui.quit_confirmed = 1;
    }
    return {};
}

bool frameLoopShouldEnd(PanelsState& gui, bool close_requested) {
    if (close_requested) {
        if (!gui.unsaved_changes) return true;
        // A box that is already open keeps its kind: a close request does not turn a pending "New"
        // or "Load" question into the quit question.
        if (!gui.confirm_open) {
            gui.confirm_open = 1;
            gui.confirm_kind = confirm_quit;
        }
    }
    // Tested even without a close request, because the confirmation and performSave set
    // quit_confirmed on their own, to be seen here the next time the loop asks.
    return gui.quit_confirmed != 0;
}

void drawBar(PanelsState& gui) {
    const float W = float(gui.panel_rect.w);
    fillRectFixed(theme::bg, layer_bar, 0, 0, W, bar_height);
    const bool lit = menuButtonHovered(gui) || gui.top_bar.menu_open;
    // Three bars 16 wide and 2 high, 6 apart, form the menu icon. They sit inside the larger area
    // from (8, 7.5) to (36, 27.5) that menuButtonHovered accepts.
    for (const float y : {11.5f, 17.5f, 23.5f}) fillRectFixed(lit ? theme::fg_hi : theme::fg, layer_bar, 12, y, 16, 2);
    transport_controls::drawTransport(gui, W);
}

void drawMenu(PanelsState& gui) {
    TopBarState& bar = gui.top_bar;
    if (!bar.menu_open) return;
    // Read before actionMenu runs, so a press that it takes still closes the menu below.
    const bool pressed = gui.left_pressed != 0;
    if (const auto row = ui::actionMenu(gui, MENU_ITEMS, std::nullopt, layer_menu, menu_x, menu_y, menu_width,
                                        menu_row_height)) {
        bar.menu_open = 0;
        activateMenuItem(gui, *row);
    } else if (pressed) {
        bar.menu_open = 0;
    }
}

void drawConfirmation(PanelsState& gui) {
    // Centres the box: in a panel 1280 wide, x is (1280 - 360) / 2 = 460. The buttons start 90,
    // 190 and 270 from there, and the last ends at 340, inside the 360.
    const float x = (float(gui.panel_rect.w) - confirm_w) / 2, y = (float(gui.panel_rect.h) - confirm_h) / 2;
    dim(gui);
    dialogPanel(x, y, confirm_w, confirm_h);
    cairnlib::drawTextFixed(confirmText(gui.confirm_kind), theme::fg, layer_box, x + 20, y + 20, 14);
    const uint8_t kind = gui.confirm_kind;
    if (boxButton(gui, "Save", x + 90, y + 67)) {
        gui.confirm_open = 0;
        if (gui.project_path.empty()) {
            // kind matches one of the three constants, so one flag at most becomes true and stale
            // ones are reset by the same assignments. The guarded action then runs after the named
            // save, not here.
            gui.new_after_save = kind == confirm_new;
            gui.load_after_save = kind == confirm_load;
            gui.quit_after_save = kind == confirm_quit;
            showSaveDialog(gui);
            return;
        }
        // If this save fails, the box is already closed and the guarded action does not run, so
        // the unsaved project stays loaded.
        if (auto r = saveTo(gui, gui.project_path); !r) {
            reportFailure("Save", r.error());
            return;
        }
        runGuarded(gui, kind);
        return;
    }
    if (boxButton(gui, "Discard", x + 190, y + 67)) {
        gui.confirm_open = 0;
        // Discarding marks the project as unchanged before the action runs. A discarded quit is
        // additionally recorded in save_load.
        gui.unsaved_changes = 0;
        if (kind == confirm_quit) gui.save_load.quit_discarded = true;
        runGuarded(gui, kind);
        return;
    }
    if (boxButton(gui, "Cancel", x + 270, y + 67)) {
        gui.confirm_open = 0;
        gui.pending_load_path.clear();
    }
}

void drawSaveAsBox(PanelsState& gui) {
    const float x = (float(gui.panel_rect.w) - save_as_w) / 2, y = (float(gui.panel_rect.h) - save_as_h) / 2;
    dim(gui);
    dialogPanel(x, y, save_as_w, save_as_h);
    cairnlib::drawTextFixed("Save Project As", theme::fg, layer_box, x + 20, y + 20, 14);
    TopBarState& bar = gui.top_bar;
    const ui::TextInputResult field =
        ui::textInputOpts(gui, bar.save_as_field, layer_box, ui::TextInputOpts{}, x + 20, y + 55, 360, 30);
    // Submitting the text field counts as pressing the button, so both ways go through performSave
    // and its question about replacing.
    bool save = field.submitted;
    const bool asking = !bar.replace_asked.empty();
    if (asking) {
        const std::string_view asked = bar.replace_asked;
        // Shows just the file name: "/home/saves/a.patch" gives "a.patch". Without a "/", rfind
        // returns npos, and npos + 1 wraps to 0, which keeps the whole text.
        const std::string question = fmt::format("Replace {}?", asked.substr(asked.rfind('/') + 1));
        cairnlib::drawTextFixed(question, theme::accent, layer_box, x + 20, y + 113, 12);
    }
    if (boxButton(gui, asking ? "Replace" : "Save", x + 230, y + 107)) save = true;
    if (save) {
        if (auto r = performSave(gui); !r) reportFailure("Save", r.error());
        return;
    }
    if (boxButton(gui, "Cancel", x + 310, y + 107)) {
        // Whatever waited for this save waits no longer.
        gui.new_after_save = gui.load_after_save = gui.quit_after_save = 0;
        gui.pending_load_path.clear();
        closeSaveAs(gui);
    }
}

}  // namespace gui::topbar
