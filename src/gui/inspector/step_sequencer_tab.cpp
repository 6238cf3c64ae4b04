/*
 * Shows and edits one step sequence from the shared store. update settles which sequence that is,
 * from the selected node, the first stored sequence or the user's earlier choice, and refits the
 * view when it changes. handleInput turns the pointer into edits, and draw runs the toolbar and
 * scroll bars before it paints the grid. Both take their geometry from layoutFor and rowLabel, so
 * what is drawn and what is hit stay in line. Steps and most row fields are written through
 * setStep and setField, which use relaxed atomic access and mark the project changed only when a
 * value differs.
 */
#include "gui/inspector/step_sequencer_tab.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/sequencing/step_sequencer.h"
#include "graph/services/global_context.h"
#include "graph/stores/step_sequences.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/tab_toolbar.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

namespace store = graph::step_sequences;
namespace ss = graph::nodes::sequencing::step_sequencer;
namespace gc = graph::global_context;
namespace tb = tab_toolbar;
using graph::loadRelaxed;
using graph::storeRelaxed;
using store::Sequence;
using store::SequenceChannel;
using tb::inside;
using tb::withAlpha;

constexpr uint32_t layer = tb::layer;
constexpr float list_row = 22, list_width = 130;
constexpr float label_column = 56;
// The header ends 61 units down, 4 above the first row, which layoutFor puts at 65.
constexpr float header_top = 49, header_height = 12;
constexpr uint8_t painted_velocity = 100;
constexpr std::array<std::string_view, store::time_division_count> division_labels = {"1/1", "1/2",  "1/4",
                                                                                      "1/8", "1/16", "1/32"};
// The global length handle's identity (rows use their channel's address).
constexpr char global_handle = 0;

void markChanged() { command_system::markDirty(); }

// A stored 0 reads as 4, so the callers can divide by the result and take remainders.
uint8_t groupOf(const Sequence& pattern) {
    const uint8_t g = loadRelaxed(pattern.group_size);
    return g == 0 ? 4 : g;
}

// Starts at 1, so the result can serve as a modulus even when there are no channels. Rows beyond
// the channel count are ignored.
uint8_t longestLength(const Sequence& pattern) {
    uint8_t longest = 1;
    const uint8_t n = pattern.channelCount();
    for (uint8_t c = 0; c < n; ++c) longest = std::max(longest, Sequence::rowLength(pattern.channels[c]));
    return longest;
}

// An equal value returns early, so painting over a step that already has it does not mark a
// change. Steps out of range are dropped.
void setStep(SequenceChannel& row, uint32_t step, uint8_t value) {
    if (step >= store::max_steps || loadRelaxed(row.steps[step]) == value) return;
    storeRelaxed(row.steps[step], value);
    markChanged();
}

template <typename T>
void setField(T& field, T value) {
    if (loadRelaxed(field) == value) return;
    storeRelaxed(field, value);
    markChanged();
}

// Visits slots in index order. The dropdown relies on this: drawing and clicking both count the
// visited slots to tie a list row to its sequence.
template <typename Fn>
void forEachActive(Fn&& fn) {
    for (size_t i = 0; i < store::sequence_count; ++i) {
        if (store::sequences[i].isActive()) fn(i);
    }
}

// Gives null for an empty id as well as for a node that is no longer there, so callers can pass
// last_node without checking it.
const ss::State* liveNode(const CanvasState& gui, std::optional<uint16_t> id) {
    const graph::Node* node = id ? gui.recordedNode(*id, graph::NodeType::StepSequencer) : nullptr;
    return node ? &node->data<ss::State>() : nullptr;
}

}  // namespace

uint32_t stepAtBeat(double p, double d, double w) {
    int64_t g = 0;
    if (w <= 0) {
        g = int64_t(std::floor(p / d));
    } else {
        const auto k = int64_t(std::floor(p / (2 * d)));
        g = 2 * k + (p - 2 * d * double(k) >= d * (1 + w) ? 1 : 0);
    }
    // Beats before zero count as step 0, and the cap keeps the value within a signed 32-bit
    // counter.
    return g < 0 ? 0 : uint32_t(std::min<int64_t>(g, INT32_MAX));
}

namespace {

constexpr float label_text = 10;
constexpr float label_width = 48;
constexpr float flag_width = 12;  // a side-by-side M or S

// The height of a line of label text.
float labelLine() { return measureTextFixed("M", label_text).height; }

}  // namespace

