/*
 * Turns the newest stretch of a probe's left ring into band levels and draws their recent history.
 * Once per frame analyse runs the transform and step hands it to the family of the current style:
 * heat levels become a new pixel column, while ridge and line levels are pushed into timed
 * histories. draw then reads that picture or history and handles the two toolbar buttons. Both
 * entry points call follow first, so a change of target empties the picture before anything is
 * added or shown. A band table must be built before followBandLevels reads it, which is why step
 * and stepBanded build on every call; a repeated width costs one comparison.
 */
#include "gui/inspector/spectrograph_tab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/core/signal_kind.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/analysis_view.h"
#include "gui/inspector/spectrum_tab.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

// The highest bin below half the sample rate, 1023 for 2,048 points. Capping here keeps a band's
// end at 1024 or lower, however low the sample rate.
constexpr size_t last_bin = spectrogram_points / 2 - 1;
constexpr size_t row_bytes = image_width * 4;

// Alpha is on a 0..255 scale and clamped first, because converting an out-of-range float to
// uint8_t is undefined.
cairnlib::Color withAlpha(cairnlib::Color c, float alpha) {
    c.a = uint8_t(std::clamp(alpha, 0.0f, 255.0f));
    return c;
}

// A banded style's frame: its levels follow the transform, and at most once per
// `interval` seconds the history moves one towards the oldest end and takes them.
template <typename Table, typename Levels, typename History>
void stepBanded(Table& table, Levels& levels, History& history, double& last_push, double interval, double now,
                double bin_hz, std::span<const Complex, spectrogram_points> fft) {
    // Levels follow on every call but are stored only when the interval has passed, so a stored
    // row carries the smoothing of the frames between. Setting last_push to now means a long pause
    // adds one row, not a burst of catch-up rows.
    table.build(bin_hz);
    followBandLevels(table.bands, levels, fft, 0.4f, 0.1f);
    if (now - last_push < interval) return;
    std::move(history.begin() + 1, history.end(), history.begin());
    history.back() = levels;
    last_push = now;
}

}  // namespace

// Both ends are rounded down to a bin and the end then moves one past it, so a band holds at least
// one bin and neighbours share the bin at their border. With 20 bands at 48 kHz a bin is 23.44 Hz
// wide: band 0 spans 20 to 28.3 Hz, which falls in bins 0 and 1 and gives {0, 2}.
template <size_t N>
void BandTable<N>::build(double width) {
    if (bin_hz == width) return;
    bin_hz = width;
    const auto bin = [&](double f) { return std::min(size_t(std::max(f / width, 0.0)), last_bin); };
    for (size_t b = 0; b < N; ++b) {
        const double f_lo = axisFrequency(double(b) / double(N));
        const double f_hi = axisFrequency(double(b + 1) / double(N));
        bands[b] = {uint16_t(bin(f_lo)), uint16_t(bin(f_hi) + 1)};
    }
}
// The template's body lives in this source file, so other files can link only the sizes
// instantiated here; a new band count needs its own line.
template struct BandTable<heat_band_count>;
template struct BandTable<ridge_band_count>;
template struct BandTable<line_band_count>;

// The 1e-10 floor keeps log10 away from zero, so silence clamps to -90 dB and scales to 0. A peak
// of 512 gives 0 dB and 90 / 96 = 0.9375; with a rise of 0.5 a level at 0 moves to about 0.47 in
// one call. The shorter of the two spans ends the loop.
void followBandLevels(std::span<const BandRange> bands, std::span<float> levels,
                      std::span<const Complex, spectrogram_points> fft, float rise, float fall) {
    for (size_t b = 0; b < bands.size() && b < levels.size(); ++b) {
        float m = 0;
        for (size_t i = bands[b].first; i < bands[b].end; ++i) m = std::max(m, std::abs(fft[i]) / 512);
        const float db = std::clamp(20 * std::log10(std::max(m, 1e-10f)), -90.0f, 6.0f);
        const float v = (db + 90) / 96;
        levels[b] += (v - levels[b]) * (v > levels[b] ? rise : fall);
    }
}

// The band tables stay as they are, since they depend on the bin width and not on the target.
// Marking the image dirty makes the heatmap upload its emptied pixels.
void SpectrogramTab::follow(const ProbeTarget& target) {
    if (target.generation == generation) return;
    generation = target.generation;
    image.fill(0);
    image_dirty = true;
    heat_levels.fill(0);
    ridge_levels.fill(0);
    line_levels.fill(0);
    for (auto& row : ridge_history) row.fill(0);
    for (auto& column : line_history) column.fill(0);
}

