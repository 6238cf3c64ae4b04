// The Markov tab driven headless: making a chain, following a node's chain, placing,
// connecting, deleting and weighting on the canvas, the chord names and presets, the
// state editor's drag fields and how opposite edges are drawn.
#include "gui/inspector/markov_tab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graph/nodes/pitch_harmony/markov_chain.h"
#include "graph/stores/markov_chains.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace {

namespace store = graph::markov_chains;
namespace mc = graph::nodes::pitch_harmony::markov_chain;
namespace cs = gui::command_system;
using cairnlib::renderer::DrawKind;
using gui::inspector::MarkovLayout;
using gui::inspector::MarkovTab;
using gui::panel_wm::ContentRect;

// Canvas from (5, 37), 765 x 558, bottom 595; the state editor from x 775.
constexpr ContentRect panel{0, 0, 1000, 600};
// The canvas's left edge and its bottom edge, from which the tab's world coordinates are measured.
constexpr float C = 5, B = 595;
constexpr int shift = gui::keys::left_shift, ctrl = gui::keys::left_control;

// Drives the tab through complete frames. The chain store, the command history and the view are
// global, so the constructor puts them into a known state and the destructor clears up the history
// and the store for the next test.
class MarkovTabTest : public ::testing::Test {
protected:
    MarkovTabTest() {
        store::newProjectStore();
        cs::initHistory();
        cs::setGUI(&gui());
        // With no canvas zoom or offset, the positions given here are screen units and can be
        // compared with the drawn ones directly.
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        // One frame with the mouse far outside lets the tab pick up the new store's chain, which
        // chain() needs.
        frame(2000, 2000);
    }
    ~MarkovTabTest() override {
        cs::deinit();
        store::newProjectStore();
    }
    gui::GUI& gui() { return fx.gui(); }
    MarkovTab& tab() { return gui().markov_tab; }
    // Dereferences the tab's optional chain, so it may only be called while the tab shows one.
    store::Chain& chain() { return store::chains[*tab().chain]; }
    // Screen point of a world point with the tab's pan and zoom.
    std::array<float, 2> at(float wx, float wy) { return tab().toScreen(MarkovLayout(panel), wx, wy); }

