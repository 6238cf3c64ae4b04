#pragma once
// What the Scope, Spectrum and Spectrogram tabs share: whether a view is on screen,
// the colours of a probed signal, the toolbar buttons over a plot and the frequency
// axis, which follows the engine's sample rate. Main thread only.
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/docking/panel_wm.h"

namespace gui {
struct FrameInput;
}

namespace gui::inspector {

// The log frequency axis: 20 Hz (2^4.321928) to 20 kHz over 9.965784 octaves.
inline constexpr double axis_low_log2 = 4.321928;
inline constexpr double axis_octaves = 9.965784;
// Frequency at fraction t (0..1) of the axis.
double axisFrequency(double t);
// Fraction of the axis at frequency f (outside 0..1 beyond the axis).
double axisFraction(double frequency);
// The engine's sample rate (44,100 when it reads as not positive or not finite).
double analysisSampleRate();

// Some panel leaf on screen (not collapsed, tab strip shown) has a tab of this kind
// active. Leaves are judged by the rectangle the last panel drawing gave them.
bool viewOnScreen(const panel_wm::PanelWM& panels, panel_wm::ContentKind kind);

// The colour a signal kind is drawn in: the port colour of Audio, Control, Gate,
// Integer and Note, accent for any other kind.
cairnlib::Color kindColor(uint8_t kind);
// The right channel of a stereo picture: 0.55 port_audio + 0.45 bg, port_audio's alpha.
cairnlib::Color stereoColor();

// A 22-unit-high toolbar button drawn over a plot; true (and the press taken) when a
// left press lands in it this frame.
bool toolbarButton(FrameInput& gui, std::string_view label, bool active, float x, float y, float w);
// Text size 12 centred in the content rectangle (the views' empty states).
void centredText(std::string_view text, const panel_wm::ContentRect& content);

inline constexpr std::string_view freeze_text = "Freeze";
inline constexpr std::string_view play_text = "Play";

}  // namespace gui::inspector
