// The timeline tab driven headless: the layout it derives from its rectangle, what it
// draws of the toolbar, headers and placements, snapping, the gestures with the undo
// steps they record, the sample drop, and a frame over full tables that allocates nothing.
#include "gui/timeline/timeline_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "gui/timeline/timeline_commands.h"
#include "gui/timeline/timeline_tracks.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/realtime_guard.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace {

namespace arr = graph::arrangement;
namespace ac = graph::audio_clips;
namespace au = graph::automation_clips;
namespace pr = graph::piano_roll_clips;
namespace gc = graph::global_context;
namespace cs = gui::command_system;
namespace tc = gui::timeline_commands;
using gui::Action;
using gui::panel_wm::ContentRect;
using gui::timeline::TimelineDragState;
using gui::timeline::TimelineView;
using gui::timeline::TrackKind;
using cairnlib::renderer::DrawKind;
using test_support::RecordedCommand;

constexpr int shift = gui::keys::left_shift, ctrl = gui::keys::left_control, alt = gui::keys::left_alt;
constexpr int key_s = 83;

// The panel below: content from x 135 at 24 units per beat, lanes from y 69, 56 high.
constexpr ContentRect panel{0, 0, 1000, 600};
// Beat to x at the default zoom with no scrolling: beat 4 is at 135 + 96 = 231. After a zoom or a
// pan it is only a screen position.
float xOf(double beat) { return 135 + 24 * float(beat); }
float laneTop(size_t n) { return 69 + 56 * float(n); }
// A point in the clip's body, below its title band. For lane 0 this is y 109, and titleY gives 81;
// the same x starts a different gesture in each.
float bodyY(size_t n) { return laneTop(n) + 40; }
float titleY(size_t n) { return laneTop(n) + 12; }

// Fixture that drives the tab through simulated input and reads back what was drawn. A test fills
// the global tables directly, plays frames, then looks at the tables, the view, the undo list or
// the recorded draw commands. The panel's rectangle is fixed, so the position helpers above hold
// for as long as the view keeps its first scale.
class TimelineTabTest : public ::testing::Test {
protected:
    TimelineTabTest() {
        // The piano roll store lives in this arena, so the arena must exist before a new project
        // store is made.
        pr::initArena(allocators::general_memory_source);
        pr::newProjectStore();
        cs::initHistory();
        cs::setGUI(&gui());
        tc::init(&gui().shortcuts, &tab());
        resetTables();
        gc::setTempo(120);
        gui::timeline::setRecordSwitch(false);
        // The point lies outside the 1000 by 600 panel, so the frame draws without hovering or
        // pressing anything.
        frame(2000, 2000);  // the first draw sets the view
    }
    // The hooks go first, while the tab inside fx is still alive, since members are destroyed
    // after this body. The arena is released last, after the store has been renewed for the last
    // time.
    ~TimelineTabTest() override {
        tc::deinit();
        cs::deinit();
        resetTables();
        pr::newProjectStore();
        pr::deinitArena();
    }
    // Clears the global tables a gesture can change. Piano roll clips are left alone, so between
    // the cases of one test their indices keep growing, and tests use the index midiClip returns
    // rather than assume 0.
    static void resetTables() {
        arr::resetTracks();
        au::resetTable();
        ac::resetTable();
        gc::timeline_loop.enabled.store(0);
        gc::timeline_loop.start.store(0);
        gc::timeline_loop.end.store(0);
        gc::timeline_seek_request.store(0);
        gc::timeline_seek_target.store(0);
    }

    gui::GUI& gui() { return fx.gui(); }
    gui::timeline::TimelineTab& tab() { return gui().timeline_tab; }
    TimelineView& view() { return tab().view; }

