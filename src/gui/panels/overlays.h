#pragma once
// What the draw pass puts over the panels besides the boxes of the top bar: the help
// overlay and its text, the status line, and the name that follows the pointer
// during a sample drag. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gui {
struct PanelsState;
}

namespace gui::overlays {

inline constexpr size_t help_line_count = 130;
extern const std::array<std::string_view, help_line_count> help_lines;

// The help overlay, 500 x 480 centred; its Close button closes it.
void drawHelpOverlay(PanelsState& gui);

// The status line's opacity `age` seconds after the message was set: 255 up to 2 s,
// then fading to nothing at 3.5 s; none from then on.
std::optional<uint8_t> statusAlpha(double age);
// The current status message at the right end of the bottom band.
void drawStatusLine(PanelsState& gui);

// The dragged sample's file name beside the pointer.
void drawSampleDragLabel(PanelsState& gui);

}  // namespace gui::overlays
