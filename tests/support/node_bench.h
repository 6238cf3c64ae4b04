#pragma once
// Nodes made straight from a type's init over a small pool, each in its own arena,
// with helpers that stand in for cables: give an input a buffer of its kind and mark
// it connected, run blocks, and collect an output channel. 44,100 Hz, 256 frames.
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "support/pool_fixture.h"

namespace test_support {

struct NodeBench {
    static constexpr uint64_t block = 256;
    static constexpr float rate = 44100.0f;

    PoolFixture fixture{120, block};
    std::vector<std::unique_ptr<std::byte[]>> arenas;

    NodeBench() { graph::engine_sample_rate.store(rate); }

    graph::SignalDataPool& pool() { return fixture.pool; }

    // A node of `type` (its registered init); the test fails when it cannot be made.
    graph::Node make(graph::NodeType type);

    // Connects input `port` to a fresh buffer of the port's kind and returns its index.
    uint64_t cable(graph::Node& node, uint8_t port);
    float* controlInput(graph::Node& node, uint8_t port) { return pool().control(cable(node, port)); }
    float* audioInput(graph::Node& node, uint8_t port) { return pool().audio(cable(node, port)).left; }
    int16_t* integerInput(graph::Node& node, uint8_t port) { return pool().integer(cable(node, port)); }
    // Marks output `port` connected (its buffer was given at init).
    void connectOutput(graph::Node& node, uint8_t port) { node.outputs[port].connection_count = 1; }

    // Runs `blocks` blocks and returns output `port`'s left (or right) channel.
    std::vector<float> run(graph::Node& node, int blocks, uint8_t port = 0, bool right = false);
};

void fillBlock(float* buffer, float value);

}  // namespace test_support
