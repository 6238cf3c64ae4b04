// The audio callback's load statistics name the nodes that cost most in the worst
// callback (when it followed a loaded one), taken on the audio thread without a lock or
// an allocation, and the shutdown report prints them.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "device/audio_engine.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "support/graph_fixture.h"
#include "support/realtime_guard.h"

namespace {

namespace gc = graph::global_context;

// How long each busy node spins in a heavy callback, by its place, divided by the
// callback's `spin_divisor` (0: it does not spin): the clock decides, so a preemption
// during the spin changes no node's share much.
std::atomic<int64_t> spin_divisor{0};
constexpr int64_t spin_ns[] = {40'000'000, 16'000'000, 4'000'000};

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

template <size_t Place>
void spin(graph::Node&) {  // audio thread
    const int64_t divisor = spin_divisor.load(std::memory_order_relaxed);
    if (divisor == 0) return;
    const int64_t end = nowNs() + spin_ns[Place] / divisor;
    while (nowNs() < end) {
    }
}

TEST(LoadStatistics, TheWorstCallbacksHeaviestNodesAreRecordedWithoutHeapOrLocks) {
    graph::engine_block_length.store(256);
    graph::engine_sample_rate.store(44100.0f);
    ASSERT_TRUE(gc::initBuffers().has_value());
    gc::transport_state.store(gc::transport_play);
    audio_engine::setChannelCounts(2, 0);
    audio_engine::resetForTesting();
    auto& stats = audio_engine::load_stats;
    stats.load_warmup_callbacks = 0;
    stats.peak_load.store(0);
    stats.worst_callback_ns.store(0);
    for (auto& cycles : stats.heaviest_node_cycles) cycles.store(0);

    test_support::GraphFixture fx;
    using Spec = test_support::TestNodeSpec;
    for (int i = 0; i < 5; ++i) fx.add(Spec{});  // nodes that cost next to nothing
    const uint16_t light = fx.add(Spec{.process = spin<2>});
    const uint16_t heavy = fx.add(Spec{.process = spin<0>});
    const uint16_t medium = fx.add(Spec{.process = spin<1>});
    fx.graph.paused.store(0);
    audio_engine::engine_graph.store(&fx.graph);
    // Callbacks of 16 blocks (93 ms): a light one stays far below a quarter of that even
    // on a loaded machine, and the spins of a loaded one take more than a quarter by the
    // clock.
    constexpr uint32_t frames = 4096;
    std::vector<float> buffer(frames * 2);
    const auto callback = [&] { audio_engine::audioCallback(buffer.data(), frames * 2, nullptr, 0, frames); };

    for (int i = 0; i < 4; ++i) callback();
    // A callback after light ones counts no node: if it is a peak, it names none.
    spin_divisor.store(32);  // 16 blocks of 1.9 ms: 32% of the budget
    callback();
    EXPECT_EQ(stats.heaviest_node_cycles[0].load(), 0u);
    // After a loaded one, the nodes are counted: the new peak (16 blocks of 15 ms) names
    // its heaviest three, selected on the audio thread.
    spin_divisor.store(4);
    test_support::RealtimeGuard guard;
    callback();
    const test_support::RealtimeCounts counts = guard.stop();
    spin_divisor.store(0);
    for (int i = 0; i < 4; ++i) callback();  // lighter callbacks leave the worst one's nodes
    audio_engine::engine_graph.store(nullptr);
    gc::deinitBuffers();
    graph::message_log::drainRing();

    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    const uint16_t expected_ids[] = {heavy, medium, light};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stats.heaviest_node_ids[i].load(), expected_ids[i]) << i;
        EXPECT_EQ(stats.heaviest_node_types[i].load(), uint16_t(graph::NodeType::Empty)) << i;
    }
    const uint64_t first = stats.heaviest_node_cycles[0].load(), second = stats.heaviest_node_cycles[1].load(),
                   third = stats.heaviest_node_cycles[2].load();
    std::printf("heaviest: %llu, %llu, %llu cycles\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second), static_cast<unsigned long long>(third));
    EXPECT_GT(first, second);
    EXPECT_GT(second, third);
    EXPECT_GT(third, 0u);

    const audio_engine::LoadReport report = audio_engine::formatLoadReport(stats);
    EXPECT_EQ(report.heaviest_heading, "  Heaviest nodes on that callback (rdtsc cycles):\n");
    ASSERT_EQ(report.node_lines.size(), 3u);
    EXPECT_EQ(report.node_lines[0], "    1. Empty (id " + std::to_string(heavy) + "): " + std::to_string(first) + " cycles\n");
    EXPECT_EQ(report.node_lines[2], "    3. Empty (id " + std::to_string(light) + "): " + std::to_string(third) + " cycles\n");
    audio_engine::resetForTesting();
}

}  // namespace
