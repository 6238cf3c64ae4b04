// The decorative displays: their clocks and simulations after a frame, and what their
// draws record (counts of lines and dots, nothing drawn where the picture would not be
// a number, also on the showcase faces with values stored far out of range).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/testing/showcase_nodes.h"
#include "graph/registry/display_bindings.h"
#include "graph/saved/node_data.h"
#include "gui/canvas/node_components/displays_testing/decorative_displays.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/support/component_rig.h"
#include "gui/support/face_rig.h"

namespace gui::canvas::node_components::displays_testing::decorative {
namespace {

using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using graph::ModParam;
using K = ComponentKind;

// In grid cells. A cell is ten canvas units wide, so a display fills 90 x 80 from the origin, and
// the noise field test derives its expected dot positions from that size.
constexpr ComponentRect box{0, 0, 9, 8};

// The tag is worked out by arithmetic, so the display kinds and the binding tags must run in the
// same order, 14 apart. The record goes in as void*, so the compiler cannot catch a mismatch: the
// caller must pass the record type that belongs to the kind.
Binding bindingOf(ComponentKind kind, void* record) { return {BindingTag(uint8_t(kind) - 14), record}; }

size_t countOf(const std::vector<DrawCommand>& commands, DrawKind kind) {
    size_t n = 0;
    for (const DrawCommand& c : commands) n += c.kind == kind;
    return n;
}

// Adding the coordinates tests them all at once: a NaN or an infinity in one of them carries into
// the sum, and two opposite infinities add up to NaN, which isfinite rejects too. Kinds other than
// lines and circles, such as the panel's rounded_rect, count as finite without being looked at.
bool allFinite(const std::vector<DrawCommand>& commands) {
    for (const DrawCommand& c : commands) {
        const bool finite = c.kind == DrawKind::line     ? std::isfinite(c.line.x1 + c.line.y1 + c.line.x2 + c.line.y2)
                            : c.kind == DrawKind::circle ? std::isfinite(c.circle.cx + c.circle.cy + c.circle.r)
                                                         : true;
        if (!finite) return false;
    }
    return true;
}

// A display over a DisplayBinding whose parameters are `params` (speed where the kind
// reads it).
struct ClockDisplay {
    // The record points into this array and the rig's binding points at the record, so a
    // ClockDisplay must stay where it was built: a copy would still refer to the first object's
    // members.
    std::array<ModParam, 3> params{};
    graph::DisplayBinding record;
    test_support::ComponentRig rig;
    ClockDisplay(ComponentKind kind, std::array<float, 3> values, std::array<float, 4> state = {})
        : rig(kind, {}, box) {
        // All three slots are wired even when the kind reads fewer; the values it does not read
        // are passed as 0 by the tests.
        for (size_t i = 0; i < 3; ++i) {
            params[i].value = values[i];
            record.params[i] = &params[i];
        }
        for (size_t i = 0; i < 4; ++i) record.state[i] = state[i];
        rig.c.binding = bindingOf(kind, &record);
        // The clocks live in the component's state and not in the record. Setting them up here
        // lets a test read or overwrite clocks() before the first frame, as PhasesFoldBack does.
        ensureState(rig.c);
    }
    float* clocks() { return rig.c.state.as<Clocks>().value; }
    void frame(float dt) {
        rig.gui.dt = dt;
        rig.frame();
    }
};

// A simulating display over its own record, driven at `speed`.
template <typename Record>
struct SimDisplay {
    // The record holds a pointer to this member, so a test can change speed.value between frames,
    // and the object must not be copied or moved. The simulation itself is kept in b, where the
    // tests read it and set it.
    ModParam speed;
    Record b;
    test_support::ComponentRig rig;
    SimDisplay(ComponentKind kind, float value) : rig(kind, {}, box) {
        speed.value = value;
        b.speed = &speed;
        rig.c.binding = bindingOf(kind, &b);
    }
};

// Walks the enumeration from sine_display to nested_cubes_display, so a clock kind added between
// the two is covered without being listed. The six simulating kinds are skipped because their
// bindings expect record types of their own, not the DisplayBinding that ClockDisplay supplies.
TEST(DecorativeDisplays, SpeedZeroFreezesEveryClockKind) {
    for (uint8_t k = uint8_t(K::sine_display); k <= uint8_t(K::nested_cubes_display); ++k) {
        const auto kind = ComponentKind(k);
        const bool simulates = kind == K::lorenz_display || kind == K::double_pendulum_display ||
                               kind == K::boids_display || kind == K::bouncing_ball_display ||
                               kind == K::spring_lattice_display || kind == K::lightning_display;
        if (simulates) continue;
        // The state slots start at four different nonzero values, so a frame that cleared or
        // swapped them would fail as surely as one that advanced them.
        ClockDisplay d(kind, {0, 0, 0}, {0.4f, 0.3f, 0.2f, 1.5f});
        const Clocks before = d.rig.c.state.as<Clocks>();
        d.frame(0.5f);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(d.clocks()[i], before.value[i]) << "kind " << int(k);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.record.state[i], (std::array{0.4f, 0.3f, 0.2f, 1.5f}[i]))
            << "kind " << int(k);
    }
}

// The two torus rows differ only in dt, 1 s against 1 ms, and both expect 0.4 + 0.00656 = 0.40656.
// The noise field row expects 0.5 x 0.4 = 0.2, with no 0.4 in it: a component clock starts from
// zero and not from the record's state.
TEST(DecorativeDisplays, ClocksAdvanceByTheirRule) {
    // dt clocks follow dt; frame clocks take 0.016 x speed x factor whatever dt is.
    const struct {
        ComponentKind kind;
        float dt, speed;
        float expected;  // the first clock (component) or first state slot (record)
        bool in_record;
    } cases[] = {
        {K::noise_field_display, 0.5f, 0.4f, 0.2f, false},
        {K::radar_display, 0.25f, 2, 0.25f * 2 * two_pi * 0.4f, false},
        {K::torus_display, 1.0f, 1, 0.4f + 0.016f * 0.41f, true},
        {K::torus_display, 0.001f, 1, 0.4f + 0.016f * 0.41f, true},
        {K::ridgeline_display, 5.0f, 2, 0.4f + 2 * 0.016f * 0.8f, true},
    };
    for (const auto& c : cases) {
        ClockDisplay d(c.kind, {c.speed, 0, 0}, {0.4f, 0, 0, 0});
        d.frame(c.dt);
        const float got = c.in_record ? d.record.state[0] : d.clocks()[0];
        EXPECT_NEAR(got, c.expected, 1e-6f) << int(c.kind);
    }
}

// Each case starts just below its fold and steps over it once. The sine clock gains 0.0628 from
// 0.01 below the fold and lands at 0.0528. The globe goes from 2 pi - 0.1 by 0.88 to 0.78; its
// expected value simply leaves out the 2 pi that was taken off.
TEST(DecorativeDisplays, PhasesFoldBack) {
    ClockDisplay sine(K::sine_display, {1, 1, 1});
    sine.clocks()[0] = sine_phase_fold - 0.01f;
    sine.frame(0.01f);  // + 2 pi x 0.01
    EXPECT_NEAR(sine.clocks()[0], 2 * 3.14159265f * 0.01f - 0.01f, 1e-3f);

    ClockDisplay globe(K::globe_display, {100, 0, 0}, {two_pi - 0.1f, 0, 0, 0});
    globe.frame(1.0f / 60);  // + 0.88: past 2 pi, wrapped once
    EXPECT_NEAR(globe.record.state[0], -0.1f + 100 * 0.016f * 0.55f, 1e-5f);
}

// state[3] is the morph, and its integer part picks the solid. 3.99 + 0.00192 = 3.99192 is still
// solid 3, with 30 edges; 3.999 + 0.00192 = 4.00092 passes the end and returns to solid 0, with 6.
TEST(DecorativeDisplays, PlatonicMorphShowsTheSolidOfItsIntegerPart) {
    // Edges: tetrahedron 6, icosahedron 30.
    ClockDisplay d(K::platonic_solids_display, {1, 0, 0}, {0.3f, 0, 0.1f, 3.99f});
    EXPECT_EQ(countOf(d.rig.draw(), DrawKind::line), 30u);
    d.frame(1.0f / 60);  // morph + 0.00192
    EXPECT_EQ(countOf(d.rig.draw(), DrawKind::line), 30u);
    d.record.state[3] = 3.999f;
    d.frame(1.0f / 60);  // past 4: back to 0
    EXPECT_LT(d.record.state[3], 0.01f);
    EXPECT_EQ(countOf(d.rig.draw(), DrawKind::line), 6u);
}

// The table fits eight steps per unit of speed, held between 1 and 32: 0.1875 gives 1.5 and
// becomes 2, 4 gives exactly 32. NaN and 1e30 have to be caught before the conversion to an
// integer, which is undefined for a value the type cannot hold.
TEST(DecorativeDisplays, SubStepsFollowTheSpeed) {
    const struct {
        float speed;
        uint32_t steps;
    } cases[] = {{0, 1}, {-2, 1}, {NAN, 1}, {0.0625f, 1}, {0.1875f, 2}, {1, 8}, {4, 32}, {1e30f, 32}};
    for (const auto& c : cases) EXPECT_EQ(subSteps(c.speed), c.steps) << c.speed;
}

// Speed 0 does not freeze this display, unlike the clock kinds: it takes the same single step as
// speed 0.125.
TEST(DecorativeDisplays, LorenzTakesOneStepAtSpeedZeroAndAnEighth) {
    for (const float speed : {0.0f, 0.125f}) {
        SimDisplay<graph::LorenzDisplayBinding> sim(K::lorenz_display, speed);
        auto& b = sim.b;
        auto& rig = sim.rig;
        EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 0u);  // an empty trail draws nothing
        rig.frame();
        // These are one Euler step of 0.004 from (0.1, 0, 0) with the usual constants 10, 28 and
        // 8/3: x = 0.1 - 0.004 x 10 x 0.1 = 0.096 and y = 0.004 x 28 x 0.1 = 0.0112. z grows by x
        // times the old y, which is 0, so it can be compared exactly.
        EXPECT_NEAR(b.x, 0.096f, 1e-7f);
        EXPECT_NEAR(b.y, 0.0112f, 1e-7f);
        EXPECT_EQ(b.z, 0.0f);
        // The trail stores the scaled point, not the raw one: 0.0043636 is 0.096 / 22 and
        // -0.9583333 is -23 / 24.
        EXPECT_NEAR(b.trail.points[0].x, 0.0043636f, 1e-6f);
        EXPECT_NEAR(b.trail.points[0].y, -0.9583333f, 1e-6f);
        EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 0u);  // one point still draws nothing
        rig.frame();
        EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 1u);
    }
}

