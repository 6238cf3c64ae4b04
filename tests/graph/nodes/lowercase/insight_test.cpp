// Insight driven block by block: its first step at the defaults, the four play orders,
// the pitch of a value, the notes around each step (none lost to a full note buffer),
// the gate held from step to step at Length 1, the Random redraw, Reset, and the bars
// its editors show.
#include "graph/nodes/lowercase/insight.h"

#include <gtest/gtest.h>

#include <vector>

#include "graph/core/pools.h"
#include "graph/signals/note.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::insight {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;
    uint8_t* clock = nullptr;

    explicit Rig(uint32_t seed = 263u) : bench(NodeBench::rate, seed), node(bench.make(NodeType::Insight)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void cableClock() { clock = bench.gateInput(node, input_clock); }
    // One block with a single rising Clock edge at frame 0.
    void tick() {
        std::fill(clock, clock + block, uint8_t(0));
        clock[0] = 1;
        node.process(node);
    }
    const NoteBuffer& notes() { return bench.pool().note(node.outputs[output_notes].buffer_index); }
    const uint8_t* gate() { return bench.pool().gate(node.outputs[output_gate].buffer_index); }
    void everyStepSounds() {
        for (float& p : data().probs) p = 1;
        data().density.value = 1;
    }
};

TEST(Insight, AtTheDefaultsTheFirstFrameMovesToStepZero) {
    int sounded = 0;
    constexpr int nodes = 1000;
    for (int i = 0; i < nodes; ++i) {
        Rig rig(1000u + uint32_t(i));
        rig.node.process(rig.node);
        ASSERT_EQ(rig.state().step, 0);
        ASSERT_EQ(rig.state().step_period, 11025u);
        if (rig.gate()[0] == 0) continue;
        ++sounded;
        if (sounded > 1) continue;
        // The gate stays high for 5,512 frames from the first, then falls.
        uint64_t high = 0;
        bool fell = false;
        for (int b = 0; b < 30 && !fell; ++b) {
            for (uint64_t f = 0; f < block && !fell; ++f) {
                fell = rig.gate()[f] == 0;
                high += fell ? 0 : 1;
            }
            rig.node.process(rig.node);
        }
        EXPECT_EQ(high, 5512u);
    }
    EXPECT_NEAR(double(sounded) / nodes, 0.92, 0.03);
}

// Without Clock the steps come every trunc(sr / rate) frames, also where a step of the
// phase is half a millionth (0.1 Hz, the slowest, at 192 kHz): a single-precision phase
// would round each of those steps by up to a tenth and drift off the period.
TEST(Insight, TheFreeRunningClockStepsOnItsOwnPeriod) {
    NodeBench bench(192000.0f, 263u);
    Node node = bench.make(NodeType::Insight);
    node.data<State>().data.rate.value = 0.1f;
    std::vector<uint64_t> steps_at;
    int32_t step = -1;
    for (uint64_t frame = 0; steps_at.size() < 4; frame += block) {
        node.process(node);
        if (node.data<State>().step != step) {
            step = node.data<State>().step;
            steps_at.push_back(frame);
        }
    }
    for (size_t i = 1; i < steps_at.size(); ++i) {
        EXPECT_NEAR(double(steps_at[i] - steps_at[i - 1]), 1920000.0, double(block)) << i;
    }
    EXPECT_EQ(node.data<State>().step_period, uint32_t(192000.0 / double(0.1f)));
}

TEST(Insight, ThePlayOrdersVisitTheirSteps) {
    Rig rig;
    rig.cableClock();
    rig.data().mode = mode_pendulum;
    rig.data().steps = 4;
    std::vector<int32_t> visited;
    for (int i = 0; i < 8; ++i) {
        rig.tick();
        visited.push_back(rig.state().step);
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2, 3, 2, 1, 0, 1}));
    // One step: every order stays on step 0.
    for (const int32_t mode : {0, 1, 2, 3, 9}) {
        Rig one;
        one.cableClock();
        one.data().mode = mode;
        one.data().steps = 1;
        for (int i = 0; i < 50; ++i) {
            one.tick();
            ASSERT_EQ(one.state().step, 0) << mode;
        }
    }
    // Random and Walk stay inside the steps and reach all of them.
    for (const int32_t mode : {2, 3}) {
        Rig r;
        r.cableClock();
        r.data().mode = mode;
        r.data().steps = 5;
        std::vector<int> seen(5);
        for (int i = 0; i < 400; ++i) {
            r.tick();
            ASSERT_GE(r.state().step, 0);
            ASSERT_LT(r.state().step, 5);
            ++seen[size_t(r.state().step)];
        }
        for (const int n : seen) EXPECT_GT(n, 0) << mode;
    }
}