// Used for drawing and for hit testing alike, so a change here moves both. A row 40 high gives a
// box of 36 with halves of 18, and the parts stack if a text line is at most 16 high. Otherwise
// name, M and S share the width of 48 as 24, 12 and 12.
RowLabel rowLabel(float x, float row_top, float row_h) {
    RowLabel r;
    r.box = {x + 4, row_top + 2, label_width, row_h - 4};
    const float half = r.box.h / 2;
    r.stacked = half >= labelLine() + 2;  // a pixel of air above and below the text
    if (r.stacked) {
        r.mute = {r.box.x, r.box.y, 23.5f, half};
        r.solo = {x + 27.5f, r.box.y, 24.5f, half};
        r.name = {r.box.x, r.box.y + half, label_width, half};
    } else {
        r.name = {r.box.x, r.box.y, label_width - 2 * flag_width, r.box.h};
        r.mute = {r.name.x + r.name.w, r.box.y, flag_width, r.box.h};
        r.solo = {r.mute.x + flag_width, r.box.y, flag_width, r.box.h};
    }
    return r;
}

// The label box is 4 lower than its row, so this leaves one unit above and below the text. It is
// the smallest row the vertical zoom is given.
float minRowHeight() { return labelLine() + 6; }

// The gap comes out of the cell's own width, so cells still start step_px apart. With a group of
// 4, steps 3, 7 and 11 give up 8 instead of 2, which sets the groups apart. The floor of 1 keeps
// cells visible when zoomed far out.
float StepGridLayout::cellWidth(uint32_t step) const {
    const float gap = (step + 1) % group == 0 ? 8 : 2;
    return std::max(step_px - gap, 1.0f);
}

// Null when nothing is chosen, the index is out of range or the slot is inactive. The result
// points into the store, so it has to be fetched again after anything that changes seq.
Sequence* StepSequencerTab::editedSequence() const {
    if (!seq || *seq >= store::sequence_count) return nullptr;
    Sequence& pattern = store::sequences[*seq];
    return pattern.isActive() ? &pattern : nullptr;
}

StepGridLayout StepSequencerTab::layoutFor(const panel_wm::ContentRect& c) const {
    StepGridLayout l;
    l.x = c.x, l.y = c.y, l.w = c.w, l.h = c.h;
    l.grid_left = c.x + label_column;
    l.grid_top = c.y + 65;
    // The 78 is the label column's 56 plus 22 at the right, where the vertical bar takes the last
    // 10.
    l.grid_w = c.w - 78;
    l.grid_h = c.h - 65;
    l.first_step = scroll_x.start * steps;
    // The scroll ranges are fractions of the whole, and the 0.001 floor keeps an empty range from
    // dividing by zero. Vertically, 8 rows scrolled to 0.5..1 in a grid 400 high give first_row 4
    // and row_h 100.
    l.step_px = l.grid_w / std::max((scroll_x.end - scroll_x.start) * steps, 0.001f);
    if (const Sequence* pattern = editedSequence()) {
        const float rows = float(pattern->channelCount());
        l.first_row = scroll_y.start * rows;
        l.row_h = l.grid_h / std::max((scroll_y.end - scroll_y.start) * rows, 0.001f);
        l.group = groupOf(*pattern);
    }
    return l;
}

std::optional<StepSequencerTab::Cell> StepSequencerTab::cellAt(const StepGridLayout& l, float px, float py) const {
    const Sequence* pattern = editedSequence();
    // Written as !(x > 0) so that a NaN size is turned away along with zero and negative ones.
    if (!pattern || !(l.row_h > 0) || !(l.step_px > 0) || px < l.grid_left || py < l.grid_top) return std::nullopt;
    const double channel = std::floor(l.first_row + (py - l.grid_top) / l.row_h);
    const double step = std::floor(l.first_step + (px - l.grid_left) / l.step_px);
    if (channel < 0 || channel >= pattern->channelCount() || step < 0) return std::nullopt;
    // A row shorter than the others ends at its own length, so the ghost cells drawn past it
    // cannot be hit.
    if (step >= Sequence::rowLength(pattern->channels[size_t(channel)])) return std::nullopt;
    return Cell{uint32_t(channel), uint32_t(step)};
}

uint32_t StepSequencerTab::currentStep(const CanvasState& gui) const {
    // A live node's own counter wins. Without one the step is worked out from the global beat and
    // swing, so the header still moves.
    if (const ss::State* node = liveNode(gui, last_node)) return loadRelaxed(node->current_step);
    if (const Sequence* pattern = editedSequence()) {
        return stepAtBeat(gc::beat_position.load(std::memory_order_relaxed), pattern->stepBeats(),
                          double(gc::global_swing.load(std::memory_order_relaxed)));
    }
    return 0;
}

