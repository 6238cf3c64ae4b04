/*
 * Draws the save and load preset boxes and acts on their input in the same pass, so a click is
 * tested against the rectangle just drawn. Which box shows is decided by gui.preset_dialog; the
 * typed name, selection and scroll position live in gui.presets and persist between frames.
 * Saving, loading and closing are handed to preset_manager. Keys, wheel steps and presses are
 * taken as they are used, so one event does not serve two controls.
 */
#include "gui/panels/preset_dialogs.h"

#include <algorithm>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "gui/panels/panels_state.h"
#include "gui/nodes/preset_manager.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::preset_dialogs {

namespace {

namespace pm = preset_manager;
namespace input = cairnlib::input;

constexpr int key_escape = 256, key_enter = 257, key_down = 264, key_up = 265;
constexpr float button_w = 70, button_h = 28;

// All four edges count as inside, so a pointer exactly on the border of two list rows is within
// both.
bool within(const std::array<float, 2>& m, float x0, float y0, float x1, float y1) {
    return m[0] >= x0 && m[0] <= x1 && m[1] >= y0 && m[1] <= y1;
}

// A key that went down this frame and nothing has taken yet; takes it.
bool takeKey(int key) {
    if (!input::keyPressed(key)) return false;
    input::consumeKey(key);
    return true;
}

// Has to come before a box's contents, which go on the same layer, layer_box, and would otherwise
// be painted over by the fill.
void backdropAndBox(PanelsState& gui, float x, float y, float h, std::string_view title) {
    fillRectFixed(cairnlib::Color{0, 0, 0, 80}, layer_dim, 0, 0, float(gui.panel_rect.w), float(gui.panel_rect.h));
    fillRoundedRectFixed(theme::bg, layer_box, x, y, box_w, h, 6);
    roundedRectOutlineFixed(theme::mg, layer_box, x, y, box_w, h, 6, 1);
    cairnlib::drawTextFixed(title, theme::fg, layer_box, x + 20, y + 20, 14);
}

// A 70 x 28 button filled mg; true when an untaken left press lands on it (taken).
bool button(PanelsState& gui, std::string_view label, float x, float y) {
    ui::buttonDraw(label, theme::mg, layer_box, x, y, button_w, button_h);
    if (!gui.left_pressed || !within(gui.mouse, x, y, x + button_w, y + button_h)) return false;
    gui.takePress(0);
    return true;
}

void drawSaveBox(PanelsState& gui) {
    const float x = (float(gui.panel_rect.w) - box_w) / 2, y = (float(gui.panel_rect.h) - save_box_h) / 2;
    backdropAndBox(gui, x, y, save_box_h, "Save Preset");
    // Taken before the field sees it, so one Escape closes the box even while typing.
    if (takeKey(key_escape)) {
        pm::closeDialog(gui);
        return;
    }
    const ui::TextInputResult field =
        ui::textInputOpts(gui, gui.presets.name_edit, layer_box, ui::TextInputOpts{}, x + 20, y + 50, 340, 30);
    // Submitting the field and pressing Save lead to the same call. The function then returns, so
    // Cancel cannot act in the frame of a save; closing the box is not done here but left to
    // performSave.
    bool save = field.submitted;
    if (button(gui, "Save", x + 210, y + 87)) save = true;
    if (save) {
        pm::performSave(gui);
        return;
    }
    if (button(gui, "Cancel", x + 290, y + 87)) pm::closeDialog(gui);
}

void drawLoadBox(PanelsState& gui) {
    const float x = (float(gui.panel_rect.w) - box_w) / 2, y = (float(gui.panel_rect.h) - load_box_h) / 2;
    backdropAndBox(gui, x, y, load_box_h, "Load Preset");
    pm::PresetManager& manager = gui.presets;
    // The minimum is taken in 64 bits before narrowing, so a large count cannot wrap to a small
    // one.
    const uint32_t count = uint32_t(std::min<uint64_t>(manager.count, pm::max_presets));
    // Brings the selection back inside the list before it is used. The empty list is a case of its
    // own because count - 1 would wrap around for an unsigned 0.
    manager.selected = std::min(manager.selected, count == 0 ? 0u : count - 1);
    manager.scroll = std::min(manager.scroll, count);

    if (count > 0) {
        const float left = x + 12, top = y + 46;
        if (gui.scroll != 0 && within(gui.mouse, left, top, left + list_width, y + 252)) {
            // The highest scroll position that still fills the box: 20 presets give 12, showing
            // rows 12 to 19, and 5 presets give 0. The wheel moves one row a frame however large
            // its step is.
            const uint32_t last = count > visible_rows ? count - visible_rows : 0;
            // Towards the user moves down the list, as in every other list of the program.
            if (gui.scroll > 0) manager.scroll = std::min(manager.scroll + 1, last);
            else if (manager.scroll > 0) --manager.scroll;
            // Taken even when the list is already at its end, so the wheel does not scroll
            // something else instead.
            gui.scroll = 0;
        }
        // The key is tested first, so Up is taken at the top of the list too. If the selection
        // leaves the view upwards, the view follows and makes it the first row.
        if (takeKey(key_up) && manager.selected > 0) {
            --manager.selected;
            if (manager.selected < manager.scroll) manager.scroll = manager.selected;
        }
        if (takeKey(key_down) && manager.selected + 1 < count) {
            ++manager.selected;
            // Makes the selection the last visible row: from scroll 0, moving from row 7 to 8 sets
            // the scroll to 8 - 7 = 1.
            if (manager.selected >= manager.scroll + visible_rows) manager.scroll = manager.selected - (visible_rows - 1);
        }
        if (takeKey(key_enter)) {
            pm::performLoad(gui);
            // A load that closed the box ends the drawing here; if the box is still open, the list
            // is drawn as usual.
            if (gui.preset_dialog != pm::dialog_load) return;
        }
        const uint32_t end = std::min(manager.scroll + visible_rows, count);
        // One height measured from a single letter serves all rows, so names with and without
        // descenders stand on the same line.
        const float name_height = measureTextFixed("A", 12).height;
        for (uint32_t i = manager.scroll; i < end; ++i) {
            const float row_top = top + row_height * float(i - manager.scroll);
            const bool hovered = within(gui.mouse, left, row_top, left + list_width, row_top + row_height);
            const bool selected = i == manager.selected;
            fillRoundedRectFixed(hovered && !selected ? theme::mg : theme::bg, layer_box, left, row_top, list_width,
                                 row_height, 3);
            // The 6 x 6 square with radius 3 is a dot, centred in the row of 26 with 10 above and
            // below. The name moves from 10 to 18 to make room for it.
            if (selected) fillRoundedRectFixed(theme::accent, layer_box, left + 5, row_top + 10, 6, 6, 3);
            cairnlib::drawTextFixed(manager.name(i), theme::fg, layer_box, left + (selected ? 18 : 10),
                                    row_top + (row_height - name_height) / 2, 14);
            // A click only selects. The row's look was settled above, so the dot moves to it in
            // the next frame.
            if (hovered && gui.left_pressed) {
                gui.takePress(0);
                manager.selected = i;
            }
        }
    } else {
        constexpr std::string_view empty_text = "No presets saved yet";
        const TextExtent extent = measureTextFixed(empty_text, 11);
        cairnlib::drawTextFixed(empty_text, theme::mg, layer_box, x + (box_w - extent.width) / 2,
                                y + 150 - extent.height / 2, 12);
    }
    if (button(gui, "Load", x + 210, y + 257)) {
        // With an empty list the button still takes the press but loads nothing, and the box stays
        // open.
        if (count > 0) pm::performLoad(gui);
        return;
    }
    // Escape can wait until last here, unlike in the save box, because there is no text field that
    // could take it first.
    if (button(gui, "Cancel", x + 290, y + 257) || takeKey(key_escape)) pm::closeDialog(gui);
}

}  // namespace

// Runs at most one box a frame, chosen by the value on entry: if the save box changes
// preset_dialog, the load box is not drawn until the next call.
void draw(PanelsState& gui) {
    if (gui.preset_dialog == pm::dialog_save) drawSaveBox(gui);
    else if (gui.preset_dialog == pm::dialog_load) drawLoadBox(gui);
}

}  // namespace gui::preset_dialogs
