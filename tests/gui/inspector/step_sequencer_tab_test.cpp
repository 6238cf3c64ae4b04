// The Step Seq tab driven headless: making a pattern, painting and velocity drags,
// mute and solo as drawn, the counters' limits, the length handles and the step the
// header marks.
#include "gui/inspector/step_sequencer_tab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "graph/nodes/sequencing/step_sequencer.h"
#include "graph/stores/step_sequences.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/screen_draw.h"

namespace {

namespace store = graph::step_sequences;
namespace cs = gui::command_system;
using cairnlib::renderer::DrawKind;
using gui::panel_wm::ContentRect;

// Grid from (56, 65), 922 x 535. The fitted view of 8 rows of 16 steps in groups of 4
// shows 20 steps (46.1 units each) and all 8 rows (66.875 units each).
constexpr ContentRect panel{0, 0, 1000, 600};
constexpr float step_w = 922.0f / 20, row_h = 535.0f / 8;
// The half step aims at the middle of the cell, away from its borders: step 0 is at 56 + 23.05 =
// 79.05.
float cellX(uint32_t s) { return 56 + (float(s) + 0.5f) * step_w; }
float cellY(uint32_t c) { return 65 + (float(c) + 0.5f) * row_h; }

// Every test starts from a new project store with the view fitted to its first pattern. The store
// and the renderer's view are globals, so they are set again each time.
class StepSequencerTabTest : public ::testing::Test {
protected:
    StepSequencerTabTest() {
        store::newProjectStore();
        cs::initHistory();
        cs::setGUI(&gui());
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        // The first frame lets the tab pick a pattern and fit its view. cellX, cellY and pattern()
        // all depend on it; the pointer is off the panel so nothing is pressed.
        frame(2000, 2000);
    }
    ~StepSequencerTabTest() override {
        cs::deinit();
        store::newProjectStore();
    }
    gui::GUI& gui() { return fx.gui(); }
    gui::inspector::StepSequencerTab& tab() { return gui().step_sequencer_tab; }
    // Needs a tab that has a pattern, as the optional is dereferenced unchecked. The slot is
    // looked up on each call and so follows the tab.
    store::Sequence& pattern() { return store::sequences[*tab().seq]; }

    std::vector<std::string> frame(float x, float y, std::initializer_list<int> buttons = {},
                                   std::initializer_list<int> keys = {}, const ContentRect& content = panel) {
        // Buttons and keys are replaced each frame, so leaving them out releases them. The wheel
        // is not touched here: a test that scrolls sets fx.harness.wheel before the call.
        fx.harness.moveTo(x, y);
        fx.harness.buttons = buttons;
        fx.harness.keys = keys;
        fx.harness.poll();
        // Input and drawing get the same rectangle, so a press lands on what that panel size
        // shows. A test can pass another height to see a different layout.
        tab().update(gui());
        tab().handleInput(gui(), content);
        tab().draw(gui(), content);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    void click(float x, float y, int button = 0) {
        frame(x, y, {button});
        frame(x, y);
    }
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The filled cell drawn at a cell's place, if any.
    const cairnlib::renderer::DrawCommand* filledCell(uint32_t c, uint32_t s) {
        // Takes the first rounded rectangle that contains the middle of the cell. The result
        // points into the recorder's list, so use it before the next frame is drawn.
        for (const auto& r : fx.harness.recorder.commands) {
            if (r.command.kind != DrawKind::rounded_rect) continue;
            const auto& d = r.command.rounded_rect;
            if (d.x <= cellX(s) && cellX(s) <= d.x + d.w && d.y <= cellY(c) && cellY(c) <= d.y + d.h) return &r.command;
        }
        return nullptr;
    }

    test_support::CanvasFixture fx;
};

constexpr int shift = gui::keys::left_shift;

TEST_F(StepSequencerTabTest, WithoutAPatternPlusMakesSeq1FromTheTemplate) {
    // Drops the pattern that the constructor's store supplied; pattern() must not be used again
    // until the button has made a new one.
    store::resetStore();
    auto texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "No Sequence"));
    EXPECT_TRUE(has(texts, "Create or select a sequence"));
    click(116, 18);
    // Stops the test if no pattern was made, because pattern() below dereferences tab().seq.
    ASSERT_EQ(tab().seq, 0);
    EXPECT_TRUE(pattern().isActive());
    EXPECT_EQ(pattern().nameView(), "Seq 1");
    EXPECT_EQ(pattern().num_channels, 8);
    for (uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(pattern().channels[c].length, 16);
        EXPECT_EQ(pattern().channels[c].note, 60 + c);
    }
    EXPECT_TRUE(gui().unsaved_changes);
    texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "Seq 1"));
}

