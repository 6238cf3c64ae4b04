#include "base/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> release_stuck{false};
std::atomic<bool> stuck_returned{false};
std::atomic<int> quick_calls{0};

void quick() { quick_calls.fetch_add(1); }
void stuck() {
    while (!release_stuck.load()) std::this_thread::sleep_for(1ms);
    stuck_returned.store(true);
}

TEST(BoundedCall, WaitsForACallThatReturnsAndGivesUpOnOneThatDoesNotInTime) {
    EXPECT_TRUE(bounded_call::runWithin(quick, 10s));
    EXPECT_EQ(quick_calls.load(), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bounded_call::runWithin(stuck, 200ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(stuck_returned.load());

    // The call left behind may still end later; nothing is waiting for it then.
    release_stuck.store(true);
    for (int i = 0; i < 5000 && !stuck_returned.load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(stuck_returned.load());
    std::this_thread::sleep_for(10ms);  // its thread lets go of the shared outcome
}

}  // namespace