// --- Update ------------------------------------------------------------------------------

void StepSequencerTab::followNode(CanvasState& gui, uint16_t id) {
    // The id must belong to a live step sequencer, since the lookup below is not checked for null.
    // It is remembered before the name is looked at, so an unnamed node counts as followed but
    // leaves the shown sequence alone, while a name with no match clears it.
    last_node = id;
    const std::string_view name = liveNode(gui, id)->data.name();
    if (name.empty()) return;
    const auto found = store::findByName(name);
    seq = found ? std::optional<uint8_t>(uint8_t(*found)) : std::nullopt;
}

void StepSequencerTab::update(CanvasState& gui) {
    if (gui.graph && gui.selection.size() > 0) {
        // Takes the first step sequencer in the selection. It is followed only when it differs
        // from the last one, so a sequence picked from the dropdown stays while the same node
        // remains selected.
        for (const uint16_t id : gui.selection.ids()) {
            if (!liveNode(gui, id)) continue;
            if (last_node != id) followNode(gui, id);
            break;
        }
    }
    // The shown sequence can be deactivated elsewhere; the channel selection goes with it, as it
    // would otherwise carry over to the next sequence.
    if (seq && !editedSequence()) {
        seq.reset();
        selected_channel.reset();
    }
    if (!last_node) {
        gui.forEachRecordedNode(graph::NodeType::StepSequencer, [&](uint16_t id, const graph::Node&) {
            followNode(gui, id);
            return true;
        });
    }
    // The last resort, after the nodes had their chance to name a sequence.
    if (!seq && store::sequences[0].isActive()) seq = 0;
    // Refitting only on a change of sequence preserves the user's own zoom and scroll between
    // frames.
    if (seq != view_seq && editedSequence()) fitView();
}

void StepSequencerTab::fitView() {
    // Needs an edited sequence, which update checks just before calling.
    const Sequence& pattern = *editedSequence();
    const float g = groupOf(pattern);
    const float longest = longestLength(pattern);
    // Rounds the longest row up to whole groups and adds one spare: group 4 and length 13 give 16
    // + 4 = 20 steps. The division is in floats, so ceil sees the fraction.
    const float span = g + std::ceil(longest / g) * g;
    scroll_x.start = 0;
    scroll_x.end = std::clamp(std::min(span, steps) / steps, 0.1f, 1.0f);
    scroll_y.start = 0;
    scroll_y.end = 1;
    view_seq = seq;
}

// --- Input -------------------------------------------------------------------------------

bool StepSequencerTab::lengthHandles(CanvasState& gui, Sequence& pattern, const StepGridLayout& l) {
    const ui::BeatView view{l.grid_left, l.grid_w, l.first_step, l.step_px};
    const uint8_t longest = longestLength(pattern);
    const uint8_t n = pattern.channelCount();
    // The header's handle is tried before the rows' and sets every channel in use to one length.
    // The result is true whenever a handle reports a value, even an unchanged one, so that
    // handleInput stops there.
    if (const auto value = ui::dragHandleInput(gui, &global_handle, view, longest, l.y + header_top, header_height)) {
        const auto length = uint8_t(*value);
        // Until the handle leaves the longest length, shorter rows keep theirs; merely grabbing it
        // levels nothing.
        if (length != longest) {
            for (uint8_t c = 0; c < n; ++c) setField(pattern.channels[c].length, length);
        }
        return true;
    }
    for (uint8_t c = 0; c < n; ++c) {
        const float top = l.rowTop(c);
        // Rows scrolled out of the grid are passed over, so their hidden handles cannot be caught.
        if (top + l.row_h < l.grid_top || top > l.grid_top + l.grid_h) continue;
        SequenceChannel& row = pattern.channels[c];
        const uint8_t length = Sequence::rowLength(row);
        if (const auto value = ui::dragHandleInput(gui, &row, view, length, top + 2, l.row_h - 4)) {
            if (uint8_t(*value) != length) {
                setField(row.length, uint8_t(*value));
                selected_channel = c;
            }
            return true;
        }
    }
    return false;
}