    // Runs one frame: input, update, handling, drawing, flush. The arguments replace the whole
    // input state, so a button or key left out counts as released. Returns the texts in the
    // recorder; callers may look at its other commands afterwards.
    std::vector<std::string> frame(float x, float y, std::initializer_list<int> buttons = {},
                                   std::initializer_list<int> keys = {}, float wheel = 0, bool double_click = false) {
        fx.harness.moveTo(x, y);
        fx.harness.buttons = buttons;
        fx.harness.keys = keys;
        fx.harness.wheel = wheel;
        fx.harness.poll();
        // Set after the poll, so that polling the input cannot overwrite it before the tab looks
        // at it.
        if (double_click) gui().double_click = 1;
        // The update comes before the input, so whatever it takes from the followed node can be
        // overridden by the user for the rest of this frame.
        tab().update(gui());
        tab().handleInput(gui(), panel);
        tab().draw(gui(), panel);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    // The press and the release each get their own frame, because the tab must see the button
    // change.
    void click(std::array<float, 2> p, int button = 0, std::initializer_list<int> keys = {}) {
        frame(p[0], p[1], {button}, keys);
        frame(p[0], p[1], {}, keys);
    }
    void doubleClick(std::array<float, 2> p) {
        frame(p[0], p[1], {0}, {}, 0, true);
        frame(p[0], p[1]);
    }
    // Goes by way of the midpoint, so the tab sees a press, movement with the button held, arrival
    // and then a release at the target.
    void drag(std::array<float, 2> from, std::array<float, 2> to, std::initializer_list<int> keys = {}) {
        frame(from[0], from[1], {0}, keys);
        frame((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, {0}, keys);
        frame(to[0], to[1], {0}, keys);
        frame(to[0], to[1], {}, keys);
    }
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    uint16_t addNode(std::string_view chain_name) {
        const uint16_t id = fx.graph_fx.addReal(graph::NodeType::MarkovChain);
        fx.place(id, {0, float(id) * 8});  // the tab follows nodes that are on a canvas
        mc::Data& data = fx.graph_fx.node(id).data<mc::Data>();
        // The name has a fixed buffer and a separate length. Clearing it first leaves no remains
        // of an earlier name; the given name must fit, as nothing checks it.
        std::memset(data.chain_name, 0, sizeof data.chain_name);
        std::memcpy(data.chain_name, chain_name.data(), chain_name.size());
        data.chain_name_len = chain_name.size();
        return id;
    }
    size_t usedEdges() {
        size_t n = 0;
        for (size_t e = 0; e < store::max_edges; ++e) n += chain().isUsableEdge(e) ? 1 : 0;
        return n;
    }

    test_support::CanvasFixture fx;
};

TEST_F(MarkovTabTest, WithoutAChainPlusMakesChain1AndShowsIt) {
    // Unlike a new project's store, a cleared one has no chain at all.
    store::clearStore();
    auto texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "No Chain"));
    EXPECT_TRUE(has(texts, gui::inspector::no_chain_message));
    EXPECT_TRUE(has(texts, "Walkers 0"));
    click({116, 19});
    ASSERT_EQ(tab().chain, 0);
    EXPECT_TRUE(chain().active);
    EXPECT_EQ(chain().nameView(), "Chain 1");
    EXPECT_TRUE(chain().temporal);
    EXPECT_TRUE(gui().unsaved_changes);
    texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "Chain 1"));
    EXPECT_FALSE(has(texts, gui::inspector::no_chain_message));
}

TEST_F(MarkovTabTest, ToolbarSwitchesTheGridSnapAndTiming) {
    // Finds a button by where its label was last drawn, since earlier toggles change the labels
    // and may shift the ones after them. The first frame moves the mouse away and draws the
    // toolbar afresh.
    const auto clickText = [&](std::string_view label) {
        frame(2000, 2000);
        const auto drawn = fx.harness.recorder.texts(label);
        ASSERT_FALSE(drawn.empty()) << label;
        click({drawn[0]->command.text.x + 2, 19});
    };
    gui().unsaved_changes = false;
    clickText("Hex");
    EXPECT_TRUE(tab().grid_hex);
    clickText("Snap");
    EXPECT_FALSE(tab().snap);
    // Beat snap is a setting of the chain and is on in a new one, while the grid and Snap belong
    // to the tab.
    clickText("Beat Snap");
    EXPECT_FALSE(chain().beat_snap);
    EXPECT_TRUE(has(frame(2000, 2000), "Free"));
    clickText("Temporal");
    EXPECT_FALSE(chain().temporal);
    const auto texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "Fixed"));
    EXPECT_FALSE(has(texts, "Free")) << "no beat snap without temporal steps";
    EXPECT_TRUE(gui().unsaved_changes);
    clickText("Sq");
    EXPECT_FALSE(tab().grid_hex);
}