TEST_F(StepSequencerTabTest, ShiftDragSetsVelocityOneAndAHalfPerUnitWithinOneTo127) {
    const float x = cellX(2), y = cellY(1);
    // The press alone turns the empty step on at 100, and the drag then counts from there.
    frame(x, y, {0}, {shift});
    EXPECT_EQ(pattern().channels[1].steps[2], 100);
    // Up is towards smaller y: 10 units x 1.5 = 15, so 100 becomes 115.
    frame(x, y - 10, {0}, {shift});
    EXPECT_EQ(pattern().channels[1].steps[2], 115);
    // 750 below the start would be far under zero. It stops at 1, since 0 is the value of a step
    // that is off and the drag would erase it. The point is also below the 600-unit panel, so the
    // drag goes on outside.
    frame(x, y + 500, {0}, {shift});
    EXPECT_EQ(pattern().channels[1].steps[2], 1);
    frame(x, y + 500);
    EXPECT_EQ(tab().paint_mode, gui::inspector::PaintMode::none);
}

TEST_F(StepSequencerTabTest, LeftDragPaintsOnAndRightDragPaintsOff) {
    // One frame per cell with the button held throughout; the release follows on the last cell.
    for (uint32_t s = 0; s < 4; ++s) frame(cellX(s), cellY(0), {0});
    frame(cellX(3), cellY(0));
    // All 16 steps are checked, so painting past the pointer would be noticed too.
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(pattern().channels[0].steps[s], s < 4 ? 100 : 0) << s;
    for (uint32_t s = 1; s < 3; ++s) frame(cellX(s), cellY(0), {1});
    frame(cellX(2), cellY(0));
    EXPECT_EQ(pattern().channels[0].steps[0], 100);
    EXPECT_EQ(pattern().channels[0].steps[1], 0);
    EXPECT_EQ(pattern().channels[0].steps[2], 0);
    EXPECT_EQ(pattern().channels[0].steps[3], 100);
    EXPECT_EQ(tab().selected_channel, 0);

    // A quick stroke seen by a slow frame only at its ends paints every cell it crossed,
    // across rows too.
    frame(cellX(5), cellY(1), {0});
    // Jumps from step 5 to step 12 in one frame, then from row 1 to row 3 in the next. The cells
    // between are filled from the line between the two positions, not from where the pointer was
    // seen.
    frame(cellX(12), cellY(1), {0});
    frame(cellX(12), cellY(3), {0});
    frame(cellX(12), cellY(3));
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(pattern().channels[1].steps[s], s >= 5 && s <= 12 ? 100 : 0) << s;
    // Row 2 was only crossed, never under the pointer at a frame.
    for (uint32_t c = 1; c < 4; ++c) EXPECT_EQ(pattern().channels[c].steps[12], 100) << c;
}

