// The timeline tab's drawing: toolbar, zoom bars, ruler with the loop band, lane headers,
// placements with their previews, the marquee, the add buttons, the playhead, the
// sample-drop guide and the open input list. Appends draw commands only; all text goes
// through fixed stack buffers.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/timeline/timeline_tab.h"
#include "gui/timeline/timeline_tracks.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::timeline {

namespace {

namespace arr = graph::arrangement;
namespace gc = graph::global_context;
using cairnlib::Color;
using cairnlib::drawLineFixed;
using cairnlib::drawTextFixed;

// Backgrounds go on layer 3, frames and rules mostly on 4, previews and labels mostly on 5. The
// playhead, the audio placement texts and the open input list use 6.
constexpr uint32_t layer3 = 3, layer4 = 4, layer5 = 5, layer6 = 6;
constexpr Color record_red{232, 66, 66, 255};
// Shown when a track's input label is empty, and also as the fallback when the formatted label
// would overflow its buffer.
constexpr std::string_view no_input_text = "In \u2014";
// Both widths follow from the drawing offsets below. The input text starts at cl - 82 and the "v"
// at cl - 20, which leaves 62. The list is 150 wide with its text inset by 6, and 138 keeps the
// same 6 free on the right.
constexpr float in_text_width = 62, option_text_width = 138;

// The longest prefix of text ending on a whole UTF-8 character that is at most `bytes` long.
std::string_view cutOnCharacter(std::string_view text, size_t bytes) {
    // Besides being the quick way out, this keeps text[bytes] below inside the view: past this
    // line bytes is less than the size.
    if (bytes >= text.size()) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    // A cut of a two-byte character at byte 1 finds a continuation byte there and steps back to 0,
    // so the result can be empty.
    return text.substr(0, bytes);
}

// Characters dropped from the end until the width at `size` is at most `width`.
std::string_view fitWidth(std::string_view text, float size, float width) {
    while (!text.empty() && measureTextFixed(text, size).width > width) text = cutOnCharacter(text, text.size() - 1);
    // Each pass asks for one byte less than the current size, so the loop ends even when a single
    // character is too wide; the view is then empty.
    return text;
}

// Centres by the measured extent: a text 20 wide in a box 36 wide starts 8 in. Nothing is clipped,
// so a text wider than the box sticks out evenly on both sides.
void textCentred(std::string_view text, const Color& color, uint32_t layer, float x, float y, float w, float h,
                 float size) {
    const TextExtent e = measureTextFixed(text, size);
    drawTextFixed(text, color, layer, x + (w - e.width) / 2, y + (h - e.height) / 2, size);
}

// text into the buffer, or `fallback` when it does not fit.
template <size_t N, typename... Args>
std::string_view formatInto(char (&buffer)[N], std::string_view fallback, fmt::format_string<Args...> format,
                            Args&&... args) {
    const auto r = fmt::format_to_n(buffer, N, format, std::forward<Args>(args)...);
    // format_to_n reports the full length the text would have had, so a size above N means it was
    // truncated. Exactly N characters still fit, because no terminator is written. The returned
    // view points into the caller's buffer and must not outlive it.
    if (r.size > N) return fallback;
    return {buffer, size_t(r.size)};
}

std::string_view snapLabel(uint8_t mode, char (&buffer)[24]) {
    static constexpr std::string_view names[] = {"Bar", "1/2", "1/4", "1/8", "Off"};
    // A mode above 4 is clamped to the last name, so an unexpected value reads "Snap Off" and does
    // not index past the table.
    return formatInto(buffer, "Snap", "Snap {}", names[std::min<size_t>(mode, 4)]);
}

std::string_view kindText(TrackKind kind) {
    switch (kind) {
    case TrackKind::midi: return "midi";
    case TrackKind::audio: return "audio";
    case TrackKind::automation: return "auto";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

// The name of a placement's clip; "?" for an index past its store or an unused clip.
std::string_view clipName(TrackKind kind, uint16_t index) {
    switch (kind) {
    case TrackKind::audio:
        // The range check has to come before isUsed, which would otherwise index past the store.
        // The other two cases keep the same order.
        if (index < graph::audio_clips::clip_count && graph::audio_clips::clips[index].isUsed())
            return graph::audio_clips::clips[index].nameView();
        break;
    case TrackKind::automation:
        if (index < graph::automation_clips::clip_count && graph::automation_clips::clips[index].isUsed())
            return graph::automation_clips::clips[index].nameView();
        break;
    case TrackKind::midi:
        if (index < graph::piano_roll_clips::clip_count && graph::piano_roll_clips::clips[index].isUsed())
            return graph::piano_roll_clips::clips[index].nameView();
        break;
    }
    return "?";
}

// What one placement is painted with.
struct PlacementFrame {
    float ly = 0;          // lane top
    // Not cut to the view: either end can lie far outside the content area. vl and vr hold the
    // same span after cutting.
    float x0 = 0, x1 = 0;  // start and end x
    float vl = 0, vr = 0;  // visible span
    // Lies left of x0 when the placement starts some way into its clip. With an offset of 2 beats,
    // no stretch and 20 units per beat, it is 40 to the left.
    float xc = 0;          // x of the clip's beat 0
    float bt = 0, bh = 0;  // body
    float cl = 0, cr = 0;  // content area
};

// Spreads the clip's stored peaks over its length in beats at the current tempo and draws mirrored
// bars around the middle of the body. Peaks narrower than one unit are grouped and the loudest of
// each group is drawn, so the number of bars follows the width on screen and not the peak count.
void drawWaveform(const PlacementFrame& f, const SerializedPlacement& p, double stretch, float ppb) {
    if (p.clip_index >= graph::audio_clips::clip_count) return;
    const auto& clip = graph::audio_clips::clips[p.clip_index];
    const size_t peaks = std::min<size_t>(clip.peak_count, graph::audio_clips::max_peaks);
    const double tempo = gc::global_bpm.load(std::memory_order_relaxed);
    // Written as !(x > 0) so that a NaN duration is turned away together with zero and negative
    // ones. The peak count is a divisor below, hence the test for 0.
    if (!clip.isUsed() || peaks == 0 || !(clip.duration_seconds > 0)) return;
    // Width of one peak. A clip of 2 seconds at 120 BPM is 4 beats; at 25 units per beat that is
    // 100 units, and 400 peaks get 0.25 each.
    const double e = (stretch * clip.duration_seconds * tempo / 60 * ppb) / double(peaks);
    // Also stops zero and NaN, and bounds 1 / e below 1000 for the group size.
    if (!(e > 0.001)) return;
    // Peaks per bar, chosen so that a bar is at least about one unit wide: 0.25 per peak gives
    // groups of 4.
    const size_t k = e >= 1 ? 1 : std::max<size_t>(size_t(std::ceil(1 / e)), 1);
    const float right = std::min(f.x1, f.cr);
    // Groups left of the visible span draw nothing: start at the one that reaches it.
    size_t first = 0;
    if (f.vl > f.xc) first = std::min(size_t(double(f.vl - f.xc) / (e * double(k))), peaks / k) * k;
    // One group of margin, since a bar widened to the minimum width or moved by rounding may still
    // reach into the view. With e 0.25, k 4 and 50 units hidden, first is 200 and becomes 196.
    if (first > 0) first -= k;
    const float mid = f.bt + f.bh / 2;
    for (size_t i = first; i < peaks; i += k) {
        const float x = f.xc + float(e * double(i));
        // x grows with i, so no later group can be visible either.
        if (x >= right) break;
        const float end = std::min(x + std::max(float(e * double(k)), 1.0f), right);
        const float left = std::max(x, f.vl);
        if (!(end > left)) continue;
        // Reversed placements keep the bar positions and read the peaks from the other end. With
        // 10 peaks in groups of 4, the group at 0 reads 6 to 9 and the short last group at 8 reads
        // 0 and 1.
        const size_t lo = p.reverse ? peaks - std::min(i + k, peaks) : i;
        const size_t hi = p.reverse ? peaks - i : std::min(i + k, peaks);
        float v = 0;
        for (size_t j = lo; j < hi; ++j) v = std::max(v, clip.peaks[j]);
        // Half the bar's height: a peak of 1 fills 90% of the body.
        const float half = 0.45f * f.bh * v;
        fillRectFixed(theme::fg, layer5, left, mid - half, end - left, 2 * half);
    }
}

// Draws the curve as a level line up to the first point, straight segments between points and a
// level line after the last. Each piece is cut to the visible span, and the point handles are
// added only for a selected placement.
void drawAutomation(const PlacementFrame& f, const SerializedPlacement& p, bool selected, float ppb) {
    if (p.clip_index >= graph::automation_clips::clip_count) return;
    const auto& clip = graph::automation_clips::clips[p.clip_index];
    if (!clip.isUsed()) return;
    // The inset of 5 keeps the curve off the placement's frame.
    const float xl = std::max(f.vl + 5, f.cl), xr = std::min(f.vr - 5, f.cr);
    const auto at = [&](size_t i) {
        const auto pt = clip.point(i);
        // Value 1 is at the top of the body and 0 at its bottom; values outside that range are
        // drawn at the nearest edge.
        return std::array<float, 2>{f.xc + pt.beat * ppb, f.bt + (1 - std::clamp(pt.value, 0.0f, 1.0f)) * f.bh};
    };
    const auto level = [&](float from, float to, float y) {
        if (to > from) drawLineFixed(theme::accent, layer4, from, y, to, y, 1.5f);
    };
    const size_t n = clip.pointCount();
    // A clip without points is drawn as a line at value 0. Returning here also keeps n - 1 below
    // from wrapping around.
    if (n == 0) {
        level(xl, std::min(f.x1, xr), f.bt + f.bh);
        return;
    }
    const auto first = at(0), last = at(n - 1);
    level(std::max(f.x0, xl), std::min(first[0], xr), first[1]);
    for (size_t i = 0; i + 1 < n; ++i) {
        const auto a = at(i), b = at(i + 1);
        const float from = std::max(a[0], xl), to = std::min(b[0], xr);
        if (!(to > from)) continue;
        // Interpolates on the uncut segment, so a cut end keeps the true slope. From (0, 0) to
        // (100, 50) with the view starting at x 40, the line starts at y 20.
        const auto yAt = [&](float x) { return b[0] > a[0] ? a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]) : b[1]; };
        drawLineFixed(theme::accent, layer4, from, yAt(from), to, yAt(to), 1.5f);
    }
    level(std::max(last[0], xl), std::min(f.x1, xr), last[1]);
    if (!selected) return;
    for (size_t i = 0; i < n; ++i) {
        const auto pt = at(i);
        // Handles are kept or dropped whole by their centre. A size of 7 with a radius of 3.5
        // makes them round.
        if (pt[0] >= xl && pt[0] <= xr) fillRoundedRectFixed(theme::accent, layer5, pt[0] - 3.5f, pt[1] - 3.5f, 7, 7, 3.5f);
    }
}

void drawNotes(const PlacementFrame& f, const SerializedPlacement& p, float ppb) {
    namespace pr = graph::piano_roll_clips;
    if (p.clip_index >= pr::clip_count) return;
    const pr::Clip& clip = pr::clips[p.clip_index];
    // Placements 4 units wide or less show no notes.
    if (!clip.isUsed() || !(f.x1 - f.x0 > 4) || graph::loadRelaxed(clip.length_bars) == 0) return;
    const size_t n = clip.noteCount();
    const pr::PianoRollNote* notes = clip.noteStorage();
    if (n == 0 || !notes) return;
    const double o = p.clip_offset_beats, L = p.length_beats;
    for (size_t i = 0; i < n; ++i) {
        // Works on one copy of the note, so the tests and the rectangle below use the same values.
        const pr::PianoRollNote note = pr::readNote(notes[i]);
        if (note.velocity == 0) continue;
        const double ns = note.start, nd = note.duration;
        // Only notes that start inside the placement's window of the clip are drawn. With offset 4
        // and length 4, a note at 3.5 is left out even if it lasts past 4, one at 4 is drawn and
        // one at 8 is not.
        if (ns < o || ns - o >= L) continue;
        float nx0 = f.xc + float(ns) * ppb;
        // The end is held to the window first, then widened to at least 1 so that very short notes
        // stay visible, and last cut at the visible edge.
        const float nx1 = std::min(std::max(f.xc + float(std::min(ns + nd, o + L)) * ppb, nx0 + 1), f.vr);
        nx0 = std::max(nx0, f.vl);
        // Pitch 127 sits at the top of the body and pitch 0 at its bottom.
        if (nx1 > nx0) fillRectFixed(theme::fg, layer5, nx0, f.bt + f.bh * (1 - float(note.pitch) / 127), nx1 - nx0, 2);
    }
}

// Gain, semitones and the reverse toggle of a wide audio placement; returns the left
// edge of the controls.
float drawAudioControls(const PlacementFrame& f, const SerializedPlacement& p) {
    // Measured from the visible right edge, so the controls stay in view when the placement's end
    // is scrolled out. They take 94 units, ending with the 18 wide toggle at 76, which leaves 5 to
    // the edge.
    const float c = f.vr - 99, row = f.ly + 6;
    char gain_text[16], semitone_text[16];
    // The logarithm of 0 is minus infinity, so tiny gains are shown as -120.0, the value the
    // formula gives at 1e-6. A gain of 0.5 shows as -6.0.
    const double db = p.gain <= 1e-6f ? -120.0 : 20 * std::log10(double(p.gain));
    textCentred(formatInto(gain_text, "?", "{:.1f}", db), theme::fg, layer6, c, row, 36, 16, 10);
    textCentred(formatInto(semitone_text, "?", "{:.0f}st", double(p.semitones)), theme::fg, layer6, c + 40, row, 32, 16,
                10);
    if (p.reverse) {
        fillRoundedRectFixed(theme::accent, layer5, c + 76, row, 18, 16, 2);
    } else {
        roundedRectOutlineFixed(theme::mg, layer5, c + 76, row, 18, 16, 2, 1);
    }
    textCentred("R", p.reverse ? theme::bg : theme::fg, layer6, c + 76, row, 18, 16, 10);
    return c;
}

}  // namespace