    // Takes the first free slot, so after a reset the tracks sit in slots 0, 1, 2 in the order
    // they were added, and slot and lane numbers agree. Returns SIZE_MAX when the table is full.
    size_t addTrack(TrackKind kind, std::string_view name = "Track") {
        for (size_t slot = 0; slot < arr::track_count; ++slot) {
            arr::Track& t = arr::tracks[slot];
            if (t.isUsed()) continue;
            t.id = arr::next_track_id++;
            t.kind = kind;
            t.setName(name);
            t.used = 1;
            return slot;
        }
        return SIZE_MAX;
    }
    // Places straight into the table without recording, so steps() counts only what the tab itself
    // did. The track must have a free slot, as the result is dereferenced unchecked.
    size_t place(size_t track, double start, double length, uint16_t clip = 0) {
        return *arr::tracks[track].addPlacement(clip, start, length);
    }
    arr::SerializedPlacement at(size_t track, size_t slot) { return arr::tracks[track].placements[slot].read(); }
    // Sorted starts of the used placements, so the result does not depend on which slot a new
    // placement took.
    std::vector<double> starts(size_t track) {
        std::vector<double> out;
        for (const auto& p : arr::tracks[track].placements)
            if (p.isUsed()) out.push_back(p.read().start_beat);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Builds a clip entry by hand, with no file or samples behind it. The name and the peaks are
    // copied into the entry's own arrays and must fit there.
    uint16_t audioClip(std::string_view name, double seconds, std::vector<float> peaks = {}) {
        const auto slot = *ac::firstFreeSlot();
        ac::AudioClip& c = ac::clips[slot];
        std::copy(name.begin(), name.end(), c.name);
        c.name_len = name.size();
        c.duration_seconds = seconds;
        std::copy(peaks.begin(), peaks.end(), c.peaks);
        c.peak_count = peaks.size();
        c.used = 1;
        return uint16_t(slot);
    }
    uint16_t midiClip(uint32_t bars, std::vector<pr::PianoRollNote> notes = {}) {
        const auto slot = *pr::createClip();
        pr::clips[slot].length_bars = bars;
        for (const auto& n : notes) pr::clips[slot].addNote(n);
        return uint16_t(slot);
    }
    // Adds to the selection instead of replacing it, and makes the given placement the primary
    // one. Calling it several times builds a group whose primary is the last one named.
    void select(size_t track, size_t slot) {
        view().selAdd(arr::tracks[track].trackId(), slot);
        view().selected_track = track;
        view().selected_placement = slot;
    }
    size_t steps() { return tc::history().undo_stack.size(); }

    // One frame of the tab: input, then drawing. `buttons` held: 0 left, 1 right, 2 middle.
    std::vector<std::string> frame(float x, float y, std::initializer_list<int> buttons = {},
                                   std::initializer_list<int> keys = {}, uint64_t actions = 0, float wheel = 0) {
        // The harness state has to be complete before poll, which turns it into the frame's input.
        // A button held in the last frame and absent from this list is thereby a release.
        fx.harness.moveTo(x, y);
        fx.harness.buttons = buttons;
        fx.harness.keys = keys;
        fx.harness.wheel = wheel;
        fx.harness.poll();
        // Actions are set after the poll and directly as bits, so a test can trigger a copy or
        // paste without knowing its shortcut.
        gui().actions = actions;
        // Input comes before drawing, so the commands and texts of this frame already show the
        // result of its gesture.
        tab().handleInput(gui(), panel);
        tab().draw(gui(), panel);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    // A press frame and a release frame at one point. The modifier keys stay down in both, so the
    // release is still seen as a Shift click or an S click.
    void click(float x, float y, int button = 0, std::initializer_list<int> keys = {}) {
        frame(x, y, {button}, keys);
        frame(x, y, {}, keys);
    }
    // Press at the first point, move through the others, release at the last.
    void drag(std::vector<std::array<float, 2>> path, int button = 0, std::initializer_list<int> keys = {}) {
        // One held frame per point. The release frame repeats the last point, so letting go adds
        // no movement of its own.
        for (const auto& p : path) frame(p[0], p[1], {button}, keys);
        frame(path.back()[0], path.back()[1], {}, keys);
    }
    // The same drag with all of it (keys, press, moves, release) waiting before one frame,
    // as a slow frame leaves it; the frames after take what is left, with the keys still
    // held and the pointer where the drag ended.
    void queuedDrag(std::vector<std::array<float, 2>> path, int button = 0, std::initializer_list<int> keys = {}) {
        namespace input = cairnlib::input;
        using input::EventKind;
        // Events are stamped one millisecond apart from the harness's present time, so the queue
        // holds them in strictly rising time order.
        int64_t t = test_support::GuiHarness::wall_now;
        const auto queue = [&](const input::InputEvent& e) {
            input::InputEvent stamped = e;
            stamped.time_ns = t += 1'000'000;
            ASSERT_TRUE(input::queueEvent(stamped));
        };
        // Keys go in before the press, as a modifier must already be down when the gesture is
        // chosen.
        for (const int k : keys) queue({.kind = EventKind::key, .down = 1, .code = uint32_t(k)});
        queue({.kind = EventKind::cursor, .x = path.front()[0], .y = path.front()[1]});
        queue({.kind = EventKind::button, .down = 1, .code = uint32_t(button)});
        for (size_t i = 1; i < path.size(); ++i) queue({.kind = EventKind::cursor, .x = path[i][0], .y = path[i][1]});
        queue({.kind = EventKind::button, .down = 0, .code = uint32_t(button)});
        // No button is passed here: press and release come from the queue alone. The tab may need
        // several frames to work through it, and the limit of 8 keeps a queue that never empties
        // from hanging the test.
        for (int n = 0; n < 8 && input::queuedEventCount() > 0; ++n) frame(path.back()[0], path.back()[1], {}, keys);
        EXPECT_EQ(input::queuedEventCount(), 0u);
        frame(path.back()[0], path.back()[1], {}, keys);
    }
    // The pointer is kept outside the panel, so only the action can have an effect.
    void key(Action a) { frame(2000, 2000, {}, {}, gui::actionBit(a)); }
    // Finds commands by kind, colour and layer. Alpha is not compared. The pointers lead into the
    // recorder's list, so use them before the next frame is recorded.
    std::vector<const RecordedCommand*> drawn(DrawKind kind, const cairnlib::Color& color, uint32_t layer) const {
        std::vector<const RecordedCommand*> out;
        const auto c = cairnlib::renderer::toColorF(color);
        for (const auto& r : fx.harness.recorder.commands) {
            if (r.command.kind == kind && r.command.color.r == c.r && r.command.color.g == c.g &&
                r.command.color.b == c.b && r.command.z == cairnlib::renderer::layerZ(layer))
                out.push_back(&r);
        }
        return out;
    }
    const RecordedCommand* text(std::string_view t) const {
        const auto all = fx.harness.recorder.texts(t);
        return all.empty() ? nullptr : all.front();
    }
    static bool has(const std::vector<std::string>& texts, std::string_view t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }

    test_support::CanvasFixture fx;
};

TEST_F(TimelineTabTest, LayoutFollowsTheRectangle) {
    struct Case {
        ContentRect rect;
    };
    for (const Case& c : {Case{{0, 0, 1000, 600}}, Case{{50, 20, 700, 400}}, Case{{10, 300, 1400, 250}}}) {
        SCOPED_TRACE(c.rect.x);
        // The axes hold their spans as fractions, so a view kept from a rectangle of another width
        // would give another scale. A fresh view makes the first draw choose 24 units per beat
        // again.
        view() = TimelineView{};
        // The steps of frame() are spelled out because frame() always uses the fixed panel.
        fx.harness.poll();
        tab().draw(gui(), c.rect);
        fx.harness.flush();
        const auto& rv = view().ruler_view;
        // For the first rectangle the ruler starts at x 135 and is 1000 - 150 = 850 wide, and the
        // lanes are 600 - 74 = 526 high.
        EXPECT_FLOAT_EQ(rv.x, c.rect.x + 135);
        EXPECT_FLOAT_EQ(rv.width, c.rect.w - 150);
        EXPECT_FLOAT_EQ(rv.px_per_beat, 24);
        EXPECT_FLOAT_EQ(view().lanes_top, c.rect.y + 69);
        EXPECT_FLOAT_EQ(view().lanes_height, c.rect.h - 74);
        EXPECT_NEAR(view().lane_height, 56, 1e-3);
        // The toolbar layout is given a point 5 below the panel's top and sets its buttons 2
        // lower, which makes the 7 expected for rec.y. Button widths follow the measured label
        // plus 16, and the gaps are 13.
        const auto tb = TimelineView::toolbarLayout(c.rect.x, c.rect.y + 5);
        EXPECT_FLOAT_EQ(tb.rec.x, c.rect.x + 5);
        EXPECT_FLOAT_EQ(tb.rec.y, c.rect.y + 7);
        EXPECT_FLOAT_EQ(tb.rec.w, gui::measureTextFixed("REC", 12).width + 16);
        EXPECT_FLOAT_EQ(tb.snap.x, tb.rec.x + tb.rec.w + 13);
        EXPECT_FLOAT_EQ(tb.warp.x, tb.snap.x + tb.snap.w + 13);
        EXPECT_FLOAT_EQ(tb.warp.w, gui::measureTextFixed("Warp Stretch", 12).width + 16);
        // No track: the add buttons begin 10 below the lanes' top.
        const RecordedCommand* add = text("+ midi");
        ASSERT_NE(add, nullptr);
        EXPECT_FLOAT_EQ(add->command.text.x, c.rect.x + 135 - 117);
        EXPECT_FLOAT_EQ(add->command.text.y, c.rect.y + 69 + 10 + 9);
        const auto zoom = view().vConfig(gui::timeline::TimelineLayout::make(c.rect.x, c.rect.y, c.rect.w, c.rect.h));
        // The vertical content is counted in lanes and never falls below what fits: 526 / 56 is
        // about 9.4 for the first rectangle, even with no track present.
        EXPECT_FLOAT_EQ(zoom.content, std::max(2.0f, (c.rect.h - 74) / 56));
        EXPECT_FLOAT_EQ(zoom.bar_cross, c.rect.x + c.rect.w - 15);
    }
}

TEST_F(TimelineTabTest, ARectangleWithoutRoomDrawsAndLeavesTheFirstViewForLater) {
    view() = TimelineView{};
    // Less than 150 wide leaves a negative ruler width, -90 and -10 here. A scale taken from that
    // would stick, so the view has to stay unset until a rectangle with room arrives.
    for (const ContentRect tiny : {ContentRect{0, 0, 60, 60}, ContentRect{0, 0, 140, 400}}) {
        fx.harness.poll();
        tab().handleInput(gui(), tiny);
        tab().draw(gui(), tiny);
        fx.harness.flush();
    }
    // The first frame in the normal panel must still act as the first draw and choose the default
    // scales.
    frame(2000, 2000);
    EXPECT_FLOAT_EQ(view().ruler_view.px_per_beat, 24);
    EXPECT_NEAR(view().lane_height, 56, 1e-3);
}

TEST_F(TimelineTabTest, LanesCountUsedSlotsOnly) {
    // Slot 1 stays free between two used ones, so slot 2 is shown in lane 1: lanes are numbered by
    // used slots, not by table position.
    arr::tracks[0].used = 1, arr::tracks[0].id = 1;
    arr::tracks[2].used = 1, arr::tracks[2].id = 2;
    EXPECT_EQ(TimelineView::countLanes(), 2u);
    // The function returns what this test file calls the lane's top: 69 for lane 0 and 125 for
    // lane 1. A free slot or one past the table gives no value.
    EXPECT_FLOAT_EQ(*view().laneBottomForSlot(0), laneTop(0));
    EXPECT_FLOAT_EQ(*view().laneBottomForSlot(2), laneTop(1));
    EXPECT_FALSE(view().laneBottomForSlot(1));
    EXPECT_FALSE(view().laneBottomForSlot(32));
    // Scrolled by one row, everything moves up 56 units, so slot 2 stands where slot 0 was.
    view().scroll_rows = 1;
    EXPECT_FLOAT_EQ(*view().laneBottomForSlot(2), laneTop(0));
}

TEST_F(TimelineTabTest, ToolbarAndHeaderTexts) {
    for (uint8_t mode = 0; mode < 6; ++mode) {
        // The sixth entry covers a mode past the named ones, which must read as off too.
        static constexpr const char* labels[] = {"Snap Bar", "Snap 1/2", "Snap 1/4", "Snap 1/8", "Snap Off", "Snap Off"};
        view().snap_mode = mode;
        EXPECT_TRUE(has(frame(2000, 2000), labels[mode])) << int(mode);
    }
    view().warp_mode = arr::StretchAlgorithm::stretch;
    EXPECT_TRUE(has(frame(2000, 2000), "Warp Stretch"));
    view().warp_mode = arr::StretchAlgorithm::repitch;
    EXPECT_TRUE(has(frame(2000, 2000), "Warp Repitch"));

    const size_t midi = addTrack(TrackKind::midi, "Keys");
    const size_t audio = addTrack(TrackKind::audio, "Voice");
    const size_t uni = addTrack(TrackKind::automation);
    const size_t bi = addTrack(TrackKind::automation);
    // The two automation tracks differ only in this flag, so one header shows "+-1" and the other
    // "0-1".
    arr::tracks[bi].bipolar = 1;
    // An empty label is drawn as a dash, and the longer one appears only as "In system".
    tab().input_labels[midi].set("");
    tab().input_labels[audio].set("system:capture_1");
    auto texts = frame(2000, 2000);
    for (const char* t : {"Keys", "Voice", "midi", "audio", "auto", "+-1", "0-1", "In \u2014", "In system"})
        EXPECT_TRUE(has(texts, t)) << t;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "auto"), 2);
    (void)uni;

