/*
 * Supplies the analysis tabs with a logarithmic frequency axis, a usable sample rate, a visibility
 * test, signal colours and small drawing pieces. The two axis functions are inverses, so a plot
 * and a pointer readout agree when both go through them. Nothing here keeps state between calls;
 * toolbarButton alone changes its input, by taking the press.
 */
#include "gui/inspector/analysis_view.h"

#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/signal_kind.h"
#include "cairnlib/primitives.h"
#include "gui/widgets/frame_input.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {
// A leaf shorter than this has been folded away to its grip by a split.
constexpr uint32_t collapsed_extent = 34;
}  // namespace

// At t = 0.5 the exponent is 4.321928 + 4.982892 = 9.30482, about 632 Hz, the geometric middle of
// the axis.
double axisFrequency(double t) { return std::exp2(axis_low_log2 + axis_octaves * t); }
double axisFraction(double frequency) { return (std::log2(frequency) - axis_low_log2) / axis_octaves; }

double analysisSampleRate() {
    const double rate = graph::sampleRate();
    return std::isfinite(rate) && rate > 0 ? rate : 44100.0;
}

bool viewOnScreen(const panel_wm::PanelWM& panels, panel_wm::ContentKind kind) {
    for (const panel_wm::PanelNode& leaf : panels.nodes) {
        if (!leaf.isLeaf() || leaf.hide_tab_strip) continue;
        // A width or height of exactly 34 still counts as folded.
        if (leaf.rect.w <= collapsed_extent || leaf.rect.h <= collapsed_extent) continue;
        const panel_wm::Tab* tab = leaf.activeTab();
        if (tab && tab->kind == kind) return true;
    }
    return false;
}

cairnlib::Color kindColor(uint8_t kind) {
    switch (graph::kindFromByte(kind)) {
        case graph::SignalKind::Audio: return theme::port_audio;
        case graph::SignalKind::Control: return theme::port_control;
        case graph::SignalKind::Gate: return theme::port_gate;
        case graph::SignalKind::Integer: return theme::port_integer;
        case graph::SignalKind::Note: return theme::port_note;
        default: return theme::accent;
    }
}

cairnlib::Color stereoColor() {
    // The cast drops the fraction: 200 over a background of 40 gives 110 + 18 = 128.
    const auto mix = [](uint8_t a, uint8_t b) { return uint8_t(0.55f * float(a) + 0.45f * float(b)); };
    const cairnlib::Color& a = theme::port_audio;
    const cairnlib::Color& b = theme::bg;
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), a.a};
}

bool toolbarButton(FrameInput& gui, std::string_view label, bool active, float x, float y, float w) {
    constexpr float h = 22;
    ui::toolbarButtonDraw(label, active, 3, x, y, w, h);
    // The right and bottom edges are excluded, so touching buttons can't both take a press.
    const bool hit = gui.left_pressed && gui.mouse[0] >= x && gui.mouse[0] < x + w && gui.mouse[1] >= y &&
                     gui.mouse[1] < y + h;
    if (hit) gui.takePress(0);
    return hit;
}

void centredText(std::string_view text, const panel_wm::ContentRect& c) {
    const TextExtent e = measureTextFixed(text, 12);
    cairnlib::drawTextFixed(text, theme::fg, 3, c.x + (c.w - e.width) / 2, c.y + (c.h - e.height) / 2, 12);
}

}  // namespace gui::inspector
