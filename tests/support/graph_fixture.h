#pragma once
// A small Graph for engine tests, with helpers to make nodes whose ports a test
// chooses and to check the Graph's bookkeeping.
#include <initializer_list>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/core/graph.h"

namespace test_support {

// The ports of a test node; it claims `type` so that per-type rules (supported kinds,
// resolved kinds, loop breaking) apply to it.
struct TestNodeSpec {
    std::vector<graph::SignalKind> inputs;
    std::vector<graph::SignalKind> outputs;
    graph::NodeType type = graph::NodeType::Empty;
    bool loop_breaker = false;
    graph::ProcessFn process = nullptr;  // default: does nothing
};

class GraphFixture {
public:
    explicit GraphFixture(uint32_t max_nodes = 64, uint32_t buffers = 200);
    ~GraphFixture();

    graph::CommandRing commands;
    graph::ResponseRing responses;
    graph::Graph graph;

    // Reserves an id and creates a test node with the given ports; returns its id.
    uint16_t add(const TestNodeSpec& shape);
    uint16_t add(std::initializer_list<graph::SignalKind> inputs, std::initializer_list<graph::SignalKind> outputs,
                 graph::NodeType type = graph::NodeType::Empty);
    // Reserves an id and creates a real node of `type`.
    uint16_t addReal(graph::NodeType type);

    graph::Node& node(uint16_t id) { return *graph.findNode(id); }
    uint64_t freeCount(graph::BufferFamily family) const { return graph.pool().freeCount(family); }
};

// Checks every cable is in both maps, port connection counts equal the maps, and each
// connected input reads its source's buffer (or its own one-element list holding it).
// Returns "" when everything holds, else a description of the first fault.
std::string checkGraphInvariants(const graph::Graph& graph);

// Calls every live node's process function once, one node at a time in the order a
// block runs them (the execution plan, remade with the process order when invalid).
void runNodes(graph::Graph& graph);

}  // namespace test_support
