// The Markov Chain node walking chains of the store, clocked block by block: entering
// states, weighted choices, temporal step lengths, walkers, reset, pause and a chain
// that goes missing.
#include "graph/nodes/pitch_harmony/markov_chain.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "graph/nodes/notes/note_rig.h"
#include "graph/stores/markov_chains.h"

namespace graph::nodes::pitch_harmony::markov_chain {
namespace {

using namespace test_support;
namespace store = graph::markov_chains;

// A Markov Chain on "Chain 1" of a fresh store, listened to, its clock given by `clock`.
struct MarkovRig : NoteRig {
    explicit MarkovRig(FrameFn clock = pulses(256, 5)) : NoteRig(NodeType::MarkovChain) {
        store::newProjectStore();
        listen(output_notes);
        plugGate(input_clock, std::move(clock));
    }
    ~MarkovRig() { store::newProjectStore(); }
    static store::Chain& chain() { return store::chains[0]; }
    Data& d() { return data<Data>(); }
    // Absolute frames of note-ons, by pitch.
    std::map<int, std::vector<uint64_t>> onsByPitch() {
        std::map<int, std::vector<uint64_t>> ons;
        for (const Note& n : recorded[output_notes]) {
            if (n.kind == note_on) ons[n.pitch].push_back(n.frame);
        }
        return ons;
    }
};

// A state at (x, y) sounding `pitch` alone.
uint8_t addState(float x, float y, uint16_t pitch) {
    const auto s = store::chains[0].addState(x, y);
    EXPECT_TRUE(s);
    store::chains[0].states[*s].pitches[0] = pitch;
    return *s;
}

// A at (0, 0) sounding 60 and B at (bx, by) sounding 72, with edges both ways.
void pingPong(float bx, float by, bool temporal = false, bool beat_snap = true) {
    store::Chain& chain = store::chains[0];
    chain.temporal = temporal;
    chain.beat_snap = beat_snap;
    const uint8_t a = addState(0, 0, 60), b = addState(bx, by, 72);
    chain.addEdge(a, b);
    chain.addEdge(b, a);
}

TEST(MarkovChain, AnEmptyChainIsSilentUntilAStateIsAddedAndAStateWithoutEdgesHoldsItsChord) {
    MarkovRig rig;
    rig.run(2);
    EXPECT_TRUE(rig.recorded[0].empty());
    const uint8_t s = addState(0, 0, 60);
    store::ChainState& state = MarkovRig::chain().states[s];
    state.pitches[1] = 64;
    state.pitches[2] = 67;
    state.pitch_count = 3;
    rig.run(4);
    const Notes& out = rig.recorded[0];
    ASSERT_EQ(out.size(), 3u) << "sounded once, then held";
    const uint8_t velocity = out[0].velocity;
    EXPECT_GE(velocity, 80);
    EXPECT_LE(velocity, 120);
    EXPECT_EQ(out, (Notes{on(60, velocity, 512), on(64, velocity, 512), on(67, velocity, 512)}));

    // An edge to a state slot no state holds (as a file may give it) is never taken.
    MarkovRig::chain().edges[0] = {.weight = 1, .used = true, .from = s, .to = 200};
    rig.run(3);
    EXPECT_EQ(rig.recorded[0].size(), 3u);
}

TEST(MarkovChain, StepLengthsFollowTheDistanceBetweenStates) {
    struct Case {
        const char* name;
        bool temporal, beat_snap;
        float bx, by;
        std::vector<int> ticks;  // of the note-ons, the first tick being 1, A at 60, B at 72
        std::vector<int> pitches;
    };
    const Case cases[] = {
        {"distance 5, whole ticks", true, true, 3, 4, {1, 6, 11, 16}, {60, 72, 60, 72}},
        {"not temporal: a move every tick", false, true, 3, 4, {1, 2, 3, 4}, {60, 72, 60, 72}},
        {"1.5 without snap: 2, 1, 2, 1 ticks", true, false, 0, 1.5f, {1, 3, 4, 6, 7}, {60, 72, 60, 72, 60}},
        {"0.1 without snap: a quarter, so every tick", true, false, 0, 0.1f, {1, 2, 3, 4}, {60, 72, 60, 72}},
        {"0.4 with snap: at least one tick", true, true, 0, 0.4f, {1, 2, 3}, {60, 72, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkovRig rig;  // one tick per block, at its frame 0
        pingPong(c.bx, c.by, c.temporal, c.beat_snap);
        rig.run(uint64_t(c.ticks.back()));
        std::vector<int> ticks, pitches;
        for (const Note& n : rig.recorded[0]) {
            if (n.kind != note_on) continue;
            ticks.push_back(int(n.frame / 256) + 1);
            pitches.push_back(n.pitch);
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(pitches, c.pitches);
    }
}

TEST(MarkovChain, EdgesAreTakenInProportionToTheirWeights) {
    MarkovRig rig(pulses(4, 1));  // 64 ticks a block
    store::Chain& chain = MarkovRig::chain();
    chain.temporal = false;
    const uint8_t a = addState(0, 0, 60), b = addState(1, 0, 62), c = addState(2, 0, 64);
    chain.edges[*chain.addEdge(a, b)].weight = 3;
    chain.edges[*chain.addEdge(a, c)].weight = 1;
    chain.addEdge(b, a);
    chain.addEdge(c, a);
    rig.run(125);  // 8,000 ticks, 4,000 choices from A
    auto ons = rig.onsByPitch();
    const double to_b = double(ons[62].size()), to_c = double(ons[64].size());
    EXPECT_NEAR(to_b / (to_b + to_c), 0.75, 0.03);

    // With all weights 0 the walker stays.
    for (store::ChainEdge& e : chain.edges) e.weight = 0;
    rig.recorded[0].clear();
    rig.run(2);
    EXPECT_LE(rig.recorded[0].size(), 2u) << "at most the one move already chosen";
}

TEST(MarkovChain, VelocitiesAndPitchesOutOfRange) {
    MarkovRig rig;
    store::ChainState& state = MarkovRig::chain().states[addState(0, 0, 130)];
    state.pitches[1] = 61;
    state.pitch_count = 2;
    state.vel_min = 0;
    state.vel_max = 0;
    const uint64_t seed = rig.d().rng;
    rig.run();
    EXPECT_EQ(rig.recorded[0], (Notes{on(61, 1, 0)})) << "130 sounds nothing; velocity 0 gives 1";
    EXPECT_EQ(rig.d().rng, seed) << "no draw for a range of one velocity";
    store::chains[0].setName("Other");
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(61, 0)})) << "only the sounding pitch gets a note-off";
}

TEST(MarkovChain, SavedWalkerCountsAreBoundedAndExtraWalkersStartAtFrameZero) {
    struct Case {
        const char* json;
        size_t chords_at_frame_zero;  // walkers 1.. sound at once, walker 0 on its first tick
    };
    const Case cases[] = {
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":12}})", 7},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":3}})", 2},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":0}})", 0},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":256}})", 7},  // beyond a byte
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":300}})", 7},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":-1}})", 0},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":1e30}})", 7},
        {R"({"MarkovChain":{"chain_name":"Chain 1","walker_count":"4"}})", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        MarkovRig rig(pulses(256, 5, 100));
        addState(0, 0, 60);
        ASSERT_TRUE(restoreJson(rig.node(), c.json));
        rig.run();
        size_t at_zero = 0, at_tick = 0;
        for (const Note& n : rig.last[0]) (n.frame == 0 ? at_zero : at_tick) += 1;
        EXPECT_EQ(at_zero, c.chords_at_frame_zero);
        EXPECT_EQ(at_tick, 1u);
        EXPECT_EQ(rig.d().shown_walkers, c.chords_at_frame_zero + 1);
    }
    MarkovRig rig;
    ASSERT_TRUE(restoreJson(rig.node(), R"({"MarkovChain":{}})"));
    EXPECT_EQ(savedJson(rig.node()), R"({"MarkovChain":{"chain_name":"","walker_count":1}})");
}

