// Bouncing Ball, Magnetic Particle, Chaotic LFO, Double Pendulum and Three Body: motion,
// sub-steps, outputs, traces and saved records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graph/nodes/saved_param.h"
#include "graph/nodes/simulations/bouncing_ball.h"
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/magnetic_particle.h"
#include "graph/nodes/simulations/three_body.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/randomize.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::simulations {
namespace {

using test_support::AudioNodeHarness;
using test_support::savedParam;

// Runs the five simulation nodes block by block and checks their motion, their outputs and their
// records. Rig wraps a single node and gives access to its stored parameters, its typed state, its
// output buffers and its trace; tests change these between blocks and then process. Many checks
// compare two nodes bit for bit, which works because equal state and parameters lead to equal
// output. Others put the simulation in a position where the result can be worked out by hand. The
// Chaotic LFO tests also cover how its menu, its stored attractor and its running state are kept
// in step. The state after a block belongs to that block's last frame.
constexpr uint64_t block = 256;
constexpr NodeType all_types[] = {NodeType::BouncingBall, NodeType::MagneticParticle, NodeType::LorenzLFO,
                                  NodeType::DoublePendulum, NodeType::ThreeBody};

struct Rig {
    AudioNodeHarness h;
    uint16_t id = 0;
    explicit Rig(NodeType type) { id = h.addReal(type); }
    Node& node() { return h.node(id); }
    // T must be the state type that this node's type really stores; nothing here checks it.
    template <typename T>
    T& state() {
        return node().data<T>();
    }
    // The key must be one the node saves, since the result is dereferenced at once.
    ModParam& param(std::string_view key) { return *savedParam(node(), key); }
    const float* out(uint8_t port) { return h.controlOut(id, port); }
    size_t outputs() { return node().outputs.size(); }
    void run(int blocks = 1) {
        for (int b = 0; b < blocks; ++b) h.process(id);
    }
    XyTraceBuffer& trace() {
        switch (node().nodeType()) {
            case NodeType::LorenzLFO:
                return state<lorenz_lfo::State>().trace;
            case NodeType::DoublePendulum:
                return state<double_pendulum::State>().trace;
            case NodeType::ThreeBody:
                return state<three_body::State>().trace;
            // Stands for Bouncing Ball and Magnetic Particle, which share a state type. Another
            // node type added to these tests would need a case of its own unless it uses that
            // state too.
            default:
                return state<MovingPointState>().trace;
        }
    }
};

TEST(Simulations, SubStepsPerFrameFollowTheSpeedAndAStoredSpeedIsBoundedToItsRange) {
    struct Case {
        const char* name;
        // Each simulation has its own function of the same shape, so the table holds pointers to
        // them.
        uint32_t (*steps)(float);
        float speed;
        uint32_t expected;
    };
    // The figures fit one sub-step for every started 0.2 of speed for ball and particle, 0.5 for
    // the pendulum and 0.25 for three bodies: 0.21 / 0.2 is just over 1, so 2. A speed of 1e9
    // counts as 1, which keeps the work per frame limited, and a negative one still gives one step
    // rather than none.
    const Case cases[] = {
        {"ball at 1", bouncing_ball::subStepsAt, 1.0f, 5},
        {"ball at 0.19", bouncing_ball::subStepsAt, 0.19f, 1},
        {"ball at 0.21", bouncing_ball::subStepsAt, 0.21f, 2},
        {"ball at 1e9", bouncing_ball::subStepsAt, 1e9f, 5},
        {"ball at -3", bouncing_ball::subStepsAt, -3.0f, 1},
        {"particle at 1", magnetic_particle::subStepsAt, 1.0f, 5},
        {"particle at 0.19", magnetic_particle::subStepsAt, 0.19f, 1},
        {"particle at 1e9", magnetic_particle::subStepsAt, 1e9f, 5},
        {"pendulum at 0.5", double_pendulum::subStepsAt, 0.5f, 1},
        {"pendulum at 0.51", double_pendulum::subStepsAt, 0.51f, 2},
        {"pendulum at 1e9", double_pendulum::subStepsAt, 1e9f, 2},
        {"three bodies at 1", three_body::subStepsAt, 1.0f, 4},
        {"three bodies at 0.25", three_body::subStepsAt, 0.25f, 1},
        {"three bodies at 1e9", three_body::subStepsAt, 1e9f, 4},
        {"chaotic LFO at 1", lorenz_lfo::subStepsAt, 1.0f, 1},
        {"chaotic LFO at 0.001", lorenz_lfo::subStepsAt, 0.001f, 1},
        {"chaotic LFO at 1e9", lorenz_lfo::subStepsAt, 1e9f, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.steps(c.speed), c.expected) << c.name;
}

// A stored value outside its range moves the simulation exactly as the range end does
// (compared frame by frame over blocks): a speed of 1e9 does the work of speed 1.
TEST(Simulations, StoredValuesOutsideTheirRangesActAsTheRangeEnd) {
    // `bound` is the end of the range that `stored` lies beyond, so the two must act alike.
    struct Case {
        NodeType type;
        const char* key;
        float stored, bound;
    };
    const Case cases[] = {
        {NodeType::BouncingBall, "speed", 1e9f, 1.0f},     {NodeType::BouncingBall, "speed", -3.0f, 0.001f},
        {NodeType::MagneticParticle, "speed", 1e9f, 1.0f}, {NodeType::MagneticParticle, "field", 0.2f, 1.0f},
        {NodeType::LorenzLFO, "speed", 1e9f, 1.0f},        {NodeType::DoublePendulum, "speed", 1e9f, 1.0f},
        {NodeType::DoublePendulum, "length", 5.0f, 0.9f},  {NodeType::DoublePendulum, "mass", -1.0f, 0.01f},
        {NodeType::ThreeBody, "speed", 1e9f, 1.0f},        {NodeType::ThreeBody, "mass", 0.0f, 0.1f},
        {NodeType::ThreeBody, "zoom", 0.1f, 0.5f},         {NodeType::ThreeBody, "boundary", 0.0f, 1.0f},
        {NodeType::ThreeBody, "mass", 1e30f, 3.0f},        {NodeType::ThreeBody, "boundary", 1e30f, 10.0f},
        {NodeType::MagneticParticle, "field", 1000.0f, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(getNodeDisplayName(c.type)) + " " + c.key + " " + std::to_string(c.stored));
        // Both nodes are new and differ in this one value only, so any difference in output comes
        // from it.
        Rig stored(c.type), bound(c.type);
        stored.param(c.key).value = c.stored;
        bound.param(c.key).value = c.bound;
        for (int b = 0; b < 20; ++b) {
            stored.run();
            bound.run();
            for (uint8_t p = 0; p < stored.outputs(); ++p) {
                // Compares the bits, so even a difference in the last place fails, which a
                // tolerance would hide.
                ASSERT_EQ(std::memcmp(stored.out(p), bound.out(p), block * sizeof(float)), 0) << "output " << int(p);
            }
        }
    }
}

TEST(Simulations, ANewNodeStartsFromItsCreationState) {
    // The Chaotic LFO's first frame is one Euler step of the Lorenz system from
    // (0.1, 0, 0) at speed 0.05: dt = 0.000025.
    const double dt = 0.05 * 0.0005;
    // Worked out: s0 = 0.1 - 0.000025 = 0.099975 and s1 = 0.000025 x 2.8 = 0.00007. The third
    // coordinate starts at 0, so it adds no term to s1. The outputs are these divided by 20 and
    // 27.
    const double s0 = 0.1 + dt * 10.0 * (0.0 - 0.1), s1 = 0.0 + dt * (0.1 * 28.0);
    struct Case {
        NodeType type;
        std::vector<double> first;
        double tolerance;
    };
    // The pendulum's figures are two arms of 0.5 at angles 2.5 and 2.0: x1 = 0.5 x sin 2.5 =
    // 0.2992. The ball leaves the centre at an angle of 1 radian, cos 1 = 0.5403 and sin 1 =
    // 0.8415, moving 0.0005 in a frame; its x is divided by 1.5, the default shape of 0.5 plus 1.
    // The particle starts at (0.5, 0), moving up at 0.3.
    const Case cases[] = {
        {NodeType::LorenzLFO, {s0 / 20.0, s1 / 27.0}, 1e-9},
        {NodeType::DoublePendulum, {0.2992, 0.4006, 0.7539, 0.6086}, 1e-4},
        {NodeType::ThreeBody, {0, 0.4, -0.3467, -0.2, 0.3467, -0.2}, 1e-4},
        {NodeType::BouncingBall, {0.0005 * 0.5403 / 1.5, 0.0005 * 0.8415}, 1e-9},
        {NodeType::MagneticParticle, {0.5, 0.00025 * 0.3}, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        Rig rig(c.type);
        rig.run();
        // Must hold before the loop, which uses the number of outputs to index the expected
        // values.
        ASSERT_EQ(rig.outputs(), c.first.size());
        for (uint8_t p = 0; p < rig.outputs(); ++p) EXPECT_NEAR(rig.out(p)[0], c.first[p], c.tolerance) << int(p);
    }
    // These two check the hand calculation above, not the node.
    EXPECT_NEAR(s0 / 20.0, 0.0050, 1e-5);
    EXPECT_NEAR(s1 / 27.0, 2.6e-6, 1e-7);
}

TEST(Simulations, EveryOutputStaysWithinOneUnderRandomisedAndModulatedParameters) {
    RandomizePrng prng;
    prng.seed(20240611);
    for (NodeType type : all_types) {
        SCOPED_TRACE(getNodeDisplayName(type));
        Rig rig(type);
        // One control source per input is made up front, and each is later connected and
        // disconnected as needed.
        const size_t inputs = rig.node().inputs.size();
        std::vector<uint16_t> mods;
        for (uint8_t k = 0; k < inputs; ++k) mods.push_back(rig.h.source(SignalKind::Control));
        for (int b = 0; b < 10000; ++b) {
            // A stretch is 100 blocks with fixed settings. Blocks 0 to 99 run on stored values
            // alone, 100 to 199 with modulation as well, and so on in turn.
            if (b % 100 == 0) {
                randomizeParameters(rig.node(), prng);
                // Every other stretch the parameters are modulated as well, out to both ends.
                for (uint8_t k = 0; k < inputs; ++k) {
                    if ((b / 100) % 2 == 1)
                        rig.h.connect(mods[k], 0, rig.id, k);
                    else
                        (void)rig.h.graph.disconnectPorts(mods[k], 0, rig.id, k);
                    // Spreads a unit draw over -2 to 2: 0 gives -2 and 0.5 gives 0. It is drawn in
                    // unmodulated stretches too, so the sequence does not depend on what is
                    // connected.
                    rig.h.fill(rig.h.controlOut(mods[k]), 4.0f * drawUnitFloat(prng) - 2.0f);
                }
            }
            rig.run();
            for (uint8_t p = 0; p < rig.outputs(); ++p) {
                const float* out = rig.out(p);
                for (uint64_t f = 0; f < block; ++f) {
                    // Written as two comparisons that must both hold, so a NaN, for which each is
                    // false, fails as well.
                    ASSERT_TRUE(out[f] >= -1.0f && out[f] <= 1.0f)
                        << "block " << b << " output " << int(p) << ": " << out[f];
                }
            }
        }
    }
}

TEST(Simulations, AStateNoLongerFiniteStartsAgainFromTheStart) {
    // However the state got there, the next block plays exactly as a new node's first.
    struct Case {
        NodeType type;
        void (*spoil)(Node&);
    };
    // Each case spoils a different kind of value: a velocity, a position, the third coordinate,
    // which has no output of its own, an angular velocity and the last body. A check that looked
    // only at the outputs' coordinates would miss some of them.
    const Case cases[] = {
        {NodeType::BouncingBall, [](Node& n) { n.data<MovingPointState>().vx = NAN; }},
        {NodeType::MagneticParticle, [](Node& n) { n.data<MovingPointState>().y = INFINITY; }},
        {NodeType::LorenzLFO, [](Node& n) { n.data<lorenz_lfo::State>().s[2] = -INFINITY; }},
        {NodeType::DoublePendulum, [](Node& n) { n.data<double_pendulum::State>().omega1 = NAN; }},
        {NodeType::ThreeBody, [](Node& n) { n.data<three_body::State>().bodies.vy[2] = INFINITY; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        Rig spoilt(c.type), fresh(c.type);
        // Takes the node well away from its start, so that carrying on and starting again cannot
        // look the same.
        spoilt.run(40);
        c.spoil(spoilt.node());
        spoilt.run();
        fresh.run();
        for (uint8_t p = 0; p < fresh.outputs(); ++p) {
            // The whole block must match, so the restart happens before its first frame and no
            // spoilt value reaches an output.
            ASSERT_EQ(std::memcmp(spoilt.out(p), fresh.out(p), block * sizeof(float)), 0) << "output " << int(p);
        }
    }
}

TEST(MagneticParticle, StaysBoundedAndMovingForTenMinutesAtEveryCornerOfItsRanges) {
    // The motion keeps its energy: from the start (0.5, 0) at speed 0.3 the point never
    // leaves a radius of about 0.84 nor goes faster than about 0.37, whatever the field.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int seconds = 60;  // the sanitizers look at memory, not at the long run
#else
    constexpr int seconds = 600;
#endif
    // 600 x 44100 / 256 gives 103,359 whole blocks, and a minute gives 10,335. In the 60-second
    // run the two counts are equal, so the last minute is then the entire run.
    constexpr int blocks = int(seconds * 44100 / block);
    constexpr int last_minute = int(60 * 44100 / block);
    for (const float speed : {0.001f, 1.0f}) {
        for (const float field : {1.0f, 20.0f}) {
            for (const float warp : {0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << "speed " << speed << " field " << field << " warp " << warp);
                Rig rig(NodeType::MagneticParticle);
                rig.param("speed").value = speed;
                rig.param("field").value = field;
                rig.param("warp").value = warp;
                // A reference to the live state, so it shows new values after each block.
                const MovingPointState& p = rig.state<MovingPointState>();
                // The x limits start the wrong way round, so the first position seen replaces
                // both.
                double fastest = 0, farthest = 0, low_x = 1, high_x = -1;
                for (int b = 0; b < blocks; ++b) {
                    rig.run();
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.vx) && std::isfinite(p.vy))
                        << "block " << b;
                    // Speed and distance are sampled once a block, at its last frame.
                    fastest = std::max(fastest, std::hypot(p.vx, p.vy));
                    farthest = std::max(farthest, std::hypot(p.x, p.y));
                    if (b >= blocks - last_minute) {
                        low_x = std::min(low_x, p.x);
                        high_x = std::max(high_x, p.x);
                    }
                }
                std::printf("speed %g field %g warp %g: fastest %.4f, farthest %.4f, last minute x %.3f..%.3f\n",
                            double(speed), double(field), double(warp), fastest, farthest, low_x, high_x);
                // The limits leave a little room above the expected 0.37 and 0.84. A slow gain of
                // energy over the long run would push past them.
                EXPECT_LT(fastest, 0.4);
                EXPECT_LT(farthest, 0.9) << "the outputs are never held at -1 or 1";
                // A point that had come to rest would pass both limits above, so movement is
                // checked separately.
                EXPECT_GT(high_x - low_x, 0.01) << "still moving in the last minute";
            }
        }
    }
}

TEST(Simulations, TracesTakeTheLastFrameOfEvery256AndHoldAtMost256Points) {
    struct Case {
        NodeType type;
        // The number of X/Y output pairs, each of which feeds one trace.
        size_t traces;
    };
    const Case cases[] = {{NodeType::BouncingBall, 1},
                          {NodeType::MagneticParticle, 1},
                          {NodeType::LorenzLFO, 1},
                          {NodeType::DoublePendulum, 2},
                          {NodeType::ThreeBody, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        Rig rig(c.type);
        const XyTraceBuffer& trace = rig.trace();
        for (size_t t = 0; t < xy_trace_count; ++t) EXPECT_EQ(trace.show[t], 1);
        // A block is as long as the trace spacing, so each adds exactly one point. Going on to 300
        // passes the capacity of 256 and shows the wrap: after block 256 the write index is 0 and
        // the count stays at 256.
        for (uint64_t b = 1; b <= 300; ++b) {
            rig.run();
            for (size_t t = 0; t < xy_trace_count; ++t) {
                // Slots beyond the node's own traces stay empty, although they are marked as
                // shown.
                const uint64_t expected = t < c.traces ? std::min<uint64_t>(b, 256) : 0;
                ASSERT_EQ(trace.headers[t].count, expected) << "trace " << t << ", block " << b;
                if (t >= c.traces) continue;
                ASSERT_EQ(trace.headers[t].write_index, b % 256);
                // The newest point is the last frame's output pair of this trace.
                const uint64_t newest = (b + 255) % 256;
                // `write_index` is the next place to write, so the newest point is one before it.
                // Adding 255 instead of subtracting 1 keeps the unsigned value from going below
                // zero: b = 1 gives 0, and b = 257 gives 0 again. Trace t belongs to outputs 2t
                // and 2t + 1.
                ASSERT_EQ(trace.points[t].x[newest], rig.out(uint8_t(2 * t))[block - 1]);
                ASSERT_EQ(trace.points[t].y[newest], rig.out(uint8_t(2 * t + 1))[block - 1]);
            }
        }
    }
}

TEST(Simulations, TheTraceSpacingTakesEvery256thFrame) {
    // The counter is advanced by each call and kept by the caller, so the spacing does not depend
    // on where blocks begin. The first point comes at frame 255, not at frame 0.
    uint32_t counter = 0;
    std::vector<int> taken;
    for (int frame = 0; frame < 1024; ++frame) {
        if (takeTracePoint(counter)) taken.push_back(frame);
    }
    EXPECT_EQ(taken, (std::vector<int>{255, 511, 767, 1023}));
}

TEST(BouncingBall, TheStadiumScalesXAndWithoutGravityTheSpeedNeverChanges) {
    for (float s : {0.0f, 0.5f, 2.0f}) {
        SCOPED_TRACE(s);
        Rig rig(NodeType::BouncingBall);
        auto& state = rig.state<MovingPointState>();
        rig.param("speed").value = 1.0f;
        rig.param("shape").value = s;
        rig.param("gravity").value = 0.0f;
        // Taken before the first block as the reference: a bounce may turn the velocity but not
        // change its length.
        const double speed = std::hypot(state.vx, state.vy);
        int turns = 0;
        double last_vx = state.vx;
        for (int b = 0; b < 400; ++b) {
            rig.run();
            ASSERT_NEAR(std::hypot(state.vx, state.vy), speed, 1e-9 * speed) << "block " << b;
            // The x output is scaled by the stadium's half width, s + 1, so that its ends reach -1
            // and 1: with s = 2, x = 3 becomes 1. The state is that of the block's end, so only
            // the last frame can be compared with it.
            ASSERT_EQ(rig.out(output_x)[block - 1], float(state.x / (s + 1.0)));
            ASSERT_EQ(rig.out(output_y)[block - 1], float(state.y));
            // Counts the blocks over which the horizontal direction changed. Without real contact
            // with the walls the speed check above would prove little.
            turns += (state.vx > 0) != (last_vx > 0);
            last_vx = state.vx;
        }
        EXPECT_GT(turns, 10) << "it met the walls";
    }
}

TEST(BouncingBall, ABallOverTheTopLineIsMirroredBackByItsOvershoot) {
    Rig rig(NodeType::BouncingBall);
    auto& state = rig.state<MovingPointState>();
    rig.param("speed").value = 0.1f;  // one sub-step of 0.001
    rig.param("gravity").value = 0.0f;
    // With the default shape of 0.5, x = 0.2 lies under the straight part of the top edge, so a
    // ball moving straight up comes straight back down.
    state.x = 0.2;
    state.y = 0.9995;
    state.vx = 0.0;
    state.vy = 1.0;
    rig.run();
    // After 256 frames of 0.001: 0.0005 up to the line, the rest back down.
    EXPECT_NEAR(state.y, 1.0 - (0.256 - 0.0005), 1e-7);
    // Exact, because the mirroring only changes the sign and nothing else acts on the ball without
    // gravity.
    EXPECT_EQ(state.vy, -1.0);
}

TEST(ThreeBody, OutputsArePositionsAroundTheCentreOfMassOverZoom) {
    Rig rig(NodeType::ThreeBody);
    auto& state = rig.state<three_body::State>().bodies;
    // So slow that the bodies hardly move in the first frame, which leaves the output as plain
    // position over zoom: 1 / 10 = 0.1.
    rig.param("speed").value = 0.001f;
    rig.param("zoom").value = 10.0f;
    // The centre of mass at the origin, body 1 one unit to its right, all at rest.
    const double x[] = {1.0, -1.0, 0.0}, y[] = {0.0, 0.0, 0.0};
    for (size_t b = 0; b < 3; ++b) {
        state.x[b] = x[b];
        state.y[b] = y[b];
        state.vx[b] = state.vy[b] = 0.0;
    }
    rig.run();
    // Body b has its x at port `output_x1 + 2b` and its y at the one after.
    EXPECT_NEAR(rig.out(three_body::output_x1)[0], 0.1, 1e-6);
    EXPECT_NEAR(rig.out(three_body::output_x1 + 2)[0], -0.1, 1e-6);
    EXPECT_NEAR(rig.out(three_body::output_x1 + 4)[0], 0.0, 1e-6);
}

TEST(ThreeBody, ABodyBeyondTheBoundaryIsPulledBack) {
    // Body 1 at rest 3 units out: 2 beyond a boundary of 1 it is pulled back at about
    // 2^3; within a boundary of 10 only the other two bodies pull it, far more weakly.
    for (float radius : {1.0f, 10.0f}) {
        SCOPED_TRACE(radius);
        Rig rig(NodeType::ThreeBody);
        auto& state = rig.state<three_body::State>().bodies;
        rig.param("speed").value = 0.1f;  // 0.0512 time units per block
        rig.param("boundary").value = radius;
        // Only body 1 is moved; the other two keep their starting places near the centre.
        state.x[0] = 3.0;
        state.y[0] = 0.0;
        state.vx[0] = state.vy[0] = 0.0;
        rig.run();
        if (radius == 1.0f) {
            // The expected pull of 8 over 0.0512 time units gives about -0.41. The limits of 7.5
            // and 9 leave room for the other bodies' attraction and for the small movement during
            // the block.
            EXPECT_LT(state.vx[0], -0.0512 * 7.5);
            EXPECT_GT(state.vx[0], -0.0512 * 9.0);
        } else {
            EXPECT_GT(state.vx[0], -0.0512 * 0.5);
        }
    }
}

TEST(DoublePendulum, ArmsAndBobsFollowLengthAndMass) {
    Rig rig(NodeType::DoublePendulum);
    rig.param("speed").value = 0.001f;
    // The length sets how a total of 1 is shared, so the first arm gets 1 - 0.9 = 0.1.
    rig.param("length").value = 0.9f;
    rig.run();
    // The first arm 0.1 long, the second 0.9, from the starting angles.
    EXPECT_NEAR(rig.out(0)[0], 0.1 * std::sin(2.5), 1e-4);
    // The second bob hangs from the first, so its place is the sum of both arms: 0.0598 + 0.8184 =
    // 0.8782. Angles are measured from straight down and y points up, hence the minus signs before
    // the cosines.
    EXPECT_NEAR(rig.out(2)[0], 0.1 * std::sin(2.5) + 0.9 * std::sin(2.0), 1e-4);
    EXPECT_NEAR(rig.out(3)[0], -0.1 * std::cos(2.5) - 0.9 * std::cos(2.0), 1e-4);
}

// --- Chaotic LFO ------------------------------------------------------------------------

using lorenz_lfo::Attractor;

// Adds shorthand for the state and settings that the Chaotic LFO tests reach into.
struct LfoRig : Rig {
    LfoRig() : Rig(NodeType::LorenzLFO) {}
    lorenz_lfo::State& s() { return state<lorenz_lfo::State>(); }
    lorenz_lfo::Data& data() { return s().data; }
};

TEST(ChaoticLfo, AChoiceOnTheFaceRestartsWithTheAttractorsOwnAAndB) {
    LfoRig rig;
    // Fills the trace to its limit, so that emptying it on the restart can be seen.
    rig.run(300);
    ASSERT_EQ(rig.trace().headers[0].count, 256u);
    rig.data().speed.value = 0.001f;  // the state barely moves in a block
    rig.s().menu_attractor = int32_t(Attractor::Halvorsen);
    // Changes the attractor and its A and B at once. The running state and the trace are examined
    // only after the next block, in which the node starts the new attractor from its own starting
    // point.
    lorenz_lfo::followMenu(rig.s());
    EXPECT_EQ(rig.data().attractor, Attractor::Halvorsen);
    EXPECT_EQ(rig.data().param_a.value, 1.89f);
    EXPECT_EQ(rig.data().param_b.value, 4.0f);
    rig.run();
    EXPECT_NEAR(rig.s().s[0], -1.48, 1e-3);
    EXPECT_NEAR(rig.s().s[1], -1.51, 1e-3);
    EXPECT_NEAR(rig.s().s[2], 2.04, 1e-3);
    EXPECT_NEAR(rig.out(lorenz_lfo::output_x)[0], -1.48 / 8.0, 1e-5);
    EXPECT_EQ(rig.trace().headers[0].count, 1u) << "emptied, then this block's point";
    EXPECT_EQ(rig.trace().headers[0].write_index, 1u);
    // The menu keeps showing it; a second look changes nothing.
    lorenz_lfo::followMenu(rig.s());
    EXPECT_EQ(rig.s().menu_attractor, int32_t(Attractor::Halvorsen));
    EXPECT_EQ(rig.data().param_a.value, 1.89f);
}

TEST(ChaoticLfo, AnAppliedRecordKeepsItsAAndBAndTheMenuFollowsIt) {
    LfoRig rig;
    rig.run(10);
    // The record gives A but not B, so B stays at the 28 it had under Lorenz. A choice on the menu
    // would have replaced both.
    ASSERT_TRUE(
        test_support::restoreJson(rig.node(), R"({"LorenzLFO":{"attractor":"Thomas","param_a":0.18,"speed":0.001}})"));
    lorenz_lfo::followMenu(rig.s());
    EXPECT_EQ(rig.s().menu_attractor, int32_t(Attractor::Thomas));
    // The attractor is new to the running state, so this block starts again from Thomas's starting
    // point of (0.1, 0, 0).
    rig.run();
    EXPECT_EQ(rig.data().param_a.value, 0.18f);
    EXPECT_EQ(rig.data().param_b.value, 28.0f);
    EXPECT_NEAR(rig.s().s[0], 0.1, 1e-4);
    EXPECT_NEAR(rig.s().s[1], 0.0, 1e-4);
    EXPECT_NEAR(rig.s().s[2], 0.0, 1e-4);
    EXPECT_NEAR(rig.out(lorenz_lfo::output_x)[0], 0.1 / 2.5, 1e-5);

    // A record naming the attractor already running does not restart it.
    const double before = rig.s().s[0];
    // Index 3 is Thomas again, so only A changes and the motion goes on from where it was.
    ASSERT_TRUE(test_support::restoreJson(rig.node(), R"({"LorenzLFO":{"attractor":3,"param_a":0.2,"speed":0.001}})"));
    rig.run();
    EXPECT_NEAR(rig.s().s[0], before, 1e-4);
    EXPECT_NE(rig.s().s[0], 0.1);
}

TEST(ChaoticLfo, TheAttractorIsSavedByNameAndReadByNameOrIndex) {
    LfoRig rig;
    EXPECT_EQ(
        test_support::savedJson(rig.node()),
        R"({"LorenzLFO":{"attractor":"Lorenz","speed":0.05000000074505806,"amplitude":1,"param_a":10,"param_b":28}})");
    // Sprott is not the default, so a refused record below that reset the attractor would be
    // noticed.
    ASSERT_TRUE(test_support::restoreJson(rig.node(), R"({"LorenzLFO":{"attractor":5}})"));
    EXPECT_EQ(rig.data().attractor, Attractor::Sprott);
    // The first index past the eight attractors, a misspelt name and a negative index.
    for (const char* bad : {R"({"LorenzLFO":{"attractor":8}})", R"({"LorenzLFO":{"attractor":"Lorentz"}})",
                            R"({"LorenzLFO":{"attractor":-1}})"}) {
        SCOPED_TRACE(bad);
        const auto status = test_support::restoreJson(rig.node(), bad);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), Error::InvalidEnumTag);
        EXPECT_EQ(rig.data().attractor, Attractor::Sprott) << "a refused record changes nothing";
    }
    rig.data().attractor = Attractor::Duffing;
    EXPECT_NE(test_support::savedJson(rig.node()).find(R"("attractor":"Duffing")"), std::string::npos);
}

TEST(ChaoticLfo, EveryAttractorRestartsAtItsStartAndAmplitudeScalesTheOutputs) {
    for (int32_t a = 0; a < lorenz_lfo::attractor_count; ++a) {
        SCOPED_TRACE(lorenz_lfo::attractor_options[a]);
        LfoRig rig, loud, quiet;
        // Three nodes with the same attractor and motion, at amplitudes 1 (the default), 2 and 0.
        for (LfoRig* r : {&rig, &loud, &quiet}) {
            // Sets the stored attractor directly, as a record does, without the menu. A and B keep
            // Lorenz's values, which hardly matters as the start is checked at the first frame and
            // at a very low speed.
            r->data().attractor = Attractor(a);
            r->data().speed.value = 0.001f;
        }
        loud.data().amplitude.value = 2.0f;
        quiet.data().amplitude.value = 0.0f;
        rig.run();
        loud.run();
        quiet.run();
        const lorenz_lfo::AttractorInfo& info = lorenz_lfo::attractors[a];
        EXPECT_NEAR(rig.out(lorenz_lfo::output_x)[0], info.start[0] / info.x_divisor, 1e-4);
        EXPECT_NEAR(rig.out(lorenz_lfo::output_y)[0], info.start[1] / info.y_divisor, 1e-4);
        for (uint64_t f = 0; f < block; ++f) {
            ASSERT_EQ(quiet.out(lorenz_lfo::output_x)[f], 0.0f);
            ASSERT_EQ(quiet.out(lorenz_lfo::output_y)[f], 0.0f);
            // Amplitude is applied before the limit to -1..1. Doubling the plain output works even
            // where that is already at the limit: 1 becomes 2 and is brought back to 1.
            const float doubled = std::clamp(2.0f * rig.out(lorenz_lfo::output_x)[f], -1.0f, 1.0f);
            ASSERT_NEAR(loud.out(lorenz_lfo::output_x)[f], doubled, 1e-6f);
        }
    }
}

TEST(Simulations, RandomiseDrawsEveryFloatParameterInsideItsRange) {
    struct Case {
        NodeType type;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {NodeType::BouncingBall, {"speed", "shape", "gravity"}},
        {NodeType::MagneticParticle, {"speed", "field", "warp"}},
        {NodeType::LorenzLFO, {"speed", "amplitude", "param_a", "param_b"}},
        {NodeType::DoublePendulum, {"speed", "length", "mass"}},
        {NodeType::ThreeBody, {"speed", "mass", "zoom", "boundary"}},
    };
    RandomizePrng prng;
    // One seeded sequence runs through all five nodes, so the order of the cases affects the
    // values drawn.
    prng.seed(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        ASSERT_TRUE(hasRandomizer(c.type));
        Rig rig(c.type);
        randomizeParameters(rig.node(), prng);
        for (const char* key : c.keys) {
            const ModParam& p = rig.param(key);
            // Shows that the key was drawn at all; the range checks alone would pass for an
            // untouched default.
            EXPECT_NE(p.value, p.default_value) << key;
            EXPECT_GE(p.value, p.min) << key;
            EXPECT_LE(p.value, p.max) << key;
        }
    }
}

TEST(Simulations, RecordsHoldThePlainValuesUnderTheirKeys) {
    struct Case {
        NodeType type;
        const char* saved;
    };
    // Long figures such as 0.05000000074505806 are the stored float written out as a double. A
    // change to a default, a key or the key order shows up here as a changed record.
    const Case cases[] = {
        {NodeType::BouncingBall, R"({"BouncingBall":{"speed":0.05000000074505806,"shape":0.5,"gravity":0}})"},
        {NodeType::MagneticParticle,
         R"({"MagneticParticle":{"speed":0.05000000074505806,"field":8,"warp":0.30000001192092896}})"},
        {NodeType::DoublePendulum, R"({"DoublePendulum":{"speed":0.019999999552965164,"length":0.5,"mass":0.5}})"},
        {NodeType::ThreeBody, R"({"ThreeBody":{"speed":0.05000000074505806,"mass":1,"zoom":1.5,"boundary":3}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        Rig rig(c.type), copy(c.type);
        EXPECT_EQ(test_support::savedJson(rig.node()), c.saved);
        // Bouncing Ball is checked through its shape and the others through their speed. 0.75 is
        // no default of either and is exact in binary, so it must come back unchanged.
        const std::string key = c.type == NodeType::BouncingBall ? "shape" : "speed";
        rig.param(key).value = 0.75f;
        ASSERT_TRUE(test_support::restoreJson(copy.node(), test_support::savedJson(rig.node())));
        EXPECT_EQ(copy.param(key).value, 0.75f);
    }
}

}  // namespace
}  // namespace graph::nodes::simulations
