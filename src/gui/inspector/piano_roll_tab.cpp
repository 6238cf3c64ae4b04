/*
 * Edits the notes of one stored clip on a grid of beats and pitches, with a toolbar, a ruler, a
 * keyboard strip and a velocity lane around it. update picks the clip and stretches it to hold its
 * notes, handleInput turns keys, wheel and buttons into edits, and draw paints the result. The
 * scroll windows hold fractions of the content; recomputeViews turns them into view_x and view_y,
 * which hit tests and drawing both use, so it has to run after a scroll window or the layout
 * changes. A press sets drag_mode, and runningDrag carries that mode on each frame until the
 * button is released. The selected flags run parallel to the clip's note indices, so code that
 * removes or reorders notes must keep both in step.
 */
#include "gui/inspector/piano_roll_tab.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/stores/arrangement.h"
#include "graph/services/message_log.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/tab_toolbar.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

namespace store = graph::piano_roll_clips;
namespace pr = graph::nodes::sequencing::piano_roll;
namespace mt = graph::nodes::timeline::midi_track;
namespace arr = graph::arrangement;
namespace tb = tab_toolbar;
using Clip = store::Clip;
using Mode = PianoRollDragMode;
using tb::inside;
using tb::withAlpha;

constexpr uint32_t layer = tb::layer;
constexpr float list_row = 22, list_width = 120;
// Scale a clip gets when it is first shown; the limits below bound later zooming.
constexpr float fit_px_per_beat = 110, fit_px_per_row = 20;
constexpr float min_px_per_beat = 15, max_px_per_beat = 200;
constexpr float min_px_per_row = 15, max_px_per_row = 30;
constexpr uint32_t max_bars = 256;
// Lower bound in beats for a note's length while it is resized, whatever the snap step.
constexpr float shortest_note = 0.0625f;
constexpr float marker_reach = 6;       // UI units either side of a ruler marker
constexpr float velocity_reach = 10;    // UI units from a note start in the velocity lane

// Half away from zero, as std::round.
float snapTo(float beat, float step) { return step * std::round(beat / step); }

uint8_t clampPitch(int p) { return uint8_t(std::clamp(p, 0, 127)); }

// The velocity a pointer height in the lane sets.
uint8_t laneVelocity(float y, float lane_top) {
    // The lane is inverted: 4 units below its top gives 127, 42 units further down gives the floor
    // of 1, and halfway gives 63. Stopping at 1 matters because notes of velocity 0 are skipped by
    // hit tests and drawing.
    const float t = std::clamp((y - lane_top - 4) / 42, 0.0f, 1.0f);
    return uint8_t(std::clamp((1 - t) * 127, 1.0f, 127.0f));
}

store::PianoRollNote noteOf(const Clip& clip, size_t i) { return store::readNote(clip.notes[i]); }

void markChanged() { command_system::markDirty(); }

// The clips in use, in index order.
template <typename Fn>
void forEachUsedClip(Fn&& fn) {
    for (size_t i = 0; i < store::clip_count; ++i) {
        if (store::clips[i].isUsed()) fn(i);
    }
}

void reportDropped(size_t dropped) {
    if (dropped == 0) return;
    graph::message_log::logf("{} note{} dropped: a clip holds at most {} notes", dropped, dropped == 1 ? "" : "s",
                             store::max_notes);
}

}  // namespace

// The margins leave 45 units on the left, 15 on the right, 65 above and 55 below the grid: content
// of 660 by 420 gives a grid of 600 by 300. Small content can make the width or height negative,
// which is why draw checks both before it paints the grid.
PianoRollLayout PianoRollLayout::make(const panel_wm::ContentRect& c) {
    PianoRollLayout l;
    l.x = c.x, l.y = c.y, l.w = c.w, l.h = c.h;
    l.grid_left = c.x + 45;
    l.grid_top = c.y + 65;
    l.grid_w = c.w - 60;
    l.grid_h = c.h - 120;
    return l;
}

// --- State helpers -----------------------------------------------------------------------

Clip* PianoRollTab::editedClip() const {
    // The stored index can outlive its clip, so range and use are checked on each call. Callers
    // have to take null as "nothing to edit".
    if (!clip || *clip >= store::clip_count) return nullptr;
    Clip& c = store::clips[*clip];
    return c.isUsed() ? &c : nullptr;
}

uint8_t PianoRollTab::pitchAt(float y) const {
    // Row 0 is the top and shows pitch 127. With first 40, scale 20 and a pointer 50 units below
    // the origin, the row is floor(42.5) = 42 and the pitch 85. Positions off the grid clamp to 0
    // or 127.
    return clampPitch(127 - int(std::floor((y - view_y.origin) / view_y.scale + view_y.first)));
}

std::optional<size_t> PianoRollTab::noteAt(const Clip& edited, float beat, uint8_t pitch) const {
    const size_t n = edited.noteCount();
    for (size_t i = 0; i < n; ++i) {
        const auto note = noteOf(edited, i);
        // The span is half open, so where two notes touch the beat belongs to the later one. Where
        // notes overlap the lowest index wins.
        if (note.velocity > 0 && note.pitch == pitch && note.start <= beat && beat < note.start + note.duration) return i;
    }
    return std::nullopt;
}

void PianoRollTab::recomputeViews(const PianoRollLayout& l) {
    // Turns the visible fraction into the first visible beat and units per beat: a window spanning
    // 8 beats on a grid 800 wide gives a scale of 100. The lower bound of 0.001 keeps an empty
    // window from dividing by zero.
    view_x = {l.grid_left, l.grid_w, scroll_x.start * beats,
              l.grid_w / std::max((scroll_x.end - scroll_x.start) * beats, 0.001f)};
    view_y = {l.grid_top, l.grid_h, scroll_y.start * rows,
              l.grid_h / std::max((scroll_y.end - scroll_y.start) * rows, 0.001f)};
}

float PianoRollTab::getEffectiveSnap(const CanvasState& gui) const {
    // An out-of-range snap mode falls back to entry 0 so that the table lookup stays in bounds.
    // Holding shift picks from the second table of steps.
    const uint8_t mode = snap < snap_mode_count ? snap : 0;
    return gui.shift ? shift_steps[mode] : snap_steps[mode];
}

void PianoRollTab::selectOnly(size_t index) {
    // An index outside the flags leaves the selection empty.
    clearSelection();
    if (index < max_notes) selected[index] = true;
}

void PianoRollTab::editClip(CanvasState& gui, std::optional<uint16_t> index) {
    // The held note has to be released while clip still names the old clip, because stopAudition
    // finds the nodes to silence through it.
    if (index != clip) stopAudition(gui);
    clip = index;
    // Note indices from the old clip mean nothing in the new one, so the drag, its notes and the
    // selection all go. The clipboard is kept, which lets notes be copied from one clip to
    // another.
    drag_mode = Mode::none;
    drag_note.reset();
    velocity_note.reset();
    duplicate_pending = false;
    clearSelection();
}

pr::State* PianoRollTab::findPianoRollNodeForClip(CanvasState& gui) const {
    const Clip* edited = editedClip();
    if (!edited || !gui.graph) return nullptr;
    const std::string_view name = edited->nameView();
    pr::State* found = nullptr;
    // Nodes refer to their clip by name, not by index. Returning true ends the walk, so the first
    // node with a matching name is used.
    gui.forEachRecordedNode(graph::NodeType::PianoRoll, [&](uint16_t, graph::Node& node) {
        pr::State& state = node.data<pr::State>();
        if (state.data.name() == name) found = &state;
        return found != nullptr;
    });
    return found;
}