// Runs a trail's display for `frames` frames of 1/60 s at speed 1; returns the lines and
// dots it then draws.
template <typename Record>
std::array<size_t, 2> trailAfter(ComponentKind kind, size_t frames, uint64_t& count) {
    // A fresh record on each call, so the count starts from zero and two runs in one test do not
    // add up.
    SimDisplay<Record> sim(kind, 1);
    sim.rig.gui.dt = 1.0f / 60;
    // A frame adds one point to the trail however many sub-steps it takes, which is why the
    // callers can use frame counts as point counts.
    for (size_t i = 0; i < frames; ++i) sim.rig.frame();
    count = sim.b.trail.count;
    const auto commands = sim.rig.draw();
    return {countOf(commands, DrawKind::line), countOf(commands, DrawKind::circle)};
}

// n points are joined by n - 1 lines. For Lorenz, 599 frames give 598 lines; after 630 frames the
// count stays at 600 and there are 599 lines. A line from the newest point back to the oldest
// would make it 600. The table holds function pointers because each kind needs trailAfter built
// for its own record type.
TEST(DecorativeDisplays, TrailsFillAtTheirLength) {
    // Lorenz 600 points, the pendulum 500 (and its two arms), the ball 120 (and the ball).
    const struct {
        std::array<size_t, 2> (*run)(ComponentKind, size_t, uint64_t&);
        ComponentKind kind;
        uint64_t capacity;
        size_t other_lines, dots;
    } cases[] = {
        {trailAfter<graph::LorenzDisplayBinding>, K::lorenz_display, 600, 0, 0},
        {trailAfter<graph::PendulumDisplayBinding>, K::double_pendulum_display, 500, 2, 0},
        {trailAfter<graph::BallDisplayBinding>, K::bouncing_ball_display, 120, 0, 1},
    };
    for (const auto& c : cases) {
        uint64_t count = 0;
        const auto short_of_full = c.run(c.kind, c.capacity - 1, count);
        EXPECT_EQ(count, c.capacity - 1) << int(c.kind);
        EXPECT_EQ(short_of_full[0], c.capacity - 2 + c.other_lines) << int(c.kind);
        const auto drawn = c.run(c.kind, c.capacity + 30, count);
        EXPECT_EQ(count, c.capacity) << int(c.kind);
        EXPECT_EQ(drawn[0], c.capacity - 1 + c.other_lines) << int(c.kind);
        EXPECT_EQ(drawn[1], c.dots) << int(c.kind);
    }
}

