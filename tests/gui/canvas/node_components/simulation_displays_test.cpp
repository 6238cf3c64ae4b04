// The simulation and map displays: the xy trails, the ball pit, the Perlin field, the
// corpus map and the cricket field, driven through the GUI root's input fields and
// checked on the bound records and the recorded draw commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/simulation_displays.h"
#include "gui/support/component_rig.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components {
namespace {

using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::layerZ;
using Rig = test_support::ComponentRig;
using Commands = std::vector<DrawCommand>;
namespace sim = simulation_displays;

// Keeps the order in which commands were recorded, so the first and last entries in the tests
// below mean first and last drawn.
std::vector<DrawCommand> ofKind(const Commands& cs, DrawKind kind) {
    std::vector<DrawCommand> out;
    std::copy_if(cs.begin(), cs.end(), std::back_inserter(out), [&](const DrawCommand& c) { return c.kind == kind; });
    return out;
}

// Compares exactly, which works because the expected colour goes through toColorF rather than
// being written out as floats.
bool sameColour(const cairnlib::renderer::ColorF& c, const cairnlib::Color& expected) {
    const auto e = cairnlib::renderer::toColorF(expected);
    return c.r == e.r && c.g == e.g && c.b == e.b && c.a == e.a;
}

// --- xy_display --------------------------------------------------------------------------

TEST(XyDisplay, TrailsDrawOldestFirstWithTheNewestMarked) {
    // A 6 x 6 display: content from 4.5 to 55.5 world units on both axes.
    constexpr float lo = 4.5f, hi = 55.5f;
    auto traces = std::make_unique<graph::XyTraceBuffer>();
    // The binding holds a bare pointer to the buffer, so later pushes and edits show in the next
    // draw without building the rig again.
    Rig rig(ComponentKind::xy_display, {BindingTag::xy, traces.get()}, {0, 0, 6, 6});
    const auto discs = [&] { return ofKind(rig.draw(), DrawKind::circle); };

    traces->push(0, 0.5f, 0.5f);
    EXPECT_TRUE(discs().empty()) << "one point draws nothing";

    // A full ring whose head is at 10: point k written k-th, so index 10 is the oldest.
    traces->clear(0);
    // 266 pushes into 256 slots: the last ten overwrite slots 0 to 9 with the same values, so slot
    // i still holds x = i / 255 * 2 - 1. The head stops at 10, which makes slot 10 the oldest and
    // slot 9 the newest.
    for (int k = 0; k < 256 + 10; ++k) traces->push(0, float(k % 256) / 255.0f * 2 - 1, 0);
    // Written into the slot directly, since a push would move the head and make another point the
    // newest.
    traces->points[0].x[9] = 1;
    traces->points[0].y[9] = -1;
    ASSERT_EQ(traces->headers[0].write_index, 10u);
    auto d = discs();
    ASSERT_EQ(d.size(), 257u);  // every point, then the newest again
    // Slot 10 lies 10/255 of the way across the 51 units of content, 2 units in, so its centre is
    // at 6.5.
    EXPECT_NEAR(d[0].circle.cx, lo + (hi - lo) * (float(10) / 255.0f), 1e-3f) << "starts at the head";
    EXPECT_NEAR(d[0].circle.r, 0.3f, 1e-6f);
    // The oldest point is fully transparent; along the trail the radius goes from 0.3 here to 0.8
    // at the newest point, which then gets its own larger mark.
    EXPECT_EQ(d[0].color.a, 0);
    EXPECT_NEAR(d[255].circle.r, 0.8f, 1e-6f);
    const DrawCommand& newest = d.back();
    EXPECT_FLOAT_EQ(newest.circle.r, 2);
    EXPECT_TRUE(sameColour(newest.color, theme::accent));
    EXPECT_NEAR(newest.circle.cx, hi, 1e-4f) << "(1, -1) lands at the right";
    // The y axis is flipped: a value of -1 lands at the largest screen y.
    EXPECT_NEAR(newest.circle.cy, hi, 1e-4f) << "and at the bottom";
    EXPECT_FLOAT_EQ(d[255].circle.cx, newest.circle.cx) << "the newest point is drawn last";

    traces->show[0] = 0;
    EXPECT_TRUE(discs().empty()) << "a disabled trail draws nothing";
}

// Both header values exceed the 256 slots. The trail must still draw a full ring plus its newest
// mark, 257 discs, and not read beyond the arrays.
TEST(XyDisplay, CountsAndHeadsOutsideTheRingStayInIt) {
    auto traces = std::make_unique<graph::XyTraceBuffer>();
    traces->headers[1] = {100000, 300};
    Rig rig(ComponentKind::xy_display, {BindingTag::xy, traces.get()}, {0, 0, 6, 6});
    EXPECT_EQ(ofKind(rig.draw(), DrawKind::circle).size(), 257u);
}

// --- ball_pit_display --------------------------------------------------------------------

TEST(BallPitDisplay, FlashesFadeAtFourPerSecond) {
    graph::BallPitView view;
    view.flashes[0] = 1;
    view.flashes[15] = 0.5f;  // balls not in use fade too
    Rig rig(ComponentKind::ball_pit_display, {BindingTag::ball_pit, &view}, {0, 0, 16, 8});
    // At 60 frames a second each frame takes 4/60, about 0.067. After 7 frames 0.467 is gone,
    // leaving 0.533 of the first flash and 0.033 of the other.
    rig.gui.dt = 1.0f / 60;
    for (int frame = 0; frame < 7; ++frame) rig.frame();
    EXPECT_NEAR(view.flashes[0], 1 - 7 * 4.0f / 60, 1e-5f);
    EXPECT_NEAR(view.flashes[15], 0.5f - 7 * 4.0f / 60, 1e-5f);
    // Eight more frames make 15, a full 1.0 of fading. The first flash may keep a rounding
    // remainder, hence the tolerance, but the one from 0.5 ran out earlier and must be held at
    // exactly 0.
    for (int frame = 7; frame < 15; ++frame) rig.frame();
    EXPECT_NEAR(view.flashes[0], 0, 1e-6f);
    EXPECT_EQ(view.flashes[15], 0);
    rig.frame();
    EXPECT_EQ(view.flashes[0], 0) << "stops at 0";
}

// Each semitone turns the hue by 25 degrees, so note 6 gives 150 and note 11 gives 275. The flash
// raises the brightness: for note 0 the red goes from 140 to 255 and the other channels from 49 to
// 89.
TEST(BallPitDisplay, ColourFollowsTheNoteAndTheFlash) {
    struct Case {
        uint8_t note;
        float flash;
        cairnlib::Color expect;
    };
    const Case cases[] = {
        {0, 0, {140, 49, 49, 255}},
        {0, 1, {255, 89, 89, 255}},
        {12, 0, {140, 49, 49, 255}},  // only the pitch class counts
        {6, 0, {49, 140, 95, 255}},   // 150 degrees
        {11, 0, {102, 49, 140, 255}}, // 275 degrees
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.note));
        EXPECT_EQ(sim::ballColour(k.note, k.flash), k.expect);
    }
}