// --- Audition ----------------------------------------------------------------------------

void PianoRollTab::auditionTrackNodes(CanvasState& gui, int previous, uint8_t pitch, uint8_t velocity) const {
    if (!clip || !gui.graph || !editedClip()) return;
    gui.forEachRecordedNode(graph::NodeType::MidiTrack, [&](uint16_t, graph::Node& node) {
        if (!node.state) return false;
        mt::State& state = node.data<mt::State>();
        const arr::Track* track = arr::findTrack(graph::nodes::timeline::boundTrack(state.data));
        if (!track) return false;
        // A track counts as playing the clip when at least one of its placements in use holds the
        // clip's index. Returning false throughout keeps the walk going, so every matching track
        // node hears the note.
        const auto holds = [&](const arr::Placement& p) { return p.isUsed() && p.read().clip_index == *clip; };
        const bool plays = std::any_of(std::begin(track->placements), std::end(track->placements), holds);
        if (!plays) return false;
        // The old pitch is released with velocity 0 before the new one starts. A negative previous
        // means nothing was sounding.
        if (previous >= 0 && previous != pitch) mt::audition(state, uint8_t(previous), 0);
        mt::audition(state, pitch, velocity);
        return false;
    });
}

void PianoRollTab::setAudition(CanvasState& gui, uint8_t pitch, uint8_t note_velocity) {
    // Called every frame a note is held: the tracks hear each pitch once.
    if (!auditioning || audition_pitch != pitch) {
        auditionTrackNodes(gui, auditioning ? int(audition_pitch) : -1, pitch, note_velocity);
    }
    audition_pitch = pitch;
    auditioning = true;
    // Unlike the tracks, the piano roll node is given the pitch and velocity on every call.
    if (pr::State* node = findPianoRollNodeForClip(gui)) pr::audition(*node, pitch, note_velocity);
}

void PianoRollTab::stopAudition(CanvasState& gui) {
    if (!auditioning) return;
    // Velocity 0 on the held pitch is the release. This must come before audition_pitch is
    // cleared.
    auditionTrackNodes(gui, -1, audition_pitch, 0);
    auditioning = false;
    audition_pitch = 0;
    if (pr::State* node = findPianoRollNodeForClip(gui)) pr::audition(*node, -1, 0);
}

// --- Update ------------------------------------------------------------------------------

void PianoRollTab::update(CanvasState& gui) {
    if (gui.selection.size() > 0 && gui.graph) {
        for (const uint16_t id : gui.selection.ids()) {
            graph::Node* node = gui.recordedNode(id, graph::NodeType::PianoRoll);
            if (!node) continue;
            // Following the node only when its id changes lets the user pick another clip from the
            // dropdown while the node stays selected; otherwise each update would switch back to
            // the node's clip.
            if (last_node != id) {
                last_node = id;
                const std::string_view name = node->data<pr::State>().data.name();
                if (!name.empty()) {
                    if (const auto found = store::findClipByName(name); found && found != clip) {
                        editClip(gui, uint16_t(*found));
                    }
                }
            }
            // The first piano roll node in the selection decides; further ones are ignored.
            break;
        }
    }
    if (clip && !editedClip()) {
        stopAudition(gui);
        clip.reset();
        drag_mode = Mode::none;
        clearSelection();
    }
    if (!clip) {
        // With no clip chosen, the used clip with the lowest index becomes the edited one.
        forEachUsedClip([&](size_t i) {
            if (!clip) clip = uint16_t(i);
        });
    }
    if (Clip* edited = editedClip()) {
        float end = 0;
        const size_t n = edited->noteCount();
        for (size_t i = 0; i < n; ++i) {
            const auto note = noteOf(*edited, i);
            if (note.velocity > 0) end = std::max(end, note.start + note.duration);
        }
        // With four beats to a bar, a last note ending at beat 17 needs ceil(4.25) = 5 bars. The
        // length is raised here but not lowered, so a shorter length set on the ruler or with the
        // Bars button grows back at the next update if notes reach past it.
        const double needed = std::ceil(double(end) / store::beats_per_bar);
        if (double(edited->length_bars) < needed) {
            graph::storeRelaxed(edited->length_bars, uint32_t(std::min(needed, double(max_bars))));
        }
    }
}

// --- Clip edits --------------------------------------------------------------------------

void PianoRollTab::copySelection(const Clip& edited) {
    // Emptied first, so copying with nothing selected leaves an empty clipboard.
    clipboard_len = 0;
    const size_t n = edited.noteCount();
    float earliest = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        const float s = noteOf(edited, i).start;
        earliest = any ? std::min(earliest, s) : s;
        any = true;
    }
    for (size_t i = 0; i < n && clipboard_len < max_notes; ++i) {
        if (!selected[i]) continue;
        auto note = noteOf(edited, i);
        // Starts are stored relative to the earliest copied note: notes at beats 5 and 6.5 become
        // 0 and 1.5. appendNotes then needs just one offset to place them.
        note.start -= earliest;
        clipboard[clipboard_len++] = note;
    }
}

void PianoRollTab::deleteSelected(Clip& edited) {
    const size_t n = edited.noteCount();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (selected[i]) continue;
        // Compacts in place and keeps the order. kept never exceeds i, so a write lands on a slot
        // that has already been read.
        if (kept != i) edited.writeNote(kept, noteOf(edited, i));
        ++kept;
    }
    // Nothing was selected, so the clip is not marked as changed.
    if (kept == n) return;
    edited.truncate(kept);
    // The flags still describe the old indices. As the selected notes are all gone, clearing them
    // is the right state for the survivors.
    std::fill(selected.begin(), selected.begin() + long(n), false);
    markChanged();
}

void PianoRollTab::deleteNote(Clip& edited, size_t index) {
    const size_t n = edited.noteCount();
    if (index >= n) return;
    for (size_t i = index + 1; i < n; ++i) {
        edited.writeNote(i - 1, noteOf(edited, i));
        // The flag moves down with its note, so the remaining selection stays on the same notes.
        selected[i - 1] = selected[i];
    }
    selected[n - 1] = false;
    edited.truncate(n - 1);
    // A drag index at or past the new count would point beyond the last note, so the drag lets go
    // of it.
    if (drag_note && *drag_note >= n - 1) drag_note.reset();
    markChanged();
}

// Appends the clipboard at `offset` beats; the appended notes become the selection.
void PianoRollTab::appendNotes(Clip& edited, float offset) {
    clearSelection();
    size_t dropped = 0;
    for (size_t k = 0; k < clipboard_len; ++k) {
        auto note = clipboard[k];
        note.start += offset;
        // addNote returns the new note's index, or nothing when the note could not be added. Those
        // are counted and reported once after the loop instead of note by note.
        if (const auto i = edited.addNote(note)) {
            selected[*i] = true;
        } else {
            ++dropped;
        }
    }
    reportDropped(dropped);
    if (clipboard_len > dropped) markChanged();
}

