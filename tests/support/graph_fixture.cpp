/*
 * Builds a Graph with small pools for tests, fills it with nodes whose ports the test picks, and
 * checks or runs the result. A test node's shape travels from add to testNodeInit through one
 * file-wide variable, because the init function has no parameter for it. checkGraphInvariants
 * compares the outgoing and incoming cable maps with each other and with the ports, and runNodes
 * calls the process functions directly in execution plan order.
 */
#include "support/graph_fixture.h"

#include <cstdlib>
#include <fmt/core.h>

#include "graph/core/subnormals.h"
#include "graph/registry/node_def.h"

namespace test_support {

namespace {

// Shared by every fixture in the program: add fills it just before createNodeWith, and
// testNodeInit reads it. Two threads adding test nodes at once would mix up their shapes, even on
// separate fixtures.
TestNodeSpec pending_shape;

void passNothing(graph::Node&) {}

Result<graph::Node> testNodeInit(uint16_t id, allocators::MemorySource& arena,
                                        graph::pools::SignalDataPool& pool) {
    graph::Node node;
    auto inputs = graph::allocatePorts(arena, pending_shape.inputs.size());
    auto outputs = graph::allocatePorts(arena, pending_shape.outputs.size());
    if (!inputs || !outputs) return std::unexpected(Error::OutOfMemory);
    for (size_t i = 0; i < pending_shape.inputs.size(); ++i) {
        (*inputs)[i].kind = graph::kindByte(pending_shape.inputs[i]);
        (*inputs)[i].generic = pending_shape.inputs[i] == graph::SignalKind::Generic;
    }
    for (size_t i = 0; i < pending_shape.outputs.size(); ++i) {
        (*outputs)[i].kind = graph::kindByte(pending_shape.outputs[i]);
        (*outputs)[i].generic = pending_shape.outputs[i] == graph::SignalKind::Generic;
        (*outputs)[i].is_output = 1;
    }
    node.inputs = *inputs;
    node.outputs = *outputs;
    // process is always set to something callable, since runNodes calls it without a null check.
    node.process = pending_shape.process ? pending_shape.process : passNothing;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(pending_shape.type);
    node.flags = pending_shape.loop_breaker ? graph::node_flag_bits::loop_breaker : 0;
    return node;
}

}  // namespace

GraphFixture::GraphFixture(uint32_t max_nodes, uint32_t buffers) {
    graph::GraphConfig config;
    config.open_midi = false;
    config.max_nodes = max_nodes;
    config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = buffers;
    config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = buffers;
    // A constructor has no result to return, so a failed init ends the program rather than leaving
    // a fixture with an unusable graph. The graph is given pointers to both rings; they are
    // declared before it in the class, so they outlive it on destruction.
    if (!graph.init(&commands, &responses, config)) std::abort();
}

// The Graph gives back every block it took, so several fixtures may live at once.
GraphFixture::~GraphFixture() { graph.deinit(); }

// Returns 0 when no id could be reserved or the node could not be created, so 0 is never the id of
// a usable node.
uint16_t GraphFixture::add(const TestNodeSpec& shape) {
    const uint16_t id = graph.reserveNodeId(shape.type);
    if (id == 0) return 0;
    pending_shape = shape;
    if (!graph.createNodeWith(id, testNodeInit)) return 0;
    return id;
}

uint16_t GraphFixture::add(std::initializer_list<graph::SignalKind> inputs,
                           std::initializer_list<graph::SignalKind> outputs, graph::NodeType type) {
    return add(TestNodeSpec{inputs, outputs, type});
}

uint16_t GraphFixture::addReal(graph::NodeType type) {
    const uint16_t id = graph.reserveNodeId(type);
    if (id == 0 || !graph.createNode(id, type)) return 0;
    return id;
}

// Walks every id from 1 up to the next unused one and stops after the first node with a fault.
// Each cable is looked up from both ends, because matching counts alone would not show that the
// two maps hold the same cables.
std::string checkGraphInvariants(const graph::Graph& g) {
    using namespace graph;
    std::string fault;
    for (uint16_t id = 1; id < g.nextNodeId() && fault.empty(); ++id) {
        const Node* node = g.findNode(id);
        if (!node) {
            // An id without a node must have no entry in either map, or a cable would lead to a
            // node that does not exist.
            if (g.outgoing().hasNode(id) || g.incoming().hasNode(id)) fault = fmt::format("empty slot {} has cables", id);
            continue;
        }
        for (size_t p = 0; p < node->outputs.size(); ++p) {
            const size_t cables = g.outgoing().countOnPort(id, uint8_t(p));
            if (cables != node->outputs[p].connection_count) {
                fault = fmt::format("node {} output {}: count {} but {} cables", id, p,
                                    node->outputs[p].connection_count, cables);
            }
        }
        // A cable from 3:0 to 5:1 must show up again in the incoming map under node 5, port 1, as
        // coming from 3:0.
        g.outgoing().forEach(id, [&](uint8_t port, Connection c) {
            bool mirrored = false;
            g.incoming().forEachOnPort(c.node, c.port, [&](Connection back) {
                mirrored |= back.node == id && back.port == port;
            });
            if (!mirrored && fault.empty()) fault = fmt::format("cable {}:{} -> {}:{} missing from incoming", id, port, c.node, c.port);
        });
        for (size_t p = 0; p < node->inputs.size() && fault.empty(); ++p) {
            const Port& in = node->inputs[p];
            size_t cables = 0;
            Connection source{};
            g.incoming().forEachOnPort(id, uint8_t(p), [&](Connection c) {
                ++cables;
                source = c;
            });
            // An input takes one cable at most, so two are a fault even when the port's own count
            // agrees. This also makes source below the only cable.
            if (cables != in.connection_count || cables > 1) {
                fault = fmt::format("node {} input {}: count {} but {} cables", id, p, in.connection_count, cables);
                break;
            }
            if (cables == 0) continue;
            bool in_outgoing = false;
            g.outgoing().forEachOnPort(source.node, source.port, [&](Connection c) {
                in_outgoing |= c.node == id && c.port == p;
            });
            if (!in_outgoing) fault = fmt::format("cable into {}:{} missing from outgoing", id, p);
            const Node* src = g.findNode(source.node);
            // Must come before outputs is indexed with source.port, which the map alone does not
            // prove to be in range.
            if (!src || source.port >= src->outputs.size()) {
                fault = fmt::format("cable into {}:{} from a missing port", id, p);
                break;
            }
            const Port& out = src->outputs[source.port];
            // An input of the list form of its source's kind has a list of its own. If the source
            // writes buffer 7, that list must have one element, 7 in row 0; with equal kinds the
            // input's buffer_index itself must be 7.
            if (listForm(out.signalKind()) == in.signalKind()) {
                const ListBuffer& list = g.pool().list(in.buffer_index);
                if (list.element_count != 1 || list.rows[0].elements[0] != out.buffer_index) {
                    fault = fmt::format("promoted input {}:{} does not hold its source", id, p);
                }
            } else if (in.buffer_index != out.buffer_index) {
                fault = fmt::format("input {}:{} reads buffer {} but its source writes {}", id, p, in.buffer_index,
                                    out.buffer_index);
            }
        }
    }
    return fault;
}

void runNodes(graph::Graph& g) {
    // A named object, so it lasts until the function returns and covers every process call below.
    const graph::FlushSubnormals flush_subnormals;
    // The plan is read only after this, since it is remade together with the process order.
    if (!g.processOrderValid()) g.calculateProcessOrder();
    for (uint16_t id : g.executionPlan()) {
        graph::Node& node = g.slot(id);
        node.process(node);
    }
}

}  // namespace test_support