TEST_F(MarkovTabTest, ANodeNamingAChainOverridesAPickEveryFrame) {
    // A new project already holds "Chain 1" in slot 0, which is why these start at slot 1.
    for (const char* name : {"B", "C", "Three", "D", "Five"}) ASSERT_TRUE(store::createChain(name));  // slots 1 to 5
    const uint16_t id = addNode("Three");
    frame(2000, 2000);
    EXPECT_EQ(tab().node, id);
    EXPECT_EQ(tab().chain, 3);
    // The chain button opens the list (22 a row from y 30, in slot order): "Five" is row 5.
    const auto pickFive = [&] {
        click({50, 19});
        ASSERT_TRUE(tab().chain_menu_open);
        // The press alone picks the row and closes the list, at y 30 + 110 + 11 = 151, the middle
        // of row 5.
        frame(50, 30 + 5 * 22 + 11, {0});
        EXPECT_FALSE(tab().chain_menu_open);
    };
    pickFive();
    EXPECT_EQ(tab().chain, 5) << "the pick holds for the frame it was made in";
    // The next update reads the node's chain name again and undoes the pick.
    frame(2000, 2000);
    EXPECT_EQ(tab().chain, 3);

    // A node without a chain name makes no claim, so this time the pick outlasts the following
    // frame.
    fx.graph_fx.node(id).data<mc::Data>().chain_name_len = 0;
    frame(2000, 2000);
    pickFive();
    frame(2000, 2000);
    EXPECT_EQ(tab().chain, 5);
}

TEST_F(MarkovTabTest, WorldPointsMapToTheCanvasFromItsLowerLeftCorner) {
    // At 50 units per world unit, (2, 3) lies 100 to the right and 150 up from the corner. World y
    // grows upwards, screen y downwards.
    const auto p = at(2, 3);
    EXPECT_FLOAT_EQ(p[0], C + 100);
    EXPECT_FLOAT_EQ(p[1], B - 150);
    const auto w = tab().toWorld(MarkovLayout(panel), p[0], p[1]);
    EXPECT_FLOAT_EQ(w[0], 2);
    EXPECT_FLOAT_EQ(w[1], 3);
    ASSERT_TRUE(chain().addState(2, 3));
    frame(2000, 2000);
    bool drawn = false;
    for (const auto& r : fx.harness.recorder.ofKind(DrawKind::rounded_rect)) {
        // A state is drawn as a disc of 36 units, so its rectangle is compared by its centre and
        // not by its corner.
        const auto& d = r->command.rounded_rect;
        drawn |= std::abs(d.x + d.w / 2 - p[0]) < 0.5f && std::abs(d.y + d.h / 2 - p[1]) < 0.5f && d.w == 36;
    }
    EXPECT_TRUE(drawn);
}

TEST_F(MarkovTabTest, DoubleClickPlacesASnappedStateOncePerPoint) {
    struct Case {
        bool hex;
        std::array<float, 2> expected;
    };
    // In the hexagonal grid the rows are 0.866 apart and every second one is shifted by a half.
    // (1.3, 0.9) is nearest to the second row, whose points lie at 0.5 and 1.5. The square grid
    // rounds to (1, 1).
    for (const Case& c : {Case{true, {1.5f, 0.866f}}, Case{false, {1, 1}}}) {
        SCOPED_TRACE(c.hex ? "hexagonal" : "square");
        // A fresh store for each case, so the single state counted at the end is this case's own.
        store::newProjectStore();
        tab().grid_hex = c.hex;
        doubleClick(at(1.3f, 0.9f));
        ASSERT_TRUE(tab().selected_state);
        const store::ChainState& s = chain().states[*tab().selected_state];
        EXPECT_NEAR(s.x, c.expected[0], 1e-4);
        EXPECT_NEAR(s.y, c.expected[1], 1e-4);
        doubleClick(at(1.3f, 0.9f));  // the point is taken
        size_t used = 0;
        for (const auto& st : chain().states) used += st.used ? 1 : 0;
        EXPECT_EQ(used, 1u);
    }
}

