#pragma once
// Drawing and hit helpers shared by the sequence editor tabs (piano roll, step
// sequencer, ORCA, Markov): the 26-unit toolbar band with its buttons and labels, clipped regions,
// theme colours with another alpha and note names. Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"

namespace gui {
struct FrameInput;
}

namespace gui::inspector::tab_toolbar {

inline constexpr uint32_t layer = 3;
inline constexpr uint32_t list_layer = 4;
inline constexpr float band_offset = 5, band_height = 26;
inline constexpr float button_offset = 7, button_height = 22;
inline constexpr float label_size = 12;

inline bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}
inline cairnlib::Color withAlpha(cairnlib::Color c, uint8_t a) {
    c.a = a;
    return c;
}

// A toolbar button at x, w wide in the band of a tab whose content starts at y; true
// when the left button went down inside it (edges included), and the press is taken.
bool button(FrameInput& gui, std::string_view label, bool active, float x, float y, float w);
// The same with the button's own top, height and layer (bands of other heights).
bool buttonAt(FrameInput& gui, std::string_view label, bool active, float x, float top, float w, float h,
              uint32_t on_layer);
// A label centred vertically in the band (size 12, fg alpha 180); returns its width.
float label(std::string_view text, float x, float y);
// A label of `color` centred vertically in a band from `band_top`, `band_h` high.
float labelAt(std::string_view text, cairnlib::Color color, float x, float band_top, float band_h, uint32_t on_layer);
float textWidth(std::string_view text, float size = label_size);
// The toolbar band's background.
void band(float x, float y, float w);
// A message centred horizontally in the rectangle, its top 6 above the middle.
void centredMessage(std::string_view text, float x, float y, float w, float h);

// The note name of a MIDI pitch: pitch class then octave (pitch / 12 - 1), so 60 is "C4".
std::string_view pitchName(uint8_t pitch, std::array<char, 8>& buffer);
bool isBlackKey(uint8_t pitch);

// Drawing after begin and before end is clipped to the box (flushes around it).
void beginClip(float x, float y, float w, float h);
void endClip();

}  // namespace gui::inspector::tab_toolbar