void PianoRollTab::paste(CanvasState& gui, Clip& edited, const PianoRollLayout& l) {
    if (clipboard_len == 0) return;
    const float mx = gui.mouse[0];
    // Only the pointer's horizontal position counts: at beat 3.1 with step 0.25 the paste starts
    // at beat 3. With the pointer left or right of the grid it starts at beat 0.
    const float anchor = mx >= l.grid_left && mx <= l.gridRight() ? beatAt(mx) : 0;
    appendNotes(edited, snapTo(anchor, getEffectiveSnap(gui)));
}

void PianoRollTab::duplicateSelection(Clip& edited) {
    const size_t n = edited.noteCount();
    float earliest = 0, latest = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        const auto note = noteOf(edited, i);
        earliest = any ? std::min(earliest, note.start) : note.start;
        latest = any ? std::max(latest, note.start + note.duration) : note.start + note.duration;
        any = true;
    }
    if (!any) return;
    copySelection(edited);
    // The offset equals the end of the last selected note, so the copy follows without a gap:
    // notes over beats 2 to 3 and 4 to 5.5 are repeated from 5.5. The offset is not snapped, and
    // the clipboard is overwritten on the way.
    appendNotes(edited, earliest + (latest - earliest));
}

void PianoRollTab::moveSelection(Clip& edited, float dt, int dp) {
    const size_t n = edited.noteCount();
    bool any = false;
    float earliest = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        const float s = noteOf(edited, i).start;
        earliest = any ? std::min(earliest, s) : s;
        any = true;
    }
    if (!any) return;
    // The whole move is shortened, not each note, to keep the spacing: notes at 1 and 3 moved by
    // -4 are moved by -1 and land at 0 and 2.
    if (earliest + dt < 0) dt = -earliest;
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        auto note = noteOf(edited, i);
        note.start += dt;
        // Pitch is clamped note by note, so notes that reach 0 or 127 stop there while the others
        // go on moving.
        note.pitch = clampPitch(int(note.pitch) + dp);
        edited.writeNote(i, note);
    }
    markChanged();
}

void PianoRollTab::quantizeSelection(const CanvasState& gui, Clip& edited) {
    const float step = getEffectiveSnap(gui);
    const size_t n = edited.noteCount();
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        auto note = noteOf(edited, i);
        // Start times move to the nearest step and durations stay as they were.
        note.start = std::max(snapTo(note.start, step), 0.0f);
        edited.writeNote(i, note);
        changed = true;
    }
    if (changed) markChanged();
}

void PianoRollTab::duplicateSelectionInPlace(Clip& edited) {
    const size_t n = edited.noteCount();
    // The marquee's array serves as scratch space for the old selection, which has to be kept
    // because the flags are rewritten while the loop reads it.
    std::array<bool, max_notes>& was = marquee_base;  // free while a move drag runs
    was = selected;
    clearSelection();
    size_t dropped = 0;
    // n was taken before any note was added, so the copies at the end are not copied again.
    for (size_t i = 0; i < n; ++i) {
        if (!was[i]) continue;
        const auto note = noteOf(edited, i);
        const auto copy = edited.addNote(note);
        if (!copy) {
            ++dropped;
            continue;
        }
        selected[*copy] = true;
        // The copy takes over as the dragged note: it gets the start position the move is measured
        // from, and drag_note switches to it if it came from the grabbed note. The originals stay
        // unselected where they were.
        drag_origin[*copy] = note;
        if (drag_note == i) drag_note = *copy;
    }
    reportDropped(dropped);
    markChanged();
}

void PianoRollTab::updateMarqueeSelection(const CanvasState& gui, Clip& edited) {
    const float left = std::min(marquee_start[0], gui.mouse[0]), right = std::max(marquee_start[0], gui.mouse[0]);
    const float top = std::min(marquee_start[1], gui.mouse[1]), bottom = std::max(marquee_start[1], gui.mouse[1]);
    const size_t n = edited.noteCount();
    // The result is worked out from marquee_base on each call and not from the last result, so a
    // note the rectangle leaves again gets its earlier state back.
    for (size_t i = 0; i < n; ++i) {
        const auto note = noteOf(edited, i);
        const float nl = xOfBeat(note.start), nr = nl + note.duration * view_x.scale;
        const float nt = yOfPitch(note.pitch);
        // Touching is enough, the note need not lie fully inside. One unit is taken off the row
        // height to match the bar as drawn.
        const bool hit = note.velocity > 0 && nl < right && left < nr && nt < bottom && top < nt + view_y.scale - 1;
        switch (marquee_op) {
        case MarqueeOp::replace: selected[i] = hit; break;
        case MarqueeOp::add: selected[i] = marquee_base[i] || hit; break;
        // Differing from the base flips it: a selected note inside the rectangle is deselected,
        // and one outside keeps its state.
        case MarqueeOp::toggle: selected[i] = marquee_base[i] != hit; break;
        }
    }
}

void PianoRollTab::setSelectedVelocity(Clip& edited, uint8_t value) {
    const size_t n = edited.noteCount();
    for (size_t i = 0; i < n; ++i) {
        if (!selected[i]) continue;
        auto note = noteOf(edited, i);
        // This runs every frame of a velocity drag, so unchanged notes are skipped and a still
        // pointer does not mark the document as changed.
        if (note.velocity == value) continue;
        note.velocity = value;
        edited.writeNote(i, note);
        markChanged();
    }
}

// --- Input -------------------------------------------------------------------------------

void PianoRollTab::handleInput(CanvasState& gui, const panel_wm::ContentRect& content) {
    const PianoRollLayout l = PianoRollLayout::make(content);
    // Everything below converts between pointer and beat or pitch through the views, so they must
    // match this frame's layout first.
    recomputeViews(l);
    Clip* edited = editedClip();
    // The clip can vanish during a drag; its note indices are dropped with it.
    if (!edited && drag_mode != Mode::none) {
        drag_mode = Mode::none;
        drag_note.reset();
        velocity_note.reset();
    }

    if (dropdown_open && gui.left_pressed) {
        size_t used = 0;
        forEachUsedClip([&](size_t) { ++used; });
        const float list_top = l.y + 31;
        // The rectangle and row height must stay the same as in drawClipDropdown. The extra row is
        // the one that makes a new clip: with 3 used clips, a press 70 units below the top gives
        // row 3, which is not below used and so creates one.
        if (inside(gui.mouse[0], gui.mouse[1], l.x + 5, list_top, list_width, list_row * float(used + 1))) {
            const auto row = size_t(std::max(std::floor((gui.mouse[1] - list_top) / list_row), 0.0f));
            if (row < used) {
                size_t k = 0;
                forEachUsedClip([&](size_t i) {
                    if (k++ == row) editClip(gui, uint16_t(i));
                });
            } else if (const auto made = store::createClip()) {
                editClip(gui, uint16_t(*made));
                markChanged();
            }
        }
        // A press outside the list closes it too. Taking the press and returning keeps the same
        // click from also adding a note to the grid beneath.
        dropdown_open = false;
        gui.takePress(0);
        return;
    }

    const bool focused = panel_wm::focusContextOf(gui.panels) == 2;
    const bool typing = cairnlib::input::g_input.text_focus || ui::g_focused_text;
    // Keys are left alone while a text field has the focus, so typing does not edit notes.
    if (edited && focused && !typing) keyActions(gui, *edited, l);

    const bool over_grid = inside(gui.mouse[0], gui.mouse[1], l.grid_left, l.grid_top, l.grid_w, l.grid_h);
    const bool over_lane = inside(gui.mouse[0], gui.mouse[1], l.grid_left, l.gridBottom(), l.grid_w, lane_height);
    if (gui.scroll != 0 && (over_grid || over_lane)) wheel(gui, l);

    // A new press is looked at only when no drag runs, so a second button cannot replace the
    // current one. The clip is fetched anew for each step, and a drag started here is already
    // handled by runningDrag in the same call.
    if (drag_mode == Mode::none) presses(gui, editedClip(), l);
    runningDrag(gui, editedClip());
    requestCursor(gui, editedClip(), l);
}

