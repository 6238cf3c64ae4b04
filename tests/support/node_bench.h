#pragma once
// Nodes made straight from a type's init over a small pool, each in its own arena,
// with helpers that stand in for cables: give an input a buffer of its kind and mark
// it connected, run blocks, and collect an output channel. 256-frame blocks at 44,100 Hz
// unless another rate is chosen; with a seed, the process-wide generator starts from it,
// so a node that draws from it renders the same blocks every time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/registry/node_type.h"
#include "support/pool_fixture.h"

namespace test_support {

struct NodeBench {
    static constexpr uint64_t block = 256;
    static constexpr float rate = 44100.0f;  // the default rate

    PoolFixture fixture{120, block};
    std::vector<std::unique_ptr<std::byte[]>> arenas;
    std::vector<graph::Node> made;  // ended (their long buffers handed back) with the bench

    // Sets the engine rate (put back to the default when the bench goes) and, when
    // given, the seed of the process-wide generator.
    explicit NodeBench(float sample_rate = rate, std::optional<uint32_t> seed = std::nullopt);
    ~NodeBench();
    NodeBench(const NodeBench&) = delete;
    NodeBench& operator=(const NodeBench&) = delete;

    graph::SignalDataPool& pool() { return fixture.pool; }

    // A node of `type` (its registered init); the test fails when it cannot be made.
    graph::Node make(graph::NodeType type);

    // Connects input `port` to a fresh buffer of the port's kind and returns its index.
    uint64_t cable(graph::Node& node, uint8_t port);
    float* controlInput(graph::Node& node, uint8_t port) { return pool().control(cable(node, port)); }
    float* audioInput(graph::Node& node, uint8_t port) { return pool().audio(cable(node, port)).left; }
    int16_t* integerInput(graph::Node& node, uint8_t port) { return pool().integer(cable(node, port)); }
    uint8_t* gateInput(graph::Node& node, uint8_t port) { return pool().gate(cable(node, port)); }
    // Marks output `port` connected (its buffer was given at init).
    void connectOutput(graph::Node& node, uint8_t port) { node.outputs[port].connection_count = 1; }

    // Runs `blocks` blocks and returns output `port`'s left (or right) channel.
    std::vector<float> run(graph::Node& node, int blocks, uint8_t port = 0, bool right = false);
};

void fillBlock(float* buffer, float value);

// A signal given frame by frame, by the frame's index since its rig started.
using Signal = std::function<float(uint64_t)>;
// White noise of peak `amplitude` from `seed` (a linear congruential generator): the same
// samples every run.
Signal whiteNoise(uint32_t seed, float amplitude);

// One node of `type` driven block by block with a signal on its audio input `port` (both
// channels alike), keeping what went in and both channels of output 0. The block length
// can differ from the bench's; with `cabled` false the input stays unconnected and the
// input kept is zeros.
struct SignalRig {
    NodeBench bench;
    graph::Node node;
    uint64_t in_index = 0;
    bool cabled;
    uint64_t frames_per_block;
    uint64_t clock = 0;  // frames run
    std::vector<float> input, left, right;

    SignalRig(graph::NodeType type, uint8_t port, uint32_t seed, float rate = NodeBench::rate,
              uint64_t block_length = NodeBench::block, bool cabled = true);
    void step(const Signal& signal);
    void runFrames(uint64_t frames, const Signal& signal);  // whole blocks
    void run(double seconds, const Signal& signal) { runFrames(uint64_t(seconds * graph::sampleRate()), signal); }
};

// Fills one block of the input buffer `index` of `kind` with full-scale noise drawn from
// `state`: audio and control uniform in [-1, 1), gates random bits, integers over
// [-128, 128), and up to four random note-ons and note-offs a block in frame order.
void fillNoise(graph::SignalDataPool& pool, graph::SignalKind kind, uint64_t index, uint32_t& state);

// The range an output's samples must keep (both channels of an audio output).
struct OutputBound {
    uint8_t port;
    float low, high;
};

// The shared check of a node type under abuse: every input cabled, Mod inputs included,
// and fed full-scale white noise (audio and control uniform in [-1, 1), gates random
// bits, integers over [-128, 128)) for `seconds` (at most renderSeconds' cap under a
// sanitizer, support/sanitizer.h) at 22,050, 44,100 and 96,000 Hz. Every
// sample of every output must be finite, and those of the outputs named in `bounds`
// within them. `prepare` sets the node up after it is made; with `redraw_seconds` above 0
// every parameter is drawn anew that often (Randomise).
struct NoiseCheck {
    double seconds = 60;
    double redraw_seconds = 0;
    std::function<void(graph::Node&)> prepare;
};
void expectBoundedUnderNoise(graph::NodeType type, std::span<const OutputBound> bounds, const NoiseCheck& check = {});

}  // namespace test_support