TEST_F(MarkovTabTest, DragMovesShiftDragConnectsRightClickDeletes) {
    const uint8_t a = *chain().addState(1, 1);
    const uint8_t b = *chain().addState(4, 1);
    const uint8_t c = *chain().addState(1, 4);
    // The drop at (2.1, 2.1) snaps to the grid point (2, 2).
    drag(at(1, 1), at(2.1f, 2.1f));
    EXPECT_EQ(chain().states[a].x, 2);
    EXPECT_EQ(chain().states[a].y, 2);
    // Where the state ends up is left open, so the drags after this one read its position from the
    // store.
    drag(at(2, 2), at(4, 1));  // never onto another state
    EXPECT_NE(chain().states[a].x, 4);

    drag(at(chain().states[a].x, chain().states[a].y), at(4, 1), {shift});
    drag(at(4, 1), at(chain().states[a].x, chain().states[a].y), {shift});
    drag(at(1, 4), at(4, 1), {shift});
    EXPECT_EQ(usedEdges(), 3u);
    // Also covers a shift-press and release without movement, which has the same start and end.
    drag(at(4, 1), at(4, 1), {shift});  // onto itself: nothing
    EXPECT_EQ(usedEdges(), 3u);

    // Two edges join b with a in opposite directions and one comes from c. An edge left behind
    // would point at an unused slot, which a later state could take over.
    click(at(4, 1), 1);  // b goes with its three edges
    EXPECT_FALSE(chain().states[b].used);
    EXPECT_EQ(usedEdges(), 0u);
    EXPECT_TRUE(chain().states[c].used);
    // The freed slot is given out again, and must start with one pitch like any new state.
    const uint8_t reused = *chain().addState(6, 6);
    EXPECT_EQ(reused, b);
    EXPECT_EQ(chain().states[reused].pitch_count, 1);
}

TEST_F(MarkovTabTest, ShiftWheelWeightsAnEdgeAndPlainWheelZooms) {
    const uint8_t a = *chain().addState(1, 1);
    const uint8_t b = *chain().addState(5, 1);
    const uint16_t e = *chain().addEdge(a, b);
    const auto mid = at(3, 1);
    // The harness's wheel is the device's: positive away from the user is a negative amount.
    frame(mid[0], mid[1], {}, {shift}, -1);
    EXPECT_NEAR(chain().edges[e].weight, 1.1f, 1e-5);
    EXPECT_EQ(tab().selected_edge, e);
    // Sixty more steps of 0.1 would lead to 7.1, so the weight must stop at its limit of 5.
    for (int i = 0; i < 60; ++i) frame(mid[0], mid[1], {}, {shift}, -1);
    EXPECT_FLOAT_EQ(chain().edges[e].weight, 5.0f);
    const auto texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "5.0"));
    // Without Shift the same wheel changes the zoom, in screen units per world unit, and
    // overshooting both ways shows its limits of 200 and 15.
    frame(100, 100, {}, {}, 40);
    EXPECT_EQ(tab().zoom, 200);
    frame(100, 100, {}, {}, -100);
    EXPECT_EQ(tab().zoom, 15);

    // A middle-button drag pans: the world point under the press follows the mouse.
    tab().zoom = 50;
    frame(400, 300, {2});
    // The mouse moves 50 right and 50 up, one world unit each at this zoom, so the pan falls by
    // one on both axes and the content follows the mouse.
    frame(450, 250, {2});
    frame(450, 250);
    EXPECT_EQ(tab().drag_mode, gui::inspector::MarkovDragMode::none);
    EXPECT_FLOAT_EQ(tab().pan[0], -1);
    EXPECT_FLOAT_EQ(tab().pan[1], -1);
}

TEST_F(MarkovTabTest, OppositeEdgesBendTwelveUnitsToEitherSide) {
    // Both states have the same height, so a straight edge would be level and any difference in y
    // is the bend.
    const uint8_t a = *chain().addState(2, 3);
    const uint8_t b = *chain().addState(6, 3);
    chain().addEdge(a, b);
    chain().addEdge(b, a);
    frame(2000, 2000);
    const auto F = at(2, 3), To = at(6, 3);
    const float my = F[1];
    std::vector<float> bends;
    for (const auto& r : fx.harness.recorder.ofKind(DrawKind::line)) {
        const auto& l = r->command.line;
        // A line that starts exactly at a state's centre is the first piece of the edge leaving
        // it, and its far end is the bend. Both sides come from the same mapping, so exact
        // comparison works.
        if (l.x1 == F[0] && l.y1 == F[1]) bends.push_back(l.y2 - my);
        if (l.x1 == To[0] && l.y1 == To[1]) bends.push_back(l.y2 - my);
    }
    ASSERT_EQ(bends.size(), 2u);
    EXPECT_NEAR(std::abs(bends[0]), 12, 0.5f);
    // Opposite signs mean the two edges part to different sides; equal signs would draw them on
    // top of each other.
    EXPECT_NEAR(bends[0], -bends[1], 0.5f);
}