TEST_F(StepSequencerTabTest, OnlyTheSoloedChannelIsDrawnAtFullStrength) {
    // The same velocity in all three rows leaves mute and solo as the only causes of a difference:
    // row 0 is muted, row 1 soloed, and row 2 is neither but loses to the solo.
    for (uint32_t c = 0; c < 3; ++c) pattern().channels[c].steps[0] = 100;
    pattern().channels[0].mute = true;
    pattern().channels[1].solo = true;
    frame(2000, 2000);
    // Alpha grows with velocity from 120 up to 255 at 127; velocity 100 gives about 226. Dimmed,
    // it is 0.35 of that, about 79.
    const float full = 100.0f / 127 * 135 + 120;
    for (uint32_t c = 0; c < 3; ++c) {
        const auto* cell = filledCell(c, 0);
        ASSERT_NE(cell, nullptr) << c;
        // Row 0 is both muted and not soloed, yet it is dimmed once, not twice. The tolerance of 1
        // allows for rounding to a whole alpha value.
        EXPECT_NEAR(cell->color.a, c == 1 ? full : 0.35f * full, 1.0f) << c;
    }
}

TEST_F(StepSequencerTabTest, LabelBoxesToggleMuteAndSolo) {
    // The label box starts 2 units below the top of its row.
    const float top = 65 + 2;
    click(15, top + 5);  // left half of the upper half: mute
    click(40, top + 5);  // right half: solo
    // The two flags are independent: setting solo leaves mute on.
    EXPECT_TRUE(pattern().channels[0].mute);
    EXPECT_TRUE(pattern().channels[0].solo);
    // Same x as the mute click, so only the height within the box makes this a selection.
    click(15, cellY(3) + 20);  // lower half: selects
    EXPECT_EQ(tab().selected_channel, 3);
    EXPECT_FALSE(pattern().channels[3].mute);

    // A row too low for two lines has the name, then M, then S, side by side.
    const ContentRect low{0, 0, 1000, 200};
    tab().scroll_y = {0, 1};
    frame(2000, 2000, {}, {}, low);
    const gui::inspector::StepGridLayout l = tab().layoutFor(low);
    // Makes sure the panel really is low enough for the one-line layout; otherwise the x positions
    // below would mean something else.
    ASSERT_LT(l.row_h, 2 * gui::measureTextFixed("M", 10).height + 8);
    const float y = l.rowTop(1) + l.row_h / 2;
    // In order: M at 34, S at 46, and the name at 15, which selects the row.
    for (const float x : {34.0f, 46.0f, 15.0f}) {
        frame(x, y, {0}, {}, low);
        frame(x, y, {}, {}, low);
    }
    EXPECT_TRUE(pattern().channels[1].mute);
    EXPECT_TRUE(pattern().channels[1].solo);
    EXPECT_EQ(tab().selected_channel, 1);
}

