/*
 * Draws the small pieces of a tab's toolbar and handles their clicks, along with text, pitch-name
 * and clipping helpers. Drawing and hit testing share one pass: a button is drawn, then the same
 * rectangle is tested against this frame's press. The short forms add the toolbar's own offsets,
 * height and layer to a caller's y, while the "At" forms take them as given.
 */
#include "gui/inspector/tab_toolbar.h"

#include <fmt/format.h>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/widgets/frame_input.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector::tab_toolbar {

bool button(FrameInput& gui, std::string_view text, bool active, float x, float y, float w) {
    return buttonAt(gui, text, active, x, y + button_offset, w, button_height, layer);
}

bool buttonAt(FrameInput& gui, std::string_view text, bool active, float x, float top, float w, float h,
              uint32_t on_layer) {
    ui::toolbarButtonDraw(text, active, on_layer, x, top, w, h);
    if (!gui.left_pressed || !inside(gui.mouse[0], gui.mouse[1], x, top, w, h)) return false;
    // Taking the press here keeps a widget tested later in the frame from acting on the same
    // click.
    gui.takePress(0);
    return true;
}

float textWidth(std::string_view text, float size) { return measureTextFixed(text, size).width; }

float label(std::string_view text, float x, float y) {
    return labelAt(text, withAlpha(theme::fg, 180), x, y + band_offset, band_height, layer);
}

float labelAt(std::string_view text, cairnlib::Color color, float x, float band_top, float band_h, uint32_t on_layer) {
    const TextExtent e = measureTextFixed(text, label_size);
    cairnlib::drawTextFixed(text, color, on_layer, x, band_top + (band_h - e.height) / 2, label_size);
    return e.width;
}

void band(float x, float y, float w) { fillRectFixed(theme::bg, layer, x, y + band_offset, w, band_height); }

void centredMessage(std::string_view text, float x, float y, float w, float h) {
    const TextExtent e = measureTextFixed(text, 14);
    cairnlib::drawTextFixed(text, theme::fg, layer, x + (w - e.width) / 2, y + h / 2 - 6, 14);
}

std::string_view pitchName(uint8_t pitch, std::array<char, 8>& buffer) {
    static constexpr std::array<std::string_view, 12> classes = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                  "F#", "G",  "G#", "A",  "A#", "B"};
    // Octaves start at C and pitch 0 is in octave -1: 61 gives 61 % 12 = 1 and 61 / 12 - 1 = 4, so
    // "C#4".
    const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{}{}", classes[pitch % 12], int(pitch / 12) - 1);
    // The view points into the caller's buffer, so it lasts only as long as that does; no
    // terminator is written.
    return {buffer.data(), std::min(r.size, buffer.size())};
}

bool isBlackKey(uint8_t pitch) {
    const int c = pitch % 12;
    return c == 1 || c == 3 || c == 6 || c == 8 || c == 10;
}

void beginClip(float x, float y, float w, float h) {
    // Draws queued so far must go out before the scissor changes, or they would be clipped too.
    cairnlib::renderer::flushCommands();
    ui::scissorUnits(x, y, w, h);
}

void endClip() {
    cairnlib::renderer::flushCommands();
    // Clipping goes off altogether, with no outer rectangle restored, so these pairs can't be
    // nested.
    cairnlib::renderer::disableScissor();
}

}  // namespace gui::inspector::tab_toolbar