TEST(MarkovChain, TheInspectorsCountAddsAndRemovesWalkers) {
    MarkovRig rig;
    addState(0, 0, 60);
    rig.run();
    rig.d().requested_walkers = 2;
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{on(60, rig.last[0].front().velocity, 0)})) << "walker 1 enters at frame 0";
    EXPECT_EQ(rig.d().walker_count, 2);
    rig.d().requested_walkers = 1;
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(60, 0)}));
    EXPECT_FALSE(rig.d().walker_display[1].active);
}

TEST(MarkovChain, TwoNodesClockedTogetherPlayTheSameNotes) {
    MarkovRig first(pulses(16, 1));
    NoteRig second(NodeType::MarkovChain);
    second.listen(output_notes);
    second.plugGate(input_clock, pulses(16, 1));
    store::Chain& chain = MarkovRig::chain();
    chain.temporal = false;
    const uint8_t a = addState(0, 0, 60), b = addState(0, 1, 62), c = addState(0, 2, 64);
    for (uint8_t from : {a, b, c}) {
        for (uint8_t to : {a, b, c}) {
            if (from != to) chain.addEdge(from, to);
        }
    }
    first.run(8);
    second.run(8);
    EXPECT_GT(first.recorded[0].size(), 100u);
    EXPECT_EQ(first.recorded[0], second.recorded[0]);
}