// Runs in painting order. The axes are updated and the view recomputed before any beat or lane is
// turned into a position, and commands are flushed around each change of the clip area so that
// every group is drawn under its own.
void TimelineTab::draw(GUI& gui, const panel_wm::ContentRect& r) {
    TimelineView& v = view;
    const TimelineLayout l = TimelineLayout::make(r.x, r.y, r.w, r.h);
    const float cl = l.content_left, cr = l.content_right, cw = l.content_width;
    const float lt = l.lanes_top, B = l.bottom;
    // 1. The record and the background.
    v.rect = {r.x, r.y, r.w, r.h};
    fillRectFixed(theme::bg, layer3, r.x, r.y, r.w, r.h);
    // 2..6. Axes and the view derived from them.
    const scroll_view::AxisOpts h = v.hConfig(l), vc = v.vConfig(l);
    v.initAxes(l);
    v.h_axis.updateAxis(gui, h, layer3);
    v.v_axis.updateAxis(gui, vc, layer3);
    v.recompute(l);
    // Taken after recompute, so the scale used for placements is the one the ruler is drawn with.
    const ui::BeatView& rv = v.ruler_view;
    const float ppb = rv.px_per_beat;
    // 7. The ruler with the loop band.
    const bool looping = gc::timeline_loop.enabled.load(std::memory_order_relaxed) != 0;
    const double loop_start = gc::timeline_loop.start.load(std::memory_order_relaxed);
    const double loop_end = gc::timeline_loop.end.load(std::memory_order_relaxed);
    // A loop whose end is not after its start is treated like a disabled one; the ruler then gets
    // 0 and 0.
    const bool band = looping && loop_end > loop_start;
    ui::beatRuler(rv, cl, l.ruler_top, cw, 20, band ? float(loop_start) : 0, band ? float(loop_end) : 0);
    // 8. The lane area.
    cairnlib::renderer::flushCommands();
    // The clip area spans the track headers as well as the lanes, so rows scrolled partly out are
    // cut at its top and bottom. It stays on through the marquee.
    ui::scissorUnits(r.x + 5, lt, cw + header_width, v.lanes_height);
    // 9. Bar lines.
    for (double k = std::max(std::floor(double(rv.first_beat) / 4), 0.0); k <= axis_beats / 4; k += 1) {
        // k counts bars of 4 beats. If the view starts at beat 10, the loop begins with bar 2 at
        // beat 8, which falls left of the content and is skipped below; beat 12 is the first line
        // drawn.
        const float x = v.xOfBeat(4 * k);
        if (x > cr) break;
        if (x >= cl) drawLineFixed(theme::mg, layer3, x, lt, x, B, 1);
    }
    // 10. Lanes.
    size_t n = 0;
    for (size_t slot = 0; slot < arr::track_count; ++slot) {
        const arr::Track& track = arr::tracks[slot];
        if (!track.isUsed()) continue;
        // n counts used tracks and not slots, so lanes close up over unused ones: with slots 0 and
        // 2 in use, they get lanes 0 and 1. It must advance before the visibility test, or lanes
        // below a hidden one would move up.
        const float ly = v.laneTop(n++), lb = ly + v.lane_height;
        if (!(lb > lt && ly < B)) continue;
        const TrackKind kind = track.kind;
        fillRectFixed(theme::bg, layer3, cl, ly, cw, v.lane_height);
        fillRectFixed(theme::bg, layer3, cl - header_width, ly, header_width, v.lane_height);
        drawLineFixed(theme::mg, layer4, cl - header_width, lb, cr, lb, 1);
        drawTextFixed(track.nameView(), v.selected_track == slot ? theme::accent : theme::fg, layer5, cl - 122, ly + 6,
                      14);
        drawTextFixed(kindText(kind), theme::mg, layer5, cl - 122, lb - 18, 12);
        // Automation lanes show their value range here and have neither an Arm button nor an
        // input.
        if (kind == TrackKind::automation) {
            roundedRectOutlineFixed(theme::mg, layer4, cl - 38, lb - 22, 30, 18, 2, 1);
            drawTextFixed(track.bipolar ? "+-1" : "0-1", theme::mg, layer5, cl - 32, lb - 18, 10);
        } else {
            const bool recording = sessionFor(*this, track.trackId()) != nullptr;
            const bool armed = graph::loadRelaxed(track.armed) != 0;
            // Recording takes precedence over armed: a recording track is filled red, an armed one
            // only has a red outline and text.
            const Color fill = recording ? record_red : theme::bg;
            const Color outline = recording || armed ? record_red : theme::mg;
            const Color text = recording ? theme::bg : armed ? record_red : theme::fg;
            fillRoundedRectFixed(fill, layer5, cl - 48, ly + 6, 40, 18, 2);
            roundedRectOutlineFixed(outline, layer5, cl - 48, ly + 6, 40, 18, 2, 1);
            textCentred("Arm", text, layer5, cl - 48, ly + 6, 40, 18, 10);

            fillRoundedRectFixed(theme::bg, layer4, cl - 88, lb - 22, 80, 18, 2);
            roundedRectOutlineFixed(input_menu_track == slot ? theme::fg : theme::mg, layer4, cl - 88, lb - 22, 80, 18,
                                    2, 1);
            const std::string_view label = input_labels[slot].view();
            char in_text[132];
            // Only the part before the first colon is shown: "Mic: Left" becomes "In Mic". Without
            // a colon the whole label is used.
            const std::string_view shown = label.substr(0, std::min(label.find(':'), label.size()));
            const std::string_view text_in =
                shown.empty() ? no_input_text : formatInto(in_text, no_input_text, "In {}", shown);
            drawTextFixed(fitWidth(text_in, 10, in_text_width), theme::fg, layer5, cl - 82, lb - 18, 10);
            drawTextFixed("v", theme::mg, layer5, cl - 20, lb - 18, 10);
        }
        // 11. Placements.
        const bool stretching = v.drag_state == TimelineDragState::stretch;
        for (size_t i = 0; i < arr::placement_count; ++i) {
            const arr::Placement& placement = track.placements[i];
            if (!placement.isUsed()) continue;
            SerializedPlacement p = placement.read();
            const bool selected = v.isSelected(track.trackId(), i);
            const Color c = selected ? theme::accent : theme::fg;
            double length = p.length_beats, stretch = p.stretch;
            // During a stretch drag, selected audio placements are drawn with the preview's length
            // and ratio while the stored placement is left alone.
            if (stretching && selected && kind == TrackKind::audio) {
                length = v.stretch_preview_length;
                // A base of 4 beats previewed at 6 gives 1.5. With a base near zero the stored
                // stretch is kept, which avoids the division.
                if (v.stretch_base_length > 1e-9) stretch = v.stretch_preview_length / v.stretch_base_length;
            }
            PlacementFrame f;
            f.ly = ly;
            f.x0 = v.xOfBeat(p.start_beat);
            f.x1 = f.x0 + float(length) * ppb;
            // Outside the content area horizontally; nothing of it would show.
            if (f.x1 < cl || f.x0 > cr) continue;
            f.vl = std::max(f.x0, cl), f.vr = std::min(f.x1, cr);
            f.cl = cl, f.cr = cr;
            drawLineFixed(c, layer4, f.vl, ly + 25, f.vr, ly + 25, 1);
            roundedRectOutlineFixed(c, layer4, f.vl, ly + 3, f.vr - f.vl, v.lane_height - 6, 3, 1.5f);
            // The body lies under the title strip and ends just inside the frame. In a lane 80
            // high it runs from 29 to 76, with the frame's lower edge at 77.
            f.bt = ly + 29, f.bh = v.lane_height - 33;
            // The offset is kept in unstretched clip beats, so it is scaled by the stretch: offset
            // 2 at stretch 1.5 and 20 units per beat moves the clip's start 60 to the left.
            f.xc = f.x0 - float(p.clip_offset_beats * stretch) * ppb;
            p.length_beats = length;
            switch (kind) {
            case TrackKind::audio: drawWaveform(f, p, stretch, ppb); break;
            case TrackKind::automation: drawAutomation(f, p, selected, ppb); break;
            case TrackKind::midi: drawNotes(f, p, ppb); break;
            }
            const std::string_view name = clipName(kind, p.clip_index);
            const float left = f.vl + 6;
            float label_right = f.vr - 6;
            if (kind == TrackKind::audio) {
                // Too narrow for the controls; the continue leaves out the name as well.
                if (f.vr - f.vl < wide_audio_width) continue;
                label_right = drawAudioControls(f, p) - 6;
            }
            const float a = label_right - left;
            if (a >= 24 && !name.empty()) {
                // Estimates 6.5 units per byte and does not measure the text: 65 units allow 10
                // bytes. cutOnCharacter then keeps a multi-byte character from being split.
                const auto bytes = std::min(size_t(std::floor(a / 6.5f)), name.size());
                drawTextFixed(cutOnCharacter(name, bytes), theme::fg, layer5, left, ly + 5, 12);
            }
        }
    }
    // 12. The marquee.
    if (v.drag_state == TimelineDragState::marquee) {
        // The two stored corners may be in any order, depending on the drag's direction, so the
        // smaller coordinates give the origin and the absolute differences the size.
        const float mx0 = std::min(v.marquee[0], v.marquee[2]), my0 = std::min(v.marquee[1], v.marquee[3]);
        roundedRectOutlineFixed(theme::accent, layer5, mx0, my0, std::abs(v.marquee[2] - v.marquee[0]),
                                std::abs(v.marquee[3] - v.marquee[1]), 0, 1);
    }
    // 13..14. The toolbar.
    cairnlib::renderer::flushCommands();
    // The toolbar lies outside the lane clip, so clipping has to be off before it is drawn.
    cairnlib::renderer::disableScissor();
    fillRectFixed(theme::bg, layer3, r.x, r.y + 5, r.w, 26);
    const ToolbarButtons tb = TimelineView::toolbarLayout(r.x, r.y + 5);
    if (recordSwitch()) {
        fillRectFixed(record_red, layer5, tb.rec.x, tb.rec.y, tb.rec.w, tb.rec.h);
        cairnlib::drawRectangleOutlineFixed(record_red, layer5, tb.rec.x, tb.rec.y, tb.rec.w, tb.rec.h, 1);
    } else {
        fillRectFixed(theme::bg, layer5, tb.rec.x, tb.rec.y, tb.rec.w, tb.rec.h);
        cairnlib::drawRectangleOutlineFixed(theme::fg, layer5, tb.rec.x, tb.rec.y, tb.rec.w, tb.rec.h, 1);
    }
    textCentred("REC", recordSwitch() ? theme::bg : theme::fg, layer5, tb.rec.x, tb.rec.y, tb.rec.w, tb.rec.h, 12);
    ui::toolbarSep(layer5, tb.rec.x + tb.rec.w, r.y + 5);
    char snap_text[24], warp_text[24];
    // Lit for the modes below off, so the button shows at a glance whether snapping is on.
    ui::toolbarButtonDraw(snapLabel(v.snap_mode, snap_text), v.snap_mode < uint8_t(TimelineSnapMode::off), layer5,
                          tb.snap.x, tb.snap.y, tb.snap.w, tb.snap.h);
    ui::toolbarSep(layer5, tb.snap.x + tb.snap.w, r.y + 5);
    const std::string_view warp = v.warp_mode == StretchAlgorithm::stretch ? "Stretch" : "Repitch";
    ui::toolbarButtonDraw(formatInto(warp_text, "Warp", "Warp {}", warp), false, layer5, tb.warp.x, tb.warp.y,
                          tb.warp.w, tb.warp.h);
    // 15. The add buttons.
    cairnlib::renderer::flushCommands();
    // The lane clip was dropped for the toolbar and is set again, so that the add buttons are cut
    // at the lane area's edges as the lanes are.
    ui::scissorUnits(r.x + 5, lt, cw + header_width, v.lanes_height);
    static constexpr std::string_view add_labels[] = {"+ midi", "+ audio", "+ automation"};
    const float base = v.addButtonsTop();
    for (size_t k = 0; k < 3; ++k) {
        // Buttons are 30 high with a gap of 4: from a base of 100 they start at 100, 134 and 168.
        const float top = base + 34 * float(k);
        if (!(top < B)) continue;
        roundedRectOutlineFixed(theme::fg, layer4, cl - 122, top, 114, 30, 3, 1);
        drawTextFixed(add_labels[k], theme::fg, layer5, cl - 117, top + 9, 12);
    }
    // 16. The header divider.
    cairnlib::renderer::flushCommands();
    cairnlib::renderer::disableScissor();
    drawLineFixed(theme::mg, layer4, cl, lt, cl, B, 1);
    // 17. The playhead.
    const float play_x = v.xOfBeat(gc::beat_position_display.load(std::memory_order_relaxed));
    // Starts at the ruler and not at the lanes, which is why it is drawn with the clip off.
    // Outside the content area it is left out, so it cannot cross the headers.
    if (play_x >= cl && play_x <= cr) drawLineFixed(theme::accent, layer6, play_x, l.ruler_top, play_x, B, 1);
    // 18. Where a dragged sample would land.
    if (gui.sample_drag.active && !gui.ctrl && !gui.alt) {
        if (const auto hit = v.laneHitTest(gui.mouse[0], gui.mouse[1]); hit && !hit->in_header) {
            // Shift gives the exact beat under the mouse, otherwise it is snapped. Either way the
            // result is held at 0 or later.
            const double beat = std::max(gui.shift ? v.beatAt(gui.mouse[0]) : v.snapBeat(false, v.beatAt(gui.mouse[0])), 0.0);
            const float x = v.xOfBeat(beat);
            // Dashes of 5 with gaps of 4, the last one cut at the lane's bottom: in a lane 74 high
            // it runs from 72 to 74.
            for (float y = hit->lane_y; y < hit->lane_y + v.lane_height; y += 9) {
                drawLineFixed(theme::accent, layer5, x, y, x, std::min(y + 5, hit->lane_y + v.lane_height), 1.5f);
            }
        }
    }
    // 19. The open input list.
    if (input_menu_track < arr::track_count && arr::tracks[input_menu_track].isUsed()) {
        if (const auto top = v.laneBottomForSlot(input_menu_track)) {
            // The options are rebuilt on each draw while the list is open, and must be before the
            // rows are counted and read below.
            buildInputOptions(*this, arr::tracks[input_menu_track].kind);
            const float list_top = *top + v.lane_height - 4, left = cl - 88;
            // The count is capped at max_input_options, which bounds the loop over the stored
            // texts.
            const auto rows = size_t(std::min<uint64_t>(input_options.count, max_input_options));
            fillRectFixed(theme::bg, layer6, left, list_top, 150, 18 * float(rows));
            cairnlib::drawRectangleOutlineFixed(theme::fg, layer6, left, list_top, 150, 18 * float(rows), 1);
            const std::string_view current = input_labels[input_menu_track].view();
            for (size_t k = 0; k < rows; ++k) {
                const std::string_view text = input_options.texts[k].view();
                const float row_top = list_top + 18 * float(k);
                const float th = measureTextFixed(text, 10).height;
                // The current input is found by comparing the full texts, not the shortened ones,
                // so options with identical text are all highlighted.
                drawTextFixed(fitWidth(text, 10, option_text_width), text == current ? theme::accent : theme::fg,
                              layer6, cl - 82, row_top + (18 - th) / 2, 10);
            }
        }
    }
}

}  // namespace gui::timeline