bool PianoRollTab::keyActions(CanvasState& gui, Clip& edited, const PianoRollLayout& l) {
    const auto act = [&](Action a) { return gui.action(a); };
    if (act(Action::piano_copy)) copySelection(edited);
    if (act(Action::piano_cut)) {
        // The copy must come first, because deleting clears the selection it reads.
        copySelection(edited);
        deleteSelected(edited);
    }
    if (act(Action::piano_paste)) paste(gui, edited, l);
    if (act(Action::piano_delete)) deleteSelected(edited);
    if (act(Action::piano_ctrl_a)) {
        const size_t n = edited.noteCount();
        std::fill(selected.begin(), selected.begin() + long(n), true);
    }
    if (act(Action::piano_ctrl_d)) duplicateSelection(edited);
    const float step = getEffectiveSnap(gui);
    if (act(Action::piano_left)) moveSelection(edited, -step, 0);
    if (act(Action::piano_right)) moveSelection(edited, step, 0);
    if (act(Action::piano_up)) moveSelection(edited, 0, 1);
    if (act(Action::piano_down)) moveSelection(edited, 0, -1);
    // Shift moves by four beats, one bar on this grid, whatever the snap; the vertical variants
    // below move by 12 semitones, an octave.
    if (act(Action::piano_shift_left)) moveSelection(edited, -4, 0);
    if (act(Action::piano_shift_right)) moveSelection(edited, 4, 0);
    // Either action gives a single octave move, even if both arrive in one frame.
    if (act(Action::piano_shift_up) || act(Action::piano_ctrl_up)) moveSelection(edited, 0, 12);
    if (act(Action::piano_shift_down) || act(Action::piano_ctrl_down)) moveSelection(edited, 0, -12);
    if (act(Action::piano_q)) quantizeSelection(gui, edited);
    return true;
}

void PianoRollTab::wheel(CanvasState& gui, const PianoRollLayout& l) {
    const float s = gui.scroll;
    // Cleared so that the same wheel movement is not used a second time.
    gui.scroll = 0;
    const auto zoomAbout = [&](scroll_view::ScrollView& view, const PianoRollAxis& axis, float content, float lo,
                               float hi, float pointer) {
        if (!(axis.length > 0)) return;
        const float scale = std::clamp(axis.scale * std::pow(1.2f, s), lo, hi);
        const float span = std::min(axis.length / scale / content, 1.0f);
        const float offset = pointer - axis.origin;
        // Keeps the beat or row under the pointer in place. With first 8, scale 50 and the pointer
        // 100 units in, the pointer is on beat 10; at scale 60 first becomes 8 + 2 - 1.667 =
        // 8.333, and 100 units in is still beat 10. At the edges of the content the clamp takes
        // precedence.
        view.start = std::clamp((axis.first + offset / axis.scale - offset / scale) / content, 0.0f,
                                std::max(1 - span, 0.0f));
        view.end = view.start + span;
    };
    const auto scrollBy = [](scroll_view::ScrollView& view, float delta) {
        const float span = view.end - view.start;
        // All of the content is visible, so there is nothing to scroll.
        if (span >= 1) return;
        view.start = std::clamp(view.start + delta, 0.0f, std::max(1 - span, 0.0f));
        view.end = view.start + span;
    };
    // Alt is tested before ctrl and ctrl before shift, so with several keys held the first match
    // decides. Unzoomed scrolling moves two beats or two rows per wheel unit.
    if (gui.alt) {
        zoomAbout(scroll_x, view_x, beats, min_px_per_beat, max_px_per_beat, gui.mouse[0]);
    } else if (gui.ctrl) {
        zoomAbout(scroll_y, view_y, rows, min_px_per_row, max_px_per_row, gui.mouse[1]);
    } else if (gui.shift) {
        scrollBy(scroll_x, -2 * s / beats);
    } else {
        scrollBy(scroll_y, 2 * s / rows);
    }
    // Presses and drags later in the same call need the new view.
    recomputeViews(l);
}

void PianoRollTab::presses(CanvasState& gui, Clip* edited, const PianoRollLayout& l) {
    const float mx = gui.mouse[0], my = gui.mouse[1];
    const bool in_grid_x = mx >= l.grid_left && mx <= l.gridRight();
    if (gui.left_pressed && edited && in_grid_x && my >= l.rulerTop() && my <= l.grid_top) {
        const float length_x = xOfBeat(float(edited->length_bars) * 4);
        // The length marker is tested first and wins where both markers are within reach.
        if (std::abs(mx - length_x) <= marker_reach) {
            drag_mode = Mode::clip_length;
        } else if (std::abs(mx - xOfBeat(graph::loadRelaxed(edited->loop_start))) <= marker_reach) {
            drag_mode = Mode::loop_start;
        }
        if (drag_mode != Mode::none) gui.takePress(0);
        // A press on the ruler away from both markers ends here and starts nothing.
        return;
    }
    if (gui.left_pressed && edited && inside(mx, my, l.grid_left, l.gridBottom(), l.grid_w, lane_height)) {
        const size_t n = edited->noteCount();
        std::optional<size_t> nearest;
        float best = velocity_reach;
        for (size_t i = 0; i < n; ++i) {
            const auto note = noteOf(*edited, i);
            if (note.velocity == 0) continue;
            const float d = std::abs(xOfBeat(note.start) - mx);
            // The strict comparison drops notes 10 or more units away and gives a tie to the lower
            // index, so of a chord sharing one start the first note is taken.
            if (d < best) best = d, nearest = i;
        }
        if (!nearest) return;
        drag_mode = Mode::velocity;
        velocity_note = *nearest;
        // Pressing on a note that is already selected keeps the selection, so the whole group
        // takes the new velocity. That velocity is also kept for notes added later.
        if (!selected[*nearest]) selectOnly(*nearest);
        velocity = laneVelocity(my, l.gridBottom());
        setSelectedVelocity(*edited, velocity);
        gui.takePress(0);
        return;
    }
    const bool in_grid = inside(mx, my, l.grid_left, l.grid_top, l.grid_w, l.grid_h);
    if (gui.left_pressed && edited && in_grid) {
        gridLeftPress(gui, *edited);
        return;
    }
    if (gui.right_pressed && edited && in_grid && edited->noteCount() > 0) {
        // A note under the pointer is deleted at once and empty grid clears the selection; both
        // then start the erase drag.
        if (const auto hit = noteAt(*edited, beatAt(mx), pitchAt(my))) {
            deleteNote(*edited, *hit);
        } else {
            clearSelection();
        }
        drag_mode = Mode::erase;
        gui.takePress(1);
        return;
    }
    // Panning needs no clip, unlike the presses above.
    if (gui.middle_pressed && in_grid) {
        drag_mode = Mode::pan;
        gui.takePress(2);
        return;
    }
    // The strip left of the grid acts as a keyboard and sounds the pitch at the pointer's height.
    if (gui.left_pressed && mx >= l.x + 5 && mx <= l.grid_left && my >= l.grid_top && my <= l.gridBottom()) {
        drag_mode = Mode::keyboard;
        setAudition(gui, pitchAt(my), velocity);
        gui.takePress(0);
    }
}

