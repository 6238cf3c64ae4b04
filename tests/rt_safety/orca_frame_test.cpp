// ORCA frames and blocks over grids full of operators, under the real-time guard: no
// heap, no locks, nothing that blocks.
#include <gtest/gtest.h>

#include <string>

#include "support/orca_grid.h"
#include "support/realtime_guard.h"

namespace {

TEST(RealtimeSafety, OrcaFramesRunWithoutHeapOrLocks) {
    test_support::OrcaGrid demo({});
    demo.patch().loadDemo();
    std::string every_operator;
    for (int row = 0; row < 64; ++row) {
        for (int x = 0; x < 256; ++x) every_operator.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ*#:%!?;=abcz019."[(x * 7 + row * 3) % 42]);
        every_operator.push_back('\n');
    }
    test_support::OrcaGrid full({every_operator});
    test_support::RealtimeGuard guard;
    for (int frame = 0; frame < 64; ++frame) {
        demo.step();
        full.step();
    }
    const test_support::RealtimeCounts counts = guard.stop();
    EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.locks << " locks";
    EXPECT_EQ(full.patch().frame, 64u);

    // Whole blocks: frames at two ticks, their notes, the count-down, a reset and a stop.
    const uint16_t ticks[] = {0, 128};
    test_support::RealtimeGuard block_guard;
    for (int block = 0; block < 64; ++block) {
        for (auto* grid : {&demo, &full}) grid->patch().processBlock(ticks, 2, 300, block == 20, block == 40);
    }
    const test_support::RealtimeCounts block_counts = block_guard.stop();
    EXPECT_TRUE(block_counts.clean()) << block_counts.allocations << " allocations, " << block_counts.locks << " locks";
    EXPECT_GT(demo.patch().note_count, 0u);
}

}  // namespace
