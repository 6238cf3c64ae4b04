// The global context nodes against the engine's global buffers and settings, rendered
// through a real Graph block by block.
#include "graph/nodes/global_context/global_context_nodes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graph/services/global_context.h"
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/clock/clock_rig.h"
#include "support/render.h"

namespace graph::nodes::global_context {
namespace {

namespace gc = graph::global_context;
using K = SignalKind;

// Renders a patch block by block and gives access to the buffer behind a node's first output. The
// tempo, division, root and transport are globals that outlive the rig, so the constructor sets
// known values and the destructor returns the transport to play for the next test.
struct GlobalRig {
    test_support::PatchRenderer renderer;
    // Must stay declared after the renderer, because its size is read from it.
    std::vector<float> device = std::vector<float>(renderer.blockLength() * 2);
    GlobalRig() {
        gc::global_bpm.store(120.0f);
        gc::global_clock_division.store(10);  // 1/16: four ticks a beat
        gc::global_root_pitch.store(60);
        gc::transport_reset_request.store(0);
    }
    ~GlobalRig() { gc::transport_state.store(gc::transport_play); }
    void block() { renderer.renderBlock(device.data()); }
    // The index is looked up on each call and the pointer leads into the pool, so it shows the
    // block rendered last.
    const uint8_t* gate(uint16_t id) { return renderer.graph().pool().gate(renderer.node(id).outputs[0].buffer_index); }
    const int16_t* integer(uint16_t id) {
        return renderer.graph().pool().integer(renderer.node(id).outputs[0].buffer_index);
    }
};

TEST(GlobalReaders, OutputTheEngineBuffersOfTheBlock) {
    GlobalRig rig;
    const uint16_t clock_a = rig.renderer.add(NodeType::GlobalClock);
    const uint16_t clock_b = rig.renderer.add(NodeType::GlobalClock);
    const uint16_t reset = rig.renderer.add(NodeType::GlobalClockReset);
    const uint16_t pitch = rig.renderer.add(NodeType::GlobalPitch);
    // The product is 0 as soon as one id is 0, so one check covers all four nodes.
    ASSERT_NE(clock_a * clock_b * reset * pitch, 0);
    const uint64_t n = rig.renderer.blockLength();
    uint64_t ticks = 0, reset_blocks = 0;
    rig.block();  // the renderer's first block builds the plan
    for (int b = 1; b < 200; ++b) {
        // The state is stored before the block is rendered, so block 100 is already silent and
        // block 150 is the first to play again.
        if (b == 100) gc::transport_state.store(gc::transport_pause);
        if (b == 150) gc::transport_state.store(gc::transport_play);  // play again: a reset block
        rig.block();
        for (uint16_t id : {clock_a, clock_b}) {
            // Two readers of the same kind must both show the engine's buffer. Gates take one byte
            // per frame, so n is also the byte count.
            ASSERT_EQ(std::memcmp(rig.gate(id), gc::global_clock_buffer, n), 0) << "block " << b;
        }
        ASSERT_EQ(std::memcmp(rig.gate(reset), gc::global_reset_buffer, n), 0) << "block " << b;
        for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(rig.integer(pitch)[i], 60) << "block " << b << " frame " << i;
        // This counts high frames, not edges, which is why the final check only asks for more than
        // zero.
        ticks += std::count(rig.gate(clock_a), rig.gate(clock_a) + n, 1);
        if (b >= 100 && b < 150) {
            ASSERT_EQ(std::count(rig.gate(clock_a), rig.gate(clock_a) + n, 0), long(n)) << "paused";
        }
        // Adds the first frame of the reset gate, 0 or 1. The total of 1 is the resume at block
        // 150; the block rendered before the loop is not counted.
        reset_blocks += rig.gate(reset)[0];
    }
    EXPECT_GT(ticks, 0u);
    EXPECT_EQ(reset_blocks, 1u);
}

// A removed reader's buffer index goes back to the pool; whichever node gets it next
// writes into a buffer of its own, never into the engine's.
TEST(GlobalReaders, ARemovedReaderLeavesNoPoolEntryOnTheEngineBuffers) {
    GlobalRig rig;
    for (NodeType type : {NodeType::GlobalClock, NodeType::GlobalClockReset, NodeType::GlobalPitch}) {
        const uint16_t reader = rig.renderer.add(type);
        rig.block();
        // The index has to be read before the node is removed.
        const uint64_t index = rig.renderer.node(reader).outputs[0].buffer_index;
        rig.renderer.graph().removeNode(reader);
        const uint16_t clock = rig.renderer.add(NodeType::Clock);  // takes the freed gate and integer
        // The freed entry may have served a gate or an integer output, so either output of the new
        // clock may have received it.
        EXPECT_TRUE(rig.renderer.node(clock).outputs[0].buffer_index == index ||
                    rig.renderer.node(clock).outputs[1].buffer_index == index);
        SignalDataPool& pool = rig.renderer.graph().pool();
        EXPECT_NE(pool.gate(index), gc::global_clock_buffer);
        EXPECT_NE(pool.gate(index), gc::global_reset_buffer);
        EXPECT_NE(static_cast<void*>(pool.integer(index)), static_cast<void*>(gc::global_pitch_buffer));
        // While paused the engine's clock buffer stays at 0, so a 1 found there would have come
        // from the new Clock node writing into it.
        gc::transport_state.store(gc::transport_pause);
        rig.block();
        EXPECT_EQ(std::count(gc::global_clock_buffer, gc::global_clock_buffer + 256, 0), 256);
        for (int f = 0; f < 256; ++f) ASSERT_EQ(gc::global_pitch_buffer[f], 60);
        gc::transport_state.store(gc::transport_play);
        // Frees the clock's entries again before the next reader type is tried on the same graph.
        rig.renderer.graph().removeNode(clock);
    }
}

TEST(GlobalSet, TempoAndRootAreClampedAndUnconnectedInputsLeaveThemAlone) {
    struct Case {
        std::optional<int16_t> bpm, root;
        float tempo;
        uint8_t pitch;
    };
    // Tempo is held to 1 to 400 and root to 0 to 127: a bpm of -7 gives 1 and a root of 200 gives
    // 127. An empty input must leave the 120 or 60 stored beforehand.
    const Case cases[] = {
        {90, {}, 90, 60}, {0, {}, 1, 60},   {1000, {}, 400, 60}, {-7, 200, 1, 127},
        {{}, -5, 120, 0}, {{}, 72, 120, 72}, {{}, {}, 120, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm.value_or(-1) << " / " << c.root.value_or(-1));
        // Each case changes the globals, so they are set again before the node runs.
        gc::global_bpm.store(120.0f);
        gc::global_root_pitch.store(60);
        test_support::ClockRig rig(NodeType::GlobalContext);
        if (c.bpm) rig.feed(global_context_set::input_bpm, K::Integer, test_support::constant(*c.bpm));
        if (c.root) rig.feed(global_context_set::input_root, K::Integer, test_support::constant(*c.root));
        rig.run(256);
        EXPECT_EQ(gc::global_bpm.load(), c.tempo);
        EXPECT_EQ(gc::global_root_pitch.load(), c.pitch);
    }
    gc::global_bpm.store(120.0f);
    gc::global_root_pitch.store(60);
}

TEST(GlobalSet, ResetRequestsOncePerGateAtBlockGranularity) {
    struct Case {
        const char* name;
        test_support::FrameFn gate;
        uint64_t frames;
        int requests;
    };
    // The first length is 256 short on purpose. Pulses start at 100, 22,150, 44,200 and 66,250;
    // the loop rounds up to 258 blocks, or 66,048 frames, and stops before the fourth. With the
    // full 66,150 it would run 259 blocks and reach it.
    const Case cases[] = {
        {"a 45-frame pulse every 22,050 frames", test_support::pulses(22050, 45, 100), 22050 * 3 - 256, 3},
        {"held high", test_support::constant(1), 22050 * 3, 1},
        {"high in the first block", test_support::pulsesAt({0}, 10), 1024, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ClockRig rig(NodeType::GlobalContext);
        rig.feed(global_context_set::input_reset, K::Gate, c.gate);
        int requests = 0;
        for (uint64_t done = 0; done < c.frames; done += 256) {
            rig.run(256);
            // The exchange reads and clears in one step, so a request is counted once and a gate
            // still held high must not raise another.
            requests += gc::transport_reset_request.exchange(0);  // the engine takes it
        }
        EXPECT_EQ(requests, c.requests);
    }
}

}  // namespace
}  // namespace graph::nodes::global_context