// The window tables must have been built before this, as analyse does. The butterflies work in
// place on what loadWindowed has just put in fft.
void SpectrogramTab::runFFT(const float* ring, uint64_t write_index) {
    tables.loadWindowed(fft, ring, graph::probe_ring_size, write_index);
    tables.butterflies(fft);
}

void SpectrogramTab::pushHeatColumn(uint8_t kind) {
    // Integer and Note never come here: they have no spectrum.
    const cairnlib::Color color = kindColor(kind);
    // Moves each row one pixel to the left and writes the new one at the right edge; source and
    // destination overlap, hence memmove. Squaring the level darkens quiet bands: 0.5 becomes
    // 0.25, a quarter of the colour with alpha 63.
    for (size_t b = 0; b < heat_band_count; ++b) {
        uint8_t* row = image.data() + (image_height - 1 - b) * row_bytes;
        std::memmove(row, row + 4, row_bytes - 4);
        uint8_t* pixel = row + row_bytes - 4;
        const float s = std::clamp(heat_levels[b], 0.0f, 1.0f);
        const float q = s * s;
        if (q > 0) {
            pixel[0] = uint8_t(float(color.r) * q);
            pixel[1] = uint8_t(float(color.g) * q);
            pixel[2] = uint8_t(float(color.b) * q);
            pixel[3] = uint8_t(std::clamp(q * 255, 0.0f, 255.0f));
        } else {
            std::memset(pixel, 0, 4);
        }
    }
    image_dirty = true;
}

// The mask keeps the value within the four styles. Ridges and rings share one set of levels,
// history and clock, so changing between them shows the same past.
void SpectrogramTab::step(double now, double bin_hz, uint8_t kind) {
    switch (SpectrogramStyle(style & 3)) {
        case SpectrogramStyle::heatmap:
            heat_bands.build(bin_hz);
            followBandLevels(heat_bands.bands, heat_levels, fft, 0.5f, 0.15f);
            pushHeatColumn(kind);
            break;
        case SpectrogramStyle::ridges:
        case SpectrogramStyle::rings:
            stepBanded(ridge_bands, ridge_levels, ridge_history, ridge_time, ridge_step_seconds, now, bin_hz, fft);
            break;
        case SpectrogramStyle::lines:
            stepBanded(line_bands, line_levels, line_history, line_time, line_step_seconds, now, bin_hz, fft);
            break;
    }
}

void SpectrogramTab::analyse(CanvasState& gui, double now) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::spectrogram)];
    // Following the target comes before the frozen test, so a new connection empties even a frozen
    // picture.
    follow(target);
    if (frozen) return;
    tables.build();
    if (!target.valid || !hasSpectrum(target.kind) || !gui.graph) return;
    const graph::Probe& probe = gui.graph->probe();
    // The acquire load keeps the ring reads that follow from moving ahead of the read of the
    // index.
    runFFT(probe.left, probe.write_index.load(std::memory_order_acquire));
    step(now, analysisSampleRate() / double(spectrogram_points), target.kind);
}