TEST(DecorativeDisplays, BoidsStartFromTheFoldAndWrapAround) {
    SimDisplay<graph::BoidsDisplayBinding> sim(K::boids_display, 1);
    auto& b = sim.b;
    auto& rig = sim.rig;
    EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 0u);  // nothing before the first update
    rig.gui.dt = 0;  // set up without moving
    rig.frame();
    // The flock's start is not random: the same positions come out of every run, so they can be
    // compared with fixed numbers.
    EXPECT_NEAR(b.positions[0].x, 0.58563f, 1e-5f);
    EXPECT_NEAR(b.positions[0].y, 0.13109f, 1e-5f);
    EXPECT_NEAR(b.positions[1].x, 0.78502f, 1e-5f);
    EXPECT_NEAR(b.positions[1].y, 0.48969f, 1e-5f);
    EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 3 * graph::boid_count);

    // Flying straight, the first boid would reach 0.9995 + 0.1 x 0.1 = 1.0095 and wrap to 0.0095.
    // The bound of 0.1 leaves room for a change of velocity before the move, while a position that
    // was not wrapped would still fail.
    b.positions[0] = {0.9995f, 0.5f};
    b.velocities[0] = {0.1f, 0};
    rig.gui.dt = 0.1f;
    rig.frame();
    EXPECT_LT(b.positions[0].x, 0.1f);
    EXPECT_GE(b.positions[0].x, 0.0f);
}

