// The rows the settings dialog's pages are made of: section headers, labels with an
// optional help line, drop-downs, switches and buttons, plus path shortening and list
// scrolling. Each row draws, acts on the frame's press and advances the page's cursor.
#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/settings/settings_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/settings/settings_dialog.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::settings {

// Holds an address, not an index, so only one list can be open at a time. A selection passed to
// dropdownRow must keep the same address from frame to frame, or its list would not be recognised
// as open.
int32_t* g_open_dropdown = nullptr;

namespace {

// Both edges count as inside, so a point on the border of two list bands hits both; the option
// loop then takes the upper one.
bool hovered(const SettingsState& gui, float x, float y, float w, float h) {
    return gui.mouse[0] >= x && gui.mouse[0] <= x + w && gui.mouse[1] >= y && gui.mouse[1] <= y + h;
}

// A miss leaves the press alone for rows drawn later in the frame; a hit takes it.
bool clicked(SettingsState& gui, float x, float y, float w, float h) {
    if (!gui.left_pressed || !hovered(gui, x, y, w, h)) return false;
    gui.takePress(0);
    return true;
}

// These heights must match the 46 and 36 that rowLabel centres its text in.
float rowHeight(const std::optional<std::string_view>& help) { return help ? 46.0f : 36.0f; }

void centredText(std::string_view text, const cairnlib::Color& color, uint32_t layer, float x, float y, float w,
                 float h) {
    const TextExtent e = measureTextFixed(text, 10);
    cairnlib::drawTextFixed(text, color, layer, x + (w - e.width) / 2, y + (h - e.height) / 2, 10);
}

// Converts pixels to UI units: 1200 pixels at scale 2 give 600. A scale of zero or less counts as
// 1, which avoids dividing by zero.
float windowHeight() {
    const auto& view = cairnlib::renderer::g_view;
    const float ui = view.ui_scale > 0 ? view.ui_scale : 1.0f;
    return float(view.viewport_height) / ui;
}

}  // namespace

void section(const PageArea& area, float& y, std::string_view title) {
    // The first section on a page gets no gap above it.
    if (y > area.top) y += 16;
    const TextExtent e = measureTextFixed(title, 10);
    cairnlib::drawTextFixed(title, theme::mg, layer_dialog, area.x, y, 10);
    cairnlib::drawLineFixed(theme::mg, layer_dialog, area.x + e.width + 10, y + e.height / 2, area.x + area.width,
                            y + e.height / 2, 1);
    y += 22;
}

void rowLabel(const PageArea& area, std::string_view label, std::optional<std::string_view> help, float y) {
    const TextExtent l = measureTextFixed(label, 12);
    if (!help) {
        cairnlib::drawTextFixed(label, theme::fg, layer_dialog, area.x, y + (36 - l.height) / 2, 12);
        return;
    }
    const TextExtent h = measureTextFixed(*help, 10);
    // Centres label and help as one block: text heights of 12 and 10 with the gap of 3 make 25, so
    // the label starts at y + 10.5.
    const float top = y + (46 - (l.height + 3 + h.height)) / 2;
    cairnlib::drawTextFixed(label, theme::fg, layer_dialog, area.x, top, 12);
    cairnlib::drawTextFixed(*help, theme::mg, layer_dialog, area.x, top + l.height + 3, 10);
}