    // Arm: mg outline and fg text, red outline and text when armed, all red while recording.
    const cairnlib::Color red{232, 66, 66, 255};
    const auto armText = [&] { return fx.harness.recorder.texts("Arm"); };
    // Four tracks but two buttons: automation headers have no Arm. Texts come in lane order, so
    // index 0 is the MIDI track and index 1 the audio track.
    ASSERT_EQ(armText().size(), 2u);
    EXPECT_EQ(armText()[0]->command.color.r, float(gui::theme::fg.r));
    arr::tracks[audio].armed = 1;
    frame(2000, 2000);
    EXPECT_EQ(drawn(DrawKind::rounded_rect_outline, red, 5).size(), 1u);
    EXPECT_EQ(drawn(DrawKind::rounded_rect, red, 5).size(), 0u);
    // A session counts as recording for the track whose id it holds. Filling one in by hand brings
    // up the recording look without any audio device.
    tab().sessions[0].used = 1;
    tab().sessions[0].track_id = arr::tracks[audio].trackId();
    frame(2000, 2000);
    EXPECT_EQ(drawn(DrawKind::rounded_rect, red, 5).size(), 1u);
    EXPECT_EQ(armText()[1]->command.color.r, float(gui::theme::bg.r));
    // The made-up session is cleared before the fixture is taken down, so nothing treats it as a
    // running recording.
    tab().sessions[0] = {};
}

TEST_F(TimelineTabTest, AudioPlacementsShowControlsFromWidth102) {
    const size_t track = addTrack(TrackKind::audio);
    const uint16_t clip = audioClip("kick.wav", 2);
    struct Case {
        double width;  // UI units
        float gain;
        bool controls;
        const char* gain_text;
    };
    // Gain is shown in decibels: 0.5 is 20 * log10(0.5), about -6.0, and 1e-6 is exactly -120. A
    // gain of 0 has no finite logarithm and is shown at the same floor of -120.0.
    for (const Case& c : {Case{101, 1, false, ""}, Case{102, 1, true, "0.0"}, Case{300, 0, true, "-120.0"},
                          Case{300, 1e-6f, true, "-120.0"}, Case{300, 0.5f, true, "-6.0"}}) {
        SCOPED_TRACE(c.width);
        // With the tracks reset, the new one lands in slot 0 again, so the index taken before the
        // loop stays valid.
        arr::resetTracks();
        addTrack(TrackKind::audio);
        // At 24 units per beat a width of 102 is 4.25 beats, so the placement's length sets the
        // drawn width exactly.
        const size_t p = place(track, 1, c.width / 24, clip);
        auto v = at(track, p);
        v.gain = c.gain;
        arr::tracks[track].placements[p].write(v);
        const auto texts = frame(2000, 2000);
        EXPECT_EQ(has(texts, "R"), c.controls);
        EXPECT_EQ(has(texts, "0st"), c.controls);
        if (c.controls) {
            EXPECT_TRUE(has(texts, c.gain_text));
        }
        // The name needs more room than the controls do: it is missing at 102 and present at 300.
        EXPECT_EQ(has(texts, "kick.wav"), c.width >= 300);
    }
}

