#pragma once
// The transport at the right end of the top bar: PLAY, PAUSE and STOP, the five
// dragged values KEY, SWING, BEAT, BPM and VOL over the global context, and Space's
// play / pause / stop. Main thread; the audio thread reads the globals written here.
#include <array>
#include <cstdint>
#include <string_view>

namespace gui {
struct PanelsState;
}

namespace gui::transport_controls {

inline constexpr float control_top = 6.5f, control_bottom = 28.5f;
inline constexpr float button_width = 44, value_width = 88;

// The one value drag of the top bar; the mirror's address tells the controls apart.
struct DragState {
    float* value = nullptr;
    float start_y = 0;
    float start_value = 0;
    float default_value = 0;
    float min = 0, max = 0;
    float range = 0;
    uint8_t integer = 0;
    uint8_t active = 0;
};

// What the top bar keeps between frames: the float mirrors of the five values (KEY,
// SWING, BEAT, BPM, VOL), the drag, and the time of the last counted Space press.
struct TransportState {
    std::array<float, 5> mirrors{};
    DragState drag;
    int64_t last_space_ns = 0;
    bool space_counted = false;
};

// Value texts, each at most 8 bytes ("?" when it does not fit).
using ValueText = std::array<char, 8>;
std::string_view keyText(ValueText& buffer, int32_t pitch);      // 60 "C4", 0 "C-1"
std::string_view percentText(ValueText& buffer, float fraction);  // 0.25 "25%"
std::string_view beatText(int32_t division);                      // clamped to the labels
std::string_view bpmText(ValueText& buffer, float bpm);           // no fractional digits

// A text button 44 wide at x; true when pressed this frame (the press is taken).
bool textButton(PanelsState& gui, std::string_view label, bool active, float x);
// A dragged value 88 wide at x over *value; true in the frame it changed.
bool dragValue(PanelsState& gui, std::string_view label, std::string_view value_text, float* value, bool integer, float min,
               float max, float default_value, float x, float range);

// The eight controls laid out from the right edge of a window `width` units wide.
void drawTransport(PanelsState& gui, float width);

// Space: toggles PLAY and PAUSE; a second press within 0.5 s stops, and a third
// counts as a first again. `now_ns` is a monotonic clock; a time before the last
// counted press (a clock that stepped back) counts as a first press.
void spacePressed(TransportState& state, int64_t now_ns);
// The play_pause shortcut: spacePressed at the GUI's monotonic timer.
void handlePlayPause(PanelsState& gui);

}  // namespace gui::transport_controls
