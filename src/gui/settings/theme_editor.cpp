// The settings dialog's theme pages: the list of theme files (a click applies one) and
// the editor of the nine editable colours (hue, saturation and value sliders, a hex
// field, "Save As New Theme").
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "cairnlib/primitives.h"
#include "graph/services/message_log.h"
#include "gui/settings/settings_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/settings/settings_dialog.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"

namespace gui::settings {

namespace log = graph::message_log;

namespace {

// The editor's slot number indexes this table, so its order has to match THEME_SLOT_LABELS: slot 3
// is the accent, slots 4 to 8 the port colours. The entries point at the theme's own variables, so
// a read gives the colour in use at that moment, not a copy.
cairnlib::Color* const slot_colors[] = {&theme::bg,         &theme::mg,           &theme::fg,
                                        &theme::accent,     &theme::port_audio,   &theme::port_control,
                                        &theme::port_gate,  &theme::port_note,    &theme::port_integer};

// Slots above 8 read as the last entry, which keeps the index inside the table.
cairnlib::Color slotColor(uint64_t slot) { return *slot_colors[std::min<uint64_t>(slot, 8)]; }

// With no theme name set, "ochre" is used, so the list can still mark a row of that name and
// scroll to it.
std::string_view currentName() {
    const std::string_view name = theme::currentThemeName();
    return name.empty() ? std::string_view("ochre") : name;
}

bool hovered(const SettingsState& gui, float x, float y, float w, float h) {
    return gui.mouse[0] >= x && gui.mouse[0] <= x + w && gui.mouse[1] >= y && gui.mouse[1] <= y + h;
}

// Gives 0 to 15, or -1 for any other character, which parseHexColor takes as a reason to reject
// the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Hue comes out in degrees, saturation and value in percent, the units of the sliders. Example:
// (102, 153, 204) has M 0.8, m 0.4 and d 0.4; blue is largest, so h = (0.4 - 0.6) / 0.4 + 4 = 3.5,
// which gives hue 210, saturation 50, value 80.
Hsv rgbToHsv(uint8_t r8, uint8_t g8, uint8_t b8) {
    const float r = float(r8) / 255.0f, g = float(g8) / 255.0f, b = float(b8) / 255.0f;
    const float M = std::max({r, g, b}), m = std::min({r, g, b}), d = M - m;
    float h = 0;
    // Greys have no spread to divide by and keep hue 0. One 8-bit step is about 0.004, so even the
    // smallest real difference between channels passes this test.
    if (d > 0.001f) {
        if (M == r) {
            h = std::fmod((g - b) / d, 6.0f);
            // Reds that lean towards blue come out negative and wrap round the circle: (255, 0,
            // 128) gives about -0.5, then 5.5, so a hue near 330.
            if (h < 0) h = std::fmod(h + 6.0f, 6.0f);
        } else if (M == g) {
            h = (b - r) / d + 2;
        } else {
            h = (r - g) / d + 4;
        }
    }
    float hue = 60 * h;
    if (hue < 0) hue += 360;
    return {hue, M > 0 ? d / M * 100 : 0.0f, M * 100};
}

// The inverse of rgbToHsv. Example: 210, 50, 80 gives c 0.4, x 0.2 and m 0.4; the sector below 240
// sets g = x and b = c, and adding m yields 0.4, 0.6, 0.8, so (102, 153, 204).
std::array<uint8_t, 3> hsvToRgb(float H, float saturation, float value) {
    const float s = saturation / 100, v = value / 100;
    const float c = v * s, h = H / 60;
    float hm = std::fmod(h, 2.0f);
    if (hm < 0) hm += 2;
    const float x = c * (1 - std::fabs(hm - 1)), m = v - c;
    float r = 0, g = 0, b = 0;
    // Each 60-degree sector gives c to the strongest channel and x to the middle one; the weakest
    // stays 0 until m is added. A hue of exactly 360, the slider's end, lands in the last branch
    // with x = 0 and so equals hue 0.
    if (H < 60) r = c, g = x;
    else if (H < 120) r = x, g = c;
    else if (H < 180) g = c, b = x;
    else if (H < 240) g = x, b = c;
    else if (H < 300) r = x, b = c;
    else r = c, b = x;
    const auto channel = [m](float v1) { return uint8_t(std::min(std::round((v1 + m) * 255), 255.0f)); };
    return {channel(r), channel(g), channel(b)};
}

// Takes six hex digits in either case, with or without a leading '#', and ignores what follows the
// sixth. "#1A2b3C" gives 26, 43, 60; a shorter text or a bad digit gives nothing.
std::optional<std::array<uint8_t, 3>> parseHexColor(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() < 6) return std::nullopt;
    std::array<uint8_t, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = uint8_t(hi * 16 + lo);
    }
    return rgb;
}