TEST(BallPitDisplay, BallsRingsAndTheSmallestRadius) {
    graph::BallPitView view;
    view.count = 3;
    view.positions[0] = {0, 0};
    view.radii[0] = 0;  // drawn at radius 2
    view.flashes[0] = 0.01f;
    view.positions[1] = {1, 1};
    // Radii scale with the shorter content side: 0.1 of 74 gives 7.4.
    view.radii[1] = 0.1f;
    view.flashes[1] = 0.5f;
    view.positions[2] = {0.5f, 0.5f};
    // Just enough for a ring, while 0.01 on the first ball is too little; the two values bracket
    // the limit.
    view.flashes[2] = 0.02f;
    // A 16 x 8 display: content 154 x 74 from (3, 3).
    Rig rig(ComponentKind::ball_pit_display, {BindingTag::ball_pit, &view}, {0, 0, 16, 8});
    const Commands cs = rig.draw();
    const auto balls = ofKind(cs, DrawKind::circle);
    const auto rings = ofKind(cs, DrawKind::circle_outline);
    ASSERT_EQ(balls.size(), 3u);
    EXPECT_FLOAT_EQ(balls[0].circle.r, 2);
    EXPECT_FLOAT_EQ(balls[0].circle.cx, 3);
    // Position (1, 1) lands at 3 + 154 and 3 + 74, so y runs downwards here without a flip.
    EXPECT_FLOAT_EQ(balls[1].circle.cx, 157);
    EXPECT_FLOAT_EQ(balls[1].circle.cy, 77);
    EXPECT_FLOAT_EQ(balls[1].circle.r, 7.4f);
    EXPECT_EQ(balls[1].z, layerZ(2));
    ASSERT_EQ(rings.size(), 2u) << "a flash of 0.01 has no ring";
    EXPECT_FLOAT_EQ(rings[0].circle_outline.r, 7.4f * 1.4f);
    // Rings lie one layer below the balls, so a ring never covers a ball.
    EXPECT_EQ(rings[0].z, layerZ(1));
    // No note is set in this test; the ball's default note has to share the pitch class of 60 for
    // the colours to match.
    EXPECT_TRUE(sameColour(rings[0].color, sim::ballColour(60, 0.5f)));
}

