// The Piano Roll tab driven headless: the fitted view, snapping and key moves, presses
// and drags on notes, the ruler markers, the wheel, the audition heard through a real
// Piano Roll node, and the clip list.
#include "gui/inspector/piano_roll_tab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/renderer.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/nodes/timeline/track_nodes.h"
#include "graph/stores/arrangement.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/signals/note.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace store = graph::piano_roll_clips;
namespace cs = gui::command_system;
using gui::Action;
using gui::inspector::PianoRollDragMode;
using gui::panel_wm::ContentRect;
using Note = store::PianoRollNote;

// The panel below: grid from (45, 65), 940 x 480. The fitted view shows 110 units per
// beat from beat 0 and 20-unit rows with pitch 72 in the top row.
constexpr ContentRect panel{0, 0, 1000, 600};
// The test compares positions only through this mapping, so it holds just while the fitted view is
// in place: beat 2 lies at 45 + 220 = 265. A test that scrolls or zooms has to ask the tab's own
// xOfBeat and beatAt instead.
float xOf(float beat) { return 45 + 110 * beat; }
// Rows run downwards as pitch falls, so pitch 60 is 12 rows below 72: 65 + 240 + 10 = 315. Aiming
// at the middle leaves 10 units to either edge of the row.
float yOf(int pitch) { return 65 + float(72 - pitch) * 20 + 10; }  // the row's middle

// Each test gets a fresh GUI, clip store and history. The store, the renderer's view and the
// transport state are globals, so the constructor sets every one of them and the destructor puts
// the store and transport into the state it leaves for later tests.
class PianoRollTabTest : public ::testing::Test {
protected:
    PianoRollTabTest() {
        // The arena has to exist before the project store is filled, and the destructor goes the
        // other way round: the store is renewed first and the arena released last.
        store::initArena(allocators::general_memory_source);
        store::newProjectStore();
        cs::initHistory();
        cs::setGUI(&gui());
        // With zoom 1 and no camera offset, pointer positions and panel units are the same
        // numbers, which xOf and yOf take for granted.
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        graph::global_context::transport_state.store(graph::global_context::transport_stop);
        // The leaf is focused before the first frame, so that frame already runs with the Piano
        // Roll as the active tab. It also gives the tab its clip, without which clip() has nothing
        // to dereference.
        focusTab();
        frame(0, 0);  // fits the view
    }
    ~PianoRollTabTest() override {
        cs::deinit();
        graph::global_context::transport_state.store(graph::global_context::transport_play);
        store::newProjectStore();
        store::deinitArena();
    }

    gui::GUI& gui() { return fx.gui(); }
    gui::inspector::PianoRollTab& tab() { return gui().piano_roll_tab; }
    // Needs a tab that has a clip, since the optional is dereferenced unchecked. The slot is
    // looked up on each call, so after the tab switches clips this returns the new one.
    store::Clip& clip() { return store::clips[*tab().clip]; }
    // Returns a copy of the note as it is now; call it again after a frame to see an edit.
    Note note(size_t i) { return store::readNote(clip().notes[i]); }
    // Returns the index of the new note, which is also its index in tab().selected. The result of
    // addNote is dereferenced unchecked, so the clip must have room for the note.
    size_t add(float start, float duration, uint8_t pitch, uint8_t velocity = 100) {
        return *clip().addNote({start, duration, pitch, velocity});
    }

    // The focused leaf shows the Piano Roll, so its key actions apply.
    void focusTab() {
        // Takes the first leaf in the pool, turns its first tab into the Piano Roll and stops
        // there; other leaves keep their contents.
        auto& wm = gui().panels;
        for (uint8_t i = 0; i < gui::panel_wm::pool_size; ++i) {
            if (!wm.nodes[i].isLeaf()) continue;
            wm.nodes[i].tabs[0].kind = gui::panel_wm::ContentKind::PianoRoll;
            wm.nodes[i].active_tab = 0;
            wm.focused = i;
            return;
        }
    }