// Speed 0 keeps the first frame at the starting layout to within 1e-5, so the two displaced masses
// can be read straight from the record. In a 4 x 4 grid, 5 and 10 are two inner masses on the
// diagonal.
TEST(DecorativeDisplays, SpringLatticeStartsWithTwoMassesDisplaced) {
    SimDisplay<graph::LatticeDisplayBinding> sim(K::spring_lattice_display, 0);
    auto& b = sim.b;
    auto& rig = sim.rig;
    EXPECT_EQ(rig.draw().size(), 1u);  // the panel alone before the first update
    rig.frame();
    EXPECT_NEAR(b.positions[5].x, 0.43333f, 1e-5f);
    EXPECT_NEAR(b.positions[5].y, 0.41333f, 1e-5f);
    EXPECT_NEAR(b.positions[10].x, 0.57667f, 1e-5f);
    EXPECT_NEAR(b.positions[10].y, 0.59667f, 1e-5f);
    const auto commands = rig.draw();
    // Springs join direct neighbours only: 4 x 3 across and 4 x 3 down make 24, with no diagonals,
    // and each of the 16 masses has one dot.
    EXPECT_EQ(countOf(commands, DrawKind::line), 24u);
    EXPECT_EQ(countOf(commands, DrawKind::circle), 16u);
}