void PianoRollTab::gridLeftPress(CanvasState& gui, Clip& edited) {
    const float mx = gui.mouse[0], my = gui.mouse[1];
    const bool shift = gui.shift != 0, ctrl = gui.ctrl != 0;
    gui.takePress(0);
    if (const auto hit = noteAt(edited, beatAt(mx), pitchAt(my))) {
        const size_t i = *hit;
        // Neither key, or both, counts as a plain press. An already selected note keeps the whole
        // selection so that the group can be dragged.
        if (shift == ctrl) {
            if (!selected[i]) selectOnly(i);
            duplicate_pending = false;
        } else if (shift) {
            selected[i] = true;
            duplicate_pending = false;
        } else {
            selected[i] = !selected[i];
            // Ctrl on a selected note takes it out of the selection, and no drag follows. If it
            // was added instead, the copy is merely noted here and made once the pointer really
            // drags.
            if (!selected[i]) return;
            duplicate_pending = true;
        }
        const auto note = noteOf(edited, i);
        last_length = note.duration;
        // The right end of a note resizes it. The handle is half the note's width and at most 12
        // units: a note 10 units wide has 5, one 100 wide has 12. requestCursor uses the same
        // formula and must agree.
        const float handle = std::min(note.duration * view_x.scale * 0.5f, 12.0f);
        const float right = xOfBeat(note.start) + note.duration * view_x.scale;
        drag_mode = mx > right - handle ? Mode::resize : Mode::move;
        drag_note = i;
        anchor_beat = beatAt(mx);
        anchor_pitch = pitchAt(my);
        const size_t n = edited.noteCount();
        for (size_t j = 0; j < n; ++j) {
            // Moves and resizes are measured from these starting values and not from the previous
            // frame, so rounding does not add up during the drag.
            if (selected[j]) drag_origin[j] = noteOf(edited, j);
        }
        setAudition(gui, note.pitch, std::max<uint8_t>(note.velocity, 1));
        return;
    }
    if (!shift && !ctrl) {
        // The start snaps to the nearest step, so it can lie right of the pointer: with step 0.5,
        // beat 1.7 gives 1.5 but 1.8 gives 2. The length is that of the note last grabbed or
        // resized.
        const store::PianoRollNote note{snapTo(beatAt(mx), snap_steps[snap < snap_mode_count ? snap : 0]), last_length,
                                        pitchAt(my), velocity};
        const auto added = edited.addNote(note);
        // The clip took no further note, so no drag is started.
        if (!added) return;
        markChanged();
        selectOnly(*added);
        drag_mode = Mode::create;
        anchor_beat = note.start;
        setAudition(gui, note.pitch, velocity);
        return;
    }
    // Reached on empty grid with shift, ctrl or both held; shift decides when both are.
    marquee_op = shift ? MarqueeOp::add : MarqueeOp::toggle;
    drag_mode = Mode::marquee;
    marquee_start = gui.mouse;
    marquee_base = selected;
}

