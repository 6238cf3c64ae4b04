/*
 * Smooths a transform of the newest probe samples and draws it as a curve, with grid lines, two
 * toggles and a level meter. analyse fills the left magnitudes, and the right ones when an audio
 * target is shown in stereo, then updates the meter from the same read index. draw turns those
 * magnitudes into decibels as it plots them and passes that index to the meter. Both call follow
 * first, so magnitudes gathered from one target are not shown for the next.
 */
#include "gui/inspector/spectrum_tab.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/signal_kind.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/analysis_view.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::inspector {

namespace {

using graph::SignalKind;

// The floor keeps log10 off zero, so an empty bin lands on -90 instead of minus infinity.
float spectrumDb(float magnitude) { return std::clamp(20 * std::log10(std::max(magnitude, 1e-10f)), -90.0f, 6.0f); }

}  // namespace

bool hasSpectrum(uint8_t kind) {
    const SignalKind k = graph::kindFromByte(kind);
    return k != SignalKind::Integer && k != SignalKind::Note;
}

void SpectrumTab::follow(const ProbeTarget& target) {
    if (target.generation == generation) return;
    generation = target.generation;
    read_index = 0;
    left.fill(0);
    right.fill(0);
}

// Only the lower half of the transform is kept, because for real input the upper half mirrors it.
// Smoothing works on magnitudes, not decibels: from 0 towards a steady 1 a bin reads 0.3, then
// 0.51, and it falls back more slowly.
void SpectrumTab::runFFT(std::array<Complex, spectrum_points>& work, std::array<float, spectrum_bins>& out,
                         const float* ring, uint64_t write_index) {
    tables.loadWindowed(work, ring, graph::probe_ring_size, write_index);
    tables.butterflies(work);
    for (size_t i = 0; i < spectrum_bins; ++i) {
        const float m = std::abs(work[i]) / 1024;
        out[i] += (m - out[i]) * (m > out[i] ? 0.3f : 0.08f);
    }
}

void SpectrumTab::analyse(CanvasState& gui) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::spectrum)];
    // Runs even while frozen, so a new target still clears the held curve.
    follow(target);
    if (frozen) return;
    tables.build();
    if (!target.valid || !hasSpectrum(target.kind) || !gui.graph) return;
    const graph::Probe& probe = gui.graph->probe();
    read_index = probe.write_index.load(std::memory_order_acquire);
    runFFT(fft[0], left, probe.left, read_index);
    // The right magnitudes move only while stereo is on; switched on again, the curve continues
    // from its last values.
    if (graph::kindFromByte(target.kind) == SignalKind::Audio && stereo) runFFT(fft[1], right, probe.right, read_index);
    meter.update(probe, read_index, target.kind);
}

void SpectrumTab::drawSpectrumChannel(std::span<const float, spectrum_bins> magnitudes, const cairnlib::Color& color,
                                      float x, float y, float w, float h, double bin_hz) {
    // At least one column, so the divisions in columnY never meet zero.
    const int64_t columns = std::max(int64_t(w - 2), int64_t(1));
    const auto columnY = [&](int64_t i) {
        const double f_lo = axisFrequency(double(i) / double(columns));
        const double f_hi = axisFrequency(double(i + 1) / double(columns));
        // Both ends are inclusive: at low frequencies a column is narrower than a bin, and it then
        // takes the value of the bin it lies in. Frequencies past the last bin repeat that bin.
        const size_t first = std::min(size_t(f_lo / bin_hz), spectrum_bins - 1);
        const size_t last = std::min(size_t(f_hi / bin_hz), spectrum_bins - 1);
        float value = 0;
        for (size_t b = first; b <= last; ++b) value = std::max(value, magnitudes[b]);
        // The inset of 1 keeps the curve inside the frame: -90 dB gives y + h - 1 and +6 dB gives
        // y + 1.
        return y + 1 + (h - 2) * (1 - (spectrumDb(value) + 90) / 96);
    };
    float previous = columnY(0);
    for (int64_t i = 1; i < columns; ++i) {
        const float current = columnY(i);
        cairnlib::drawLineFixed(color, 3, x + float(i), previous, x + float(i) + 1, current, 2);
        previous = current;
    }
}

void SpectrumTab::draw(CanvasState& gui, const panel_wm::ContentRect& c) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::spectrum)];
    follow(target);
    if (!target.valid) return centredText(spectrum_empty_text, c);
    if (!hasSpectrum(target.kind)) return centredText(spectrum_unavailable_text, c);
    const float px = c.x + 5, py = c.y + 7, pw = c.w - 48, ph = c.h - 12;
    if (pw <= 0 || ph <= 0 || !gui.graph) return;
    fillRectFixed(theme::bg, 3, px, py, pw, ph);
    for (float db : {0.0f, -20.0f, -40.0f, -60.0f, -80.0f}) {
        // Uses the curve's 96 dB span measured from the top, so 0 dB lies at 6 / 96 of the height
        // and -80 dB at 86 / 96.
        const float ly = py + ph * (6 - db) / 96;
        cairnlib::drawLineFixed(theme::bg, 3, px, ly, px + pw, ly, 1);
    }
    for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const float lx = px + pw * float(axisFraction(f));
        if (lx >= px && lx <= px + pw) cairnlib::drawLineFixed(theme::bg, 3, lx, py, lx, py + ph, 1);
    }
    const double bin_hz = analysisSampleRate() / double(spectrum_points);
    const bool audio = graph::kindFromByte(target.kind) == SignalKind::Audio;
    if (audio && stereo) drawSpectrumChannel(right, stereoColor(), px, py, pw, ph, bin_hz);
    drawSpectrumChannel(left, kindColor(target.kind), px, py, pw, ph, bin_hz);
    cairnlib::drawRectangleOutlineFixed(theme::mg, 3, px, py, pw, ph, 1);

    const float by = py + 5, fx = px + pw - 57;
    if (toolbarButton(gui, frozen ? play_text : freeze_text, frozen, fx, by, 52)) frozen = !frozen;
    if (audio && toolbarButton(gui, "S", stereo, fx - 28, by, 24)) stereo = !stereo;
    meter.draw(target.kind, gui.graph->probe(), read_index, px + pw + 8, py, ph);
}

}  // namespace gui::inspector
