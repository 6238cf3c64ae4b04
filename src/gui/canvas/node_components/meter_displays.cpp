/*
 * Shows level meters and a compressor's curve from graph data that the audio side fills in.
 * drawStrips calls runBallistics before it draws, so here it is drawing that moves the meters on:
 * runBallistics empties each channel's gathered peak, feeds it to stepMeter, and the bars are then
 * drawn from the resulting MeterState. updateStrips changes that same state when a press lowers a
 * strip's hold. drawCompressor keeps no state: each draw loads the parameters afresh and plots
 * transferCurve with them.
 */
#include "gui/canvas/node_components/meter_displays.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/registry/widget_bindings.h"
#include "graph/core/shared_field.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::meter_displays {

namespace s = support;
using graph::loadRelaxed;

namespace {

// The target is untyped, so the cast is made only under the matching tag; with another tag callers
// get null and leave.
graph::StripView* stripsOf(const NodeComponent& c) {
    return c.binding.tag == BindingTag::meter_strips ? static_cast<graph::StripView*>(c.binding.target) : nullptr;
}

bool usable(const graph::StripView& v) { return v.strip_count > 0 && v.peaks && v.meters; }

float clampDb(float db) { return std::clamp(db, meter_floor_db, meter_ceiling_db); }

// The peak gathered since the last take, in dB; the audio thread starts a new one.
float takePeakDb(uint32_t& bits) {
    // The exchange reads and clears in one atomic step, so a peak stored between a separate read
    // and reset cannot be lost. An untouched 0 is raised to 1e-10 (-200 dB) to keep log10 finite
    // and then clamped to the -60 floor, where a non-finite peak also ends.
    const float peak = std::bit_cast<float>(std::atomic_ref<uint32_t>(bits).exchange(0, std::memory_order_relaxed));
    return clampDb(20 * std::log10(std::isfinite(peak) ? std::max(peak, 1e-10f) : 1e-10f));
}

// The fraction of the meter's height a level in dB reaches.
float meterFraction(float db) { return std::clamp((db + 60) / 66, 0.0f, 1.0f); }

double clockOf(const void* context) {
    // Without a canvas timer the real clock is used; with neither, time stands at 0.
    const auto* gui = static_cast<const CanvasState*>(context);
    if (gui && gui->clock.timer) return gui->clock.timer();
    const Clock real = realClock();
    return real.timer ? real.timer() : 0.0;
}

// The node writes the flags as it runs.
bool stripActive(const graph::StripView& v, uint64_t i) { return !v.active || (loadRelaxed(v.active[i]) & 1); }

// A meter bar of width w at x over the meter area (top y, height m).
void drawBar(float x, float y, float w, float m, float level, float hold) {
    // World y grows downwards, so a bar starts h above the bottom: at 0 dB it fills 60/66 of m,
    // about 91%. Near the floor the hold line is left out, so a silent strip shows none.
    const float bottom = y + m, h = m * meterFraction(level);
    if (h > 0.25f) s::fillRect(theme::mg, 2, x, bottom - h, w, h);
    if (hold > -59.5f) s::fillRect(theme::fg, 2, x, bottom - m * meterFraction(hold) - 0.5f, w, 1);
}

}  // namespace

void stepMeter(graph::MeterState& m, float db) {
    m.level += (db - m.level) * (db > m.level ? 0.4f : 0.12f);
    m.peak = db > m.peak ? db : std::max(m.peak - 0.3f, meter_floor_db);
    if (db > m.hold) {
        m.hold = db;
        m.hold_frames = 60;
    } else if (m.hold_frames > 0) {
        --m.hold_frames;
    } else {
        m.hold = std::max(m.hold - 0.3f, meter_floor_db);
    }
}

void runBallistics(graph::StripView& v, double now) {
    if (!usable(v)) return;
    const double dt = now - v.last_time;
    // Written as a negation so that a NaN difference also comes in here and resets last_time. A
    // short positive wait leaves last_time alone, so it adds up over calls until a step is due.
    if (!(dt >= ballistic_step)) {
        if (!(dt >= 0)) v.last_time = now;  // the clock went back
        return;
    }
    const int steps = int(std::min(std::floor(dt * 60), 4.0));
    // Advancing by whole steps keeps the remainder: a dt of 0.04 s gives 2 steps and leaves about
    // 0.0067 s for the next call. After more than ballistic_restart the backlog is dropped
    // instead.
    v.last_time = dt <= ballistic_restart ? v.last_time + steps * ballistic_step : now;
    for (uint64_t i = 0; i < v.strip_count; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            // Taken once per call, outside the step loop, because taking empties the peak; a
            // second take would likely read silence and pull the meter down.
            const float db = takePeakDb(v.peaks[i][ch]);
            for (int k = 0; k < steps; ++k) stepMeter(v.meters[i][ch], db);
        }
    }
}

