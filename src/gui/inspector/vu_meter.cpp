/*
 * Turns the newest samples of a probe's two rings into decibel readings, smooths them from frame
 * to frame and draws them as zoned bars. A reading goes from the ring through meterDb, which
 * clamps it to the scale, into applyBallistics, whose state lives in the caller's MeterChannel;
 * the drawing code only reads that state. One ballistics call stands for one frame, so calling it
 * twice in a frame doubles the speed of the meter. Callers with readings of their own can use
 * meterDb, applyBallistics and drawStereo without a probe.
 */
#include "gui/inspector/vu_meter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/core/signal_kind.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::inspector {

namespace {

using graph::SignalKind;
namespace theme = gui::theme;

// The ticks at 0, -6, -12, -24 and -48 dB, as fractions of the bar's height from the top.
constexpr std::array<float, 5> tick_fractions = {1.0f / 11, 2.0f / 11, 3.0f / 11, 5.0f / 11, 9.0f / 11};

// Maps the 66 dB scale onto 0..1: -12 dB gives 48 / 66 = 0.727 and -3 dB gives 57 / 66 = 0.864,
// the zone edges in drawChannelBar.
float scaleFraction(float db) { return std::clamp((db + 60) / 66, 0.0f, 1.0f); }

// The thresholds match the bar's zones, so a mark takes the colour of the zone it stands in.
const cairnlib::Color& markColor(float db) {
    if (db > -3) return theme::accent;
    if (db > -12) return theme::mg;
    return theme::fg;
}

// A NaN sample carries no level and is left out; an infinite one reads full scale.
void channelReading(const float* ring, uint64_t write_index, float& rms, float& peak) {
    // The mask acts as a modulo only while the ring size is a power of two. If write_index is
    // below the window, first wraps around as an unsigned value and the mask still yields a valid
    // slot.
    constexpr uint64_t mask = graph::probe_ring_size - 1;
    const uint64_t first = write_index - meter_window;
    double sum = 0;
    float largest = 0;
    for (uint64_t i = 0; i < meter_window; ++i) {
        const float s = graph::loadRelaxed(ring[(first + i) & mask]);
        if (std::isnan(s)) continue;
        sum += double(s) * double(s);
        largest = std::max(largest, std::fabs(s));
    }
    // The divisor stays the whole window, so a skipped NaN counts as silence here: half the
    // samples NaN and the rest at 1 read 0.707.
    rms = float(std::sqrt(sum / double(meter_window)));
    peak = largest;
}

void drawTicks(const cairnlib::Color& color, uint32_t layer, float x0, float x1, float y, float h) {
    for (float f : tick_fractions) cairnlib::drawLineFixed(color, layer, x0, y + h * f, x1, y + h * f, 1);
}

}  // namespace

float meterDb(float magnitude) {
    if (std::isnan(magnitude)) return meter_floor_db;
    // The 1e-10 floor keeps log10 away from zero. A magnitude of 0.5 reads about -6 dB; 2 is just
    // over the ceiling and reads +6.
    return std::clamp(20 * std::log10(std::max(magnitude, 1e-10f)), meter_floor_db, meter_ceiling_db);
}

void applyBallistics(MeterChannel& c, float level_db, float peak_db) {
    // From -60 with a steady 0 dB reading, the level goes to -36 and then to -21.6.
    c.level += (level_db - c.level) * (level_db > c.level ? 0.4f : 0.12f);
    c.peak = peak_db > c.peak ? peak_db : std::max(c.peak - 0.3f, meter_floor_db);
    // Only a strictly higher peak restarts the hold count; an equal one lets it run down.
    if (peak_db > c.hold) {
        c.hold = peak_db;
        c.hold_frames = meter_hold_frames;
    } else if (c.hold_frames > 0) {
        --c.hold_frames;
    } else {
        c.hold = std::max(c.hold - 0.3f, meter_floor_db);
    }
}