// --- perlin_display ----------------------------------------------------------------------

TEST(PerlinDisplay, DotsGrowWithTheField) {
    // Rows come first and dots are drawn row by row, so dot 1 is field[0][1] and dot 199 is
    // field[9][19]. A value v gives the radius (0.05 + 0.39 * (v + 1) / 2) * m: 0.22 at -1, 1.078
    // at 0 and 1.936 at 1.
    float field[10][20] = {};
    field[0][0] = -1;
    field[0][1] = 1;
    field[9][19] = std::nanf("");
    // 10 x 5: cells of 4.7 x 4.4 world units, so m = 4.4.
    Rig rig(ComponentKind::perlin_display, {BindingTag::perlin, field}, {0, 0, 10, 5});
    const auto dots = ofKind(rig.draw(), DrawKind::circle);
    ASSERT_EQ(dots.size(), 200u);
    EXPECT_NEAR(dots[0].circle.r, 0.05f * 4.4f, 1e-5f);
    EXPECT_NEAR(dots[1].circle.r, 0.44f * 4.4f, 1e-5f);
    EXPECT_NEAR(dots[2].circle.r, (0.05f + 0.39f * 0.5f) * 4.4f, 1e-5f);
    EXPECT_NEAR(dots[199].circle.r, dots[2].circle.r, 1e-5f) << "a value that is not a number reads 0";
    EXPECT_NEAR(dots[0].circle.cx, 3 + 2.35f, 1e-5f);
    // Dots sit at cell centres: the last row, 9, is centred 9.5 cells down.
    EXPECT_NEAR(dots[199].circle.cy, 3 + 4.4f * 9.5f, 1e-4f);
    EXPECT_TRUE(sameColour(dots[0].color, theme::fg));
}

// --- corpus_map --------------------------------------------------------------------------

struct Corpus {
    // Owns everything that binding() points at. The corpus must outlive the binding, and the
    // vectors must get their final size before binding() is called, since growing them can move
    // their data.
    std::vector<float> xs, ys, weights;
    uint64_t count = 0;
    float nav_x = 0.5f, nav_y = 0.5f;
    int32_t current = -1;
    float radius = 0.1f;
    graph::CorpusMapBinding binding() {
        return {xs.data(), ys.data(), weights.data(), &count, &nav_x, &nav_y, &current, &radius};
    }
};