void StepSequencerTab::handleInput(CanvasState& gui, const panel_wm::ContentRect& content) {
    // The order of the tests decides who gets the pointer: a stroke in progress, the open
    // dropdown, the wheel, the length handles, and then the cells and labels. Each stage returns
    // when it has acted, so one press does not edit twice.
    const StepGridLayout l = layoutFor(content);
    Sequence* pattern = editedSequence();
    const float mx = gui.mouse[0], my = gui.mouse[1];

    if (paint_mode == PaintMode::paint) {
        // A stroke lasts as long as the button that began it: left paints, right erases.
        const bool held = paint_on ? gui.left_down : gui.right_down;
        if (!held) {
            paint_mode = PaintMode::none;
        } else if (pattern) {
            // Every cell the pointer crossed since the last frame, not only the one it is
            // over now: a quick stroke in a slow frame leaves no gap.
            const float dx = mx - paint_x, dy = my - paint_y;
            // Samples lie at most half the smaller cell side apart: cells of 20 by 30 give a
            // stride of 10, and a move of 55 takes 6 samples. The cap of 4096 bounds the work of a
            // huge jump. A pointer at rest gives 0 points, and the loop then tests its position
            // once.
            const float stride = 0.5f * std::max(std::min(l.step_px, l.row_h), 1.0f);
            const float distance = std::sqrt(dx * dx + dy * dy);
            const int points = std::isfinite(distance) ? int(std::min(std::ceil(distance / stride), 4096.0f)) : 0;
            for (int k = 1; k <= std::max(points, 1); ++k) {
                const float t = points > 0 ? float(k) / float(points) : 1.0f;
                const auto cell = cellAt(l, paint_x + dx * t, paint_y + dy * t);
                // Skips the cell handled last, since several samples usually fall in the same one.
                if (!cell || (cell->channel == paint_channel && cell->step == paint_step)) continue;
                setStep(pattern->channels[cell->channel], cell->step, paint_on ? painted_velocity : 0);
                paint_channel = cell->channel;
                paint_step = cell->step;
            }
        }
        paint_x = mx;
        paint_y = my;
        return;
    }
    if (paint_mode == PaintMode::velocity) {
        if (!gui.left_down) {
            paint_mode = PaintMode::none;
        } else if (pattern && drag_channel < store::max_channels && drag_step < store::max_steps) {
            // Measured from the press and not from the last frame, so rounding does not build up.
            // Moving up 20 units adds 30, taking 100 to 130, which clamps to 127. The lower limit
            // is 1 because 0 would switch the step off.
            const float value = float(vel_start) + std::trunc((my - press_y) * -1.5f);
            setStep(pattern->channels[drag_channel], uint32_t(drag_step), uint8_t(std::clamp(value, 1.0f, 127.0f)));
        }
        return;
    }
    // With the list open, a left press anywhere closes it and is used up, so it does not also edit
    // the grid underneath. Rows are 22 high: a press 50 units below the list's top picks row 2.
    if (dropdown_open && gui.left_pressed) {
        size_t rows = 0;
        forEachActive([&](size_t) { ++rows; });
        if (inside(mx, my, l.x + 5, l.y + 31, list_width, list_row * float(rows))) {
            const auto row = size_t(std::max(std::floor((my - (l.y + 31)) / list_row), 0.0f));
            size_t k = 0;
            forEachActive([&](size_t i) {
                if (k++ == row) seq = uint8_t(i), selected_channel.reset();
            });
        }
        dropdown_open = false;
        gui.takePress(0);
        return;
    }
    if (!(l.grid_w > 0) || !(l.grid_h > 0) || !pattern) return;
    const uint8_t n = pattern->channelCount();
    const float span_y = scroll_y.end - scroll_y.start;
    // Acts only when some rows are out of view. One unit of wheel moves by one row, 0.125 of the
    // range with 8 channels, and zeroing the scroll marks it as used.
    if (gui.scroll != 0 && inside(mx, my, l.x, l.y + 31, l.w, l.h - 31) && span_y < 0.9999f) {
        scroll_y.start = std::clamp(scroll_y.start + gui.scroll / float(n), 0.0f, std::max(1 - span_y, 0.0f));
        scroll_y.end = scroll_y.start + span_y;
        gui.scroll = 0;
        return;
    }
    if (lengthHandles(gui, *pattern, l)) return;
    // These areas belong to the toolbar, the scroll bars and the header, which take their input
    // elsewhere, so presses there must not fall through to the cells.
    const bool on_toolbar = my >= l.y + 5 && my <= l.y + 31;
    const bool on_bars = (my >= l.y + 35 && my <= l.y + 45 && mx >= l.grid_left && mx <= l.grid_left + l.grid_w) ||
                         (mx >= l.x + l.w - 10 && mx <= l.x + l.w && my >= l.y + 35);
    const bool on_header = my >= l.y + header_top && my <= l.y + header_top + header_height && mx >= l.grid_left &&
                           mx <= l.grid_left + l.grid_w + 8;
    if (on_toolbar || on_bars || on_header) return;

    if ((gui.left_pressed || gui.right_pressed) && mx >= l.grid_left) {
        const auto cell = cellAt(l, mx, my);
        if (!cell) return;
        SequenceChannel& row = pattern->channels[cell->channel];
        selected_channel = uint8_t(cell->channel);
        if (gui.left_pressed) {
            if (gui.shift) {
                // An empty step is first set to 100, giving the drag a velocity to start from; the
                // read below then picks up the stored value.
                if (loadRelaxed(row.steps[cell->step]) == 0) setStep(row, cell->step, painted_velocity);
                vel_start = loadRelaxed(row.steps[cell->step]);
                press_y = my;
                drag_channel = cell->channel;
                drag_step = cell->step;
                paint_mode = PaintMode::velocity;
            } else {
                // A plain press also resets a step that is already on to velocity 100.
                setStep(row, cell->step, painted_velocity);
                paint_mode = PaintMode::paint;
                paint_on = true;
            }
            gui.takePress(0);
        } else {
            setStep(row, cell->step, 0);
            paint_mode = PaintMode::paint;
            paint_on = false;
            gui.takePress(1);
        }
        // Seeds the stroke with this cell and position, so the next frame interpolates from here
        // and does not handle the cell again.
        paint_channel = cell->channel;
        paint_step = cell->step;
        paint_x = mx;
        paint_y = my;
        return;
    }
    if (gui.left_pressed && mx < l.grid_left && my >= l.grid_top && l.row_h > 0) {
        const double channel = std::floor(l.first_row + (my - l.grid_top) / l.row_h);
        if (channel < 0 || channel >= n) return;
        const auto c = uint8_t(channel);
        // Pressing M or S toggles that flag and leaves the channel selection alone; a press
        // elsewhere in the row's label column selects the channel.
        const RowLabel label = rowLabel(l.x, l.rowTop(c), l.row_h);
        SequenceChannel& row = pattern->channels[c];
        if (label.mute.contains(mx, my)) {
            setField(row.mute, !loadRelaxed(row.mute));
        } else if (label.solo.contains(mx, my)) {
            setField(row.solo, !loadRelaxed(row.solo));
        } else {
            selected_channel = c;
        }
        gui.takePress(0);
    }
}