// Reads the colour back from the theme, so a new colour must be set there before this is called.
void SettingsDialog::editorSyncHsv() {
    const cairnlib::Color c = slotColor(editor_slot);
    const Hsv hsv = rgbToHsv(c.r, c.g, c.b);
    editor_hue = hsv.hue;
    editor_saturation = hsv.saturation;
    editor_value = hsv.value;
}

// Rewrites the hex field from the theme's colour and points the field at the dialog's own buffer
// again. Any text being typed there is replaced.
void SettingsDialog::editorSyncHex() {
    const cairnlib::Color c = slotColor(editor_slot);
    // Two padded digits per channel make the text exactly six characters, which the fixed copy and
    // length below depend on.
    const std::string text = fmt::format("{:02X}{:02X}{:02X}", c.r, c.g, c.b);
    std::memcpy(hex_buffer.data(), text.data(), 6);
    hex_buffer[6] = '\0';
    hex_input.buffer = hex_buffer.data();
    hex_input.capacity = uint32_t(hex_buffer.size());
    hex_input.len = 6;
    // The cursor keeps its place unless it would lie beyond the new text.
    hex_input.cursor = std::min<uint32_t>(hex_input.cursor, 6);
}

// On unreadable text nothing changes, neither the colour nor the field. Otherwise the theme is set
// first, because both sync calls read from it; the second also tidies the field, so "#ff8000"
// becomes "FF8000".
bool SettingsDialog::applyHexText(std::string_view text) {
    const auto rgb = parseHexColor(text);
    if (!rgb) return false;
    theme::setEditableColor(int(editor_slot), cairnlib::Color{(*rgb)[0], (*rgb)[1], (*rgb)[2], 255});
    editorSyncHsv();
    editorSyncHex();
    return true;
}