TEST_F(MarkovTabTest, ChordNamesAndPresets) {
    struct Case {
        std::vector<uint16_t> pitches;
        std::string_view name;
    };
    // The order of the pitches does not matter, as 67, 60, 64 is still "Major". Inversions and
    // doubled octaves do: 64, 67, 72 gives the intervals 0, 3, 8 from the lowest pitch, which
    // match no preset.
    const std::vector<Case> cases = {
        {{}, "Empty"},           {{64}, "Single"},         {{67, 60, 64}, "Major"},     {{60, 63, 67}, "Minor"},
        {{64, 67, 72}, "Custom"}, {{60, 64}, "Custom"},     {{60, 64, 67, 72}, "Custom"}, {{60, 64, 67, 70}, "Dom7"},
    };
    for (const Case& c : cases) {
        store::ChainState s;
        for (size_t i = 0; i < c.pitches.size(); ++i) s.pitches[i] = c.pitches[i];
        s.pitch_count = uint8_t(c.pitches.size());
        EXPECT_EQ(gui::inspector::chordName(s), c.name) << c.pitches.size();
    }
    store::ChainState s;
    // The preset is built on the lowest pitch, 120, and not on the first in the list. The fourth
    // note would be 130, above the top pitch of 127, and is left out.
    s.pitches[0] = 127, s.pitches[1] = 120, s.pitch_count = 2;
    const auto& dom7 = gui::inspector::chord_presets[7];
    gui::inspector::applyChordPreset(s, {dom7.intervals.data(), dom7.count});
    ASSERT_EQ(s.pitch_count, 3);
    EXPECT_EQ((std::array<uint16_t, 3>{s.pitches[0], s.pitches[1], s.pitches[2]}), (std::array<uint16_t, 3>{120, 124, 127}));
    const auto& single = gui::inspector::chord_presets[0];
    gui::inspector::applyChordPreset(s, {single.intervals.data(), single.count});
    EXPECT_EQ(s.pitch_count, 1);
    EXPECT_EQ(s.pitches[0], 120);
}

TEST_F(MarkovTabTest, ThePitchBoxRisesOneStepPerFourUnitsOrThirtyTwoWithShift) {
    const uint8_t s = *chain().addState(2, 2);
    tab().selected_state = s;
    frame(2000, 2000);
    // First pitch row: y 69..91, its box from x 806.
    // Named lists: a braced list inside the table would end with the table's line.
    const std::initializer_list<int> no_keys = {}, shift_held = {shift};
    for (const auto& [held, expected] : std::vector<std::pair<bool, int>>{{false, 70}, {true, 61}}) {
        const std::initializer_list<int>& keys = held ? shift_held : no_keys;
        // The pitch is put back for each case, so both drags start from 60.
        chain().states[s].pitches[0] = 60;
        frame(900, 80, {0}, keys);
        // The drag covers 40 units in two moves of 20: ten steps of 4, or one of 32 with Shift.
        // Neither Shift move reaches 32 alone, so the distance has to be counted across frames.
        frame(900, 60, {0}, keys);
        frame(900, 40, {0}, keys);
        EXPECT_EQ(chain().states[s].pitches[0], expected);
        frame(900, 40, {}, keys);
    }
    chain().states[s].pitches[0] = 120;
    frame(900, 80, {0});
    // 2,080 units would be 520 steps; the pitch stops at 127.
    frame(900, -2000, {0});
    EXPECT_EQ(chain().states[s].pitches[0], 127);
    frame(900, -2000);
}