// --- Drawing -----------------------------------------------------------------------------

void StepSequencerTab::drawToolbar(CanvasState& gui, const StepGridLayout& l) {
    tb::band(l.x, l.y, l.w);
    const float band_top = l.y + tb::band_offset;
    Sequence* pattern = editedSequence();
    const std::string_view name =
        pattern ? (pattern->nameView().empty() ? std::string_view("Untitled") : pattern->nameView()) : no_sequence_text;
    if (tb::button(gui, name, dropdown_open, l.x + 5, l.y, 96)) dropdown_open = !dropdown_open;
    if (tb::button(gui, "+", false, l.x + 105, l.y, 22)) {
        // Fills the first free slot from the template and names it by its one-based number, so
        // slot 2 becomes "Seq 3". With no free slot the button has no effect.
        for (size_t i = 0; i < store::sequence_count; ++i) {
            if (store::sequences[i].isActive()) continue;
            Sequence fresh = store::templateSequence();
            char text[16];
            const auto r = fmt::format_to_n(text, sizeof text, "Seq {}", i + 1);
            // format_to_n reports the length the full text would have, so the minimum keeps the
            // view inside the buffer.
            fresh.setName({text, std::min(r.size, sizeof text)});
            if (store::activate(i, fresh)) {
                seq = uint8_t(i);
                selected_channel.reset();
                markChanged();
            }
            break;
        }
        // Fetched again because seq may now name the new slot.
        pattern = editedSequence();
    }
    if (!pattern) return;
    char text[16];
    // The view points into the shared buffer and holds only until the next call, so it must be
    // drawn at once.
    const auto number = [&](long value) {
        const auto r = fmt::format_to_n(text, sizeof text, "{}", value);
        return std::string_view(text, std::min(r.size, sizeof text));
    };
    float cx = ui::toolbarSep(layer, l.x + 127, band_top);
    // A counter: label, "-", the value, "+", then a separator.
    const auto counter = [&](std::string_view label, uint8_t& field, uint8_t lowest, uint8_t highest) {
        cx += tb::label(label, cx, l.y) + 6;
        // Both buttons compare with this one reading, so a press changes the field by one and
        // stops at the limits. The result tells the caller that the value went down.
        const uint8_t value = loadRelaxed(field);
        bool lowered = false;
        if (tb::button(gui, "-", false, cx, l.y, 22) && value > lowest) {
            setField(field, uint8_t(value - 1));
            lowered = true;
        }
        const float value_x = cx + 26;
        const float value_w = tb::label(number(value), value_x, l.y);
        if (tb::button(gui, "+", false, value_x + value_w + 4, l.y, 22) && value < highest) {
            setField(field, uint8_t(value + 1));
        }
        cx = ui::toolbarSep(layer, value_x + value_w + 26, band_top);
        return lowered;
    };
    // Fewer channels can leave the selection past the end, so it is dropped then.
    if (counter("Ch", pattern->num_channels, 1, store::max_channels) && selected_channel &&
        *selected_channel >= pattern->channelCount()) {
        selected_channel.reset();
    }
    counter("Grp", pattern->group_size, 2, 8);
    cx += tb::label("Step", cx, l.y) + 6;
    // The stored division is clamped before it indexes the labels. A press moves on by one and
    // wraps from 1/32 back to 1/1.
    const int32_t division = std::clamp<int32_t>(loadRelaxed(pattern->time_division), 0, store::time_division_count - 1);
    // A fixed sample text sets the width, so the controls to the right stay put as the label
    // changes.
    const float division_w = tb::textWidth("1/16") + 16;
    if (tb::button(gui, division_labels[size_t(division)], false, cx, l.y, division_w)) {
        setField(pattern->time_division, (division + 1) % store::time_division_count);
    }
    cx += division_w;
    if (!selected_channel || *selected_channel >= pattern->channelCount()) return;
    SequenceChannel& row = pattern->channels[*selected_channel];
    cx = ui::toolbarSep(layer, cx, band_top);
    std::array<char, 8> note_name{};
    const uint8_t note = loadRelaxed(row.note);
    tb::label(tb::pitchName(note, note_name), cx, l.y);
    // The same idea as for the division: the note buttons do not shift when the name gets longer
    // or shorter.
    cx += tb::textWidth("C#-1") + 6;
    if (tb::button(gui, "-", false, cx, l.y, 22) && note > 0) setField(row.note, uint8_t(note - 1));
    cx += 26;
    if (tb::button(gui, "+", false, cx, l.y, 22) && note < 127) setField(row.note, uint8_t(note + 1));
    cx += 26;
    const float clear_w = tb::textWidth("Clear") + 16;
    if (tb::button(gui, "Clear", false, cx, l.y, clear_w)) {
        // Clears every stored step, including those past the row's length, so lengthening the row
        // later does not bring old steps back.
        for (uint32_t s = 0; s < store::max_steps; ++s) setStep(row, s, 0);
    }
    cx = ui::toolbarSep(layer, cx + clear_w, band_top);
    // The sliders write straight into the row, so a change is noticed by comparing with the values
    // from before.
    const uint8_t vel_rand = row.velocity_rand, time_rand = row.timing_rand;
    cx += tb::label("Vel Rnd", cx, l.y) + 4;
    ui::sliderU8(gui, row.velocity_rand, cx, l.y + tb::button_offset);
    cx += 64;
    cx += tb::label("Time Rnd", cx, l.y) + 4;
    ui::sliderU8(gui, row.timing_rand, cx, l.y + tb::button_offset);
    if (row.velocity_rand != vel_rand || row.timing_rand != time_rand) markChanged();
}

