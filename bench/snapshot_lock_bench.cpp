// How long a project snapshot holds the graph lock: the copy of every node's record and
// the cable list taken under the lock (captureSubgraph), beside the saved form made from
// it after the lock is released (expandSubgraph), for patches of 500, 2,000 and 8,000
// Gains in a chain. Prints the median and the slowest of 21 runs per size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "graph/saved/serialization.h"
#include "support/graph_fixture.h"

namespace {

namespace ser = graph::serialization;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    std::printf("%8s %22s %22s\n", "nodes", "lock hold (ms)", "after the lock (ms)");
    for (const uint32_t count : {500u, 2000u, 8000u}) {
        test_support::GraphFixture fx(count + 8, 4 * count);
        std::vector<uint16_t> ids;
        for (uint32_t i = 0; i < count; ++i) {
            ids.push_back(fx.addReal(graph::NodeType::Gain));
            if (i > 0) (void)fx.graph.connectPortsImpl(ids[i - 1], 0, ids[i], 0, true);
        }
        std::vector<double> held, after;
        for (int run = 0; run < 21; ++run) {
            const auto start = Clock::now();
            auto captured = ser::captureSubgraph(fx.graph, ids);
            const auto copied = Clock::now();
            Result<ser::SerializedSubgraph> expanded =
                captured ? ser::expandSubgraph(*captured) : Result<ser::SerializedSubgraph>(std::unexpected(captured.error()));
            const auto done = Clock::now();
            if (!expanded) {
                std::fprintf(stderr, "snapshot failed: error.%s\n", errorName(expanded.error()).data());
                return 1;
            }
            held.push_back(milliseconds(copied - start));
            after.push_back(milliseconds(done - copied));
        }
        std::sort(held.begin(), held.end());
        std::sort(after.begin(), after.end());
        std::printf("%8u %12.3f (max %6.3f) %12.3f (max %6.3f)\n", count, held[held.size() / 2], held.back(),
                    after[after.size() / 2], after.back());
    }
    return 0;
}