TEST(MarkovChain, AResetBetweenTicksSoundsTheFirstStateAndTheNextTickChoosesFromIt) {
    MarkovRig rig;
    pingPong(0, 1);
    rig.run(2);  // A on tick 1, B on tick 2
    rig.plugGate(input_reset, pulsesAt({512 + 50}, 5));
    rig.run(3);
    std::vector<std::tuple<uint8_t, int, uint64_t>> events;  // kind, pitch, frame
    for (const Note& n : rig.recorded[0]) events.emplace_back(n.kind, n.pitch, n.frame);
    const std::vector<std::tuple<uint8_t, int, uint64_t>> expected = {
        {note_on, 60, 0},      {note_off, 60, 256},  {note_on, 72, 256},    // ticks 1 and 2
        {note_off, 72, 512},   {note_on, 60, 512},                          // tick 3: back to A
        {note_off, 60, 562},   {note_on, 60, 562},                          // the reset: A again
        {note_off, 60, 1024},  {note_on, 72, 1024},                         // tick 4 chose B, tick 5 goes
    };
    EXPECT_EQ(events, expected);
}

TEST(MarkovChain, APauseForgetsTheChordAndTheWalkerRestartsAtTheFirstState) {
    MarkovRig rig;
    pingPong(0, 1);
    rig.run(2);
    rig.node().onPause(rig.node());
    rig.run();
    EXPECT_EQ(pitchesOn(rig.last[0]), std::vector<int>{60});
    EXPECT_EQ(rig.last[0].size(), 1u) << "no note-off for the forgotten chord";
}

TEST(MarkovChain, AStateDeletedUnderAWalkerEndsItsChordAndIsNeverSounded) {
    // Each case: A (60) and B (72) with edges both ways, not temporal; after the first
    // tick the walker sounds A and is on its way to B. Then `deleted` goes, as the
    // inspector deletes it, and one more block runs (its tick at frame 0).
    struct Case {
        const char* name;
        bool delete_a, delete_b;
        std::vector<std::tuple<uint8_t, int, uint64_t>> next_block;  // kind, pitch, frame
    };
    const Case cases[] = {
        {"the state it sounds: the chord ends, the walker starts over at B", true, false,
         {{note_off, 60, 0}, {note_on, 72, 0}}},
        {"the state it heads for: B is never heard, the walker starts over at A", false, true,
         {{note_off, 60, 0}, {note_on, 60, 0}}},
        {"every state: the chord ends and nothing sounds", true, true, {{note_off, 60, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkovRig rig;
        pingPong(0, 1);
        rig.run();
        ASSERT_EQ(pitchesOn(rig.last[0]), std::vector<int>{60});
        if (c.delete_a) MarkovRig::chain().removeState(0);
        if (c.delete_b) MarkovRig::chain().removeState(1);
        rig.run();
        std::vector<std::tuple<uint8_t, int, uint64_t>> events;
        for (const Note& n : rig.last[0]) events.emplace_back(n.kind, n.pitch, n.frame);
        EXPECT_EQ(events, c.next_block);
    }
    // With the clock stopped the chord still ends, at the next block.
    MarkovRig rig(pulsesAt({0}, 5));
    addState(0, 0, 60);
    rig.run();
    MarkovRig::chain().removeState(0);
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(60, 0)}));
    rig.run(2);
    EXPECT_TRUE(rig.last[0].empty());
}

TEST(MarkovChain, AChainThatGoesMissingEndsItsChordOnceThenStaysSilent) {
    MarkovRig rig;
    store::ChainState& state = MarkovRig::chain().states[addState(0, 0, 60)];
    state.pitches[1] = 67;
    state.pitch_count = 2;
    rig.run();
    rig.d().chain_name[0] = 'X';  // another name chosen in the menu
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(60, 0), off(67, 0)}));
    rig.run(3);
    EXPECT_TRUE(rig.last[0].empty());
    rig.d().chain_name_len = 0;  // "None"
    rig.run();
    EXPECT_TRUE(rig.last[0].empty());
}

}  // namespace
}  // namespace graph::nodes::pitch_harmony::markov_chain