// True only in the frame an option is clicked, even if it was already the selected one.
bool dropdownRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
                 std::optional<std::string_view> help, std::span<const std::string_view> options,
                 int32_t& selection) {
    const float R = rowHeight(help);
    rowLabel(area, label, help, y);
    const float x0 = area.x + area.width - 240, y0 = y + (R - 26) / 2;
    // Advanced before the early returns, so the rows below stay put whether the list is empty,
    // closed or open.
    y += R;
    if (options.empty()) return false;
    fillRoundedRectFixed(theme::bg, layer_box, x0, y0, 240, 26, 4);
    roundedRectOutlineFixed(theme::fg, layer_box, x0, y0, 240, 26, 4, 1);
    // Clamped for display only: a selection of -1 shows the first option but stays -1.
    const auto shown = size_t(std::clamp<int32_t>(selection, 0, int32_t(options.size()) - 1));
    centredText(options[shown], theme::fg, layer_box, x0, y0, 240, 26);

    if (g_open_dropdown != &selection) {
        // The list is first drawn in the next frame, so the press that opens it cannot also pick
        // an option.
        if (clicked(gui, x0, y0, 240, 26)) g_open_dropdown = &selection;
        return false;
    }
    const float L = float(options.size()) * 26;
    // Opens upwards only when the list overflows below and fits above. With 16 options L is 416:
    // in a window 600 high, a box at y0 = 450 puts the list at 34, while one at 300 still opens
    // downwards.
    const bool above = y0 - L >= 0 && y0 + 26 + L > windowHeight();
    const float top = above ? y0 - L : y0 + 26;
    fillRoundedRectFixed(theme::bg, layer_list, x0, top, 240, L, 4);
    roundedRectOutlineFixed(theme::fg, layer_list, x0, top, 240, L, 4, 1);
    for (size_t i = 0; i < options.size(); ++i) {
        const float band = top + 26 * float(i);
        const bool over = hovered(gui, x0, band, 240, 26);
        centredText(options[i], over ? theme::fg_hi : theme::fg, layer_list, x0, band, 240, 26);
        if (over && gui.left_pressed) {
            gui.takePress(0);
            selection = int32_t(i);
            g_open_dropdown = nullptr;
            return true;
        }
    }
    // A press that hit no option, the box itself included, closes the list and leaves the
    // selection unchanged.
    if (gui.left_pressed) {
        gui.takePress(0);
        g_open_dropdown = nullptr;
    }
    return false;
}

// Reports the click without changing anything; the caller owns the state and passes the new value
// in `on`.
bool toggleRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
               std::optional<std::string_view> help, bool on) {
    const float R = rowHeight(help);
    rowLabel(area, label, help, y);
    const float x0 = area.x + area.width - 36, y0 = y + (R - 20) / 2;
    y += R;
    fillRoundedRectFixed(on ? theme::accent : theme::bg, layer_dialog, x0, y0, 36, 20, 10);
    roundedRectOutlineFixed(theme::fg, layer_dialog, x0, y0, 36, 20, 10, 1);
    // The knob's centre sits 10 from either end of the 36-wide switch, leaving a margin of 4
    // around its 12-wide circle.
    const float knob_x = on ? x0 + 26 : x0 + 10;
    fillRoundedRectFixed(on ? theme::bg : theme::fg, layer_dialog, knob_x - 6, y0 + 4, 12, 12, 6);
    return clicked(gui, x0, y0, 36, 20);
}

bool buttonRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
               std::optional<std::string_view> help, std::string_view button) {
    const float R = rowHeight(help);
    rowLabel(area, label, help, y);
    const float x0 = area.x + area.width - 84, y0 = y + (R - 26) / 2;
    y += R;
    ui::buttonDraw(button, theme::bg, layer_dialog, x0, y0, 84, 26);
    return clicked(gui, x0, y0, 84, 26);
}

std::string fitPathToWidth(std::string_view path, float max_width) {
    if (measureTextFixed(path, 10).width <= max_width) return std::string(path);
    const float e = measureTextFixed("...", 10).width;
    // Drops one more leading byte per pass, so the first tail that fits is the longest. Tails
    // shorter than three bytes are not tried; if none fits, the path is returned whole.
    for (size_t drop = 1; drop + 3 <= path.size(); ++drop) {
        const std::string_view tail = path.substr(drop);
        if (e + measureTextFixed(tail, 10).width <= max_width) return "..." + std::string(tail);
    }
    return std::string(path);
}

bool listScroll(SettingsState& gui, float& offset, float x, float y, float w, float h, float content) {
    const float m = std::max(content - h, 0.0f);
    // The GUI's wheel is positive towards the user: that shows later rows.
    if (m > 0 && hovered(gui, x, y, w, h) && gui.scroll != 0) {
        offset += 28 * gui.scroll;
        // Cleared so that another list drawn in this frame does not scroll too.
        gui.scroll = 0;
    }
    // Runs every frame, so an offset left over from longer content is pulled back, to 0 once
    // everything fits.
    offset = std::clamp(offset, 0.0f, m);
    if (m > 0) {
        const cairnlib::Color track{theme::mg.r, theme::mg.g, theme::mg.b, 70};
        fillRoundedRectFixed(track, layer_dialog, x + w - 4, y, 4, h, 2);
        // The thumb's share of the track equals the visible share of the content: h = 200 and
        // content = 500 give 80, and offset 150 of 300 places it 60 down. The minimum of 24 keeps
        // it visible in long lists.
        const float t = std::max(h * h / content, 24.0f);
        fillRoundedRectFixed(theme::mg, layer_dialog, x + w - 4, y + (h - t) * offset / m, 4, t, 2);
    }
    return m > 0;
}

}  // namespace gui::settings