void PianoRollTab::runningDrag(CanvasState& gui, Clip* edited) {
    const float mx = gui.mouse[0], my = gui.mouse[1];
    switch (drag_mode) {
    case Mode::none: return;
    case Mode::erase:
        if (!gui.right_down) {
            drag_mode = Mode::none;
            return;
        }
        if (edited) {
            const float dx = gui.mouse_delta[0], dy = gui.mouse_delta[1];
            // Tests points along the pointer's path since the last frame, so a fast stroke does
            // not jump over notes: a move of 3 by 4 units gives 5 steps and 6 points. The hit test
            // is repeated at each point because a deletion shifts the indices.
            const int steps = std::max(int(std::sqrt(dx * dx + dy * dy)), 1);
            for (int k = 0; k <= steps; ++k) {
                const float t = float(k) / float(steps);
                const float px = mx - dx + dx * t, py = my - dy + dy * t;
                if (const auto hit = noteAt(*edited, beatAt(px), pitchAt(py))) deleteNote(*edited, *hit);
            }
        }
        return;
    case Mode::pan: {
        if (!gui.middle_down) {
            drag_mode = Mode::none;
            return;
        }
        const auto pan = [](scroll_view::ScrollView& view, float delta) {
            const float span = view.end - view.start;
            if (span >= 1) return;
            // The content follows the pointer, so the window moves the opposite way. Dividing by
            // scale and then by the content size turns units into the fraction the window uses.
            view.start = std::clamp(view.start - delta, 0.0f, std::max(1 - span, 0.0f));
            view.end = view.start + span;
        };
        pan(scroll_x, gui.mouse_delta[0] / view_x.scale / beats);
        pan(scroll_y, gui.mouse_delta[1] / view_y.scale / rows);
        return;
    }
    case Mode::keyboard:
        if (!gui.left_down) {
            stopAudition(gui);
            drag_mode = Mode::none;
        } else if (!auditioning || pitchAt(my) != audition_pitch) {
            setAudition(gui, pitchAt(my), velocity);
        }
        return;
    case Mode::clip_length:
    case Mode::loop_start:
        if (!gui.left_down) {
            drag_mode = Mode::none;
        } else if (edited) {
            const float beat = beatAt(mx);
            if (drag_mode == Mode::clip_length) {
                // Whole bars from 1 to 256: beat 9.5 is 2.375 bars and gives 2.
                const auto bars = uint32_t(std::clamp(std::round(beat / 4), 1.0f, float(max_bars)));
                if (bars != edited->length_bars) {
                    graph::storeRelaxed(edited->length_bars, bars);
                    markChanged();
                }
            } else {
                // The loop can start no later than the clip's last bar: 4 bars give a limit of
                // beat 12. Within that it rounds to whole bars, so beat 7 gives 8.
                const float last = std::max(float(edited->length_bars) * 4 - 4, 0.0f);
                const float start = std::clamp(std::round(beat / 4) * 4, 0.0f, last);
                if (start != edited->loop_start) {
                    graph::storeRelaxed(edited->loop_start, start);
                    markChanged();
                }
            }
        }
        return;
    default: break;
    }

    // Left-button drags on notes: move, resize, create, velocity, marquee.
    if (!gui.left_down) {
        // One last pass takes in the pointer's position at release, before the drag state is
        // cleared.
        if (drag_mode == Mode::marquee && edited) updateMarqueeSelection(gui, *edited);
        drag_mode = Mode::none;
        duplicate_pending = false;
        velocity_note.reset();
        drag_note.reset();
        stopAudition(gui);
        return;
    }
    if (!edited) return;
    const size_t n = edited->noteCount();
    const float step = getEffectiveSnap(gui);
    switch (drag_mode) {
    case Mode::velocity:
        if (velocity_note && *velocity_note < n) {
            // The bottom of the grid is the top of the lane, so it can be taken from view_y
            // without the layout.
            velocity = laneVelocity(my, view_y.origin + view_y.length);
            setSelectedVelocity(*edited, velocity);
        }
        return;
    case Mode::marquee: updateMarqueeSelection(gui, *edited); return;
    case Mode::move: {
        if (!drag_note || *drag_note >= n) return;
        // Copies are made on the first frame with real dragging, so a ctrl press without movement
        // leaves no duplicates on top of the originals.
        if (duplicate_pending && gui.dragging) {
            duplicate_pending = false;
            duplicateSelectionInPlace(*edited);
        }
        const size_t g = *drag_note;
        // Read again because the copies just made lie beyond n.
        const size_t count = edited->noteCount();
        const float origin = drag_origin[g].start;
        // The grabbed note's start is snapped and the others follow by the same amount. From 1.1,
        // moved 0.5 with step 0.25, the target 1.6 snaps to 1.5 and delta is 0.4, so offsets
        // within the group survive.
        float delta = snapTo(beatAt(mx) - anchor_beat + origin, step) - origin;
        // Worked out without the clamp in pitchAt, so the group goes on moving when the pointer
        // leaves the range of pitches.
        const int row = int(std::floor((my - view_y.origin) / view_y.scale + view_y.first));
        const int dp = (127 - row) - int(anchor_pitch);
        bool any = false;
        float lowest = 0;
        for (size_t j = 0; j < count; ++j) {
            if (!selected[j]) continue;
            const float s = drag_origin[j].start + delta;
            lowest = any ? std::min(lowest, s) : s;
            any = true;
        }
        // Shifts the whole group so that its earliest note lands on beat 0.
        if (any && lowest < 0) delta -= lowest;
        for (size_t j = 0; j < count; ++j) {
            if (!selected[j]) continue;
            auto note = noteOf(*edited, j);
            const auto moved_start = drag_origin[j].start + delta;
            const auto moved_pitch = clampPitch(int(drag_origin[j].pitch) + dp);
            if (note.start == moved_start && note.pitch == moved_pitch) continue;
            note.start = moved_start;
            note.pitch = moved_pitch;
            edited->writeNote(j, note);
            markChanged();
        }
        const auto grabbed = noteOf(*edited, g);
        // The sound follows the grabbed note. The floor of 1 matters because velocity 0 is the
        // release.
        setAudition(gui, grabbed.pitch, std::max<uint8_t>(grabbed.velocity, 1));
        return;
    }
    case Mode::resize: {
        if (!drag_note || *drag_note >= n) return;
        const size_t g = *drag_note;
        const float shortest = std::max(step, shortest_note);
        // The grabbed note's end snaps and the rest change by the same difference: start 1, length
        // 1 and a pointer at 3.1 with step 0.5 give length 2, so a selected note of 0.5 grows to
        // 1.5. None gets shorter than the step or 0.0625 beats.
        const float length = std::max(shortest, snapTo(beatAt(mx), step) - drag_origin[g].start);
        for (size_t j = 0; j < n; ++j) {
            if (!selected[j]) continue;
            auto note = noteOf(*edited, j);
            const float d = std::max(shortest, drag_origin[j].duration + (length - drag_origin[g].duration));
            if (note.duration == d) continue;
            note.duration = d;
            edited->writeNote(j, note);
            markChanged();
        }
        last_length = length;
        return;
    }
    case Mode::create: {
        // A plain click leaves the new note as it was placed.
        if (!gui.dragging) return;
        std::optional<size_t> target = drag_note;
        if (!target) {
            // The press that adds a note does not set drag_note, but it leaves the new note as the
            // sole selection, which is how it is found here.
            for (size_t j = 0; j < n && !target; ++j) {
                if (selected[j]) target = j;
            }
        }
        if (!target || *target >= n) return;
        auto note = noteOf(*edited, *target);
        // With shift the start stays and the pointer sets the length; without it the pointer
        // carries the note in time and pitch.
        if (gui.shift) {
            note.duration = std::max(std::max(step, shortest_note), snapTo(beatAt(mx), step) - anchor_beat);
            last_length = note.duration;
        } else {
            const uint8_t p = pitchAt(my);
            if (p != note.pitch) setAudition(gui, p, note.velocity);
            note.pitch = p;
            note.start = std::max(snapTo(beatAt(mx), step), 0.0f);
            // Kept up to date so that pressing shift later in the drag measures the length from
            // where the note now starts.
            anchor_beat = note.start;
        }
        const auto before = noteOf(*edited, *target);
        if (before.start != note.start || before.duration != note.duration || before.pitch != note.pitch) {
            edited->writeNote(*target, note);
            markChanged();
        }
        return;
    }
    default: return;
    }
}

void PianoRollTab::requestCursor(const CanvasState& gui, const Clip* edited, const PianoRollLayout& l) const {
    // During these drags the cursor stays, even when the pointer leaves the edge or marker it
    // began on.
    bool resize = drag_mode == Mode::resize || drag_mode == Mode::clip_length || drag_mode == Mode::loop_start;
    const float mx = gui.mouse[0], my = gui.mouse[1];
    if (drag_mode == Mode::none && edited) {
        if (inside(mx, my, l.grid_left, l.grid_top, l.grid_w, l.grid_h)) {
            if (const auto hit = noteAt(*edited, beatAt(mx), pitchAt(my))) {
                const auto note = noteOf(*edited, *hit);
                const float right = xOfBeat(note.start) + note.duration * view_x.scale;
                resize = mx > right - std::min(note.duration * view_x.scale * 0.5f, 12.0f);
            }
        } else if (mx >= l.grid_left && mx <= l.gridRight() && my >= l.rulerTop() && my <= l.grid_top) {
            // The same reach as in presses, so the cursor shows exactly where a press would take a
            // marker.
            resize = std::abs(mx - xOfBeat(float(edited->length_bars) * 4)) <= marker_reach ||
                     std::abs(mx - xOfBeat(edited->loop_start)) <= marker_reach;
        }
    }
    if (resize) cairnlib::input::g_input.cursor_shape = cairnlib::input::cursor_resize_horizontal;
}

// --- Drawing -----------------------------------------------------------------------------

void PianoRollTab::fitView(const PianoRollLayout& l) {
    scroll_x.start = 0;
    // Starts at beat 0 with 110 units per beat: a grid 880 wide shows 8 beats, or all of the
    // content if that is less.
    scroll_x.end = std::min(std::min(l.grid_w / fit_px_per_beat, beats) / beats, 1.0f);
    const float visible_rows = l.grid_h / fit_px_per_row;
    // Puts the bottom of the view at the end of row 78. A grid 400 high shows 20 rows, so it
    // starts at row 59 and covers pitches 68 down to 49. The clamp keeps the window within the
    // content.
    scroll_y.start = std::clamp((79 - visible_rows) / rows, 0.0f, std::max(1 - visible_rows / rows, 0.0f));
    scroll_y.end = scroll_y.start + std::min(visible_rows / rows, 1.0f);
    scroll_x.last_view_size = l.grid_w;
    scroll_x.last_content_size = beats;
    scroll_y.last_view_size = l.grid_h;
    scroll_y.last_content_size = rows;
    // Records which clip the view was fitted to, so draw leaves the user's scrolling and zoom
    // alone until another clip is shown.
    view_clip = clip;
}