TEST_F(StepSequencerTabTest, LabelTextsStandApartAtEveryPanelHeight) {
    // The ink of a text drawn at size 10: from its capitals' top as far below the baseline.
    struct Ink {
        float x0, y0, x1, y1;
        std::string text;
    };
    // A text's y is the top of its line, so the baseline is y + ascender and the capitals start at
    // y + ascender - cap. With an ascender of 9 and capitals of 7, say, the ink box runs from y +
    // 2 to y + 11, 2 units below the baseline.
    const auto ascender = float(*cairnlib::renderer::fontAscender(10));
    const auto cap = float(cairnlib::renderer::getOrCacheGlyph('H', 10)->bearing_y);
    const ContentRect wide{0, 0, 1000, 600};
    // Steps through low and high panels, so both the one-line and the two-line labels are met, as
    // well as the heights where one gives way to the other.
    for (float h = 90; h <= 900; h += 10) {
        SCOPED_TRACE(h);
        const ContentRect content{0, 0, 1000, h};
        tab().scroll_y = {0, 1};  // all rows, as a pattern opens
        frame(2000, 2000, {}, {}, content);
        frame(2000, 2000, {}, {}, content);  // the view keeps its least row height from the first
        std::vector<Ink> inks;
        std::vector<cairnlib::renderer::LineData> lines;
        for (const auto& r : fx.harness.recorder.commands) {
            const auto& c = r.command;
            // Left of 56 and from 65 down is the label column; this leaves out the toolbar and the
            // header above the grid.
            if (c.kind == DrawKind::text && c.text.x < 56 && c.text.y >= 65) {
                const float w = cairnlib::renderer::measureText(r.text, 10).width;
                inks.push_back({c.text.x, c.text.y + ascender - cap, c.text.x + w, c.text.y + 2 * ascender - cap, r.text});
            } else if (c.kind == DrawKind::line && std::max(c.line.x1, c.line.x2) < 56 && c.line.y1 >= 65) {
                lines.push_back(c.line);
            }
        }
        // A row has three texts: its name, M and S.
        const size_t rows = inks.size() / 3;
        ASSERT_GE(rows, 1u) << "a row is shown";
        for (size_t i = 0; i < inks.size(); ++i) {
            const Ink& a = inks[i];
            // The box leaves 4 units free on either side of the 56-unit column.
            EXPECT_TRUE(a.x0 >= 4 && a.x1 <= 52) << a.text << " in the label box";
            for (size_t j = i + 1; j < inks.size(); ++j) {
                const Ink& b = inks[j];
                // Two boxes overlap only if they do so on both axes. The comparisons are strict,
                // so texts that merely touch pass; starting at i + 1 takes each pair once.
                EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << a.text << " over " << b.text;
            }
            for (const auto& l : lines) {
                // The ends of a line may come in either order, hence min and max. Unlike the test
                // between texts this one is inclusive: a line that touches the ink counts as
                // crossing it.
                const bool crosses = std::min(l.x1, l.x2) <= a.x1 && std::max(l.x1, l.x2) >= a.x0 &&
                                     std::min(l.y1, l.y2) <= a.y1 && std::max(l.y1, l.y2) >= a.y0;
                EXPECT_FALSE(crosses) << a.text << " is crossed by a line at " << l.x1 << ", " << l.y1;
            }
        }
        if (rows < 8) {  // what the panel cannot show scrolls into view
            for (int k = 0; k < 8; ++k) {
                // Set again for each step, since frame() does not set the wheel. Eight steps are
                // to bring the last of the 8 rows into view from the top.
                fx.harness.wheel = -1;  // towards the user: later rows
                frame(500, content.h - 5, {}, {}, content);
            }
            EXPECT_TRUE(has(frame(2000, 2000, {}, {}, content), "G4")) << "the last row, note 67";
        }
    }
    frame(2000, 2000, {}, {}, wide);
}

TEST_F(StepSequencerTabTest, ChannelAndGroupCountersStayInTheirRanges) {
    // The counters' buttons, laid out from the measured labels as the toolbar does.
    const auto width = [](std::string_view t) { return gui::measureTextFixed(t, 12).width; };
    struct Counter {
        float minus, plus;
    };
    // Repeats the toolbar's layout: the minus button 6 units after the label, the value 26 after
    // the button's left edge, the plus 4 after the value. The extra 11 puts the click inside the
    // button.
    const auto counterAt = [&](float left, std::string_view label, std::string_view value) {
        const float minus = left + width(label) + 6;
        const float value_x = minus + 26;
        return Counter{minus + 11, value_x + width(value) + 4 + 11};
    };
    const float first = 127 + 13;
    // Row 5 exists while there are at least 6 channels, so the third click, which leaves 5, has to
    // drop the selection.
    tab().selected_channel = 5;
    for (int k = 0; k < 3; ++k) {
        const Counter ch = counterAt(first, "Ch", std::to_string(pattern().num_channels));
        click(ch.minus, 18);
    }
    EXPECT_EQ(pattern().num_channels, 5);
    EXPECT_FALSE(tab().selected_channel.has_value());
    // The position is worked out again for every click, because the plus button shifts when the
    // number gains or loses a digit. Surplus clicks at a limit must change nothing.
    for (int k = 0; k < 10; ++k) click(counterAt(first, "Ch", std::to_string(pattern().num_channels)).minus, 18);
    EXPECT_EQ(pattern().num_channels, 1);
    for (int k = 0; k < 20; ++k) click(counterAt(first, "Ch", std::to_string(pattern().num_channels)).plus, 18);
    EXPECT_EQ(pattern().num_channels, 16);
    const auto grp = [&] {
        const std::string n = std::to_string(pattern().num_channels);
        // The group counter stands after the channel counter, so its place depends on the width of
        // the channel count. The second 26 covers the gap of 4 and the plus button, and 13
        // separates the counters.
        const float after_ch = first + width("Ch") + 6 + 26 + width(n) + 26 + 13;
        return counterAt(after_ch, "Grp", std::to_string(pattern().group_size));
    };
    // Starts from groups of 4, so ten clicks run well past the lower limit, and the ten after it
    // past the upper one.
    for (int k = 0; k < 10; ++k) click(grp().minus, 18);
    EXPECT_EQ(pattern().group_size, 2);
    for (int k = 0; k < 10; ++k) click(grp().plus, 18);
    EXPECT_EQ(pattern().group_size, 8);
}

