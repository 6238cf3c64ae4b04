/*
 * Checks the shared random generator in layers: the bare 32-bit step, the seeding and state of one
 * generator, block draws against single ones, and draws from two threads. xorshift32() is first
 * pinned to worked numbers and then serves as the reference for next(), nextMany() and state(), so
 * a failure in the first test puts the others in doubt. Each test builds its own generators, so no
 * state passes between them.
 */
#include "graph/nodes/random/shared_rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace graph::nodes::random {
namespace {

TEST(SharedRng, StepIsXorshiftWithShifts13_17_5) {
    // Worked by hand: 1 -> 1 ^ (1 << 13) = 8193; >> 17 adds nothing; 8193 ^ (8193 << 5) = 270369.
    EXPECT_EQ(xorshift32(1), 270369u);
    // The top bit is lost by the shift of 13, moves to 0x4000 by the shift of 17, and that bit
    // moves to 0x80000 by the shift of 5, giving 0x80084000.
    EXPECT_EQ(xorshift32(0x80000000u), 0x80000000u ^ 0x00004000u ^ ((0x80000000u ^ 0x00004000u) << 5));
    EXPECT_EQ(xorshift32(0), 0u);  // why a zero seed must never be used
}

TEST(SharedRng, ASeededGeneratorReplaysItsSequenceAndReturnsEachNewState) {
    SharedRng rng;
    rng.seed(12345);
    uint32_t expected = 12345;
    for (int i = 0; i < 5; ++i) {
        expected = xorshift32(expected);
        EXPECT_EQ(rng.next(), expected);
        EXPECT_EQ(rng.state(), expected);
    }
    // Zero steps to zero for ever, so a seed of 0 is replaced by a fixed non-zero one before the
    // first step.
    rng.seed(0);
    EXPECT_EQ(rng.next(), xorshift32(zero_seed_substitute));
}

TEST(SharedRng, ABlockOfStepsIsTheSameSequenceAsSingleDraws) {
    SharedRng block, single;
    block.seed(4321);
    single.seed(4321);
    uint32_t drawn[300];
    block.nextMany(drawn);
    for (uint32_t v : drawn) ASSERT_EQ(v, single.next());
    EXPECT_EQ(block.state(), single.state());
    EXPECT_EQ(unitFromDraw(0x1234FFFFu), 65535.0f / 65536.0f) << "the low 16 bits only";
}

TEST(SharedRng, FirstUseSeedsFromTheClockOnce) {
    SharedRng rng;
    EXPECT_FALSE(rng.isSeeded());
    const uint32_t first = rng.next();
    EXPECT_TRUE(rng.isSeeded());
    // The seed depends on the time, so no exact value can be expected. A non-zero state does not
    // step to zero, which makes this check hold for any seed the generator may choose.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(rng.next(), xorshift32(first));  // no second seeding
}

TEST(SharedRng, DrawsFromTwoThreadsShareOneSequenceWithoutLosingSteps) {
    SharedRng rng;
    rng.seed(777);
    constexpr int per_thread = 20000;
    std::vector<uint32_t> a(per_thread), b(per_thread);
    std::thread ta([&] { for (uint32_t& v : a) v = rng.next(); });
    std::thread tb([&] { for (uint32_t& v : b) v = rng.next(); });
    ta.join();
    tb.join();

    std::vector<uint32_t> drawn(a);
    drawn.insert(drawn.end(), b.begin(), b.end());
    std::vector<uint32_t> sequence;
    uint32_t x = 777;
    for (int i = 0; i < 2 * per_thread; ++i) sequence.push_back(x = xorshift32(x));
    // The threads interleave in an unknown order, so both lists are sorted before comparing. The
    // 40,000 states are distinct because the period is far longer; a lost update would show as a
    // duplicate in one list and a missing value against the other.
    std::sort(drawn.begin(), drawn.end());
    std::sort(sequence.begin(), sequence.end());
    EXPECT_EQ(drawn, sequence);
}

}  // namespace
}  // namespace graph::nodes::random
