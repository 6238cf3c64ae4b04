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

// The log frequency axis, from 20 Hz to 20 kHz: log2 of its low end, and its width in
// octaves (log2 of 20 kHz / 20 Hz).
inline constexpr double axis_low_log2 = 4.321928;
inline constexpr double axis_octaves = 9.965784;
// Frequency at fraction t (0..1) of the axis.
double axisFrequency(double t);
// Fraction of the axis at frequency f (outside 0..1 beyond the axis).
double axisFraction(double frequency);
// The engine's sample rate, or 44,100 while it has none that can be used.
double analysisSampleRate();

// Whether a view of this kind is showing in some panel that is open on screen, going by
// where the panels were last drawn.
bool viewOnScreen(const panel_wm::PanelWM& panels, panel_wm::ContentKind kind);

// The colour a signal is drawn in: its port's colour, or the accent colour.
cairnlib::Color kindColor(uint8_t kind);
// The right channel of a stereo picture: the audio colour blended a little toward the background.
cairnlib::Color stereoColor();

// A toolbar button drawn over a plot; true (and the press taken) when a left press
// lands in it this frame.
bool toolbarButton(FrameInput& gui, std::string_view label, bool active, float x, float y, float w);
// A view's empty-state text, centred in its content rectangle.
void centredText(std::string_view text, const panel_wm::ContentRect& content);

inline constexpr std::string_view freeze_text = "Freeze";
inline constexpr std::string_view play_text = "Play";

}  // namespace gui::inspector
