// The automatic layout's speed on synthetic patches of 50, 200 and 1,000 nodes: chains
// feeding mixers (fan-ins), feedback loops, long skip cables and control-only
// modulators, scattered at random as a user might have left them. Each case runs the
// layout engine on the records the Ctrl+L action builds (sorted by id, port offsets,
// control flags) and reports the time per layout and the cables that cross, drawn as
// straight lines between their ports, before and after.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gui/canvas/layout_engine.h"

namespace {

using gui::layout_engine::LayoutEdge;
using gui::layout_engine::LayoutNode;

struct Patch {
    std::vector<LayoutNode> nodes;
    std::vector<LayoutEdge> edges;
};

// A small deterministic generator, so every run times the same patches.
struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() % 10000) / 10000.0f; }
    uint32_t below(uint32_t n) { return next() % n; }
};

Patch makePatch(uint32_t node_count) {
    Patch patch;
    Lcg rng{node_count * 7919ull + 17};
    const float spread = 20.0f * float(node_count) / 10.0f;
    auto addNode = [&]() {
        LayoutNode n;
        n.id = uint32_t(patch.nodes.size()) + 1;
        n.width = float(4 + rng.below(5));
        n.height = float(3 + rng.below(6));
        n.title = 1;
        n.x = rng.uniform(0, spread);
        n.y = rng.uniform(0, spread);
        patch.nodes.push_back(n);
        return uint32_t(patch.nodes.size() - 1);
    };
    auto port = [&](uint32_t node) { return 1.0f + float(rng.below(uint32_t(patch.nodes[node].height))); };
    auto connect = [&](uint32_t from, uint32_t to, bool control) {
        patch.edges.push_back({from, to, port(from), port(to), control});
    };
    while (patch.nodes.size() < node_count) {
        // A mixer fed by two to four chains of two to six nodes.
        const uint32_t mixer = addNode();
        const uint32_t chains = 2 + rng.below(3);
        for (uint32_t c = 0; c < chains && patch.nodes.size() < node_count; ++c) {
            std::vector<uint32_t> chain;
            const uint32_t length = 2 + rng.below(5);
            for (uint32_t i = 0; i < length && patch.nodes.size() < node_count; ++i) {
                chain.push_back(addNode());
                if (i > 0) connect(chain[i - 1], chain[i], false);
            }
            if (chain.empty()) break;
            connect(chain.back(), mixer, false);
            // A feedback loop inside the chain, a long skip cable past it.
            if (chain.size() >= 3 && rng.below(3) == 0) connect(chain.back(), chain[0], false);
            if (chain.size() >= 4 && rng.below(2) == 0) connect(chain[0], mixer, false);
            // An LFO on one of the chain's nodes.
            if (rng.below(2) == 0 && patch.nodes.size() < node_count) {
                const uint32_t lfo = addNode();
                connect(lfo, chain[rng.below(uint32_t(chain.size()))], true);
            }
        }
        // Mixers of earlier groups feed later ones now and then: larger components.
        if (mixer > 0 && rng.below(2) == 0) connect(rng.below(mixer), mixer, false);
    }
    return patch;
}

// Cables drawn as straight lines from the source's right edge to the target's left edge
// that properly cross each other.
uint64_t straightCrossings(const Patch& patch, bool after) {
    struct Line {
        double x0, y0, x1, y1;
    };
    std::vector<Line> lines;
    for (const LayoutEdge& e : patch.edges) {
        const LayoutNode& a = patch.nodes[e.from];
        const LayoutNode& b = patch.nodes[e.to];
        const double ax = after ? a.out_x : a.x, ay = after ? a.out_y : a.y;
        const double bx = after ? b.out_x : b.x, by = after ? b.out_y : b.y;
        lines.push_back({ax + a.width, ay + e.from_offset, bx, by + e.to_offset});
    }
    auto side = [](const Line& l, double x, double y) {
        const double cross = (l.x1 - l.x0) * (y - l.y0) - (l.y1 - l.y0) * (x - l.x0);
        return (cross > 1e-9) - (cross < -1e-9);
    };
    uint64_t count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const Line& p = lines[i];
            const Line& q = lines[j];
            const int s1 = side(p, q.x0, q.y0), s2 = side(p, q.x1, q.y1);
            const int s3 = side(q, p.x0, p.y0), s4 = side(q, p.x1, p.y1);
            if (s1 * s2 < 0 && s3 * s4 < 0) ++count;
        }
    }
    return count;
}

void autoLayout(benchmark::State& state) {
    const Patch patch = makePatch(uint32_t(state.range(0)));
    Patch result = patch;
    for (auto _ : state) {
        result = patch;
        gui::layout_engine::ScratchArena scratch;
        if (!gui::layout_engine::layout(scratch, result.nodes, result.edges)) {
            state.SkipWithError("the layout ran out of memory");
            return;
        }
        benchmark::DoNotOptimize(result.nodes.data());
    }
    state.counters["cables"] = double(patch.edges.size());
    state.counters["crossings_before"] = double(straightCrossings(patch, false));
    state.counters["crossings_after"] = double(straightCrossings(result, true));
}
BENCHMARK(autoLayout)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