void StepSequencerTab::draw(CanvasState& gui, const panel_wm::ContentRect& content) {
    drawToolbar(gui, layoutFor(content));
    // Read after the toolbar has run, because its buttons can switch the sequence or alter the
    // channel count that the layout depends on.
    Sequence* pattern = editedSequence();
    StepGridLayout l = layoutFor(content);
    if (!pattern) {
        if (l.grid_w > 0 && l.grid_h > 0) {
            scroll_x.updateAxis(gui, {.content = steps, .view_pos = l.grid_left, .view_size = l.grid_w,
                                      .bar_cross = l.y + 35, .bar_thickness = 10,
                                      .bar = uint8_t(scroll_view::Bar::zoom_bar)}, layer);
        }
        tb::centredMessage(create_sequence_text, l.x, l.y, l.w, l.h);
    } else if (l.grid_w > 0 && l.grid_h > 0) {
        scroll_x.updateAxis(gui,
                            {.content = steps, .view_pos = l.grid_left, .view_size = l.grid_w, .min_unit_px = 14,
                             .max_unit_px = 80, .bar_cross = l.y + 35, .bar_thickness = 10, .zoomable = 1,
                             .bar = uint8_t(scroll_view::Bar::zoom_bar)},
                            layer);
        scroll_y.updateAxis(gui,
                            {.content = float(pattern->channelCount()), .view_pos = l.grid_top, .view_size = l.grid_h,
                             .min_unit_px = minRowHeight(), .max_unit_px = 120, .bar_cross = l.x + l.w - 10,
                             .bar_thickness = 10,
                             .bar_pos = l.y + 35, .bar_len = l.y + l.h - (l.y + 35), .zoomable = 1,
                             .bar = uint8_t(scroll_view::Bar::zoom_bar), .vertical = 1},
                            layer);
        // The two axis updates may have moved the scroll ranges, so the layout is taken anew
        // before the grid is drawn.
        l = layoutFor(content);
        drawGrid(gui, *pattern, l);
    }
    if (!dropdown_open) return;
    size_t rows = 0;
    forEachActive([&](size_t) { ++rows; });
    // The same origin and row height as the hit test in handleInput; both must change together.
    const float left = l.x + 5, top = l.y + 31;
    fillRectFixed(theme::bg, tb::list_layer, left, top, list_width, list_row * float(rows));
    size_t row = 0;
    forEachActive([&](size_t i) {
        const std::string_view name = store::sequences[i].nameView();
        ui::dropdownItem(name.empty() ? std::string_view("Untitled") : name, seq == i, row == 0, left,
                         top + list_row * float(row), list_width);
        ++row;
    });
    cairnlib::drawRectangleOutlineFixed(theme::fg, tb::list_layer, left, top, list_width, list_row * float(rows), 1);
}