TEST_F(MarkovTabTest, TheStateEditorAndToolbarEditTheSelectedStatesPitches) {
    const uint8_t s = *chain().addState(2, 2);
    // A reference into the store, not a copy, so it shows each edit as it is made.
    const store::ChainState& state = chain().states[s];
    const auto pitches = [&] { return std::vector<uint16_t>(state.pitches, state.pitches + state.pitch_count); };
    click(at(2, 2));  // selects it
    ASSERT_EQ(tab().selected_state, s);
    gui().unsaved_changes = false;
    // The side panel from x 775: the chord button at y 42, its menu's rows 22 high from y
    // 64; the pitch rows 22 high, 24 apart from y 69, each a "-" at x 780 and a box.
    click({800, 50});
    ASSERT_TRUE(tab().chord_menu_open);
    // Row 7 is centred at y 229. The chord is built on the state's first pitch of 60.
    click({800, 64 + 7 * 22 + 11});  // "Dom7"
    EXPECT_FALSE(tab().chord_menu_open);
    EXPECT_EQ(pitches(), (std::vector<uint16_t>{60, 64, 67, 70}));
    EXPECT_TRUE(has(frame(2000, 2000), "Dom7"));
    EXPECT_TRUE(gui().unsaved_changes);
    click({790, 69 + 1 * 24 + 11});  // "-" of the 64
    EXPECT_EQ(pitches(), (std::vector<uint16_t>{60, 67, 70}));
    // With three pitches left, the "+" stands in the row below them, at y 152.
    click({790, 69 + 3 * 24 + 11});  // "+": a copy of the last
    EXPECT_EQ(pitches(), (std::vector<uint16_t>{60, 67, 70, 70}));
    // Each click removes the first row and the others move up: 67, 70, 70, then 70, 70, then 70.
    // One more click must change nothing.
    for (int i = 0; i < 3; ++i) click({790, 69 + 11});  // "-" keeps the last pitch
    EXPECT_EQ(pitches(), (std::vector<uint16_t>{70}));
    click({790, 69 + 11});
    EXPECT_EQ(pitches(), (std::vector<uint16_t>{70}));

    // The toolbar: the first pitch's "-" and "+" after its name, "Oct" and its own two.
    frame(2000, 2000);
    const auto oct = fx.harness.recorder.texts("Oct");
    ASSERT_FALSE(oct.empty());
    const float oct_x = oct[0]->command.text.x;
    // The position follows from the drawn label: its width, a gap of 6, then half of a 22-unit
    // button. The next button is 26 further on.
    const float oct_minus = oct_x + gui::measureTextFixed("Oct", 12).width + 6 + 11;
    click({oct_minus + 26, 19});
    EXPECT_EQ(state.pitches[0], 82);
    click({oct_minus, 19});
    click({oct_minus, 19});
    // From 82 two octaves down is 58; only one octave up came before.
    EXPECT_EQ(state.pitches[0], 58);
    click({oct_x - 52 + 11, 19});  // the semitone "-", two buttons before "Oct"
    EXPECT_EQ(state.pitches[0], 57);

    // Ctrl-drag on the state: a semitone per 8 units up.
    const auto centre = at(2, 2);
    frame(centre[0], centre[1], {0}, {ctrl});
    // 24 units up make three semitones, from 57 to 60.
    frame(centre[0], centre[1] - 24, {0}, {ctrl});
    frame(centre[0], centre[1] - 24, {}, {ctrl});
    EXPECT_EQ(state.pitches[0], 60);
    EXPECT_EQ(state.x, 2) << "a re-pitch does not move the state";
}

