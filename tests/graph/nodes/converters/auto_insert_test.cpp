// A cable between two kinds that do not fit, posted through the command ring, gets the
// matching converter node wired in between; pairs without a converter are refused.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>

#include "base/allocators.h"
#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

// A Graph with both rings, as the engine runs it.
struct RingGraph {
    CommandRing commands;
    ResponseRing responses;
    Graph graph;

    RingGraph() {
        GraphConfig config;
        config.open_midi = false;
        config.max_nodes = 32;
        config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = 64;
        config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = 64;
        EXPECT_TRUE(graph.init(&commands, &responses, config));
    }
    ~RingGraph() {
        graph.deinit();
        allocators::graph_memory_source.reset();
    }
    uint16_t add(NodeType type) {
        const uint16_t id = graph.reserveNodeId(type);
        EXPECT_TRUE(id != 0 && graph.createNode(id, type)) << int(type);
        return id;
    }
    // Posts one connect command, drains the queue and returns the answer.
    GraphResponse connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
        EXPECT_TRUE(postGraphCommand(commands, GraphCommand::connect(source, source_port, target, target_port)));
        graph.drainCommandQueue();
        GraphResponse response;
        EXPECT_TRUE(responses.pop(response));
        return response;
    }
    bool hasCable(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) const {
        bool found = false;
        graph.outgoing().forEachOnPort(source, source_port, [&](Connection c) {
            found |= c.node == target && c.port == target_port;
        });
        return found;
    }
};

TEST(AutoInsert, AnAudioOutputIntoAControlInputGetsAnAudioToControlNode) {
    RingGraph rig;
    const uint16_t source = rig.add(NodeType::ControlToAudio);  // its output is audio
    const uint16_t target = rig.add(NodeType::ControlToGate);   // its input is control
    const uint16_t nodes_before = rig.graph.nextNodeId();

    const GraphResponse response = rig.connect(source, 0, target, 0);
    EXPECT_EQ(response.tag, ResponseTag::connected);
    EXPECT_EQ(response.ok, 1);
    EXPECT_EQ(response.would_cycle, 0);
    EXPECT_EQ(response.node, source);
    EXPECT_EQ(response.target, target);
    ASSERT_NE(response.converter, 0);
    EXPECT_EQ(rig.graph.nextNodeId(), nodes_before + 1);

    const Node* converter = rig.graph.findNode(response.converter);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->nodeType(), NodeType::AudioToControl);
    EXPECT_TRUE(rig.hasCable(source, 0, response.converter, 0));
    EXPECT_TRUE(rig.hasCable(response.converter, 0, target, 0));  // through "L"
    EXPECT_FALSE(rig.hasCable(source, 0, target, 0));
    EXPECT_EQ(converter->outputs[1].connection_count, 0);
    EXPECT_EQ(test_support::checkGraphInvariants(rig.graph), "");
}

TEST(AutoInsert, EachPairOfKindsGetsItsConverterOrIsRefused) {
    // Real nodes as the two ends: their first output or input has the kind wanted.
    const struct {
        NodeType source;  // first output of this kind
        NodeType target;  // first input of this kind
        std::optional<NodeType> converter;
        bool plain_cable = false;
    } cases[] = {
        {NodeType::ControlToAudio, NodeType::AudioToControl, std::nullopt, true},  // audio to audio
        {NodeType::AudioToControl, NodeType::AudioToControl, NodeType::ControlToAudio},
        {NodeType::AudioToControl, NodeType::GateToControl, NodeType::ControlToGate},
        {NodeType::AudioToControl, NodeType::ChangeDetect, NodeType::ControlToInteger},
        {NodeType::ControlToGate, NodeType::ControlToAudio, NodeType::GateToControl},
        {NodeType::ControlToAudio, NodeType::GateToControl, std::nullopt},    // audio to gate
        {NodeType::ControlToGate, NodeType::ChangeDetect, std::nullopt},      // gate to integer
        {NodeType::ControlToInteger, NodeType::AudioToControl, std::nullopt},  // integer to audio
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", int(c.source), int(c.target)));
        RingGraph rig;
        const uint16_t source = rig.add(c.source);
        const uint16_t target = rig.add(c.target);
        const GraphResponse response = rig.connect(source, 0, target, 0);
        EXPECT_EQ(response.ok, c.converter.has_value() || c.plain_cable);
        if (!c.converter) {
            EXPECT_EQ(response.converter, 0);
            EXPECT_EQ(rig.graph.nextNodeId(), 3);  // no node left behind
            EXPECT_EQ(rig.hasCable(source, 0, target, 0), c.plain_cable);
            continue;
        }
        const Node* converter = rig.graph.findNode(response.converter);
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->nodeType(), *c.converter);
        EXPECT_TRUE(rig.hasCable(source, 0, response.converter, 0));
        EXPECT_TRUE(rig.hasCable(response.converter, 0, target, 0));
        if (*c.converter == NodeType::ControlToInteger) {
            EXPECT_EQ(converter->data<nodes::converters::control_to_integer::ControlToIntegerData>().range.value, 5);
        }
        EXPECT_EQ(test_support::checkGraphInvariants(rig.graph), "");
    }
}

}  // namespace
}  // namespace graph