TEST(DecorativeDisplays, LightningStrikesAfterItsTimer) {
    SimDisplay<graph::LightningDisplayBinding> sim(K::lightning_display, 0.5f);
    auto& b = sim.b;
    auto& rig = sim.rig;
    rig.gui.dt = 0.2f;  // 0.1 s of dt x speed a frame
    for (int i = 0; i < 13; ++i) {
        rig.frame();
        EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 0u) << i;
    }
    rig.frame();
    rig.frame();  // 1.5 s: struck
    EXPECT_EQ(countOf(rig.draw(), DrawKind::line), 15u);

    // At speed 0 after a strike, every frame makes a new bolt.
    sim.speed.value = 0;
    // Puts the record in the state just after a strike by hand, so the loop does not depend on
    // what the frames above left in it.
    b.timer = 0;
    b.flash = 1;
    for (int i = 0; i < 3; ++i) {
        // Both are compared because each shows something different: the counter that a strike was
        // made, the offsets that its bolt is not the previous one again.
        const uint32_t counter = b.strike_counter;
        const auto offsets = b.offsets;
        rig.frame();
        EXPECT_EQ(b.strike_counter, counter + 1);
        EXPECT_NE(b.offsets, offsets);
    }
}

// Draws without a frame first, so the counts hold for the starting state as well. An open curve of
// 600 points has 599 lines; 12 and 32 are the edges of a cube and of a tesseract, 8 those of a
// square pyramid. The products follow the picture's parts, such as 4 orbits of 48 lines.
TEST(DecorativeDisplays, DrawCounts) {
    const struct {
        ComponentKind kind;
        std::array<float, 3> params;
        size_t lines, dots;
    } cases[] = {
        {K::sine_display, {0.8f, 2, 1}, 80, 0},
        {K::hypercube_display, {1, 0, 0}, 32, 0},
        {K::wireframe_display, {1, 0, 0}, 12, 0},
        {K::lissajous_display, {3, 2, 1}, 599, 0},
        {K::lissajous_display, {12, 2, 1}, 599, 0},  // a frequency out of range still draws
        {K::phyllotaxis_display, {1, 0, 0}, 0, 220},
        {K::orbits_display, {1, 0, 0}, 4 * 48, 5},
        {K::pendulum_wave_display, {1, 0, 0}, 8 + 7, 8},
        {K::pyramid_display, {1, 0, 0}, 8, 0},
        {K::torus_knot_display, {1, 0, 0}, 180, 0},
        {K::gyroscope_display, {1, 0, 0}, 3 * 36, 0},
        {K::nested_cubes_display, {1, 0, 0}, 36, 0},
        {K::arc_sections_display, {1, 0, 0}, 7 * (2 * 18 + 2), 0},
    };
    for (const auto& c : cases) {
        ClockDisplay d(c.kind, c.params);
        const auto commands = d.rig.draw();
        EXPECT_EQ(countOf(commands, DrawKind::rounded_rect), 1u) << int(c.kind);
        EXPECT_EQ(countOf(commands, DrawKind::line), c.lines) << int(c.kind);
        EXPECT_EQ(countOf(commands, DrawKind::circle), c.dots) << int(c.kind);
    }
}