void PianoRollTab::drawToolbar(CanvasState& gui, const PianoRollLayout& l) {
    tb::band(l.x, l.y, l.w);
    const float band_top = l.y + tb::band_offset;
    Clip* edited = editedClip();
    const std::string_view clip_label =
        edited ? (edited->nameView().empty() ? untitled_text : edited->nameView()) : no_clip_text;
    // Buttons draw themselves and report the click in the same call, so the toolbar changes state
    // while it is being painted.
    if (tb::button(gui, clip_label, dropdown_open, l.x + 5, l.y, 96)) dropdown_open = !dropdown_open;
    if (tb::button(gui, "+", false, l.x + 105, l.y, 22)) {
        if (const auto made = store::createClip()) {
            editClip(gui, uint16_t(*made));
            markChanged();
        }
    }
    float cx = ui::toolbarSep(layer, l.x + 127, band_top);
    cx += tb::label("Snap", cx, l.y) + 6;
    const uint8_t mode = snap < snap_mode_count ? snap : 0;
    // Measured from a fixed text and not from the current label, so the controls to the right do
    // not shift when the mode changes. The velocity and counter labels below reserve their widest
    // text for the same reason.
    const float snap_w = tb::textWidth("1/16") + 16;
    if (tb::button(gui, snap_labels[mode], mode != 0, cx, l.y, snap_w)) snap = uint8_t((mode + 1) % snap_mode_count);
    cx = ui::toolbarSep(layer, cx + snap_w, band_top);
    char text[32];
    const auto fmtText = [&](std::string_view prefix, long value) {
        const auto r = fmt::format_to_n(text, sizeof text, "{}{}", prefix, value);
        // The reported size can exceed what was written, so it is capped to the buffer.
        return std::string_view(text, std::min(r.size, sizeof text));
    };
    tb::label(fmtText("Vel ", velocity), cx, l.y);
    cx += tb::textWidth("Vel 127");
    if (!edited) return;
    const auto counter = [&](std::string_view prefix, long value, std::string_view widest, bool can_lower,
                             bool can_raise, auto&& change) {
        cx = ui::toolbarSep(layer, cx, band_top);
        tb::label(fmtText(prefix, value), cx, l.y);
        cx += tb::textWidth(widest) + 6;
        // The button comes first in the condition because calling it draws it; with the limit
        // first, the button would disappear once the limit is reached.
        if (tb::button(gui, "-", false, cx, l.y, 22) && can_lower) change(-1);
        cx += 26;
        if (tb::button(gui, "+", false, cx, l.y, 22) && can_raise) change(1);
        cx += 22;
    };
    const uint32_t bars = edited->length_bars;
    // The two conditions keep the length within 1 to 256 bars.
    counter("Bars ", long(bars), "Bars 256", bars > 1, bars <= max_bars - 1, [&](int d) {
        graph::storeRelaxed(edited->length_bars, uint32_t(int64_t(bars) + d));
        markChanged();
    });
    const int32_t transpose = edited->transpose;
    // Lowering is allowed down from -47 and raising up from 47, so the value stays within -48 to
    // 48.
    counter("Transpose ", long(transpose), "Transpose -48", transpose >= -47, transpose <= 47, [&](int d) {
        graph::storeRelaxed(edited->transpose, transpose + d);
        markChanged();
    });
}

void PianoRollTab::draw(CanvasState& gui, const panel_wm::ContentRect& content) {
    const PianoRollLayout l = PianoRollLayout::make(content);
    drawToolbar(gui, l);
    // Fetched after the toolbar, which may have created and chosen another clip.
    Clip* edited = editedClip();
    if (l.grid_w > 0 && l.grid_h > 0) {
        if (clip != view_clip) fitView(l);
        scroll_x.updateAxis(gui,
                            {.content = beats, .view_pos = l.grid_left, .view_size = l.grid_w,
                             .min_unit_px = min_px_per_beat, .max_unit_px = max_px_per_beat, .bar_cross = l.y + 35,
                             .bar_thickness = 10, .bar_len = l.grid_w + 1, .zoomable = 1,
                             .bar = uint8_t(scroll_view::Bar::zoom_bar)},
                            layer);
        scroll_y.updateAxis(gui,
                            {.content = rows, .view_pos = l.grid_top, .view_size = l.grid_h,
                             .min_unit_px = min_px_per_row, .max_unit_px = max_px_per_row,
                             .bar_cross = l.gridRight(), .bar_thickness = 10, .bar_pos = l.y + 35,
                             .bar_len = l.gridBottom() - (l.y + 35), .zoomable = 1,
                             .bar = uint8_t(scroll_view::Bar::zoom_bar), .vertical = 1},
                            layer);
        // The scroll bars may just have moved or resized the windows, and all drawing below relies
        // on the views.
        recomputeViews(l);
    }
    const ui::BeatView beat_view{view_x.origin, view_x.length, view_x.first, view_x.scale};
    if (!edited) {
        ui::beatRuler(beat_view, l.grid_left, l.rulerTop(), std::max(l.grid_w, 0.0f), 16, 0, 0);
        tb::centredMessage(create_clip_text, l.x, l.y, l.w, l.h);
    } else {
        ui::beatRuler(beat_view, l.grid_left, l.rulerTop(), std::max(l.grid_w, 0.0f), 16, edited->loop_start,
                      float(edited->length_bars) * 4);
        if (l.grid_w > 0 && l.grid_h > 0) {
            drawGrid(gui, *edited, l);
            drawKeyboard(l);
            drawVelocityLane(*edited, l);
        }
    }
    // Comes last, after the grid and lanes it overlaps.
    if (dropdown_open) drawClipDropdown(gui, l.x, l.y);
}