    // One frame of the tab's own steps. `buttons` held: 0 left, 1 right, 2 middle.
    std::vector<std::string> frame(float x, float y, std::initializer_list<int> buttons = {},
                                   std::initializer_list<int> keys = {}, uint64_t actions = 0, float wheel = 0) {
        // Buttons, keys, wheel and actions are replaced as a whole each frame, so whatever a
        // caller leaves out counts as released or absent. That is how a call without buttons ends
        // a drag.
        fx.harness.moveTo(x, y);
        fx.harness.buttons = buttons;
        fx.harness.keys = keys;
        fx.harness.wheel = wheel;
        fx.harness.poll();
        // Actions are written straight into the GUI after polling, bypassing any key mapping. A
        // test of a shifted action must therefore pass the held key as well.
        gui().actions = actions;
        // Update comes first so that input works on the current clip and view, and drawing comes
        // last so that the returned texts show the result of this frame's input.
        tab().update(gui());
        tab().handleInput(gui(), panel);
        tab().draw(gui(), panel);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    // The pointer at (2000, 2000) is outside the 1000 x 600 panel, so the action runs without any
    // hover or press taking part.
    void key(Action a, std::initializer_list<int> keys = {}) { frame(2000, 2000, {}, keys, gui::actionBit(a)); }
    // The modifiers stay down through the release, so both frames of the click see the same keys.
    void click(float x, float y, std::initializer_list<int> keys = {}) {
        frame(x, y, {0}, keys);
        frame(x, y, {}, keys);
    }
    // Press at the first point, move through the others, release at the last.
    void drag(std::vector<std::array<float, 2>> path, int button = 0, std::initializer_list<int> keys = {}) {
        // The path must hold at least one point, because the release reads path.back(). Each point
        // is one frame, so two distant points make a jump with nothing seen in between.
        for (const auto& p : path) frame(p[0], p[1], {button}, keys);
        frame(path.back()[0], path.back()[1], {}, keys);
    }
    // Matches a whole drawn text, not a part of one.
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // As a member it is built before the constructor's body and destroyed after the destructor's
    // body, so gui() is usable in both.
    test_support::CanvasFixture fx;
};

constexpr int shift = gui::keys::left_shift, ctrl = gui::keys::left_control, alt = gui::keys::left_alt;

// Runs one key action per case on notes that are all selected, and compares starts and pitches
// afterwards.
TEST_F(PianoRollTabTest, SnapMovesAndPasteTargets) {
    struct Case {
        const char* name;
        uint8_t snap;
        std::vector<Note> notes;  // all selected
        Action action;
        bool shift;  // held with the key
        std::vector<std::pair<float, uint8_t>> expected;  // start, pitch per note
    };
    // Time moves are limited for the group and pitch moves per note. In the first case the 1-beat
    // step would take 0.25 below zero, so both notes move by only 0.25 and keep their distance: 0
    // and 1.75. In the octave case 5 stops at 0 while 60 still falls the full 12 to 48.
    const std::vector<Case> cases = {
        {"left by the snap step, limited at beat 0", 3, {{0.25f, 1, 60, 100}, {2, 1, 62, 100}}, Action::piano_left,
         false, {{0, 60}, {1.75f, 62}}},
        {"right by 1/4", 3, {{1, 1, 60, 100}}, Action::piano_right, false, {{2, 60}}},
        {"shift right by 4 beats", 5, {{1, 1, 60, 100}}, Action::piano_shift_right, true, {{5, 60}}},
        {"up keeps a note at 127", 4, {{0, 1, 127, 100}, {1, 1, 60, 100}}, Action::piano_up, false, {{0, 127}, {1, 61}}},
        {"ctrl down an octave, clamped at 0", 4, {{0, 1, 5, 100}, {1, 1, 60, 100}}, Action::piano_ctrl_down, false,
         {{0, 0}, {1, 48}}},
        {"quantize to 1/4", 3, {{1.4f, 1, 60, 100}, {0.3f, 1, 61, 100}}, Action::piano_q, false, {{1, 60}, {0, 61}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty store makes note indices start at 0 again, so note(i) lines up with
        // expected[i].
        store::newProjectStore();
        tab().snap = c.snap;
        // The selection lives in the tab and goes by note index, so flags of the previous case
        // would otherwise apply to this case's notes.
        tab().clearSelection();
        for (const Note& n : c.notes) tab().selected[add(n.start, n.duration, n.pitch)] = true;
        if (c.shift) {
            key(c.action, {shift});
        } else {
            key(c.action);
        }
        // A move must neither add nor drop notes; stopping here also keeps note(i) from reading
        // past the end.
        ASSERT_EQ(clip().noteCount(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(note(i).start, c.expected[i].first) << i;
            EXPECT_EQ(note(i).pitch, c.expected[i].second) << i;
        }
    }
}

TEST_F(PianoRollTabTest, PasteLandsAtBeatZeroOutsideTheGridAndOnTheSnappedPointerBeatOverIt) {
    tab().snap = 3;  // "1/4"
    // The copied note starts at beat 2, so landing on beat 0 shows that a paste does not keep the
    // original start.
    tab().selected[add(2, 1, 60)] = true;
    key(Action::piano_copy);
    frame(2000, 2000, {}, {}, gui::actionBit(Action::piano_paste));
    ASSERT_EQ(clip().noteCount(), 2u);
    EXPECT_FLOAT_EQ(note(1).start, 0);
    // The paste replaces the selection: only the new note is selected, ready to be moved.
    EXPECT_TRUE(tab().selected[1] && !tab().selected[0]);
    // Beat 5.3 is at x = 628, within the grid's 45 to 985, and snaps to beat 5 with the 1-beat
    // step.
    frame(xOf(5.3f), 3000, {}, {}, gui::actionBit(Action::piano_paste));  // y outside: only x counts
    ASSERT_EQ(clip().noteCount(), 3u);
    EXPECT_FLOAT_EQ(note(2).start, 5);
}

TEST_F(PianoRollTabTest, NotesThatDoNotFitAreReportedWithTheirNumber) {
    // Leaves exactly one free place. Starts wrap at 64 beats and pitches at 128 to stay in range
    // however large max_notes is.
    for (size_t i = 0; i < store::max_notes - 1; ++i) add(float(i % 64), 0.5f, uint8_t(i % 128));
    tab().clearSelection();
    // Three notes are to be duplicated into one free place, so one is added and two are dropped.
    tab().selected[0] = tab().selected[1] = tab().selected[2] = true;
    key(Action::piano_ctrl_d);
    EXPECT_EQ(clip().noteCount(), store::max_notes);
    EXPECT_NE(graph::message_log::statusMessage().view().find("2 notes dropped"), std::string_view::npos)
        << graph::message_log::statusMessage().view();
}

TEST_F(PianoRollTabTest, SnapOffCreatesOnSixteenthsAndShiftMovesByWholeBeats) {
    tab().snap = 0;
    // Snap off still leaves a grid of 0.25 beats for new notes: 1.53 / 0.25 = 6.12, rounded to 6,
    // gives 1.5.
    click(xOf(1.53f), yOf(60));
    ASSERT_EQ(clip().noteCount(), 1u);
    EXPECT_FLOAT_EQ(note(0).start, 1.5f);  // 1.53 to the nearest 1/16
    EXPECT_EQ(note(0).pitch, 60);
    // Grabbed at its start and moved 0.7 beats with Shift: whole beats, so 2.
    drag({{xOf(1.52f), yOf(60)}, {xOf(1.9f), yOf(60)}, {xOf(2.22f), yOf(60)}}, 0, {shift});
    // The resulting start is rounded, not the distance: 1.5 + 0.7 = 2.2 becomes 2. Rounding the
    // 0.7 to a whole beat first would have given 2.5.
    EXPECT_FLOAT_EQ(note(0).start, 2.0f);
}

TEST_F(PianoRollTabTest, CtrlClickDeselectsOrDragsCopies) {
    add(1, 1, 60);
    add(3, 1, 62);
    tab().clearSelection();
    tab().selected[0] = true;
    // Press and release at the same point, so no drag starts: the click takes the note out of the
    // selection and copies nothing.
    click(xOf(1.2f), yOf(60), {ctrl});  // selected: only deselected
    EXPECT_FALSE(tab().selected[0]);
    EXPECT_EQ(clip().noteCount(), 2u);
    EXPECT_EQ(tab().drag_mode, PianoRollDragMode::none);

    // Unselected: toggled on, and a drag past 5 units moves copies.
    drag({{xOf(3.2f), yOf(62)}, {xOf(3.2f) + 30, yOf(62)}, {xOf(5.2f), yOf(62)}}, 0, {ctrl});
    // The copy is appended, so the originals keep indices 0 and 1. The pointer travels from beat
    // 3.2 to 5.2, which puts the copy 2 beats after its original.
    ASSERT_EQ(clip().noteCount(), 3u);
    EXPECT_FLOAT_EQ(note(1).start, 3);  // the original stays
    EXPECT_FLOAT_EQ(note(2).start, 5);  // the copy was dragged
    EXPECT_TRUE(tab().selected[2] && !tab().selected[1]);
}

TEST_F(PianoRollTabTest, ResizeChangesEverySelectedNoteByTheSameAmountNotBelowTheStep) {
    tab().snap = 3;
    // Gives durations of 1, 2 and 3 beats on pitches 61, 62 and 63, one note per row, so the press
    // can only meet the handle of the middle one.
    for (const float d : {1.0f, 2.0f, 3.0f}) tab().selected[add(0, d, uint8_t(60 + d))] = true;
    // The handle of the 2-beat note (pitch 62), dragged 1 beat longer, then far left.
    frame(xOf(1.95f), yOf(62), {0});
    // Beat 1.95 is 5.5 units before the note's end at beat 2, close enough to take the handle
    // rather than the body.
    EXPECT_EQ(tab().drag_mode, PianoRollDragMode::resize);
    frame(xOf(3.0f), yOf(62), {0});
    EXPECT_FLOAT_EQ(note(0).duration, 2);
    EXPECT_FLOAT_EQ(note(1).duration, 3);
    EXPECT_FLOAT_EQ(note(2).duration, 4);
    // This is x = 13, left of the grid, and the resize carries on there.
    frame(xOf(-0.3f) + 1, yOf(62), {0});
    frame(xOf(-0.3f) + 1, yOf(62));
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(note(i).duration, 1.0f) << i;
    // The grabbed note stops at the 1-beat step, 2 to 1, so the shared change is -1 and the 3-beat
    // note ends at 2. The 1-beat note would reach 0 and is held at 1 instead.
    EXPECT_FLOAT_EQ(note(2).duration, 2);
}

TEST_F(PianoRollTabTest, ARightDragAcrossThreeNotesInOneFrameDeletesAllThree) {
    add(1, 0.5f, 60);
    add(2, 0.5f, 60);
    add(3, 0.5f, 60);
    add(3, 0.5f, 70);
    frame(xOf(0.5f), yOf(60), {1});
    // The pointer is never over the first two notes in any frame, since 3.2 lies only in the
    // third. They go because the whole stretch from 0.5 to 3.2 is swept; the note on pitch 70 is
    // off that row and stays.
    frame(xOf(3.2f), yOf(60), {1});
    frame(xOf(3.2f), yOf(60));
    ASSERT_EQ(clip().noteCount(), 1u);
    EXPECT_EQ(note(0).pitch, 70);
}

TEST_F(PianoRollTabTest, RulerMarkersStopAtTheirLimits) {
    // Above the grid's top at 65, so the press meets the ruler and not a note.
    const float ruler_y = 57;
    struct Case {
        const char* name;
        uint32_t bars_before;
        float press_beat, release_x;
        uint32_t bars;
        float loop_start;
    };
    // The view shows beats 0 to 8.5; a marker is grabbed within 6 units.
    const Case cases[] = {
        {"length to the nearest whole bar", 2, 8, xOf(10.1f), 3, 0},
        {"length at least 1 bar", 2, 8, 0, 1, 0},
        {"length at most 256 bars", 2, 8, xOf(2000), 256, 0},
        {"loop start stops at length - 4 beats", 2, 0, xOf(20), 2, 4},
        {"loop start on whole bars", 4, 0, xOf(5), 4, 4},
    };
    // A bar is 4 beats here, so 2 bars put the length marker at beat 8. Released at 10.1 it gives
    // 10.1 / 4 = 2.5 bars, rounded to 3; beat 2000 would be 500 bars and stops at 256. The loop
    // start released at beat 20 stops at 8 - 4 = 4, and at beat 5 it rounds to bar 1, which is
    // beat 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are set for each case, because the drag before has moved one of the markers
        // and the press must find it at the case's beat.
        clip().length_bars = c.bars_before;
        clip().loop_start = 0;
        // The press is 1 unit beside the marker, inside the 6-unit reach. Release points may lie
        // far outside the panel, as the drag follows the pointer there.
        drag({{xOf(c.press_beat) + 1, ruler_y}, {c.release_x, ruler_y}});
        EXPECT_EQ(clip().length_bars, c.bars);
        EXPECT_FLOAT_EQ(clip().loop_start, c.loop_start);
    }
}

TEST_F(PianoRollTabTest, ClipLengthGrowsOverItsNotesAndDoesNotShrinkBelowThemForGood) {
    clip().length_bars = 2;
    add(8, 1.5f, 60);  // ends at 9.5
    frame(0, 0);
    // 9.5 beats / 4 = 2.4 bars, rounded up to 3. The growth happens in the tab's frame, so a
    // shorter length set from outside lasts only until the next one.
    EXPECT_EQ(clip().length_bars, 3u);
    clip().length_bars = 2;  // as "-" beside "Bars" does
    frame(0, 0);
    EXPECT_EQ(clip().length_bars, 3u);
}

TEST_F(PianoRollTabTest, AVelocityZeroNoteIsNeitherDrawnHitNorMarqueed) {
    add(1, 1, 61, 0);
    const auto texts = frame(0, 0);
    EXPECT_FALSE(has(texts, "C#4"));
    // The new note gets index 1 and the silent one keeps index 0, which the checks below rely on.
    click(xOf(1.5f), yOf(61));  // creates a new note over it instead of grabbing it
    EXPECT_EQ(clip().noteCount(), 2u);
    tab().clearSelection();
    // The marquee spans beats 0.2 to 3 and pitches 64 down to 58, so both notes lie in it and only
    // the velocity decides.
    drag({{xOf(0.2f), yOf(64)}, {xOf(3), yOf(58)}}, 0, {shift});
    EXPECT_FALSE(tab().selected[0]);
    EXPECT_TRUE(tab().selected[1]);
}

TEST_F(PianoRollTabTest, AltWheelZoomKeepsTheBeatUnderThePointerWithinLimits) {
    // From the middle of the content, so no zoom meets its ends.
    tab().scroll_x.start = 0.3f;
    // The content is 1024 beats long, and a span of 940 / 110 beats out of it keeps the scale at
    // 110 units per beat.
    tab().scroll_x.end = 0.3f + 940.0f / 110 / 1024;
    // Lets the tab take the new scroll range into its view before beatAt is asked.
    frame(2000, 2000);
    const float px = 500;
    for (const float wheel : {1.0f, -1.0f}) {
        // Zooming in from 110 to 200 takes 4 steps of 1.2, and back out from 200 to 15 takes 15.
        // The rest of the 30 run at the limit, where the beat under the pointer must not drift
        // either.
        for (int k = 0; k < 30; ++k) {
            const float before = tab().beatAt(px);
            frame(px, 300, {}, {alt}, 0, wheel);
            EXPECT_NEAR(tab().xOfBeat(before), px, 0.5f) << k;
        }
        // Thirty steps of 1.2 reach a limit either way.
        const float scale = tab().view_x.scale;
        EXPECT_TRUE(std::abs(scale - 15) < 1e-2f || std::abs(scale - 200) < 1e-2f) << scale;
    }
}

TEST_F(PianoRollTabTest, AuditionIsHeardOnceThroughThePianoRollNode) {
    const uint16_t id = fx.graph_fx.addReal(graph::NodeType::PianoRoll);
    fx.place(id, {0, 0});  // the tab reaches nodes that are on a canvas
    fx.connect(id, 0, fx.graph_fx.add({graph::SignalKind::Note}, {}), 0);
    std::vector<std::pair<uint8_t, uint8_t>> heard;  // kind, pitch
    // Call it once after each tab frame: it runs the graph and appends the events of that pass to
    // what was heard before, so a repeated note-on would show up in the list.
    const auto run = [&] {
        test_support::runNodes(fx.graph());
        graph::Node& node = fx.graph_fx.node(id);
        const auto& out = fx.graph().pool().note(node.outputs[0].buffer_index);
        for (uint16_t e = 0; e < out.count; ++e) heard.emplace_back(out.events[e].kind, out.events[e].pitch);
    };
    add(1, 1, 64, 90);
    // Ten frames with the button held on the note's body must give a single note-on, and the
    // release a single note-off.
    for (int k = 0; k < 10; ++k) {
        frame(xOf(1.3f), yOf(64), {0});
        run();
    }
    frame(xOf(1.3f), yOf(64));
    run();
    using P = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(heard, (std::vector<P>{{graph::note_on, 64}, {graph::note_off, 64}}));

    heard.clear();
    // Dragging up a row per frame changes the pitch twice. Each change has to end the old pitch
    // before the new one starts, or a note would keep sounding. The x stays the same, so only the
    // pitch moves.
    for (const int p : {64, 65, 66}) {
        frame(xOf(1.3f), yOf(p), {0});
        run();
    }
    frame(xOf(1.3f), yOf(66));
    run();
    EXPECT_EQ(heard, (std::vector<P>{{graph::note_on, 64},
                                     {graph::note_off, 64},
                                     {graph::note_on, 65},
                                     {graph::note_off, 65},
                                     {graph::note_on, 66},
                                     {graph::note_off, 66}}));
}

TEST_F(PianoRollTabTest, AuditionAlsoReachesTheMidiTracksThatPlayTheClip) {
    namespace arr = graph::arrangement;
    // The tracks are a global table; it is cleared here and again at the end so that no test sees
    // another's tracks.
    arr::resetTracks();
    const uint16_t edited = *tab().clip;
    // Track ids start at 1 and slots at 0, hence id - 1.
    for (uint32_t id : {1u, 2u}) {
        arr::Track& t = arr::tracks[id - 1];
        t.used = 1;
        t.id = id;
        t.kind = arr::TrackKind::midi;
    }
    ASSERT_TRUE(arr::tracks[0].addPlacement(edited, 0, 4));
    ASSERT_TRUE(arr::tracks[1].addPlacement(uint16_t(edited + 1), 0, 4));  // another clip
    std::vector<uint16_t> ids;
    for (uint32_t track : {1u, 2u}) {
        const uint16_t id = fx.graph_fx.addReal(graph::NodeType::MidiTrack);
        fx.place(id, {0, float(id) * 8});
        // Ties the node to its track by id, not by slot. The field is written with a relaxed
        // atomic store.
        graph::storeRelaxed(graph::nodes::timeline::bindingOf(fx.graph_fx.node(id)).track_id, track);
        fx.connect(id, 0, fx.graph_fx.add({graph::SignalKind::Note}, {}), 0);
        ids.push_back(id);
    }
    using P = std::pair<uint8_t, uint8_t>;
    // One list per track, in the order of ids, so heard[0] is the track with the edited clip.
    std::vector<std::vector<P>> heard(2);
    const auto run = [&] {
        test_support::runNodes(fx.graph());
        for (size_t k = 0; k < ids.size(); ++k) {
            graph::Node& node = fx.graph_fx.node(ids[k]);
            const auto& out = fx.graph().pool().note(node.outputs[0].buffer_index);
            for (uint16_t e = 0; e < out.count; ++e) heard[k].emplace_back(out.events[e].kind, out.events[e].pitch);
        }
    };
    add(1, 1, 64, 90);
    // The repeated 64 is a held frame that must add nothing; 65 then ends the old pitch and starts
    // the new one.
    for (const int p : {64, 64, 65}) {
        frame(xOf(1.3f), yOf(p), {0});
        run();
    }
    frame(xOf(1.3f), yOf(65));
    run();
    EXPECT_EQ(heard[0], (std::vector<P>{{graph::note_on, 64}, {graph::note_off, 64}, {graph::note_on, 65},
                                        {graph::note_off, 65}}));
    EXPECT_TRUE(heard[1].empty()) << "a track without the clip hears nothing";
    arr::resetTracks();
}

TEST_F(PianoRollTabTest, WithoutAClipThePlusButtonMakesOne) {
    // Removes the clip that the constructor's project store supplied, leaving the tab with none to
    // show. clip() must not be called until the button has made one.
    store::resetTable();
    auto texts = frame(0, 0);
    EXPECT_TRUE(has(texts, "No Clip"));
    EXPECT_TRUE(has(texts, "Create or select a clip"));
    // The button's left edge is at 105 in the toolbar, above the grid.
    click(105 + 11, 18);
    ASSERT_TRUE(tab().clip.has_value());
    EXPECT_TRUE(clip().isUsed());
    texts = frame(0, 0);
    EXPECT_TRUE(has(texts, std::string(clip().nameView())));
    EXPECT_TRUE(gui().unsaved_changes);
}

TEST_F(PianoRollTabTest, EditsMarkTheProjectChangedAndTheSelectedNodeNamesTheClip) {
    // Cleared first, so that the check below can only be met by the click that creates a note.
    gui().unsaved_changes = 0;
    click(xOf(2), yOf(60));
    EXPECT_TRUE(gui().unsaved_changes);
    // A Piano Roll node naming a second clip, selected: the tab follows it.
    const auto second = store::createClip();
    ASSERT_TRUE(second);
    const uint16_t id = fx.graph_fx.addReal(graph::NodeType::PianoRoll);
    fx.place(id, {0, 0});  // the tab reaches nodes that are on a canvas
    auto& data = fx.graph_fx.node(id).data<graph::nodes::sequencing::piano_roll::State>().data;
    const std::string_view name = store::clips[*second].nameView();
    // The name is copied without a terminator and its length stored beside it, so both have to be
    // set for the node to name the clip.
    std::copy(name.begin(), name.end(), data.clip_name);
    data.clip_name_len = name.size();
    gui().selection.clear();
    ASSERT_TRUE(gui().selection.add(id));
    // The selection is followed in the tab's own frame, so the switch shows only after one has
    // run.
    frame(0, 0);
    EXPECT_EQ(tab().clip, *second);
}

}  // namespace