TEST(DecorativeDisplays, TorusDrawsOnlyTheQuadsFacingTheViewer) {
    ClockDisplay d(K::torus_display, {1, 0, 0}, {0.4f, 0, 0, 0});
    const size_t lines = countOf(d.rig.draw(), DrawKind::line);
    // A quad is drawn whole or left out, so the lines come in fours. All 22 x 12 quads would make
    // 1056 lines; the bounds below are 264 and 792, a quarter and three quarters of that.
    EXPECT_EQ(lines % 4, 0u);
    EXPECT_GT(lines, 22u * 12u);      // more than a quarter of the quads
    EXPECT_LT(lines, 22u * 12u * 3u);  // and well under all of them
}

// Each pair is drawn from two new displays without a frame, so the clocks agree and only the
// parameter can make a difference. For example, a noise scale of 0 has to draw what 0.1 draws.
TEST(DecorativeDisplays, ValuesOutOfRangeDrawLikeTheirLimits) {
    const struct {
        ComponentKind kind;
        std::array<float, 3> given, limit;
    } cases[] = {
        {K::sine_display, {2, 2, 1}, {1, 2, 1}},
        {K::noise_field_display, {1, 0, 0}, {1, 0.1f, 0}},
        {K::spirograph_display, {0.01f, 1, 1}, {0.05f, 1, 1}},
    };
    for (const auto& c : cases) {
        ClockDisplay given(c.kind, c.given), limit(c.kind, c.limit);
        const auto a = given.rig.draw();
        const auto b = limit.rig.draw();
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // length of the first.
        ASSERT_EQ(a.size(), b.size()) << int(c.kind);
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].line.x1, b[i].line.x1) << int(c.kind) << " " << i;
    }
}

TEST(DecorativeDisplays, NoiseFieldDrawsOnlyCellsPassingItsTest) {
    // Lattice values worked out by hand from the hash; between corners the smooth blend.
    const struct {
        float u, v, value;
    } lattice[] = {{0, 0, 0.6282404f},  {1, 0, 0.0244237f},   {0, 1, 0.2582231f},
                   {1, 1, 0.9935462f},  {-1, -1, 0.5988879f}, {5, 3, 0.5694384f},
                   {0.5f, 0.25f, 0.3731372f}};
    // The last entry checks the blend. At (0.5, 0.25) the weights are 0.5 and 0.25 x 0.25 x (3 - 2
    // x 0.25) = 0.15625; the two rows give 0.32633 and 0.62588, and between them 0.37314. The
    // entry at (-1, -1) covers negative lattice points.
    for (const auto& l : lattice) EXPECT_NEAR(valueNoise(l.u, l.v), l.value, 2e-6f) << l.u << ", " << l.v;
    // A coordinate too large for a lattice index gives NaN and not a converted number. NaN fails
    // both comparisons of the contour test, so such a cell gets no dot.
    EXPECT_TRUE(std::isnan(valueNoise(1e30f, 0)));

    // At time 0 and scale 3, a dot at the centre of each cell whose contour value's
    // fraction is below 0.07 or above 0.93, and nowhere else (the box is 90 x 80).
    ClockDisplay d(K::noise_field_display, {1, 3, 0});
    std::vector<std::array<float, 2>> expected;
    // Rows outside, columns inside: the dots are compared by index further down, so this order has
    // to match the order in which the display draws them.
    for (int i = 0; i < 28; ++i)
        for (int j = 0; j < 36; ++j) {
            // The samples include both ends of the range, hence 35 and 27 for 36 columns and 28
            // rows: the last column is at u = 3 exactly.
            const float u = 3.0f * float(j) / 35, v = 3.0f * float(i) / 27;
            // The weights add up to 1, so noise between 0 and 1 gives s between 0 and 6, and a
            // contour runs wherever s is close to a whole number.
            const float s = 6 * (0.6f * valueNoise(u, v) + 0.1f * valueNoise(4.3f * u - 2.1f, 4.3f * v + 1.3f) +
                                 0.3f * valueNoise(2.1f * u + 1.7f, 2.1f * v - 0.8f));
            const float frac = s - std::floor(s);
            // Cells are 90 / 36 = 2.5 wide and 80 / 28 = 2.857 high, so the first centre is at
            // (1.25, 1.43).
            if (frac < 0.07f || frac > 0.93f) expected.push_back({2.5f * (float(j) + 0.5f), 80.0f / 28 * (float(i) + 0.5f)});
        }
    std::vector<std::array<float, 2>> dots;
    for (const DrawCommand& c : d.rig.draw())
        if (c.kind == DrawKind::circle) dots.push_back({c.circle.cx, c.circle.cy});
    ASSERT_EQ(dots.size(), expected.size());
    EXPECT_GT(dots.size(), 0u);
    EXPECT_LT(dots.size(), 36u * 28u / 3);  // contour lines, not a filled field
    for (size_t i = 0; i < dots.size(); ++i) {
        EXPECT_NEAR(dots[i][0], expected[i][0], 1e-3f) << i;
        EXPECT_NEAR(dots[i][1], expected[i][1], 1e-3f) << i;
    }
}

