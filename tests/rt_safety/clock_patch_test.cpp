// A patch of clocked nodes wired into one another, run through the audio callback under
// the real-time guard with the transport playing, pausing, stopping and jumping: no heap,
// no locks, and every counter and step within its table.
#include <gtest/gtest.h>

#include <vector>

#include "graph/services/global_context.h"
#include "graph/registry/node_type.h"
#include "base/allocators.h"
#include "graph/nodes/clock/counter.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "support/realtime_guard.h"
#include "support/render.h"

namespace {

using graph::NodeType;
namespace gc = graph::global_context;

// A node with one note input that does nothing: it keeps note outputs wired, so their
// producers emit events.
Result<graph::Node> noteSinkInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    graph::Node node;
    auto inputs = graph::allocatePorts(arena, 1);
    if (!inputs) return std::unexpected(inputs.error());
    (*inputs)[0].kind = graph::kindByte(graph::SignalKind::Note);
    node.inputs = *inputs;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

TEST(RealtimeSafety, AClockedPatchRunsWithoutHeapOrLocksThroughTransportChanges) {
    test_support::PatchRenderer r;
    ASSERT_TRUE(r.ready());
    auto add = [&](NodeType type) {
        const uint16_t id = r.add(type);
        EXPECT_NE(id, 0) << int(type);
        return id;
    };
    auto wire = [&](uint16_t from, uint8_t out, uint16_t to, uint8_t in) {
        EXPECT_TRUE(r.connect(from, out, to, in)) << from << ":" << int(out) << " -> " << to << ":" << int(in);
    };
    const uint16_t clock = add(NodeType::Clock);
    const uint16_t divider = add(NodeType::ClockDivider);
    const uint16_t multiplier = add(NodeType::ClockMultiplier);
    const uint16_t counter = add(NodeType::Counter);
    const uint16_t quantize = add(NodeType::ClockQuantize);
    const uint16_t hold = add(NodeType::GateExtend);
    const uint16_t length = add(NodeType::GateLength);
    const uint16_t humanizer = add(NodeType::Humanizer);
    const uint16_t euclid = add(NodeType::Euclidean);
    const uint16_t mutator = add(NodeType::RhythmMutator);
    const uint16_t global_clock = add(NodeType::GlobalClock);
    const uint16_t global_set = add(NodeType::GlobalContext);
    const uint16_t sequencer = add(NodeType::Sequencer);
    const uint16_t matrix = add(NodeType::MatrixSequencer);
    const uint16_t control = add(NodeType::ControlSequencer);
    const uint16_t steps = add(NodeType::StepSequencer);
    const uint16_t roll = add(NodeType::PianoRoll);        // on the transport
    const uint16_t gated_roll = add(NodeType::PianoRoll);  // played by a gate, clip by number
    wire(clock, 0, divider, 0);
    wire(divider, 0, multiplier, 0);
    wire(multiplier, 0, counter, 0);
    wire(counter, 1, quantize, 0);
    wire(global_clock, 0, quantize, 1);
    wire(quantize, 0, hold, 0);
    wire(hold, 0, humanizer, 0);
    wire(humanizer, 0, length, 0);
    wire(clock, 0, euclid, 0);
    wire(counter, 0, euclid, 2);  // the count moves the step count
    wire(euclid, 0, mutator, 0);
    wire(clock, 1, global_set, 0);  // the Clock's tempo drives the transport's
    wire(divider, 0, sequencer, 0);
    wire(counter, 0, sequencer, 1);  // the count as the root
    wire(counter, 0, sequencer, 3);  // ... and as the step count
    wire(quantize, 0, matrix, 1);
    wire(mutator, 0, matrix, 2);
    wire(length, 0, control, 0);
    const uint16_t notes_a = r.addWith(NodeType::Empty, noteSinkInit);
    const uint16_t notes_b = r.addWith(NodeType::Empty, noteSinkInit);
    wire(steps, 0, notes_a, 0);  // the Step Sequencer plays on the transport's beat position
    wire(sequencer, 2, notes_b, 0);
    const uint16_t notes_c = r.addWith(NodeType::Empty, noteSinkInit);
    const uint16_t notes_d = r.addWith(NodeType::Empty, noteSinkInit);
    wire(roll, 0, notes_c, 0);
    wire(gated_roll, 0, notes_d, 0);
    wire(euclid, 0, gated_roll, 0);
    wire(counter, 0, gated_roll, 1);
    namespace clips = graph::piano_roll_clips;
    clips::initArena(allocators::general_memory_source);
    clips::newProjectStore();
    clips::clips[0].length_bars = 1;
    for (int n = 0; n < 300; ++n) {
        ASSERT_TRUE(clips::clips[0].addNote({float(n % 16) * 0.25f, float(n % 7) * 0.3f, uint8_t(40 + n % 48), 100}));
    }
    clips::clips[*clips::createClip()].addNote({0, 1, 60, 90});
    for (uint8_t& s : graph::step_sequences::sequences[0].channels[0].steps) s = 100;
    graph::step_sequences::sequences[0].channels[1].timing_rand = 3;
    graph::step_sequences::sequences[0].channels[1].velocity_rand = 20;
    graph::step_sequences::sequences[0].channels[1].steps[2] = 90;

    std::vector<float> device(r.blockLength() * 2);
    r.renderBlock(device.data());  // the plan is built here, outside the guard
    test_support::RealtimeCounts counts;
    for (int block = 0; block < 2000; ++block) {
        if (block == 600) gc::transport_state.store(gc::transport_pause);
        if (block == 700) gc::transport_state.store(gc::transport_play);
        if (block == 900) gc::transport_state.store(gc::transport_stop);
        if (block == 950) gc::transport_state.store(gc::transport_play);
        if (block == 1200) gc::transport_reset_request.store(1);
        {
            test_support::RealtimeGuard guard;
            r.renderBlock(device.data());
            counts += guard.stop();
        }
        const auto& c = r.node(counter).data<graph::nodes::clock::counter::Data>();
        ASSERT_GE(c.count, 0);
        ASSERT_LT(c.count, 64);
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(gc::global_bpm.load(), 120.0f);  // Global Set copied the Clock's tempo
    graph::step_sequences::newProjectStore();
    clips::newProjectStore();
    clips::deinitArena();
}

}  // namespace