// Above the knee only 1/ratio of the excess remains: with threshold -20, ratio 4 and no knee, -8
// dB is 12 over, changes by -9 and comes out at -17.
float transferCurve(float x, float threshold, float ratio, float knee) {
    const float o = x - threshold, a = knee / 2;
    float change = 0;
    if (knee > 0.001f && -a < o && o < a) {
        // t runs from 0 to 1 across the knee, moving the effective ratio from 1 to `ratio`. At o =
        // a the change equals that of the branch below, so the curve has no jump there. The test
        // on knee also prevents a division by zero.
        const float t = (o + a) / knee;
        change = o * (1 / (1 + (ratio - 1) * t * t) - 1);
    } else if (o >= a) {
        change = o * (1 / ratio - 1);
    }
    return x + change;
}

void updateStrips(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    graph::StripView* v = stripsOf(c);
    if (!v || !gui.left_pressed || !hitTest(gui, rect)) return;
    // The press is taken before the view is checked, so a click on a meter without data does not
    // reach what lies beneath.
    takePress(gui);
    if (!usable(*v)) return;
    const float width = (rect.width * 10 - 6) / float(v->strip_count);
    if (!(width > 0)) return;
    const float at = (gui.mouse_world[0] - (rect.x * 10 + 3)) / width;
    // Clamping just below strip_count makes a press in the right margin pick the last strip rather
    // than index past it; the left margin picks strip 0.
    const auto k = uint64_t(std::clamp(at, 0.0f, float(v->strip_count) - 0.001f));
    for (graph::MeterState& m : v->meters[k]) {
        // Level and peak are left alone, so the next step with a db above the floor sets a new
        // hold from the current signal.
        m.hold = meter_floor_db;
        m.hold_frames = 0;
    }
}

void drawStrips(const void* context, const NodeComponent& c, const ComponentRect& rect, float) {
    graph::StripView* v = stripsOf(c);
    if (!v || !usable(*v)) return;
    // Must come before the bars are read. A second draw within the same sixtieth of a second finds
    // no step due and leaves the meters as they are.
    runBallistics(*v, clockOf(context));

    const float x0 = rect.x * 10 + 3, y0 = rect.y * 10 + 3, cw = rect.width * 10 - 6, chh = rect.height * 10 - 6;
    const float band = v->labels || v->show_hold_value ? 8.0f : 0.0f;
    const float m = std::max(chh - band, 1.0f);
    // Half the gap goes on each side of a strip. One strip with cw 40 has gap 8 and w 32, and its
    // two channel bars are 14 wide with 4 between them.
    const float slot = cw / float(v->strip_count), gap = std::max(0.2f * slot, 1.0f), w = slot - gap;
    const float channel = (w - gap / 2) / 2;
    for (uint64_t i = 0; i < v->strip_count; ++i) {
        const float x = x0 + slot * float(i) + gap / 2;
        const bool active = stripActive(*v, i);
        const graph::MeterState& left = v->meters[i][0];
        const graph::MeterState& right = v->meters[i][1];
        if (active && v->strip_count == 1) {
            drawBar(x, y0, channel, m, left.level, left.hold);
            drawBar(x + w - channel, y0, channel, m, right.level, right.hold);
        } else if (active) {
            // With several strips each gets a single bar, showing the louder channel for level and
            // for hold separately.
            drawBar(x, y0, w, m, std::max(left.level, right.level), std::max(left.hold, right.hold));
        }
        if (v->channel_gains && i < v->channel_count) {
            const float gain = loadRelaxed(v->channel_gains[i]);
            // Zero and tiny gains are skipped, which also keeps log10 finite; gains under -60 dB
            // that pass are drawn at the bottom edge.
            if (gain > 0.00001f) {
                const float f = meterFraction(clampDb(20 * std::log10(gain)));
                s::fillRect(theme::accent, 3, x, y0 + m * (1 - f) - 0.75f, w, 1.5f);
            }
        }
        if (band == 0) continue;
        const s::Color colour = active ? theme::fg : theme::mg;
        const float top = y0 + m + (band - 5 * 1.5f) / 2;
        if (v->show_hold_value) {
            const float hold = std::max(left.hold, right.hold);
            char text[16];
            // size is the length before truncation, so the text must fit the buffer. Holds written
            // by stepMeter stay within -60 to 6 dB, at most five characters.
            const std::string_view shown =
                hold <= -59.99f ? std::string_view("-inf")
                                : std::string_view(text, size_t(fmt::format_to_n(text, sizeof text, "{:.1f}", hold).size));
            s::centredText(shown, colour, 2, x + w / 2, top, 5);
        } else if (v->labels) {
            s::centredText(v->labels[i], colour, 2, x + w / 2, top, 5);
        }
    }
}