TEST(DecorativeDisplays, StoredValuesFarOutOfRangeDrawNothingThatIsNotANumber) {
    const struct {
        ComponentKind kind;
        std::array<float, 3> params;
    } cases[] = {
        {K::noise_field_display, {1, 1e30f, 0}},
        {K::noise_field_display, {1, NAN, 0}},
        {K::spirograph_display, {0.05f, -0.951f, 1}},
        {K::spirograph_display, {0.05f, -0.95f, 1}},
        {K::sine_display, {NAN, 2, 1e30f}},
        {K::platonic_solids_display, {1e30f, 0, 0}},
        {K::torus_display, {1e30f, 0, 0}},
        {K::squircle_display, {1e30f, 0, 0}},
    };
    for (const auto& c : cases) {
        ClockDisplay d(c.kind, c.params);
        // Several frames before the draw, so that a bad speed has already gone into the clocks and
        // is not merely stored beside them.
        for (int i = 0; i < 3; ++i) d.frame(1.0f / 60);
        EXPECT_TRUE(allFinite(d.rig.draw())) << int(c.kind);
    }
    // Pen distance -0.951 against ratio 0.05 cancels the divisor (-0.951 + 0.95 + 0.001):
    // the panel alone, no curve across the canvas.
    ClockDisplay spiro(K::spirograph_display, {0.05f, -0.951f, 1});
    const auto drawn = spiro.rig.draw();
    EXPECT_EQ(drawn.size(), 1u);
    EXPECT_EQ(countOf(drawn, DrawKind::rounded_rect), 1u);
    for (const float speed : {1e30f, NAN}) {
        SimDisplay<graph::PendulumDisplayBinding> sim(K::double_pendulum_display, speed);
        auto& b = sim.b;
        auto& rig = sim.rig;
        rig.frame();
        // Whatever the speed, the frame ends after a bounded number of steps and leaves one trail
        // point.
        EXPECT_EQ(b.trail.count, 1u);
        EXPECT_TRUE(allFinite(rig.draw()));
    }
}