void PianoRollTab::drawGrid(CanvasState& gui, const Clip& edited, const PianoRollLayout& l) {
    tb::beginClip(l.grid_left, l.grid_top, l.grid_w, l.grid_h);
    fillRectFixed(theme::bg, layer, l.grid_left, l.grid_top, l.grid_w, l.grid_h);
    const float top = l.grid_top, bottom = l.gridBottom();

    // Beat lines, none at beat 0 and none past the clip's end.
    const float spacing = grid_spacings[snap < snap_mode_count ? snap : 0];
    const float last_beat = std::min(view_x.first + l.grid_w / view_x.scale, float(edited.length_bars) * 4);
    char digits[16];
    // Counting whole steps and multiplying keeps rounding errors from adding up along the grid.
    // With the view starting at 2.3 and a spacing of 0.5, k starts at 5 and the first line is at
    // beat 2.5.
    for (int64_t k = std::max<int64_t>(int64_t(std::ceil(view_x.first / spacing)), 1);; ++k) {
        const float b = float(k) * spacing;
        if (b > last_beat) break;
        const float lx = xOfBeat(b);
        if (std::fmod(b, 4.0f) == 0) {
            cairnlib::drawLineFixed(withAlpha(theme::fg, 150), layer, lx, top, lx, bottom, 1);
            // Bars count from 1, so the line at beat 4 is labelled 2.
            const auto r = fmt::format_to_n(digits, sizeof digits, "{}", int64_t(b / 4) + 1);
            cairnlib::drawTextFixed({digits, std::min(r.size, sizeof digits)}, theme::fg, layer, lx + 2, bottom - 12,
                                    10);
        } else if (std::fmod(b, 1.0f) == 0) {
            cairnlib::drawLineFixed(theme::mg, layer, lx, top, lx, bottom, 1);
        } else {
            cairnlib::drawLineFixed(withAlpha(theme::mg, 128), layer, lx, top, lx, bottom, 0.5f);
        }
    }
    // Row lines.
    const int first_row = std::max(int(std::floor(view_y.first)), 0);
    // Capped at 127, since row 127 is pitch 0 and there is none below.
    const int last_row = std::min(int(view_y.first + l.grid_h / view_y.scale), 127);
    for (int r = first_row; r <= last_row; ++r) {
        const float ry = view_y.origin + (float(r) - view_y.first) * view_y.scale;
        cairnlib::drawLineFixed(withAlpha(theme::mg, 110), layer, l.grid_left, ry, l.gridRight(), ry, 1);
    }
    // Notes.
    const size_t n = edited.noteCount();
    const float row_h = view_y.scale - 1;
    std::array<char, 8> name{};
    for (size_t i = 0; i < n; ++i) {
        const auto note = noteOf(edited, i);
        if (note.velocity == 0) continue;
        const float left = xOfBeat(note.start), width = note.duration * view_x.scale;
        const float ny = yOfPitch(note.pitch);
        // Notes wholly outside the view are skipped, which saves draw commands.
        if (left + width < l.grid_left || left > l.gridRight() || ny + row_h < top || ny > bottom) continue;
        const bool sel = selected[i];
        fillRectFixed(withAlpha(theme::accent, sel ? 240 : 220), layer, left, ny, width, row_h);
        // One outline command in place of four lines: the same pixels, a quarter of the commands.
        cairnlib::drawRectangleOutlineFixed(withAlpha(theme::accent, 180), layer, left, ny, width, row_h, 1);
        // Marks the right end of a selected note, where it can be resized, if the note is wide
        // enough to show it.
        if (sel && width > 6) fillRectFixed(withAlpha(theme::fg, 120), layer, left + width - 3, ny, 3, row_h);
        if (width > 20 && view_y.scale >= 10) {
            cairnlib::drawTextFixed(tb::pitchName(note.pitch, name), withAlpha(theme::bg, 200), layer, left + 2, ny + 1,
                                    10);
        }
    }
    if (drag_mode == Mode::marquee) {
        // The rectangle is clamped to the grid so that its outline still shows at the border when
        // the pointer goes beyond it.
        const auto cx = [&](float v) { return std::clamp(v, l.grid_left, l.gridRight()); };
        const auto cy = [&](float v) { return std::clamp(v, top, bottom); };
        const float x0 = cx(std::min(marquee_start[0], gui.mouse[0])), x1 = cx(std::max(marquee_start[0], gui.mouse[0]));
        const float y0 = cy(std::min(marquee_start[1], gui.mouse[1])), y1 = cy(std::max(marquee_start[1], gui.mouse[1]));
        fillRectFixed(withAlpha(theme::accent, 40), layer, x0, y0, x1 - x0, y1 - y0);
        cairnlib::drawRectangleOutlineFixed(withAlpha(theme::accent, 200), layer, x0, y0, x1 - x0, y1 - y0, 1);
    }
    // The playhead of the first node playing this clip.
    gui.forEachRecordedNode(graph::NodeType::PianoRoll, [&](uint16_t, const graph::Node& node) {
        const pr::State& state = node.data<pr::State>();
        if (state.data.name() != edited.nameView()) return false;
        // The position is rounded down, so the playhead steps from beat to beat instead of
        // gliding.
        const float px = xOfBeat(std::floor(pr::playPosition(state)));
        if (px >= l.grid_left && px <= l.grid_left + 10000) {
            cairnlib::drawLineFixed(withAlpha(theme::fg, 90), layer, px, top, px, bottom, 2);
        }
        return true;
    });
    tb::endClip();
}

void PianoRollTab::drawKeyboard(const PianoRollLayout& l) const {
    const float left = l.x + 5;
    tb::beginClip(left, l.grid_top, l.grid_left - left, l.grid_h);
    fillRectFixed(theme::bg, layer, left, l.grid_top, l.grid_left - left, l.grid_h);
    const int first_row = std::max(int(std::floor(view_y.first)), 0);
    const int last_row = std::min(int(view_y.first + l.grid_h / view_y.scale), 127);
    std::array<char, 8> name{};
    for (int r = first_row; r <= last_row; ++r) {
        const auto pitch = uint8_t(127 - r);
        const float ry = view_y.origin + (float(r) - view_y.first) * view_y.scale;
        const bool black = tb::isBlackKey(pitch);
        // Black keys are drawn shorter, 26 units against 39, in the background colour, so they
        // appear as gaps in the light keys.
        fillRectFixed(black ? theme::bg : theme::fg, layer, left, ry, black ? 26 : 39, view_y.scale - 1);
        // Only the Cs are named: MIDI pitch 60, for instance, is a multiple of 12. Rows lower than
        // 8 units have no room for the text.
        if (pitch % 12 == 0 && view_y.scale >= 8) {
            cairnlib::drawTextFixed(tb::pitchName(pitch, name), theme::mg, layer, l.x + 7, ry + 1, 10);
        }
    }
    cairnlib::drawLineFixed(theme::mg, layer, l.grid_left, l.grid_top, l.grid_left, l.gridBottom(), 1);
    tb::endClip();
}

void PianoRollTab::drawVelocityLane(const Clip& edited, const PianoRollLayout& l) const {
    const float lane_top = l.gridBottom(), lane_bottom = lane_top + lane_height;
    tb::beginClip(l.grid_left, lane_top, l.grid_w, lane_height);
    fillRectFixed(theme::bg, layer, l.grid_left, lane_top, l.grid_w, lane_height);
    cairnlib::drawLineFixed(theme::mg, layer, l.grid_left, lane_top, l.gridRight(), lane_top, 1);
    const size_t n = edited.noteCount();
    for (size_t i = 0; i < n; ++i) {
        const auto note = noteOf(edited, i);
        if (note.velocity == 0) continue;
        const float nx = xOfBeat(note.start);
        if (nx < l.grid_left || nx > l.gridRight()) continue;
        const auto color = selected[i] ? theme::accent : withAlpha(theme::accent, 200);
        // Full velocity gives a stem of 42 units, the same range laneVelocity reads back: velocity
        // 64 gives about 21.
        const float stem = float(note.velocity) / 127 * 42;
        fillRectFixed(color, layer, nx - 0.75f, lane_bottom - 4 - stem, 1.5f, stem);
        fillRoundedRectFixed(color, layer, nx - 3, lane_bottom - 4 - stem - 3, 6, 6, 3);
    }
    tb::endClip();
}

void PianoRollTab::drawClipDropdown(CanvasState&, float x, float y) {
    size_t used = 0;
    forEachUsedClip([&](size_t) { ++used; });
    // Position and size must match the hit test in handleInput, with one extra row for the new
    // clip entry.
    const float left = x + 5, top = y + 31, height = list_row * float(used + 1);
    fillRectFixed(theme::bg, tb::list_layer, left, top, list_width, height);
    size_t row = 0;
    forEachUsedClip([&](size_t i) {
        const std::string_view name = store::clips[i].nameView();
        ui::dropdownItem(name.empty() ? untitled_text : name, clip == i, row == 0, left, top + list_row * float(row),
                         list_width);
        ++row;
    });
    // Drawn after the used clips, at index used; with no clips it is the first row.
    ui::dropdownItem(new_clip_row_text, false, row == 0, left, top + list_row * float(row), list_width);
    cairnlib::drawRectangleOutlineFixed(theme::fg, tb::list_layer, left, top, list_width, height, 1);
}

}  // namespace gui::inspector