void StepSequencerTab::drawGrid(CanvasState& gui, const Sequence& pattern, const StepGridLayout& l) {
    const uint8_t n = pattern.channelCount();
    const uint8_t longest = longestLength(pattern);
    const uint32_t g = currentStep(gui);
    const ss::State* node = liveNode(gui, last_node);
    const ui::BeatView view{l.grid_left, l.grid_w, l.first_step, l.step_px};
    // Only steps and rows that touch the view are walked; floor and ceil include the partly
    // visible ones at either edge.
    const auto firstVisible = uint32_t(std::max(std::floor(l.first_step), 0.0f));
    const auto lastVisible = uint32_t(std::clamp(std::ceil(l.first_step + l.grid_w / l.step_px), 0.0f, steps));

    // The step header marks the step before the current one.
    const float header_y = l.y + header_top;
    // Runs 8 units past the grid's right edge, as does the header area that handleInput keeps
    // presses out of.
    tb::beginClip(l.grid_left, header_y, l.grid_w + 8, header_height);
    // With a longest row of 16, step 17 marks cell 0. At step 0 there is no earlier step, and
    // UINT32_MAX matches no cell.
    const uint32_t marked = g == 0 ? UINT32_MAX : (g - 1) % longest;
    for (uint32_t s = firstVisible; s < lastVisible; ++s) {
        const float sx = l.stepX(float(s)), sw = l.cellWidth(s);
        if (s == marked) {
            fillRoundedRectFixed(theme::accent, layer, sx, header_y, sw, header_height, 3);
        } else {
            roundedRectOutlineFixed(theme::mg, layer, sx, header_y, sw, header_height, 2, 1);
        }
    }
    ui::dragHandleDraw(gui, &global_handle, view, longest, header_y, header_height);
    tb::endClip();

    const auto firstRow = uint32_t(std::max(std::floor(l.first_row), 0.0f));
    const auto lastRow = uint32_t(std::clamp(std::ceil(l.first_row + l.grid_h / l.row_h), 0.0f, float(n)));
    bool any_solo = false;
    // Looks at every channel, not just the visible ones, because a solo scrolled out of view still
    // silences the others.
    for (uint8_t c = 0; c < n; ++c) any_solo |= loadRelaxed(pattern.channels[c].solo);

    tb::beginClip(l.x, l.grid_top, label_column, l.grid_h);
    std::array<char, 8> name{};
    for (uint32_t c = firstRow; c < lastRow; ++c) {
        const SequenceChannel& row = pattern.channels[c];
        const RowLabel label = rowLabel(l.x, l.rowTop(float(c)), l.row_h);
        const RowLabel::Box& box = label.box;
        const bool sel = selected_channel == c;
        fillRoundedRectFixed(withAlpha(theme::bg, sel ? 200 : 150), layer, box.x, box.y, box.w, box.h, 3);
        roundedRectOutlineFixed(withAlpha(theme::mg, sel ? 180 : 120), layer, box.x, box.y, box.w, box.h, 3, 1);
        if (label.stacked) {
            const float mid = label.name.y;
            cairnlib::drawLineFixed(withAlpha(theme::mg, 150), layer, l.x + 6, mid, l.x + 50, mid, 1);
            cairnlib::drawLineFixed(theme::mg, layer, label.solo.x, box.y, label.solo.x, mid, 1);
        } else {
            cairnlib::drawLineFixed(withAlpha(theme::mg, 150), layer, label.mute.x, box.y + 2, label.mute.x,
                                    box.y + box.h - 2, 1);
            cairnlib::drawLineFixed(theme::mg, layer, label.solo.x, box.y + 2, label.solo.x, box.y + box.h - 2, 1);
        }
        // Each text centred in its part of the box.
        const auto centred = [](std::string_view text, const cairnlib::Color& color, const RowLabel::Box& part) {
            const TextExtent e = measureTextFixed(text, label_text);
            cairnlib::drawTextFixed(text, color, layer, part.x + (part.w - e.width) / 2,
                                    part.y + (part.h - e.height) / 2, label_text);
        };
        const auto flag = [&](bool on) { return on ? theme::accent : withAlpha(theme::mg, 150); };
        centred("M", flag(loadRelaxed(row.mute)), label.mute);
        centred("S", flag(loadRelaxed(row.solo)), label.solo);
        centred(tb::pitchName(loadRelaxed(row.note), name), theme::fg, label.name);
    }
    tb::endClip();

    tb::beginClip(l.grid_left, l.grid_top, l.grid_w, l.grid_h);
    for (uint32_t c = firstRow; c < lastRow; ++c) {
        const SequenceChannel& row = pattern.channels[c];
        // Mute wins over solo: a row with both set is drawn dimmed, at 0.35.
        const bool audible = !loadRelaxed(row.mute) && (!any_solo || loadRelaxed(row.solo));
        const float f = audible ? 1.0f : 0.35f;
        const uint8_t length = Sequence::rowLength(row);
        std::optional<uint32_t> playing;
        if (node) {
            // A node's position is one past the step it played, so 5 lights step 4 and 0 lights
            // nothing. Without a node the row wraps at its own length, and just a step that is set
            // lights up.
            const int32_t position = loadRelaxed(node->channel_positions[c]);
            if (position > 0) playing = uint32_t(position - 1);
        } else if (const uint32_t t = g % length; loadRelaxed(row.steps[t]) != 0) {
            playing = t;
        }
        const float top = l.rowTop(float(c)) + 2, cell_h = l.row_h - 4;
        for (uint32_t s = firstVisible; s < lastVisible; ++s) {
            const float sx = l.stepX(float(s)), sw = l.cellWidth(s);
            // Past the row's end a faint outline shows where the row could grow, without reading
            // any step value.
            if (s >= length) {
                roundedRectOutlineFixed(withAlpha(theme::mg, 60), layer, sx, top, sw, cell_h, 3, 1.5f);
                continue;
            }
            const uint8_t v = loadRelaxed(row.steps[s]);
            const bool lit = audible && playing == s;
            if (v == 0) {
                cairnlib::Color outline = theme::mg;
                outline.r = uint8_t(std::min(255.0f, float(outline.r) * f));
                outline.g = uint8_t(std::min(255.0f, float(outline.g) * f));
                outline.b = uint8_t(std::min(255.0f, float(outline.b) * f));
                outline.a = uint8_t(std::min(255.0f, float(outline.a) * f));
                roundedRectOutlineFixed(outline, layer, sx, top, sw, cell_h, 3, 1.5f);
                if (lit) fillRoundedRectFixed(withAlpha(theme::fg, 30), layer, sx, top, sw, cell_h, 3);
            } else {
                cairnlib::Color fill = theme::accent;
                fill.r = uint8_t(float(fill.r) * f);
                fill.g = uint8_t(float(fill.g) * f);
                fill.b = uint8_t(float(fill.b) * f);
                // Louder steps are more opaque, with a base of 120 so soft ones still show:
                // velocity 1 gives 121, 100 gives 226 and 127 the full 255. In a silent row 226
                // drops to 79.
                fill.a = uint8_t(std::min(f * (float(v) / 127 * 135 + 120), 255.0f));
                fillRoundedRectFixed(fill, layer, sx, top, sw, cell_h, 3);
                if (lit) fillRoundedRectFixed(withAlpha(theme::fg, 80), layer, sx, top, sw, cell_h, 3);
            }
        }
        // The identity, view, top and height match those lengthHandles tests, so the handle is
        // caught where it is seen.
        ui::dragHandleDraw(gui, &row, view, length, top, cell_h);
    }
    tb::endClip();
}

}  // namespace gui::inspector