// Reads the folder afresh and keeps the names in the order the directory yields them, unsorted. If
// the folder path cannot be formed or opened, the list is simply empty.
void SettingsDialog::rebuildThemeList() {
    theme_names.clear();
    theme_scroll = 0;
    paths::PathBuffer buffer;
    const auto folder = paths::join(buffer, "themes");
    if (folder) {
        std::error_code error;
        // The error-code forms keep a missing or unreadable folder from throwing; an error part
        // way ends the loop and keeps the names found so far.
        for (std::filesystem::directory_iterator it(std::string(*folder), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code type_error;
            if (!it->is_regular_file(type_error)) continue;
            const std::string name = it->path().filename().string();
            // The size test also drops a file named just ".json", which would leave an empty theme
            // name.
            if (name.size() <= 5 || !name.ends_with(".json")) continue;
            if (theme_names.size() >= max_theme_names) break;
            theme_names.push_back(name.substr(0, name.size() - 5));
        }
    }
    const auto found = std::find(theme_names.begin(), theme_names.end(), currentName());
    // Rows are 28 high, so this puts the current theme at the top of the view: index 5 gives an
    // offset of 140. The factor must match the row height in drawThemeList.
    if (found != theme_names.end()) theme_scroll = 28 * float(found - theme_names.begin());
}

// The theme is loaded before its name is stored, so a file that fails to load never becomes the
// saved choice. If only the storing fails, the theme stays applied for now.
void SettingsDialog::applyTheme(std::string_view name) {
    if (auto loaded = theme::loadThemeFromFile(name); !loaded) {
        setStatus("Failed to load theme");
        log::error("Theme '{}' could not be loaded: error.{}", name, errorName(loaded.error()));
        return;
    }
    if (auto stored = Settings::saveThemeName(name); !stored) {
        setStatus("Theme applied; failed to save settings", 4);
        log::error("Failed to save settings: error.{}", errorName(stored.error()));
    } else {
        setStatus("Theme applied");
    }
    log::logf("Theme: {}", name);
}

void SettingsDialog::saveTheme() {
    const std::string_view name = theme_name_input.text();
    if (name.empty()) return;
    // The name becomes a file name in "themes/": a plain name only.
    if (!paths::isPlainFileName(name) || name.size() > theme::max_theme_name_length || name.find('\\') != name.npos) {
        setStatus("Failed to save theme");
        log::error("Theme not saved: '{}' is not a plain file name", name);
        return;
    }
    const std::string text = theme::formatThemeFile();
    // A text of exactly 1024 bytes still passes; a longer one is refused before any file is
    // touched.
    if (text.size() > 1024) {
        setStatus("Failed to save theme");
        return;
    }
    if (auto written = paths::writeFileAtomic(theme::themeFile(name), text); !written) {
        setStatus("Failed to save theme");
        log::error("Theme not saved: {}", paths::describeFileError(theme::themeFile(name), written.error()));
        return;
    }
    // Reached only once the file is written, so a failed write leaves both the current name and
    // the stored setting as they were.
    theme::setCurrentThemeName(name);
    if (auto stored = Settings::saveThemeName(name); !stored) {
        setStatus("Theme saved; failed to save settings", 4);
        log::error("Failed to save settings: error.{}", errorName(stored.error()));
    } else {
        setStatus("Theme saved");
    }
    log::logf("Theme saved: {}", name);
}

void drawThemeList(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    section(area, y, "Theme");
    cairnlib::drawTextFixed("Themes are loaded from the themes/ folder in your app data.", theme::mg, layer_dialog,
                            area.x, y, 10);
    y += 22;
    const float T = y;
    if (d.theme_names.empty()) {
        cairnlib::drawTextFixed("No themes found.", theme::mg, layer_dialog, area.x, T, 10);
        return;
    }
    // The view height is cut to whole rows: 300 of free space gives 10 rows, 280 high.
    const float V = std::floor((area.bottom - T) / 28) * 28;
    const bool scrolls = listScroll(gui, d.theme_scroll, area.x, T, 592, V, float(d.theme_names.size()) * 28);
    const float W = scrolls ? 582 : 592;
    const std::string_view current = currentName();
    std::optional<size_t> chosen;
    for (size_t i = 0; i < d.theme_names.size(); ++i) {
        const float r = T + 28 * float(i) - d.theme_scroll;
        // Only rows that fit entirely in the view are drawn or can be clicked; the half unit
        // absorbs rounding in the scroll offset.
        if (r < T - 0.5f) continue;
        if (r + 28 > T + V + 0.5f) break;
        const bool over = hovered(gui, area.x, r, W, 28);
        const bool is_current = d.theme_names[i] == current;
        if (is_current || over) {
            const cairnlib::Color band{theme::mg.r, theme::mg.g, theme::mg.b, uint8_t(is_current ? 150 : 70)};
            fillRoundedRectFixed(band, layer_dialog, area.x, r, W, 28, 4);
        }
        if (is_current) fillRoundedRectFixed(theme::accent, layer_dialog, area.x + 10.5f, r + 10.5f, 7, 7, 3.5f);
        const float h = measureTextFixed(d.theme_names[i], 12).height;
        cairnlib::drawTextFixed(d.theme_names[i], theme::fg, layer_dialog, area.x + 26, r + (28 - h) / 2, 12);
        if (over && gui.left_pressed) {
            gui.takePress(0);
            chosen = i;
        }
    }
    // The choice is applied after the loop, so the names and the current theme do not change while
    // rows are being drawn. The copy keeps the name valid whatever happens to the list during the
    // call.
    if (chosen) {
        const std::string name = d.theme_names[*chosen];
        d.applyTheme(name);
    }
}

void drawThemeEditor(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    // First-use setup. Both text fields point into buffers inside the dialog, so the dialog must
    // stay at the same address afterwards.
    if (!d.editor_ready) {
        d.editor_ready = 1;
        d.hex_buffer.fill(0);
        d.theme_name_buffer.fill(0);
        d.hex_input = text_edit::TextEdit{d.hex_buffer.data(), uint32_t(d.hex_buffer.size())};
        d.theme_name_input = text_edit::TextEdit{d.theme_name_buffer.data(), uint32_t(d.theme_name_buffer.size())};
        d.editorSyncHsv();
        d.editorSyncHex();
    }
    section(area, y, "Colors");
    const float Y = y;
    float sx = area.x;
    for (uint64_t i = 0; i < THEME_SLOT_LABELS.size(); ++i) {
        // An extra gap sets the four general colours apart from the five port colours.
        if (i == 4) sx += 18;
        const cairnlib::Color color = slotColor(i);
        fillRoundedRectFixed(color, layer_dialog, sx + 12, Y, 34, 34, 4);
        roundedRectOutlineFixed(theme::mg, layer_dialog, sx + 12, Y, 34, 34, 4, 1);
        const bool selected = d.editor_slot == i;
        if (selected) roundedRectOutlineFixed(theme::fg, layer_dialog, sx + 9, Y - 3, 40, 40, 6, 2);
        const std::string_view label = THEME_SLOT_LABELS[i];
        const float w = measureTextFixed(label, 10).width;
        cairnlib::drawTextFixed(label, selected ? theme::fg : theme::mg, layer_dialog, sx + (58 - w) / 2, Y + 40, 10);
        if (gui.left_pressed && hovered(gui, sx + 12, Y, 34, 34)) {
            gui.takePress(0);
            d.editor_slot = i;
            d.editorSyncHsv();
            d.editorSyncHex();
        }
        sx += 58;
    }
    y = Y + 54;
    const std::string title = fmt::format("Adjust {}", THEME_SLOT_LABELS[size_t(d.editor_slot)]);
    section(area, y, title.size() < 48 ? std::string_view(title) : std::string_view("Adjust"));
    const float y1 = y;
    bool changed = ui::slider(gui, "H", d.editor_hue, 360, area.x + 36, y1, 556);
    changed |= ui::slider(gui, "S", d.editor_saturation, 100, area.x + 36, y1 + 30, 556);
    changed |= ui::slider(gui, "V", d.editor_value, 100, area.x + 36, y1 + 60, 556);
    // Only the hex field is synced here. Recomputing the sliders from the colour would lose their
    // positions: with V at 0 the colour is black, which converts back to hue 0 and saturation 0.
    if (changed) {
        const auto rgb = hsvToRgb(d.editor_hue, d.editor_saturation, d.editor_value);
        theme::setEditableColor(int(d.editor_slot), cairnlib::Color{rgb[0], rgb[1], rgb[2], 255});
        d.editorSyncHex();
    }
    const float E = y1 + 90;
    const TextExtent hex = measureTextFixed("Hex", 10);
    cairnlib::drawTextFixed("Hex", theme::fg, layer_dialog, area.x + 36 - 8 - hex.width, E + (26 - hex.height) / 2, 10);
    const ui::TextInputResult field =
        ui::textInputOpts(gui, d.hex_input, layer_dialog, ui::TextInputOpts{"RRGGBB", false}, area.x + 36, E, 100, 26);
    fillRoundedRectFixed(slotColor(d.editor_slot), layer_dialog, area.x + 144, E, 52, 26, 4);
    roundedRectOutlineFixed(theme::mg, layer_dialog, area.x + 144, E, 52, 26, 4, 1);
    if (field.submitted) d.applyHexText(d.hex_input.text());

    y = E + 30;
    section(area, y, "Save As New Theme");
    ui::textInputOpts(gui, d.theme_name_input, layer_dialog, ui::TextInputOpts{"theme-name", false}, area.x, y + 5, 528,
                      26);
    ui::buttonDraw("Save", theme::bg, layer_dialog, area.x + 536, y + 5, 56, 26);
    // The button call only draws, so this rectangle has to be kept equal to the one passed to it.
    if (gui.left_pressed && hovered(gui, area.x + 536, y + 5, 56, 26)) {
        gui.takePress(0);
        d.saveTheme();
    }
    y += 36;
}

}  // namespace gui::settings