TEST_F(StepSequencerTabTest, StepBeforeTheCurrentOneFollowsTheSwungBeat) {
    struct Case {
        double beat, swing;
        uint32_t step;
    };
    // Swing delays the odd steps. Unswung, step 5 starts at 5 x 0.25 = 1.25, so beat 1.3 is in it;
    // with swing 0.5 it has not started at 1.3 and step 4 still counts, while at 1.4 it has. A
    // beat before zero gives step 0.
    const Case cases[] = {{1.3, 0.5, 4}, {1.4, 0.5, 5}, {1.3, 0, 5}, {-1, 0, 0}, {0.99, 0.2, 3}, {0.2, 0.2, 0}};
    for (const Case& c : cases) EXPECT_EQ(gui::inspector::stepAtBeat(c.beat, 0.25, c.swing), c.step) << c.beat;
}

TEST_F(StepSequencerTabTest, LengthHandlesSetAllRowsOrOne) {
    // The global handle sits at the end of step 16 on the header.
    const float hx = 56 + 16 * step_w + 2;
    frame(hx, 55, {0});
    // Pressed and released 2 units past a step's end, so the handle moves by exactly 6 steps, from
    // 16 to 10. At y = 55 it is on the header, which sets all the rows.
    frame(56 + 10 * step_w + 2, 55, {0});
    frame(56 + 10 * step_w + 2, 55);
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(pattern().channels[c].length, 10) << c;
    // Row 2's own handle, now at the end of step 10.
    frame(56 + 10 * step_w + 2, cellY(2), {0});
    // Within a row the handle changes that row alone and also selects it: row 2 goes from 10 to 12
    // while its neighbour stays at 10.
    frame(56 + 12 * step_w + 2, cellY(2), {0});
    frame(56 + 12 * step_w + 2, cellY(2));
    EXPECT_EQ(pattern().channels[2].length, 12);
    EXPECT_EQ(pattern().channels[1].length, 10);
    EXPECT_EQ(tab().selected_channel, 2);
}

TEST_F(StepSequencerTabTest, FollowsTheSelectedNodesPattern) {
    store::Sequence other = store::templateSequence();
    other.setName("Drums");
    // Slot 3 rather than the next free one, so that following the name cannot be confused with
    // falling back to slot 0.
    ASSERT_TRUE(store::activate(3, other));
    const uint16_t id = fx.graph_fx.addReal(graph::NodeType::StepSequencer);
    fx.place(id, {0, 0});  // the tab follows nodes that are on a canvas
    auto& data = fx.graph_fx.node(id).data<graph::nodes::sequencing::step_sequencer::State>().data;
    // The name is stored without a terminator, so the length has to be set with it. It must equal
    // the pattern's name for the tab to find slot 3.
    std::copy_n("Drums", 5, data.sequence_name);
    data.sequence_name_len = 5;
    gui().selection.clear();
    ASSERT_TRUE(gui().selection.add(id));
    frame(2000, 2000);
    EXPECT_EQ(tab().seq, 3);
    // The node is still selected and still names this pattern, but an inactive slot no longer
    // counts as a match. The tab lets go of it in its next frame.
    store::sequences[3].active = false;  // the slot goes away: dropped, back to slot 0
    frame(2000, 2000);
    EXPECT_EQ(tab().seq, 0);
}

}  // namespace
