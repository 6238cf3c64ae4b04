// The Plugin node's own cost per block: a user plugin with 64 smoothed float parameters,
// each modulated through its cabled input (a control signal that moves every block), whose
// 64 parameter buffers the plugin fetches every block, at 48 kHz in blocks of 256 frames.
// Prints the median and the slowest of 21 runs of 2,000 blocks, in ns per block.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/plugins/plugin_registry.h"
#include "base/paths.h"
#include "plugins/test_gain_state.h"
#include "support/graph_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace reg = graph::plugin_registry;
using Clock = std::chrono::steady_clock;

constexpr uint32_t block_frames = 256;
constexpr int blocks_per_run = 2000;
constexpr int runs = 21;

int fail(const char* what) {
    std::fprintf(stderr, "plugin_node_bench: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    graph::engine_sample_rate.store(48000.0f);
    graph::engine_block_length.store(block_frames);

    // A data folder of its own: the registry loads a private copy of the plugin there.
    std::string home = (fs::temp_directory_path() / "braidwell-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return fail("no temporary folder");
    if (!paths::openDataFolder(home)) return fail("the data folder could not be opened");
    const fs::path scan = fs::path(home) / "scan";
    std::error_code error;
    fs::create_directories(scan, error);
    fs::copy_file(BRAIDWELL_BENCH_PLUGIN, scan / "gain64.so", error);
    reg::initialiseEmpty();
    reg::scanDirectory(scan.string());
    if (reg::count() != 1) return fail("the 64-parameter plugin did not load");

    {
        test_support::GraphFixture fx(128, 400);
        const uint16_t id = fx.graph.reserveNodeId(graph::NodeType::PluginNode);
        if (!fx.graph.addUserPluginNodeMainThread(0, id)) return fail("the Plugin node could not be made");
        graph::Node& node = fx.node(id);
        auto& data = node.data<graph::nodes::plugin_node::Data>();
        static_cast<TestGainState*>(data.state_block)->fetch_all = 1;
        const uint16_t source = fx.add({}, {graph::SignalKind::Control});
        for (uint32_t p = 0; p < 64; ++p) {
            if (!fx.graph.connectPortsImpl(source, 0, id, data.params[p].f.mod_port, false)) {
                return fail("a modulation input could not be cabled");
            }
        }
        float* control = fx.graph.pool().control(fx.node(source).outputs[0].buffer_index);

        std::vector<double> per_block;
        for (int run = 0; run < runs; ++run) {
            Clock::duration spent{};
            for (int b = 0; b < blocks_per_run; ++b) {
                // The modulation moves every block, so every parameter keeps smoothing.
                std::fill_n(control, block_frames, (b & 1) ? 0.25f : -0.25f);
                const auto start = Clock::now();
                node.process(node);
                spent += Clock::now() - start;
            }
            per_block.push_back(std::chrono::duration<double, std::nano>(spent).count() / blocks_per_run);
        }
        std::sort(per_block.begin(), per_block.end());
        std::printf("PN64  Plugin node, 64 smoothed modulated parameters fetched every block, 48 kHz, 256 frames: "
                    "median %.0f ns/block, slowest run %.0f ns/block\n",
                    per_block[runs / 2], per_block.back());
    }
    reg::deinit();
    paths::closeDataFolder();
    fs::remove_all(home, error);
    return 0;
}