TEST(Insight, ValuesPlayTwoOctavesOfTheScaleAboveTheRoot) {
    struct Case {
        float cv;
        int32_t scale, root;
        uint16_t pitch;
    };
    for (const Case c : {Case{0, 0, 48, 48}, Case{0.5f, 0, 48, 60}, Case{1, 0, 48, 72}, Case{0.3f, 1, 48, 55},
                         Case{0.99f, 3, 60, 83}, Case{1, 3, 120, 127}, Case{0.2f, 9, 48, 52}, Case{0, 0, -40, 0}}) {
        EXPECT_EQ(pitchFor(c.cv, c.scale, c.root), c.pitch) << c.cv << " " << c.scale << " " << c.root;
    }
    struct Velocity {
        float prob;
        uint8_t velocity;
    };
    for (const Velocity v : {Velocity{0, 40}, Velocity{1, 127}, Velocity{0.5f, 83}, Velocity{2, 127},
                             Velocity{-3, 1}}) {
        EXPECT_EQ(velocityFor(v.prob), v.velocity) << v.prob;
    }
}

TEST(Insight, ANewStepEndsTheOldNoteBeforeTheNewOneOnTheSameFrame) {
    Rig rig;
    rig.cableClock();
    rig.everyStepSounds();
    rig.data().gate_len.value = 1;
    rig.data().probs[2] = 2;  // a file's chance of 2 plays at velocity 127
    rig.tick();
    rig.tick();  // now a step period of one block, the gate as long
    ASSERT_EQ(rig.notes().count, 1);
    const uint8_t first = rig.notes().events[0].pitch;
    rig.tick();
    ASSERT_GE(rig.notes().count, 2);
    const NoteEvent& off = rig.notes().events[0];
    const NoteEvent& on = rig.notes().events[1];
    EXPECT_EQ(off.kind, note_off);
    EXPECT_EQ(off.pitch, first);
    EXPECT_EQ(on.kind, note_on);
    EXPECT_EQ(off.frame, 0);
    EXPECT_EQ(on.frame, 0);
    EXPECT_EQ(on.velocity, 127);
}

TEST(Insight, LengthOneWithASteadyClockKeepsTheGateHigh) {
    Rig rig;
    rig.cableClock();
    rig.everyStepSounds();
    rig.data().gate_len.value = 1;
    rig.tick();
    for (int b = 0; b < 20; ++b) {
        rig.tick();
        for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(rig.gate()[f], 1) << b << " " << f;
    }
}

TEST(Insight, AHeldRandomRedrawsOnce) {
    Rig rig;
    rig.data().mutate.value = 0;
    rig.data().randomize.value = 1;
    rig.node.process(rig.node);
    const Data drawn = rig.data();
    for (size_t k = 0; k < step_count; ++k) {
        EXPECT_GE(drawn.values[k], 0.0f);
        EXPECT_LT(drawn.values[k], 1.0f);
        const float p = drawn.probs[k];
        EXPECT_TRUE(p == 1.0f || p == 0.0f || (p >= 0.15f && p < 0.95f)) << p;
    }
    EXPECT_NE(drawn.values[0], Data{}.values[0]);
    for (int b = 0; b < 20; ++b) rig.node.process(rig.node);
    for (size_t k = 0; k < step_count; ++k) {
        EXPECT_EQ(rig.data().values[k], drawn.values[k]);
        EXPECT_EQ(rig.data().probs[k], drawn.probs[k]);
    }
}

TEST(Insight, ResetThenClockMovesToStepZeroAndMutates) {
    Rig rig;
    rig.cableClock();
    uint8_t* reset = rig.bench.gateInput(rig.node, input_reset);
    rig.data().mutate.value = 1;
    for (int i = 0; i < 5; ++i) rig.tick();
    ASSERT_EQ(rig.state().step, 4);
    const Data before = rig.data();
    std::fill(rig.clock, rig.clock + block, uint8_t(0));
    reset[0] = 1;
    rig.node.process(rig.node);  // the reset edge, no clock edge
    reset[0] = 0;
    EXPECT_EQ(rig.state().step, -1);
    rig.tick();
    EXPECT_EQ(rig.state().step, 0);
    int changed = 0;
    for (size_t k = 0; k < step_count; ++k) changed += rig.data().values[k] != before.values[k];
    EXPECT_GT(changed, 0);
}