void SpectrogramTab::draw(CanvasState& gui, const panel_wm::ContentRect& c) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::spectrogram)];
    follow(target);
    if (!target.valid) return centredText(spectrogram_empty_text, c);
    if (!hasSpectrum(target.kind)) return centredText(spectrogram_unavailable_text, c);
    const float px = c.x + 5, py = c.y + 7, pw = c.w - 10, ph = c.h - 12;
    if (pw <= 0 || ph <= 0) return;
    fillRectFixed(theme::bg, 3, px, py, pw, ph);
    const cairnlib::Color k = kindColor(target.kind);
    // The rings reach past the plot's shorter side: everything is clipped to the plot.
    cairnlib::renderer::flushCommands();
    // The flush before this and the one after the switch bracket the plot, so queued drawing is
    // sent under the scissor it was meant for.
    ui::scissorUnits(px, py, pw, ph);

    switch (SpectrogramStyle(style & 3)) {
        case SpectrogramStyle::heatmap: {
            // A texture made here has none of our pixels yet, so the image is marked dirty to
            // force an upload even if nothing was pushed since the last one.
            if (texture == 0) {
                texture = cairnlib::renderer::createImageTexture(image_width, image_height);
                image_dirty = true;
            }
            // Leaves just the switch: the outline and the buttons are still drawn without a
            // texture.
            if (texture == 0) break;
            if (image_dirty) {
                cairnlib::renderer::uploadImageTexture(texture, image.data(), image_width, image_height);
                image_dirty = false;
            }
            drawImageFixed(texture, 3, px, py, pw, ph);
            break;
        }
        case SpectrogramStyle::ridges:
            for (size_t row = 0; row < ridge_rows; ++row) {
                // t runs from 1 at the oldest row to 0 at the newest, so ridges fade in from left
                // to right. Row 0 gets alpha 0 and is skipped; row 40 gets about 151 and row 79
                // the full 200.
                const float t = 1 - float(row) / float(ridge_rows - 1);
                const float alpha = (1 - t * t) * 200;
                if (alpha < 5) continue;
                const float x0 = px + pw / float(ridge_rows) * float(row);
                const float thickness = row == ridge_rows - 1 ? 2 : 1.5f;
                const cairnlib::Color color = withAlpha(k, alpha);
                float lx = x0, ly = py + ph;
                for (size_t b = 0; b < ridge_band_count; ++b) {
                    const float nx = x0 + pw / float(ridge_rows) * 2.5f * ridge_history[row][b];
                    const float ny = py + ph * (1 - float(b + 1) / float(ridge_band_count));
                    cairnlib::drawLineFixed(color, 3, lx, ly, nx, ny, thickness);
                    lx = nx, ly = ny;
                }
            }
            break;
        case SpectrogramStyle::lines:
            for (size_t b = 0; b < line_band_count; ++b) {
                // Centres the line in its band's strip: band 0 of 20 lies at 0.975 of the height
                // and band 19 at 0.025.
                const float ly = py + ph * (1 - float(2 * b + 1) / float(2 * line_band_count));
                for (size_t t = 0; t < line_columns; ++t) {
                    const float v = line_history[t][b];
                    if (v < 0.01f) continue;
                    const float x0 = px + pw / float(line_columns) * float(t);
                    cairnlib::drawLineFixed(withAlpha(k, v * v * 220), 3, x0, ly, x0 + pw / float(line_columns), ly, 2);
                }
            }
            break;
        case SpectrogramStyle::rings: {
            const float cx = px + pw / 2, cy = py + ph / 2, radius = std::max(pw, ph) / 2, amplitude = radius / 20;
            const cairnlib::Color color = withAlpha(k, 200);
            constexpr size_t points = 200;
            // Draws 40 rings from every second history row. Ring 0 is the oldest and outermost,
            // and the base radius shrinks by a fortieth per ring, so spectra travel outwards as
            // they age.
            for (size_t j = 0; j < ridge_rows / 2; ++j) {
                const auto& levels = ridge_history[2 * j];
                const float base = radius * (1 - float(j) / 40) + 4;
                const auto point = [&](size_t s) {
                    // Climbs from band 0 to 63 over the first 100 points and back down over the
                    // rest, so the halves mirror each other: points 99 and 100 both use band 63,
                    // points 0 and 199 band 0. The starting angle puts band 0 at the bottom, as
                    // screen y grows downwards.
                    const size_t band = s < 100 ? 64 * s / 100 : 63 - (64 * s - 6400) / 100;
                    const double angle = 2 * std::numbers::pi * double(s) / double(points) + std::numbers::pi / 2;
                    const float r = base + amplitude * levels[band];
                    return std::array<float, 2>{cx + r * float(std::cos(angle)), cy + r * float(std::sin(angle))};
                };
                std::array<float, 2> previous = point(0);
                for (size_t s = 1; s <= points; ++s) {
                    // The modulo brings point 200 back to point 0 and closes the ring.
                    const std::array<float, 2> next = point(s % points);
                    cairnlib::drawLineFixed(color, 3, previous[0], previous[1], next[0], next[1], 2);
                    previous = next;
                }
            }
            break;
        }
    }
    cairnlib::renderer::flushCommands();
    ui::scissorUnits(c.x, c.y, c.w, c.h);
    cairnlib::drawRectangleOutlineFixed(theme::mg, 3, px, py, pw, ph, 1);

    const float by = py + 5, fx = px + pw - 57;
    if (toolbarButton(gui, frozen ? play_text : freeze_text, frozen, fx, by, 52)) frozen = !frozen;
    const std::string_view name = spectrogram_style_names[style & 3];
    const float sw = std::max(measureTextFixed(name, 12).width + 16, 64.0f);
    if (toolbarButton(gui, name, false, fx - (sw + 4), by, sw)) style = uint8_t((style + 1) % 4);
}

}  // namespace gui::inspector