TEST_F(MarkovTabTest, WalkersGlideBetweenStatesAndARestingOneFillsItsState) {
    const uint8_t a = *chain().addState(1, 1);
    const uint8_t b = *chain().addState(5, 1);
    const uint16_t id = addNode("Chain 1");
    mc::Data& data = fx.graph_fx.node(id).data<mc::Data>();
    data.shown_walkers = 1;
    mc::WalkerDisplay& shown = data.walker_display[0];
    // Stands in for what a running node would report: half of the step from a to b is left, so the
    // walker belongs midway between x 1 and x 5.
    shown = {.countdown = 0.5f, .step_length = 1, .active = true, .state = a, .next_state = b, .has_next = true};
    frame(2000, 2000);
    const gui::inspector::WalkerView& w = tab().walkers[0];
    ASSERT_TRUE(w.visible);
    EXPECT_FLOAT_EQ(w.position[0], 3) << "first seen: half way";
    shown.countdown = 0;
    frame(2000, 2000);
    // Its target is now b at x 5, but only 22 percent of the remaining way is covered in a frame:
    // 3 + 0.44 = 3.44.
    EXPECT_FLOAT_EQ(w.position[0], 3 + (5 - 3) * 0.22f) << "then it glides";

    shown.state = b;
    shown.has_next = false;  // resting on B
    frame(2000, 2000);
    // Matches centre, diameter and the full accent colour, so an ordinary state's disc in the same
    // place does not count.
    const auto discAt = [&](std::array<float, 2> p, float diameter) {
        for (const auto& r : fx.harness.recorder.ofKind(DrawKind::rounded_rect)) {
            const auto& d = r->command.rounded_rect;
            const auto& c = r->command.color;
            if (std::abs(d.x + d.w / 2 - p[0]) < 0.5f && std::abs(d.y + d.h / 2 - p[1]) < 0.5f && d.w == diameter &&
                c.r == gui::theme::accent.r && c.g == gui::theme::accent.g && c.b == gui::theme::accent.b &&
                c.a == gui::theme::accent.a)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(discAt(at(5, 1), 36)) << "B is drawn occupied";
    EXPECT_FALSE(discAt(at(1, 1), 36));
    // The dot is looked for at the view's own position, since it may still be gliding although the
    // walker already rests on b.
    EXPECT_TRUE(discAt(at(w.position[0], w.position[1]), 6)) << "the walker's dot";

    data.shown_walkers = 0;
    frame(2000, 2000);
    // Without walkers to show, the view is hidden and b loses its filling, even though the display
    // entry still names it.
    EXPECT_FALSE(tab().walkers[0].visible);
    EXPECT_FALSE(discAt(at(5, 1), 36));
}

TEST_F(MarkovTabTest, WalkerButtonsAskTheFollowedNodeWithinOneToEight) {
    const uint16_t id = addNode("Chain 1");
    mc::Data& data = fx.graph_fx.node(id).data<mc::Data>();
    data.shown_walkers = 8;
    auto texts = frame(2000, 2000);
    EXPECT_TRUE(has(texts, "Walkers 8"));
    const auto labels = fx.harness.recorder.texts("Walkers 8");
    ASSERT_FALSE(labels.empty());
    const float x = labels[0]->command.text.x;
    // Past the label and its gap of 6 comes the "-" button with its spacing, 26 in all, then half
    // the "+".
    const float plus_x = x + gui::measureTextFixed("Walkers 8", 12).width + 6 + 26 + 11;
    // The click asks for one more than eight, so the request has to be held at the upper limit.
    click({plus_x, 19});
    EXPECT_EQ(data.requested_walkers, 8);
    // The count shown belongs to the node and the buttons write only a request, so the test sets
    // the new count itself.
    data.shown_walkers = 1;
    frame(2000, 2000);
    click({plus_x - 26, 19});
    EXPECT_EQ(data.requested_walkers, 1);
    click({plus_x, 19});
    EXPECT_EQ(data.requested_walkers, 2);
}

}  // namespace