TEST(Insight, NoNoteIsLeftSoundingByAFullNoteBuffer) {
    // Clock edges every 2 frames (toggling every frame), then every 3 frames with notes
    // crossing block ends, so a block's 256th event is at times a note-off.
    struct Case {
        uint64_t every;
        float length;
    };
    for (const Case c : {Case{2, 0.02f}, Case{3, 0.7f}, Case{3, 0.4f}}) {
        SCOPED_TRACE(c.every);
        NodeBench bench(NodeBench::rate, 5u);
        ASSERT_TRUE(bench.pool().resizeBlockLength(1024).has_value());
        Node node = bench.make(NodeType::Insight);
        State& s = node.data<State>();
        for (float& p : s.data.probs) p = 1;
        s.data.density.value = 1;
        s.data.gate_len.value = c.length;
        s.data.mode = mode_random;
        uint8_t* clock = bench.gateInput(node, input_clock);
        const NoteBuffer& notes = bench.pool().note(node.outputs[output_notes].buffer_index);
        int sounding = -1;  // the note sounding, -1 none
        uint64_t ons = 0, dropped = 0, frame = 0;
        auto run = [&](bool clocked) {
            for (uint64_t f = 0; f < 1024; ++f, ++frame) clock[f] = uint8_t(clocked && frame % c.every == 0);
            node.process(node);
            for (uint16_t e = 0; e < notes.count; ++e) {
                const NoteEvent& ev = notes.events[e];
                if (ev.kind == note_on) {
                    ASSERT_EQ(sounding, -1) << "a note-on over a sounding note, frame " << frame;
                    ASSERT_GE(ev.velocity, 1);
                    sounding = ev.pitch;
                    ++ons;
                } else if (ev.pitch == sounding) {
                    sounding = -1;
                }
            }
            dropped += notes.dropped;
        };
        for (int b = 0; b < int(60 * NodeBench::rate / 1024); ++b) run(true);
        EXPECT_GT(dropped, 0u);  // the buffer did fill
        EXPECT_GT(ons, 10000u);
        // The clock stops: the last gate runs out and its note ends.
        run(false);
        run(false);
        EXPECT_EQ(sounding, -1);
    }
}

TEST(Insight, TheEditorsShowTheStepCountHeldInsideItsRange) {
    for (const auto& [stored, shown] : {std::pair{0, 1}, std::pair{40, 16}, std::pair{7, 7}, std::pair{-3, 1}}) {
        Rig rig;
        rig.data().steps = stored;
        rig.node.process(rig.node);
        EXPECT_EQ(rig.state().shown, shown) << stored;
    }
}

// Every input fed noise (random gate bits, control values in [-1, 1)) for 60 s: CV in
// [0, 1], Pitch in 0..127, Gate 0 or 1, velocities in 1..127, each note-on ended before
// the next; a fixed seed renders the same minute twice.
std::vector<float> noiseRun(float rate, uint32_t seed) {
    NodeBench bench(rate, seed);
    Node node = bench.make(NodeType::Insight);
    std::vector<uint64_t> buffers;
    for (uint8_t i = 0; i < node.inputs.size(); ++i) buffers.push_back(bench.cable(node, i));
    uint32_t noise = 0x9e3779b9u;
    auto next = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(int32_t(noise)) / 2147483648.0f;
    };
    std::vector<float> render;
    int sounding = -1;
    for (uint64_t b = 0; b < uint64_t(60 * rate) / block; ++b) {
        for (uint8_t i = 0; i < node.inputs.size(); ++i) {
            for (uint64_t f = 0; f < block; ++f) {
                if (node.inputs[i].signalKind() == SignalKind::Gate) {
                    bench.pool().gate(buffers[i])[f] = next() < 0.0f ? 1 : 0;
                } else {
                    bench.pool().control(buffers[i])[f] = next();
                }
            }
        }
        node.process(node);
        const float* cv = bench.pool().control(node.outputs[output_cv].buffer_index);
        const uint8_t* gate = bench.pool().gate(node.outputs[output_gate].buffer_index);
        const int16_t* pitch = bench.pool().integer(node.outputs[output_pitch].buffer_index);
        for (uint64_t f = 0; f < block; ++f) {
            EXPECT_TRUE(cv[f] >= 0.0f && cv[f] <= 1.0f) << cv[f];
            EXPECT_TRUE(gate[f] == 0 || gate[f] == 1);
            EXPECT_TRUE(pitch[f] >= 0 && pitch[f] <= 127);
            render.push_back(cv[f]);
            render.push_back(float(gate[f]));
        }
        const NoteBuffer& notes = bench.pool().note(node.outputs[output_notes].buffer_index);
        for (uint16_t e = 0; e < notes.count; ++e) {
            const NoteEvent& ev = notes.events[e];
            if (ev.kind == note_on) {
                EXPECT_EQ(sounding, -1);
                EXPECT_GE(ev.velocity, 1);
                EXPECT_LE(ev.velocity, 127);
                sounding = ev.pitch;
            } else if (ev.pitch == sounding) {
                sounding = -1;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    return render;
}

TEST(Insight, StaysInsideItsRangesUnderNoiseAndRendersAgainBitForBit) {
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        noiseRun(rate, 0x5eedu);
    }
    EXPECT_EQ(noiseRun(44100.0f, 0xabcdu), noiseRun(44100.0f, 0xabcdu));
}

}  // namespace
}  // namespace graph::nodes::lowercase::insight