void drawCompressor(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    if (c.binding.tag != BindingTag::compressor || !c.binding.target) return;
    const auto& view = *static_cast<const graph::CompressorDisplayView*>(c.binding.target);
    if (!view.threshold || !view.ratio || !view.knee || !view.detector_level_db || !view.gain_reduction_db) return;
    const float ix = rect.x * 10 + 1.5f, iy = rect.y * 10 + 1.5f, iw = rect.width * 10 - 3, ih = rect.height * 10 - 3;
    s::fillRounded(theme::bg, 1, ix, iy, iw, ih, 3);
    const float x0 = ix + 3, y0 = iy + 3, cw = iw - 6, ch = ih - 6;

    const float threshold = loadRelaxed(view.threshold->value), ratio = loadRelaxed(view.ratio->value);
    const float knee = loadRelaxed(view.knee->value);
    const auto curve = [&](float in) { return transferCurve(in, threshold, ratio, knee); };
    const auto levelY = [&](float db) {
        // A level that is not finite is drawn at the bottom, so a bad parameter value cannot
        // produce broken coordinates.
        const float f = std::isfinite(db) ? (std::clamp(db, -60.0f, 0.0f) + 60) / 60 : 0.0f;
        return y0 + ch * (1 - f);
    };
    const float input = view.detectorLevelDb();
    const float input_fraction = std::isfinite(input) ? (std::clamp(input, -60.0f, 0.0f) + 60) / 60 : 0.0f;
    const float bottom = y0 + ch;
    // Fills the area under the curve up to the present input: at -30 dB the fraction is 0.5 and
    // columns 0 to 32 are visited. Each is half a unit wider than its share, so no seams show
    // between them.
    for (int i = 0; i < 64 && float(i) / 64 <= input_fraction; ++i) {
        const float top = levelY(curve(-60 + 60 * float(i) / 64));
        if (bottom - top > 0.5f) {
            s::fillRect(s::withAlpha(theme::accent, 25), 1, x0 + cw * float(i) / 64, top, cw / 64 + 0.5f, bottom - top);
        }
    }
    float px = x0, py = levelY(curve(-60));
    for (int j = 1; j <= 64; ++j) {
        const float nx = x0 + cw * float(j) / 64, ny = levelY(curve(-60 + 60 * float(j) / 64));
        s::line(theme::accent, 2, px, py, nx, ny, s::strokePixels(1));
        px = nx, py = ny;
    }

    const float stroke = s::strokePixels(1);
    if (input > -58) {
        const float x = x0 + cw * input_fraction, y = levelY(curve(input));
        s::line(s::withAlpha(theme::accent, 160), 2, x, y0, x, bottom, stroke);
        s::disc(theme::bg, 3, x, y, 2.5f);
        s::ring(theme::accent, 3, x, y, 2.5f, stroke);
        // Reduction is negative dB. The measured value only decides whether the bracket appears;
        // its length runs from the curve's output to the height the input would have at 1:1.
        if (view.gainReductionDb() < -0.5f) {
            const s::Color faint = s::withAlpha(theme::accent, 120);
            const float uncompressed = levelY(input);
            s::line(faint, 2, x, y, x, uncompressed, stroke);
            s::line(faint, 2, x - 3.5f, y, x + 3.5f, y, stroke);
            s::line(faint, 2, x - 3.5f, uncompressed, x + 3.5f, uncompressed, stroke);
        }
    }
    s::outlineRounded(theme::fg, 2, ix, iy, iw, ih, 3, stroke);
}

void registerKinds() {
    // The compressor display has no update function because it takes no input.
    registerComponentKind(ComponentKind::vu_strips, onCanvas<updateStrips>, drawStrips);
    registerComponentKind(ComponentKind::compressor_display, nullptr, drawCompressor);
}

}  // namespace gui::canvas::node_components::meter_displays