TEST(CorpusMap, AnEmptyCorpusShowsTheCaptionAndStillNavigates) {
    Corpus corpus;
    graph::CorpusMapBinding binding = corpus.binding();
    // 12 x 6: pad 4.8, plot from (4.8, 4.8), 110.4 x 50.4.
    Rig rig(ComponentKind::corpus_map, {BindingTag::corpus_map, &binding}, {0, 0, 12, 6});
    const Commands cs = rig.drawReadable();
    const auto text = ofKind(cs, DrawKind::text);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(std::string_view(text[0].text.bytes, text[0].text.length), sim::empty_corpus_text);

    EXPECT_TRUE(rig.pressTaken(4.8f, 4.8f));
    EXPECT_NEAR(corpus.nav_x, 0, 1e-6f);
    EXPECT_NEAR(corpus.nav_y, 1, 1e-6f) << "the plot's top-left is (0, 1)";
    // A quarter across and three quarters down gives (0.25, 0.25), because y is measured up from
    // the plot's bottom.
    rig.mouse(4.8f + 110.4f * 0.25f, 4.8f + 50.4f * 0.75f);
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_NEAR(corpus.nav_x, 0.25f, 1e-5f);
    EXPECT_NEAR(corpus.nav_y, 0.25f, 1e-5f);
    // The mouse is far right of the map and above it; the drag goes on and both coordinates stop
    // at 1.
    rig.mouse(500, -500);  // dragged out: clamped
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_EQ(corpus.nav_x, 1);
    EXPECT_EQ(corpus.nav_y, 1);
    rig.release();
    EXPECT_FALSE(rig.gui.active_component.active);
    EXPECT_FALSE(rig.pressTaken(-10, 10)) << "outside the map";
}

TEST(CorpusMap, UnitsBeyondTheLimitAreNotDrawn) {
    Corpus corpus;
    corpus.count = 2000;
    corpus.xs.assign(2000, 0.5f);
    corpus.ys.assign(2000, 0.5f);
    corpus.weights.assign(2000, 1);
    corpus.current = 1500;  // past what is drawn: no marker
    graph::CorpusMapBinding binding = corpus.binding();
    Rig rig(ComponentKind::corpus_map, {BindingTag::corpus_map, &binding}, {0, 0, 12, 6});
    Commands cs = rig.draw();
    auto dots = ofKind(cs, DrawKind::circle);
    ASSERT_EQ(dots.size(), 1024u);
    // Dot sizes follow the plot's height: 0.016 of 50.4 is about 0.81 world units.
    EXPECT_NEAR(dots[0].circle.r, 50.4f * 0.016f, 1e-5f);
    EXPECT_TRUE(ofKind(cs, DrawKind::text).empty());
    // The neighbourhood circle is made of 32 line segments, so it adds nothing to the disc count
    // above.
    EXPECT_EQ(ofKind(cs, DrawKind::line).size(), 2u + 32u) << "the cross and the neighbourhood circle";

    // The binding points at this field, so the change reaches the next draw. Unit 3 is within the
    // 1024 drawn, so one marker disc is added after them, a larger one on layer 3.
    corpus.current = 3;
    dots = ofKind(rig.draw(), DrawKind::circle);
    ASSERT_EQ(dots.size(), 1025u);
    EXPECT_NEAR(dots.back().circle.r, 0.022f * 50.4f, 1e-5f);
    EXPECT_EQ(dots.back().z, layerZ(3));
}

// --- cricket_field_display ---------------------------------------------------------------

struct Field {
    // The constructor points the binding at this object's own members, so a Field must stay where
    // it was built: a copy would still point into the original.
    float xs[12] = {}, ys[12] = {};
    float listener_x = 0.5f, listener_y = 0.5f;
    int32_t new_fields = 0;
    graph::CricketFieldBinding binding;
    Field() {
        binding.xs = xs;
        binding.ys = ys;
        binding.listener_x = &listener_x;
        binding.listener_y = &listener_y;
        binding.new_field_count = &new_fields;
    }
    // Places and enables a cricket. Writing xs and ys alone leaves it disabled, which the press
    // test uses for cricket 3.
    void cricket(size_t i, float x, float y) {
        xs[i] = x, ys[i] = y;
        binding.enabled[i] = 1;
    }
};

