#pragma once
// Renders a patch built in code, block by block, exactly as the device would receive
// it (through the audio callback: Audio Out mix, master gain, clamp), for tests and
// benchmarks. Not a user feature. Needs no test framework, so benchmarks link it too.
//
// One PatchRenderer at a time: it installs its Graph as the engine's Graph and sets
// the process-wide block length and sample rate.
#include <cstdint>
#include <string>
#include <vector>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/core/graph_config.h"

namespace test_support {

struct RenderSettings {
    float sample_rate = 44100.0f;
    uint64_t block_length = 256;
    graph::GraphConfig config = defaultRenderConfig();
    // The rings the Graph drains and answers on (none: commands are not used).
    graph::CommandRing* commands = nullptr;
    graph::ResponseRing* responses = nullptr;

    // The Graph's default capacities, without MIDI input.
    static graph::GraphConfig defaultRenderConfig() {
        graph::GraphConfig config;
        config.open_midi = false;
        return config;
    }
};

class PatchRenderer {
public:
    explicit PatchRenderer(const RenderSettings& settings = {});
    ~PatchRenderer();
    PatchRenderer(const PatchRenderer&) = delete;
    PatchRenderer& operator=(const PatchRenderer&) = delete;

    // False when the Graph could not be built (the other calls then do nothing).
    bool ready() const { return ready_; }
    graph::Graph& graph() { return graph_; }
    graph::Node& node(uint16_t id) { return *graph_.findNode(id); }

    // Adds a node; 0 when the type is refused or the Graph is full.
    uint16_t add(graph::NodeType type);
    // Adds a node made by `init`, with `type`'s id reservation; 0 when refused.
    uint16_t addWith(graph::NodeType type, graph::NodeInitFn init);
    bool connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);

    // One engine block into `stereo` (block length interleaved stereo frames).
    void renderBlock(float* stereo);
    // `seconds` of audio, rounded up to whole blocks, as interleaved stereo.
    std::vector<float> render(double seconds);
    // Renders `seconds` (rounded up to whole blocks) and writes them as a 32-bit float
    // stereo WAV block by block as they are rendered; false, with no file left behind,
    // when the file cannot be written.
    bool renderToWav(const std::string& path, double seconds);
    // Blocks that `seconds` of audio take, the last one whole.
    uint64_t blockCount(double seconds) const;

    uint64_t blockLength() const { return settings_.block_length; }
    float sampleRate() const { return settings_.sample_rate; }

private:
    RenderSettings settings_;
    graph::Graph graph_;
    bool ready_ = false;
};

}  // namespace test_support