void VuMeter::update(const graph::Probe& probe, uint64_t write_index, uint8_t kind) {
    const SignalKind k = graph::kindFromByte(kind);
    if (k == SignalKind::Gate || k == SignalKind::Integer || k == SignalKind::Note) return;
    float rms = 0, peak = 0;
    channelReading(probe.left, write_index, rms, peak);
    applyBallistics(left, meterDb(rms), meterDb(peak));
    channelReading(probe.right, write_index, rms, peak);
    applyBallistics(right, meterDb(rms), meterDb(peak));
}

void VuMeter::draw(uint8_t kind, const graph::Probe& probe, uint64_t write_index, float x, float y, float h) const {
    fillRectFixed(theme::bg, 3, x, y, 30, h);
    cairnlib::drawRectangleOutlineFixed(theme::mg, 3, x, y, 30, h, 1);
    const SignalKind k = graph::kindFromByte(kind);
    if (k == SignalKind::Gate || k == SignalKind::Note) return;
    if (k == SignalKind::Integer) {
        const float newest = graph::loadRelaxed(probe.left[(write_index - 1) & (graph::probe_ring_size - 1)]);
        // Replacing non-finite values and clamping keep the cast to int32_t defined.
        const float clamped = std::isfinite(newest) ? std::clamp(newest, -32768.0f, 32767.0f) : 0.0f;
        const auto text = fmt::format_int(int32_t(clamped));
        const std::string_view shown(text.data(), text.size());
        const TextExtent e = measureTextFixed(shown, 12);
        cairnlib::drawTextFixed(shown, theme::fg, 3, x + (30 - e.width) / 2, y + (h - e.height) / 2, 12);
        return;
    }
    drawChannelBar(left, 3, x + 2, y + 2, 12, h - 4);
    drawChannelBar(right, 3, x + 16, y + 2, 12, h - 4);
    drawTicks(theme::mg, 3, x + 14, x + 16, y, h);
}

void VuMeter::drawChannelBar(const MeterChannel& c, uint32_t layer, float x, float y, float w, float h) {
    // With h = 110 the zone edges lie at 80 and 95; a level of 0 dB fills 100, drawn as 80 of fg,
    // 15 of mg and 5 of accent.
    const float fill = h * scaleFraction(c.level);
    // Zone edges from the bottom: -12 dB and -3 dB.
    const float zone_fg = 0.72727275f * h, zone_mg = 0.8636364f * h;
    const float bottom = y + h;
    const float fg_part = std::min(fill, zone_fg);
    if (fg_part > 0) fillRectFixed(theme::fg, layer, x, bottom - fg_part, w, fg_part);
    if (fill > zone_fg) fillRectFixed(theme::mg, layer, x, bottom - std::min(fill, zone_mg), w, std::min(fill, zone_mg) - zone_fg);
    if (fill > zone_mg) fillRectFixed(theme::accent, layer, x, bottom - fill, w, fill - zone_mg);
    const auto mark = [&](float db, float thickness) {
        const float f = scaleFraction(db);
        // Marks less than about 0.66 dB above the floor are left out, so a silent channel shows
        // none.
        if (f <= 0.01f) return;
        const float my = y + h * (1 - f);
        cairnlib::drawLineFixed(markColor(db), layer, x, my, x + w, my, thickness);
    };
    mark(c.peak, 1.5f);
    mark(c.hold, 2);
}

void VuMeter::drawStereo(const MeterChannel& l, const MeterChannel& r, float x, float y, float w, float h) {
    fillRoundedRectFixed(theme::bg, 4, x, y, w, h, 4);
    roundedRectOutlineFixed(theme::fg, 4, x, y, w, h, 4, 1);
    // The 7 units are the 2-unit margins and the 3-unit gap that holds the ticks: w = 26 gives two
    // bars of 9.5.
    const float bar = std::max((w - 7) / 2, 1.0f);
    drawChannelBar(l, 4, x + 2, y + 2, bar, h - 4);
    drawChannelBar(r, 4, x + 2 + bar + 3, y + 2, bar, h - 4);
    drawTicks(theme::fg, 4, x + 2 + bar, x + 2 + bar + 3, y, h);
}

}  // namespace gui::inspector