// The display examples with every speed stored at 1e30, then -1e30, then NaN (the noise
// scale and the lissajous frequencies with them), and the spirograph's pen distance
// cancelling its ratio: frames of updates and draws and a drag of every knob convert
// nothing out of range (the sanitizer build stops on one) and draw only numbers.
TEST(DecorativeDisplays, ShowcaseFacesWithValuesStoredFarOutOfRangeRunCleanly) {
    using graph::NodeType;
    test_support::ComponentRig rig(K::knob, {}, box);  // the GUI root and the component kinds
    gui::GUI& g = rig.gui;
    g.dt = 1.0f / 60;
    // One frame as the tests need it: update every component, then record the draws. The press and
    // release flags are cleared in between, so each lasts for a single update, while left_down
    // stays as the caller set it.
    const auto frame = [&](test_support::FaceRig& face) {
        for (size_t i = 0; i < face.gui_node.components.size(); ++i) {
            NodeComponent& c = face.gui_node.components[i];
            updateComponent(g, c, canvasRect(face.gui_node, c), face.id, uint8_t(i));
        }
        g.left_pressed = g.left_released = 0;
        cairnlib::renderer::beginFrameCommands();
        for (const NodeComponent& c : face.gui_node.components) drawComponent(nullptr, c, canvasRect(face.gui_node, c), 1);
        // Returned as a copy because the recorder uses one global buffer, which the next
        // beginFrameCommands starts over.
        return std::vector<DrawCommand>(cairnlib::renderer::g_commands.begin(),
                                        cairnlib::renderer::g_commands.begin() + long(cairnlib::renderer::g_command_count));
    };
    for (const NodeType type : {NodeType::DisplayExample, NodeType::DisplayExample2, NodeType::DisplayExample3,
                                NodeType::DisplayExample4, NodeType::DisplayExample5, NodeType::DisplayExample6,
                                NodeType::DisplayExample7}) {
        for (const float stored : {1e30f, -1e30f, NAN}) {
            test_support::FaceRig face;
            ASSERT_TRUE(face.setup(type));
            auto* record = static_cast<std::byte*>(face.node().state) + graph::nodeDataDesc(type).record_offset;
            // Treats every field of the record as a ModParam. A field of another type added to one
            // of these nodes would be overwritten here as if it were one.
            for (const json::FieldDesc& field : graph::nodeDataFields(type))
                reinterpret_cast<ModParam*>(record + field.offset)->value = stored;
            if (type == NodeType::DisplayExample2) {
                // Has to come after the loop above, which would otherwise replace both values.
                auto& saved = face.node().data<graph::nodes::testing::display_example_2::Data>().saved;
                saved.spiro_ratio.value = 0.05f;
                saved.spiro_d.value = -0.951f;
            }
            for (int f = 0; f < 3; ++f) EXPECT_TRUE(allFinite(frame(face))) << int(type) << " " << stored;
            for (const NodeComponent& c : face.gui_node.components) {
                if (c.kind != K::knob) continue;
                const ComponentRect r = canvasRect(face.gui_node, c);
                // Presses ten canvas units in from the knob's top left corner; canvasRect is in
                // cells, hence the factor of 10. Each knob then gets three frames: press, move,
                // release.
                g.mouse_world = g.mouse_world_raw = {r.x * 10 + 10, r.y * 10 + 10};
                g.left_pressed = g.left_down = 1;
                frame(face);
                // Only the raw position moves, by 5 units, so this is the frame in which the drag
                // turns the stored value into a new one.
                g.mouse_world_raw[1] += 5;
                g.left_down = 1;
                EXPECT_TRUE(allFinite(frame(face))) << int(type) << " " << stored << " " << c.label;
                g.left_down = 0;
                // Ends the drag before the next knob is pressed.
                g.left_released = 1;
                frame(face);
            }
            // Parks the pointer far from the face, so the idle frames of the next one run with
            // nothing under it.
            g.mouse_world = g.mouse_world_raw = {-1000, -1000};
        }
    }
}

TEST(DecorativeDisplays, GyroscopeRingsAreClosed) {
    for (uint8_t ring = 0; ring < 3; ++ring) {
        cairnlib::renderer::beginFrameCommands();
        drawRing(ring, 0.9f, 0.5f, 0.2f, 0.1f, 50, 40, 30);
        // Stops the test before entry 35 is read if the ring came out short. Starting the buffer
        // over for each ring makes entries 0 and 35 its own first and last lines.
        ASSERT_EQ(cairnlib::renderer::g_command_count, 36u);
        const auto& first = cairnlib::renderer::g_commands[0].line;
        const auto& last = cairnlib::renderer::g_commands[35].line;
        EXPECT_NEAR(first.x1, last.x2, 1e-3f);
        EXPECT_NEAR(first.y1, last.y2, 1e-3f);
    }
}

}  // namespace
}  // namespace gui::canvas::node_components::displays_testing::decorative