// A 12 x 6 field: 120 x 60 world units, so W / H = 2.
TEST(CricketField, APressTakesTheListenerThenTheNearestCricketElseStamps) {
    // The listener stands at (60, 30) and crickets 0 and 1 at (24, 30) and (30, 30). A press at 65
    // is 5 from the listener, inside its reach; 29 is 5 from cricket 0 but 1 from cricket 1; 27 is
    // 3 from both, so the lower index wins.
    struct Case {
        const char* name;
        float x, y;  // world units
        int32_t target;
        int32_t pokes;
    };
    const Case cases[] = {
        {"the listener over a cricket", 60, 30, sim::listener_target, 0},
        {"within the listener's reach (5.25)", 65, 30, sim::listener_target, 0},
        {"the nearer of two crickets", 29, 30, 1, 0},
        {"equally near: the first", 27, 30, 0, 0},
        {"a disabled cricket is not taken", 96, 15, sim::no_target, 1},
        {"empty ground stamps", 100, 50, sim::no_target, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new field for each case, so the poke count starts at 0 and no drag target carries
        // over.
        Field f;
        f.cricket(0, 0.2f, 0.5f);    // (24, 30)
        f.cricket(1, 0.25f, 0.5f);   // (30, 30)
        f.cricket(2, 0.5f, 0.5f);    // under the listener
        f.xs[3] = 0.8f, f.ys[3] = 0.25f;
        Rig rig(ComponentKind::cricket_field_display, {BindingTag::cricket_field, &f.binding}, {0, 0, 12, 6});
        EXPECT_TRUE(rig.pressTaken(k.x, k.y));
        EXPECT_EQ(f.binding.drag_target, k.target);
        EXPECT_EQ(f.binding.poke_count, k.pokes);
        if (k.pokes) {
            // Pokes are stored as fractions of the field: a press at (100, 50) becomes 100/120 and
            // 50/60.
            EXPECT_FLOAT_EQ(f.binding.poke_x, k.x / 120);
            EXPECT_FLOAT_EQ(f.binding.poke_y, k.y / 60);
            EXPECT_FLOAT_EQ(f.binding.poke_strength, sim::stamp_strength);
        }
    }
}

// Walked distance is measured in field heights, so a step across counts W / H = 2 times its
// fraction. A footstep is poked once the sum passes 0.14.
TEST(CricketField, WalkingTheListenerStepsOnceAcrossAndNotDown) {
    Field f;
    Rig rig(ComponentKind::cricket_field_display, {BindingTag::cricket_field, &f.binding}, {0, 0, 12, 6});
    rig.press(60, 30);
    ASSERT_EQ(f.binding.drag_target, sim::listener_target);
    const auto dragTo = [&](float u, float v) {
        rig.mouse(120 * u, 60 * v);
        rig.gui.left_down = 1;
        rig.frame();
    };
    dragTo(0.5f, 0.58f);  // 0.08 down: 0.08 walked
    EXPECT_EQ(f.binding.poke_count, 0);
    EXPECT_NEAR(f.binding.walked, 0.08f, 1e-5f);
    EXPECT_FLOAT_EQ(f.listener_y, 0.58f);
    // Another 0.08 brings the sum to 0.16. The 0.02 beyond the limit is dropped, as the count
    // restarts at exactly 0.
    dragTo(0.5f, 0.5f);  // back up: 0.16 > 0.14
    EXPECT_EQ(f.binding.poke_count, 1);
    EXPECT_EQ(f.binding.walked, 0) << "the count restarts";

    dragTo(0.58f, 0.5f);  // 0.08 across counts twice: 0.16
    // A footstep is poked where the listener now stands, with its own strength rather than that of
    // a stamp.
    EXPECT_EQ(f.binding.poke_count, 2);
    EXPECT_FLOAT_EQ(f.binding.poke_strength, sim::footstep_strength);
    EXPECT_FLOAT_EQ(f.binding.poke_x, 0.58f);
    EXPECT_FLOAT_EQ(f.listener_x, 0.58f);
    EXPECT_EQ(f.binding.walked, 0);
    rig.release();
    EXPECT_EQ(f.binding.drag_target, sim::no_target);
    EXPECT_FALSE(rig.gui.active_component.active);
}

TEST(CricketField, CricketsDragStampsCountAndADoubleClickAsksForANewField) {
    Field f;
    f.cricket(4, 0.2f, 0.2f);
    Rig rig(ComponentKind::cricket_field_display, {BindingTag::cricket_field, &f.binding}, {0, 0, 12, 6});
    // The cricket is at (0.2 * 120, 0.2 * 60) = (24, 12), too far from the listener at (60, 30)
    // for the listener to take the press.
    rig.press(24, 12);
    ASSERT_EQ(f.binding.drag_target, 4);
    rig.mouse(-50, 200);  // beyond the field: clamped to its corner
    rig.gui.left_down = 1;
    rig.frame();
    EXPECT_EQ(f.xs[4], 0);
    EXPECT_EQ(f.ys[4], 1);
    rig.release();

    // Pokes are counted rather than flagged, so several presses between two reads are not merged
    // into one.
    for (int stamp = 0; stamp < 3; ++stamp) {  // three stamps before the node's next block
        rig.press(100, 10);
        rig.release();
    }
    EXPECT_EQ(f.binding.poke_count, 3);

    rig.mouse(100, 10);
    // The second press of a double click arrives with both flags set in one frame; the request for
    // a new field must win over the stamp.
    rig.gui.left_pressed = rig.gui.left_down = rig.gui.double_click = 1;
    rig.frame();
    EXPECT_EQ(f.new_fields, 1);
    EXPECT_EQ(f.binding.poke_count, 3) << "a double click pokes nothing";
    EXPECT_EQ(f.binding.drag_target, sim::no_target);
}

TEST(CricketField, QuietCricketsAreOutlinesAndTheListenerARing) {
    Field f;
    f.cricket(0, 0.1f, 0.1f);
    f.cricket(1, 0.9f, 0.9f);
    // Activity alone decides between disc and outline: this cricket is drawn filled even though
    // its level is 0, while cricket 0 stays an outline.
    f.binding.activity[1] = 1;
    f.binding.levels[1] = 0;
    Rig rig(ComponentKind::cricket_field_display, {BindingTag::cricket_field, &f.binding}, {0, 0, 12, 6});
    const Commands cs = rig.draw();
    const auto rings = ofKind(cs, DrawKind::circle_outline);
    const auto discs = ofKind(cs, DrawKind::circle);
    ASSERT_EQ(rings.size(), 2u);
    // Alpha is on a scale of 0 to 255 and cut to a whole number: 89 is 0.35 of 255.
    EXPECT_EQ(rings[0].color.a, 89);
    // A cricket's radius is 0.035 of the field's height of 60, 2.1 units; the listener's ring is
    // 1.6 times that, 3.36.
    EXPECT_FLOAT_EQ(rings[0].circle_outline.r, 0.035f * 60);
    EXPECT_FLOAT_EQ(rings[1].circle_outline.r, 1.6f * 0.035f * 60) << "the listener";
    EXPECT_EQ(rings[1].z, layerZ(3));
    ASSERT_EQ(discs.size(), 1u);
    // The factor is 0.3 + 0.21 = 0.51, and 255 * 0.51 = 130.05 is cut to 130, so a chirping
    // cricket at level 0 is still visible.
    EXPECT_EQ(discs[0].color.a, float(int(255 * (0.3f + 0.7f * 0.3f))));
}

}  // namespace
}  // namespace gui::canvas::node_components
