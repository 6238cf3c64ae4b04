// ORCA frames over grids full of operators, under the real-time guard: no heap, no
// locks, nothing that blocks.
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
}

}  // namespace