TEST_F(TimelineTabTest, PlacementPreviews) {
    // Waveform: 4 peaks over 4 beats (2 s at 120) are 24-unit bars; a reversed
    // placement takes them from the end of the table.
    const size_t audio = addTrack(TrackKind::audio);
    const uint16_t clip = audioClip("loop", 2, {0.2f, 0.4f, 0.6f, 1.0f});
    const size_t p = place(audio, 0, 4, clip);
    // Bar heights from left to right. Other rectangles share this colour and layer, so those above
    // the first lane are dropped, and sorting by x makes the result independent of drawing order.
    const auto heights = [&] {
        std::vector<std::pair<float, float>> out;
        for (const auto* r : drawn(DrawKind::rect, gui::theme::fg, 5))
            if (r->command.rect.y > laneTop(0)) out.emplace_back(r->command.rect.x, r->command.rect.h);
        std::sort(out.begin(), out.end());
        std::vector<float> h;
        for (const auto& [x, height] : out) h.push_back(height);
        return h;
    };
    // The preview's height: the lane's 56 less 33 for what surrounds it, so 23. A peak of 1.0
    // fills nine tenths of that, about 21, and 0.2 gives about 4.
    const float bh = 56 - 33;
    frame(2000, 2000);
    auto h = heights();
    ASSERT_EQ(h.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(h[i], std::round(0.9f * bh * std::array{0.2f, 0.4f, 0.6f, 1.0f}[i]), 1);
    auto v = at(audio, p);
    v.reverse = 1;
    arr::tracks[audio].placements[p].write(v);
    frame(2000, 2000);
    h = heights();
    ASSERT_EQ(h.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(h[i], std::round(0.9f * bh * std::array{1.0f, 0.6f, 0.4f, 0.2f}[i]), 1);

    // MIDI: offset 1, length 2: notes before 1 or from 3 are left out; a short one is a unit wide.
    arr::resetTracks();
    const size_t midi = addTrack(TrackKind::midi);
    // The visible window is beats 1 to 3. The note at 0.5 reaches into it but starts too early,
    // the one at 3 starts on its end, and the one whose last field is 0 is not drawn either. That
    // leaves 0.5 beats, 12 units, and 0.01 beats, raised from 0.24 to 1 unit.
    const uint16_t notes = midiClip(1, {{0.5f, 1, 60, 100}, {1, 0.5f, 62, 100}, {2, 0.01f, 64, 100}, {3, 1, 65, 100},
                                        {1.5f, 1, 66, 0}});
    const size_t q = place(midi, 0, 2, notes);
    v = at(midi, q);
    v.clip_offset_beats = 1;
    arr::tracks[midi].placements[q].write(v);
    frame(2000, 2000);
    std::vector<float> widths;
    // Notes are told from other rectangles of this colour by their height of 2.
    for (const auto* r : drawn(DrawKind::rect, gui::theme::fg, 5))
        if (r->command.rect.h == 2) widths.push_back(r->command.rect.w);
    EXPECT_EQ(widths, (std::vector<float>{12, 1}));

    // Automation: one point gives two level lines at its value; none one line at 0.
    arr::resetTracks();
    const size_t autom = addTrack(TrackKind::automation);
    const uint16_t curve = uint16_t(*au::createClip());
    place(autom, 0, 8, curve);
    // Collects the heights of level curve pieces only; the thickness sets them apart from other
    // accent lines on that layer.
    const auto levels = [&] {
        std::vector<float> ys;
        for (const auto* r : drawn(DrawKind::line, gui::theme::accent, 4))
            if (r->command.line.y1 == r->command.line.y2 && r->command.line.thickness == 1.5f) ys.push_back(r->command.line.y1);
        return ys;
    };
    frame(2000, 2000);
    // Value 0 lies at the bottom of the preview: 69 + 29 + 23 = 121.
    EXPECT_EQ(levels(), (std::vector<float>{laneTop(0) + 29 + bh}));
    // The curve is held level before the first point and after the last, so a single point at beat
    // 4 gives a line on each side of it, halfway up the preview.
    au::clips[curve].addPoint(4, 0.5f);
    frame(2000, 2000);
    const float mid = std::round(laneTop(0) + 29 + bh / 2);
    EXPECT_EQ(levels().size(), 2u);
    for (float y : levels()) EXPECT_NEAR(y, mid, 1);

    // A clip index past its store draws "?".
    arr::resetTracks();
    const size_t unknown = addTrack(TrackKind::midi);
    // Index 999 stands for a placement whose clip is gone; drawing must not read the store with
    // it.
    place(unknown, 0, 8, 999);
    EXPECT_TRUE(has(frame(2000, 2000), "?"));
}

TEST_F(TimelineTabTest, SnapBeatRules) {
    struct Case {
        uint8_t mode;
        bool bypass;
        double beat, expected;
    };
    // Modes 0 to 3 round to 4, 2, 1 and 0.5 beats, with halves going up: 5.9 / 4 is 1.475 and
    // gives 4, while 6 / 4 is 1.5 and gives 8. Mode 4 and unknown modes leave the beat as it is.
    // Results below 0 become 0, even when snapping is bypassed.
    const Case cases[] = {
        {0, false, 5.9, 4},    {0, false, 6, 8},        {1, false, 3, 4},     {1, false, 2.9, 2},
        {2, false, 2.5, 3},    {3, false, 0.25, 0.5},   {3, false, 1.2, 1},   {4, false, 1.23, 1.23},
        {7, false, 1.23, 1.23}, {2, false, -0.6, 0},    {4, false, -3, 0},    {0, true, 1.3, 1.3},
        {0, true, -2, 0},
    };
    for (const Case& c : cases) {
        view().snap_mode = c.mode;
        EXPECT_DOUBLE_EQ(view().snapBeat(c.bypass, c.beat), c.expected) << int(c.mode) << " " << c.beat;
    }
    // The 8-unit magnet (24 units per beat) wins over the grid; a bypass ignores both.
    view().snap_mode = 2;
    // 5.3 is 0.2 beats from the edge at 5.1, or 4.8 units, so the edge wins. 5.5 is 9.6 units
    // away, out of reach, and goes to the grid at 6.
    EXPECT_DOUBLE_EQ(view().snapBeatClip(false, true, 5.3, 5.1), 5.1);
    EXPECT_DOUBLE_EQ(view().snapBeatClip(false, true, 5.5, 5.1), 6);
    // With the second argument false there is no edge to catch, so the same beat goes to the grid
    // line at 5.
    EXPECT_DOUBLE_EQ(view().snapBeatClip(false, false, 5.3, 5.1), 5);
    EXPECT_DOUBLE_EQ(view().snapBeatClip(true, true, 5.3, 5.1), 5.3);
    EXPECT_DOUBLE_EQ(view().snapBeatClip(true, true, -1, 5.1), 0);
}

TEST_F(TimelineTabTest, Gestures) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // Each case starts from empty tables, an empty undo list and the default view, so slots count
    // from 0 and steps() counts the steps of that case alone.
    const Case cases[] = {
        {"a resize never leaves less than 0.25; resize_start with offset 0 cannot move earlier",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             const uint16_t c = midiClip(1);
             const size_t p = place(t, 4, 4, c), q = place(t, 12, 4, c);
             // The press 2 units inside the right edge takes the end. Dragging to beat 0 would
             // give a negative length, so the length stops at 0.25 and the start stays put.
             drag({{xOf(8) - 2, titleY(0)}, {xOf(6), titleY(0)}, {xOf(0), titleY(0)}});
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 0.25);
             EXPECT_DOUBLE_EQ(at(t, p).start_beat, 4);
             // The clip offset is 0, so there is no earlier content to uncover and the start
             // cannot go to beat 10.
             drag({{xOf(12) + 1, titleY(0)}, {xOf(10), titleY(0)}});
             EXPECT_DOUBLE_EQ(at(t, q).start_beat, 12);
             EXPECT_EQ(steps(), 1u);  // unchanged: nothing recorded
             // The end stays at beat 16, so the start can go no further than 16 - 0.25 = 15.75.
             drag({{xOf(12) + 1, titleY(0)}, {xOf(20), titleY(0)}});
             EXPECT_DOUBLE_EQ(at(t, q).start_beat, 15.75);
             EXPECT_DOUBLE_EQ(at(t, q).length_beats, 0.25);
             EXPECT_EQ(steps(), 2u);
         }},
        {"Ctrl during an audio resize_end previews a stretch; letting Ctrl go resizes again",
         [&] {
             const size_t t = addTrack(TrackKind::audio);
             const size_t p = place(t, 0, 4, audioClip("a", 2));
             frame(xOf(4) - 2, titleY(0), {0});
             // Ctrl goes down only after the press, so this frame changes a running resize into a
             // stretch rather than starting one.
             frame(xOf(4) - 2, titleY(0), {0}, {ctrl});
             frame(xOf(6), titleY(0), {0}, {ctrl});
             EXPECT_EQ(view().drag_state, TimelineDragState::stretch);
             EXPECT_DOUBLE_EQ(view().stretch_preview_length, 6);
             // A stretch works on a preview length. The stored placement keeps its 4 beats until
             // the release.
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 4);
             // With Ctrl up the gesture is a resize again and the preview is dropped, so the
             // release changes the length to 5 and leaves the stretch factor at 1.
             frame(xOf(5), titleY(0), {0});
             EXPECT_EQ(view().drag_state, TimelineDragState::resize_end);
             EXPECT_DOUBLE_EQ(view().stretch_preview_length, 0);
             frame(xOf(5), titleY(0));
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 5);
             EXPECT_DOUBLE_EQ(at(t, p).stretch, 1);
         }},
        {"a stretch keeps within the render's factor of 10",
         [&] {
             const size_t t = addTrack(TrackKind::audio);
             const size_t p = place(t, 0, 1, audioClip("a", 0.5));
             // The drag asks for about 30 beats from a 1-beat clip. The factor stops at 10, and
             // the length stops with it, so the two still agree.
             drag({{xOf(0.5), titleY(0)}, {xOf(20), titleY(0)}, {xOf(30), titleY(0)}}, 0, {ctrl});
             EXPECT_DOUBLE_EQ(at(t, p).stretch, 10);
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 10);
         }},
        {"a 4-beat paint dragged 10 beats places at +0, +4 and +8 as one undo step",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             // A clip of one bar is 4 beats long, which sets the spacing of painted copies: 2, 6
             // and 10. The next would start at 14, past the pointer at 12.
             view().midi_brush.clip = midiClip(1);
             drag({{xOf(2), bodyY(0)}, {xOf(7), bodyY(0)}, {xOf(12), bodyY(0)}});
             EXPECT_EQ(starts(t), (std::vector<double>{2, 6, 10}));
             EXPECT_EQ(steps(), 1u);
             tc::undo();
             EXPECT_TRUE(starts(t).empty());
         }},
        {"a paste of 3..9 lands at 15..21, and again at 27..33",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             // The selection runs from 3 to 9. Both copies move by 12 beats, three whole bars, so
             // they keep their place in the bar and their distance from each other.
             select(t, place(t, 3, 2));
             select(t, place(t, 7, 2));
             key(Action::timeline_copy);
             key(Action::timeline_paste);
             EXPECT_EQ(starts(t), (std::vector<double>{3, 7, 15, 19}));
             // The second paste continues from the first copy, not from the original, otherwise it
             // would land on 15 again.
             key(Action::timeline_paste);
             EXPECT_EQ(starts(t), (std::vector<double>{3, 7, 15, 19, 27, 31}));
             EXPECT_EQ(steps(), 2u);
         }},
        {"a paste at the far end of the timeline keeps every placement finite and saved",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             select(t, place(t, 1e308, 1e308));  // stored as the largest beat and length
             key(Action::timeline_copy);
             key(Action::timeline_paste);
             // Start plus length must stay finite too, as two large values can overflow when
             // added.
             for (const auto& p : arr::tracks[t].placements) {
                 if (!p.isUsed()) continue;
                 EXPECT_TRUE(std::isfinite(p.read().start_beat + p.read().length_beats));
             }
             // JSON has no way to write infinity or NaN, so a non-finite value would show up as a
             // section that cannot be read back.
             json::Writer writer;
             arr::writeSection(writer);
             json::Reader reader(writer.text());
             std::vector<arr::SavedTrack> back;
             EXPECT_TRUE(arr::readSection(reader, back)) << writer.text();
         }},
        {"a ruler click sets a 1-bar loop at the snapped beat, a drag seeks",
         [&] {
             // y 59 lies in the ruler, just above the lanes at 69. Press and release at one point
             // make a click: 8.1 snaps to 8, and one bar more gives 12.
             click(xOf(8.1), 59);
             EXPECT_EQ(gc::timeline_loop.enabled.load(), 1);
             EXPECT_DOUBLE_EQ(gc::timeline_loop.start.load(), 8);
             EXPECT_DOUBLE_EQ(gc::timeline_loop.end.load(), 12);
             // Once the pointer moves, the same press becomes a seek, and the loop set by the
             // click must be left alone.
             drag({{xOf(20), 59}, {xOf(30), 59}});
             EXPECT_EQ(gc::timeline_seek_request.load(), 1);
             EXPECT_DOUBLE_EQ(gc::timeline_seek_target.load(), 30);
             EXPECT_DOUBLE_EQ(gc::timeline_loop.start.load(), 8);
         }},
        {"a right-drag erase is one undo step",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             place(t, 0, 2);
             place(t, 4, 2);
             place(t, 10, 2);
             // The path crosses the clip at 0..2, the gap at 3 and the clip at 4..6. The one at 10
             // is never touched.
             drag({{xOf(1), bodyY(0)}, {xOf(3), bodyY(0)}, {xOf(5), bodyY(0)}}, 1);
             EXPECT_EQ(starts(t), (std::vector<double>{10}));
             EXPECT_EQ(steps(), 1u);
             tc::undo();
             EXPECT_EQ(starts(t), (std::vector<double>{0, 4, 10}));
         }},
        {"a right click on a point of the selected automation placement deletes that point only",
         [&] {
             const size_t t = addTrack(TrackKind::automation);
             const uint16_t c = uint16_t(*au::createClip());
             au::clips[c].addPoint(2, 1);
             au::clips[c].addPoint(4, 0);
             // The placement has to be selected for its points to take the click; the erase
             // gesture would otherwise claim the right button.
             select(t, place(t, 0, 8, c));
             // Value 1 is drawn at the top of the preview, 29 below the lane's top, which is where
             // the point at beat 2 sits.
             click(xOf(2), laneTop(0) + 29, 1);
             ASSERT_EQ(au::clips[c].pointCount(), 1u);
             EXPECT_EQ(au::clips[c].point(0).beat, 4);
             EXPECT_EQ(starts(t).size(), 1u);
         }},
        {"a header dragged over another lane swaps the tracks; the same order records nothing",
         [&] {
             const size_t a = addTrack(TrackKind::midi, "A");
             addTrack(TrackKind::audio, "B");
             // 20 units down from y 81 is still inside the first lane, so the order does not
             // change and there is nothing to undo.
             drag({{20, titleY(0)}, {20, titleY(0) + 20}});
             EXPECT_EQ(steps(), 0u);
             drag({{20, titleY(0)}, {20, titleY(1)}, {20, titleY(1) + 5}});
             EXPECT_EQ(arr::tracks[0].nameView(), "B");
             EXPECT_EQ(arr::tracks[1].nameView(), "A");
             // The selection follows the dragged track into slot 1 instead of staying with the
             // slot it was pressed in.
             EXPECT_EQ(view().selected_track, 1u);
             EXPECT_EQ(steps(), 1u);
             tc::undo();
             EXPECT_EQ(arr::tracks[a].nameView(), "A");
         }},
        {"header switches: the range box, Arm, and the In box opening and closing its list",
         [&] {
             const size_t a = addTrack(TrackKind::audio);
             const size_t b = addTrack(TrackKind::automation);
             click(135 - 20, laneTop(0) + 12);  // Arm
             EXPECT_TRUE(gui::timeline::isArmed(a));
             click(135 - 20, laneTop(1) + 56 - 12);  // range box
             EXPECT_EQ(arr::tracks[b].bipolar, 1);
             click(135 - 50, laneTop(0) + 56 - 12);  // In
             EXPECT_EQ(tab().input_menu_track, a);
             // The second click on the same box closes the list; SIZE_MAX means that no track has
             // it open.
             click(135 - 50, laneTop(0) + 56 - 12);
             EXPECT_EQ(tab().input_menu_track, SIZE_MAX);
             // None of these switches is recorded as an undo step.
             EXPECT_EQ(steps(), 0u);
         }},
        {"the marquee adds to the selection and Shift-click removes",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             const size_t p0 = place(t, 0, 2), p1 = place(t, 4, 2), p2 = place(t, 8, 2);
             select(t, p0);
             // The drag starts in the gap between beats 2 and 4, so it presses no clip. It covers
             // the clips at 4 and 8, and the one selected before stays, which makes three.
             drag({{xOf(3), bodyY(0)}, {xOf(11), bodyY(0) + 5}}, 0, {shift});
             EXPECT_EQ(view().selection_count, 3u);
             click(xOf(5), titleY(0), 0, {shift});
             EXPECT_EQ(view().selection_count, 2u);
             EXPECT_FALSE(view().isSelected(arr::tracks[t].trackId(), p1));
             EXPECT_TRUE(view().isSelected(arr::tracks[t].trackId(), p2));
         }},
        {"S with a click splits at the snapped beat when both parts keep 0.25",
         [&] {
             const size_t t = addTrack(TrackKind::audio);
             const size_t p = place(t, 0, 4, audioClip("a", 2));
             // 1.1 snaps to 1, leaving parts of 1 and 3 beats. The shortened clip and the new one
             // belong to a single undo step.
             click(xOf(1.1), bodyY(0), 0, {key_s});
             EXPECT_EQ(starts(t), (std::vector<double>{0, 1}));
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 1);
             EXPECT_EQ(steps(), 1u);
             // Snapping is turned off so that the cut really falls at 3.9; on the grid it would
             // move away from the edge being tested.
             view().snap_mode = 4;
             click(xOf(3.9), bodyY(0), 0, {key_s});
             EXPECT_EQ(starts(t).size(), 2u);  // 0.1 beats would be left
             // The refused split recorded nothing, so this undo takes back the first one and
             // restores the full 4 beats.
             tc::undo();
             EXPECT_EQ(starts(t), (std::vector<double>{0}));
             EXPECT_DOUBLE_EQ(at(t, p).length_beats, 4);
         }},
        {"a group move of three keeps their spacing and is one undo step",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             select(t, place(t, 0, 1));
             select(t, place(t, 2, 1));
             select(t, place(t, 5, 1));
             // The middle clip is grabbed and moved from 2.5 to 6.5. The others follow by the same
             // 4 beats: 0, 2, 5 become 4, 6, 9.
             drag({{xOf(2.5), titleY(0)}, {xOf(4.5), titleY(0)}, {xOf(6.5), titleY(0)}});
             EXPECT_EQ(starts(t), (std::vector<double>{4, 6, 9}));
             EXPECT_EQ(steps(), 1u);
             tc::undo();
             EXPECT_EQ(starts(t), (std::vector<double>{0, 2, 5}));
         }},
        {"a group resize_start over a zero stretch stays finite",
         [&] {
             const size_t t = addTrack(TrackKind::audio);
             const uint16_t c = audioClip("a", 8);
             const size_t p = place(t, 4, 4, c);
             const size_t q = place(t, 12, 4, c);
             auto u = at(t, p);
             // Two beats of hidden content in each clip give the starts room to move earlier.
             u.clip_offset_beats = 2;
             arr::tracks[t].placements[p].write(u);
             auto v = at(t, q);
             // Turning beats into clip content involves the stretch factor, and dividing by 0
             // would make the offset infinite or NaN.
             v.stretch = 0;
             v.clip_offset_beats = 2;
             arr::tracks[t].placements[q].write(v);
             select(t, q);
             select(t, p);
             drag({{xOf(4) + 1, titleY(0)}, {xOf(3), titleY(0)}});
             // Grabbing the other clip moves its start by -1 beat, and this one follows: 12
             // becomes 11. Its offset falls from 2 to 1, as it would with a stretch of 1.
             EXPECT_DOUBLE_EQ(at(t, q).start_beat, 11);
             EXPECT_DOUBLE_EQ(at(t, q).clip_offset_beats, 1);
         }},
        {"wheel with Alt zooms about the mouse",
         [&] {
             const double before = view().beatAt(500);
             // Each wheel step scales by 1.2, so two give 1.44 and 34.56 units per beat. The beat
             // under x 500 must not move.
             frame(500, 300, {}, {alt}, 0, -2);  // two steps towards the user
             EXPECT_NEAR(view().ruler_view.px_per_beat, 24 * 1.44f, 0.01);
             EXPECT_NEAR(view().beatAt(500), before, 1e-3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTables();
        tc::clearHistory();
        // The view is replaced before the frame, so that frame's draw sets the default scales
        // again and xOf and laneTop hold for the case.
        view() = TimelineView{};
        frame(2000, 2000);
        c.run();
    }
}

TEST_F(TimelineTabTest, SampleDropOnAnAudioLane) {
    auto& wm = gui().panels;
    // dropSample is given neither a rectangle nor a point. The first leaf panel is therefore made
    // to show the timeline, and the pointer is left where the drop should happen.
    for (auto& node : wm.nodes) {
        if (!node.isLeaf()) continue;
        node.tabs[0].kind = gui::panel_wm::ContentKind::Timeline;
        node.active_tab = 0;
        node.tab_count = std::max<uint8_t>(node.tab_count, 1);
        break;
    }
    test_support::TempDir dir;
    const std::string path = (dir / "tone.wav").string();
    const std::vector<float> samples(48000 * 3, 0.25f);  // 3 s at 48 kHz
    ASSERT_TRUE(test_support::writeWavFloat32(path, samples, 1, 48000));
    addTrack(TrackKind::midi);
    const size_t audio = addTrack(TrackKind::audio);
    frame(2000, 2000);

    const auto drop = [&](float x, float y) {
        fx.harness.moveTo(x, y);
        fx.harness.poll();
        return tab().dropSample(gui(), path);
    };
    // The result tells whether the tab took the drop, not whether a clip was placed: the MIDI lane
    // answers true and stays empty.
    EXPECT_FALSE(drop(2000, 2000));           // outside the tab
    EXPECT_TRUE(drop(xOf(3), bodyY(0)));      // the MIDI lane takes nothing
    EXPECT_TRUE(starts(0).empty());
    EXPECT_TRUE(drop(xOf(2.1), bodyY(1)));
    ASSERT_EQ(starts(audio), (std::vector<double>{2}));
    const size_t slot = *view().selected_placement;
    // 3 seconds at 120 beats per minute are 6 beats. The start was snapped from 2.1 to 2.
    EXPECT_DOUBLE_EQ(at(audio, slot).length_beats, 6);  // 3 s at 120
    const uint16_t clip = at(audio, slot).clip_index;
    EXPECT_EQ(ac::clips[clip].nameView(), "tone.wav");
    EXPECT_TRUE(drop(xOf(10), bodyY(1)));
    EXPECT_EQ(starts(audio), (std::vector<double>{2, 10}));
    EXPECT_EQ(at(audio, *view().selected_placement).clip_index, clip);  // the same path, the same clip
    // One step for each placed sample; the two drops that placed nothing added none.
    EXPECT_EQ(steps(), 2u);
}

// A middle-button drag anywhere in the tab carries the view with the pointer, both ways,
// until the middle release, within the ends of the arrangement; a press over a clip
// pans too and changes no clip.
TEST_F(TimelineTabTest, AMiddleDragPansTheViewUntilTheMiddleRelease) {
    // About 9.4 lanes fit into the panel, so 20 tracks leave room to pan vertically.
    for (int i = 0; i < 20; ++i) addTrack(TrackKind::midi);
    const size_t clip = place(0, 2, 4);
    frame(2000, 2000);  // the vertical axis learns the lane count
    // Beats 100 onwards, from the fourth lane, at the default scales.
    const float h_span = view().h_axis.end - view().h_axis.start;
    const float rows = view().vConfig(gui::timeline::TimelineLayout::make(panel.x, panel.y, panel.w, panel.h)).content;
    // The share of the vertical axis that is visible at 56 units per lane. It has to be below 1,
    // or there would be nothing to scroll.
    const float v_span = view().lanes_height / 56 / rows;
    ASSERT_LT(v_span, 1);
    // The axes run from 0 to 1 over the whole arrangement, so beats are divided by axis_beats and
    // lanes by the row count. Keeping the span keeps the zoom.
    view().h_axis = {100 / float(gui::timeline::axis_beats), 100 / float(gui::timeline::axis_beats) + h_span};
    view().v_axis = {3 / rows, 3 / rows + v_span};
    frame(2000, 2000);
    // The values are read after a frame, since drawing is what turns the axes into beats, rows and
    // scales.
    const float first_beat = view().ruler_view.first_beat, scroll_rows = view().scroll_rows;
    const float ppb = view().ruler_view.px_per_beat, lane = view().lane_height;
    ASSERT_NEAR(first_beat, 100, 1e-3);
    ASSERT_NEAR(scroll_rows, 3, 1e-3);

    const size_t steps_before = steps();
    const float x0 = xOf(4), y0 = bodyY(0);  // on the clip's body
    frame(x0, y0, {2});
    EXPECT_EQ(view().drag_state, TimelineDragState::pan);
    EXPECT_EQ(gui().middle_pressed, 0) << "the press is taken";
    // An upward move of one and a half lanes checks that panning goes by units rather than by
    // whole lanes.
    frame(x0 + 2 * ppb, y0 - 1.5f * lane, {2});
    EXPECT_EQ(cairnlib::input::g_input.cursor_shape, cairnlib::input::cursor_hand);
    frame(x0 + 4 * ppb, y0 - 2 * lane, {2});
    // The offset counts from the press: 4 beats to the right show what lies 4 beats earlier, 96,
    // and 2 lanes up show what lies 2 lanes further down, row 5.
    EXPECT_NEAR(view().ruler_view.first_beat, first_beat - 4, 1e-2);  // the content follows the pointer
    EXPECT_NEAR(view().scroll_rows, scroll_rows + 2, 1e-2);
    // Past the start of the arrangement and the last lane the view stops at the ends.
    frame(x0 + 1000 * ppb, y0 - 100 * lane, {2});
    EXPECT_FLOAT_EQ(view().h_axis.start, 0);
    EXPECT_NEAR(view().v_axis.start, 1 - v_span, 1e-5);
    EXPECT_NEAR(view().h_axis.end - view().h_axis.start, h_span, 1e-6) << "a pan keeps the zoom";
    EXPECT_NEAR(view().v_axis.end - view().v_axis.start, v_span, 1e-6);
    frame(x0 + 1000 * ppb, y0 - 100 * lane);  // the middle release
    EXPECT_EQ(view().drag_state, TimelineDragState::idle);
    const float h_after = view().h_axis.start;
    // The pointer returns to where the press began with no button held. A pan that was still
    // running would move the view here.
    frame(x0, y0);
    EXPECT_FLOAT_EQ(view().h_axis.start, h_after) << "no pan after the release";
    EXPECT_DOUBLE_EQ(at(0, clip).start_beat, 2);
    EXPECT_EQ(steps(), steps_before);
}

TEST_F(TimelineTabTest, FullTablesAllocateNothing) {
    for (size_t t = 0; t < arr::track_count; ++t) {
        addTrack(TrackKind(t % 3), "Track");
        const uint16_t clip = t % 3 == 1 ? audioClip("a", 1, std::vector<float>(64, 0.5f)) : 0;
        // Starts are 2 beats apart and lengths 1.5, so the placements of a track never overlap and
        // each slot of each track is filled.
        for (size_t p = 0; p < arr::placement_count; ++p) place(t, double(p) * 2, 1.5, clip);
    }
    // A frame outside the count also lets anything that is set up on first use allocate before the
    // guard starts.
    frame(2000, 2000);  // the axes follow the new lane count
    // The pointer rests on a lane, so hit testing over the full tables is part of what is counted.
    fx.harness.moveTo(xOf(5), bodyY(1));
    fx.harness.poll();
    // Flushes go nowhere while counting: the recorder's own lists would allocate.
    struct Discard final : cairnlib::renderer::FlushRecorder {
        void flushed(std::span<const cairnlib::renderer::DrawCommand>) override {}
        void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
    } discard;
    cairnlib::renderer::setFlushRecorder(&discard);
    // From here to stop() the test itself must not allocate either, which is why polling is done
    // before and the checks come after.
    test_support::RealtimeGuard guard;
    tab().handleInput(gui(), panel);
    tab().draw(gui(), panel);
    cairnlib::renderer::flushCommands();
    const auto counts = guard.stop();
    // The local recorder is about to go out of scope, so the fixture's own has to be put back
    // before the test returns.
    cairnlib::renderer::setFlushRecorder(&fx.harness.recorder);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

}  // namespace

// A drag whose press, moves and release all wait for one slow frame ends as the same drag
// taken a frame for each step: where the pointer was let go, snapped as usual, with the
// same undo steps.
TEST_F(TimelineTabTest, DragsTakenInOneSlowFrameEndAsSpreadOnesDo) {
    using Path = std::vector<std::array<float, 2>>;
    // Joins values into one string, so cases of different shapes can share one comparison.
    // std::to_string writes floating values with six decimals and integers with none: fmt(6.0,
    // size_t(1)) is "6.000000 1 ". An expected value must therefore be floating exactly where the
    // outcome is.
    const auto fmt = [](auto... values) {
        std::string out;
        ((out += std::to_string(values), out += ' '), ...);
        return out;
    };
    // A constant, so it can stand between the braces of a point of floats without counting as a
    // narrowing conversion.
    const uint32_t loop_line = 59;
    struct Case {
        const char* name;
        std::function<void()> setup;
        Path path;
        int button;
        int key;  // held through the drag; 0 none
        std::function<std::string()> outcome;
        std::string expected;
    };
    // Setup fills an empty table, so the first placement of a track is in slot 0. Moves within a
    // lane and resizes leave it there.
    const auto first = [&](size_t track) { return at(track, 0); };
    const Case cases[] = {
        {"a clip moved by its title band", [&] { place(addTrack(TrackKind::midi), 2, 2); },
         Path{{xOf(2.5), titleY(0)}, {xOf(4.5), titleY(0)}, {xOf(6.5), titleY(0)}}, 0, 0,
         [&] { return fmt(first(0).start_beat, steps()); }, fmt(6.0, size_t(1))},
        {"a clip moved onto the next lane",
         [&] {
             // The drag goes from 2.5 to 3.5 and one lane down. The clip must leave lane 0 and
             // start at 3 on lane 1, in one step for both changes.
             place(addTrack(TrackKind::midi), 2, 2);
             addTrack(TrackKind::midi);
         },
         Path{{xOf(2.5), titleY(0)}, {xOf(3.5), titleY(1)}}, 0, 0,
         [&] { return fmt(starts(0).size(), starts(1).empty() ? -1.0 : starts(1)[0], steps()); },
         fmt(size_t(0), 3.0, size_t(1))},
        {"a clip's end", [&] { place(addTrack(TrackKind::midi), 4, 4); },
         Path{{xOf(8) - 2, titleY(0)}, {xOf(9), titleY(0)}, {xOf(10), titleY(0)}}, 0, 0,
         [&] { return fmt(first(0).length_beats, steps()); }, fmt(6.0, size_t(1))},
        {"a clip's start", [&] { place(addTrack(TrackKind::midi), 4, 4); },
         Path{{xOf(4) + 1, titleY(0)}, {xOf(5), titleY(0)}, {xOf(6), titleY(0)}}, 0, 0,
         [&] { return fmt(first(0).start_beat, first(0).length_beats, steps()); }, fmt(6.0, 2.0, size_t(1))},
        {"a clip's content slid with Alt",
         [&] {
             const size_t t = addTrack(TrackKind::audio);
             place(t, 0, 4, audioClip("a", 8));
             auto u = at(t, 0);
             // The offset of 2 gives the content room to slide. Dragging one beat to the right
             // shows content one beat earlier, so the offset falls to 1 while the clip stays in
             // place.
             u.clip_offset_beats = 2;
             arr::tracks[t].placements[0].write(u);
         },
         Path{{xOf(2), bodyY(0)}, {xOf(3), bodyY(0)}}, 0, alt,
         [&] { return fmt(first(0).clip_offset_beats, first(0).start_beat, steps()); }, fmt(1.0, 0.0, size_t(1))},
        {"an audio clip stretched with Ctrl", [&] { place(addTrack(TrackKind::audio), 0, 1, audioClip("a", 0.5)); },
         Path{{xOf(0.5), titleY(0)}, {xOf(2), titleY(0)}, {xOf(3), titleY(0)}}, 0, ctrl,
         [&] { return fmt(first(0).length_beats, first(0).stretch, steps()); }, fmt(3.5, 3.5, size_t(1))},
        {"an audio clip's semitone box dragged up", [&] { place(addTrack(TrackKind::audio), 0, 10, audioClip("a", 5)); },
         Path{{xOf(10) - 50, laneTop(0) + 12}, {xOf(10) - 50, laneTop(0) - 28}}, 0, 0,
         [&] { return fmt(first(0).semitones, steps()); }, fmt(4.0f, size_t(1))},
        {"clips painted on an empty lane",
         [&] {
             // The brush is set after the view has been reset, because it lives in the view and
             // would be lost otherwise.
             addTrack(TrackKind::midi);
             view().midi_brush.clip = midiClip(1);
         },
         Path{{xOf(2), bodyY(0)}, {xOf(7), bodyY(0)}, {xOf(12), bodyY(0)}}, 0, 0,
         [&] {
             std::string out;
             for (const double s : starts(0)) out += fmt(s);
             return out + fmt(steps());
         },
         fmt(2.0, 6.0, 10.0, size_t(1))},
        {"an automation point",
         [&] {
             const size_t t = addTrack(TrackKind::automation);
             const uint16_t c = uint16_t(*au::createClip());
             // The point starts at the top of the preview. The path ends 11.5 units lower, half of
             // its 23, and at beat 5, so the point must read 5 and 0.5 and stay the only one.
             au::clips[c].addPoint(2, 1);
             place(t, 0, 8, c);
         },
         Path{{xOf(2), laneTop(0) + 29}, {xOf(3), laneTop(0) + 35}, {xOf(5), laneTop(0) + 29 + 11.5f}}, 0, 0,
         [&] {
             const auto c = first(0).clip_index;
             return fmt(au::clips[c].pointCount(), au::clips[c].point(0).beat, au::clips[c].point(0).value, steps());
         },
         fmt(size_t(1), 5.0f, 0.5f, size_t(1))},
        {"a track header dragged onto the next lane",
         [&] {
             // The names show which track ended up in which slot, so "BA" means they were swapped.
             addTrack(TrackKind::midi, "A");
             addTrack(TrackKind::audio, "B");
         },
         Path{{20, titleY(0)}, {20, titleY(1)}, {20, titleY(1) + 5}}, 0, 0,
         [&] { return std::string(arr::tracks[0].nameView()) + std::string(arr::tracks[1].nameView()) + fmt(steps()); },
         "BA" + fmt(size_t(1))},
        {"the playhead dragged along the ruler", [] {}, Path{{xOf(20), loop_line}, {xOf(25), loop_line}, {xOf(30), loop_line}},
         0, 0, [&] { return fmt(gc::timeline_seek_request.load(), gc::timeline_seek_target.load(), gc::timeline_loop.enabled.load()); },
         fmt(1, 30.0, 0)},
        {"a click on the ruler", [] {}, Path{{xOf(8.1), loop_line}}, 0, 0,
         [&] { return fmt(gc::timeline_loop.enabled.load(), gc::timeline_loop.start.load(), gc::timeline_loop.end.load()); },
         fmt(1, 8.0, 12.0)},
        {"the loop's end",
         [] {
             // The start is 0 from the reset, so the loop is 0..4 by the time it is enabled. The
             // drag takes its right edge to 8 and must not move the start.
             gc::timeline_loop.end.store(4);
             gc::timeline_loop.enabled.store(1);
         },
         Path{{xOf(4), loop_line}, {xOf(6), loop_line}, {xOf(8), loop_line}}, 0, 0,
         [&] { return fmt(gc::timeline_loop.start.load(), gc::timeline_loop.end.load()); }, fmt(0.0, 8.0)},
        {"the loop's start",
         [] {
             // The same loop taken by its left edge: the start goes to 2 and the end stays at 4.
             gc::timeline_loop.end.store(4);
             gc::timeline_loop.enabled.store(1);
         },
         Path{{xOf(0), loop_line}, {xOf(2), loop_line}}, 0, 0,
         [&] { return fmt(gc::timeline_loop.start.load(), gc::timeline_loop.end.load()); }, fmt(2.0, 4.0)},
        {"a Shift marquee",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             // The marquee runs from 3 to 11, so it catches the clips at 4 and 8 and misses the
             // one at 0.
             place(t, 0, 2), place(t, 4, 2), place(t, 8, 2);
         },
         Path{{xOf(3), bodyY(0)}, {xOf(7), bodyY(0)}, {xOf(11), bodyY(0) + 5}}, 0, shift,
         [&] { return fmt(view().selection_count); }, fmt(size_t(2))},
        {"a right-drag erase",
         [&] {
             const size_t t = addTrack(TrackKind::midi);
             // The path crosses the first two clips, so one is left, and both removals share one
             // step.
             place(t, 0, 2), place(t, 4, 2), place(t, 10, 2);
         },
         Path{{xOf(1), bodyY(0)}, {xOf(3), bodyY(0)}, {xOf(5), bodyY(0)}}, 1, 0,
         [&] { return fmt(starts(0).size(), steps()); }, fmt(size_t(1), size_t(1))},
    };
    // A frame a step; all of it before one frame; the press, then a frame that sees the
    // pointer only where the button was let go (no held frame between: an erase, which
    // acts along the way, is left out of that one).
    enum class Delivery { spread, queued, jump };
    for (const Case& c : cases) {
        for (const Delivery d : {Delivery::spread, Delivery::queued, Delivery::jump}) {
            if (d == Delivery::jump && c.button != 0) continue;
            SCOPED_TRACE(std::string(c.name) + (d == Delivery::spread   ? ", a frame a step"
                                                : d == Delivery::queued ? ", all in one frame"
                                                                        : ", released where the next frame sees it"));
            resetTables();
            tc::clearHistory();
            view() = TimelineView{};
            frame(2000, 2000);
            c.setup();
            // A second frame after the setup lets the view take in the new lanes before the
            // gesture starts.
            frame(2000, 2000);
            switch (d) {
            // Key 0 means none and must not reach the key list, where it would count as a held key
            // with code 0.
            case Delivery::spread: c.key != 0 ? drag(c.path, c.button, {c.key}) : drag(c.path, c.button); break;
            case Delivery::queued:
                c.key != 0 ? queuedDrag(c.path, c.button, {c.key}) : queuedDrag(c.path, c.button);
                break;
            case Delivery::jump:
                if (c.key != 0) {
                    // The key stays down in both frames, so the release is handled under the same
                    // modifier as the press.
                    frame(c.path.front()[0], c.path.front()[1], {c.button}, {c.key});
                    frame(c.path.back()[0], c.path.back()[1], {}, {c.key});
                } else {
                    frame(c.path.front()[0], c.path.front()[1], {c.button});
                    frame(c.path.back()[0], c.path.back()[1]);
                }
                break;
            }
            // All deliveries share one expected text, so a result that depends on how the events
            // were spread over frames fails with the name of its delivery.
            EXPECT_EQ(c.outcome(), c.expected);
        }
    }
}
