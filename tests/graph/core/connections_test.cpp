/*
 * Tests how cables change ports, buffers and the order in which nodes run. Cables are made with
 * connectPortsImpl, whose last argument skips the cycle check when true, and removed with
 * disconnectPorts. Both may retype generic ports across the connected nodes and take or return
 * pool buffers, so the tests compare port kinds, buffer indices and free counts before and after.
 * The ProcessOrder tests then wire small graphs and compare the computed order with the expected
 * one.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <string>
#include <vector>

#include "graph/core/generic_port_manager.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using test_support::checkGraphInvariants;
using test_support::GraphFixture;
using K = SignalKind;

// Everything a refused connection must leave alone.
std::string snapshot(const Graph& g) {
    std::string s;
    // Ids start at 1 and nextNodeId is one past the last. Slots without a node are skipped.
    for (uint16_t id = 1; id < g.nextNodeId(); ++id) {
        const Node* node = g.findNode(id);
        if (!node) continue;
        // Kind, buffer index and connection count are the port fields a half-finished connect
        // could leave altered. They are written as id:kind/buffer/count, with i for inputs and o
        // for outputs.
        for (const Port& p : node->inputs) s += fmt::format("i{}:{}/{}/{} ", id, p.kind, p.buffer_index, p.connection_count);
        for (const Port& p : node->outputs) s += fmt::format("o{}:{}/{}/{} ", id, p.kind, p.buffer_index, p.connection_count);
        // Cables are read from the outgoing table, separately from the port counts, so a change to
        // just one of the two still shows. A cable from node 1 port 0 to node 3 port 1 reads
        // c1.0>3.1.
        g.outgoing().forEach(id, [&](uint8_t port, Connection c) { s += fmt::format("c{}.{}>{}.{} ", id, port, c.node, c.port); });
    }
    // Free counts reveal a buffer that was taken and never returned, even when the ports look
    // unchanged.
    for (size_t f = 0; f < buffer_family_count; ++f) s += fmt::format("f{} ", g.pool().freeCount(BufferFamily(f)));
    return s;
}

TEST(Connections, RefusalsReturnTheirErrorAndChangeNothing) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t audio_src = fx.add({}, {K::Audio});
    const uint16_t audio_io = fx.add({K::Audio}, {K::Audio});
    const uint16_t audio_sink = fx.add({K::Audio, K::Control}, {});
    const uint16_t control_src = fx.add({}, {K::Control});
    const uint16_t note_src = fx.add({}, {K::Note});
    const uint16_t subtract = fx.add({K::Generic, K::Generic}, {K::Generic}, NodeType::Subtract);
    const uint16_t chain_a = fx.add({K::Audio}, {K::Audio});
    const uint16_t chain_b = fx.add({K::Audio}, {K::Audio});
    const uint16_t list_src = fx.add({}, {K::IntegerList});
    const uint16_t insert = fx.add({K::Generic, K::Integer}, {K::Generic}, NodeType::ListInsert);
    const uint16_t pack = fx.add({K::Generic}, {K::Generic}, NodeType::Pack4);
    // These two cables set up the refusals below: the first occupies an input, and the second lets
    // chain_b to chain_a close a loop.
    ASSERT_TRUE(g.connectPortsImpl(audio_src, 0, audio_sink, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(chain_a, 0, chain_b, 0, false));

    const struct {
        const char* what;
        uint16_t source;
        uint8_t source_port;
        uint16_t target;
        uint8_t target_port;
        // The enum value and its number are both checked, so renumbering an error fails here even
        // if its name stays the same.
        Error error;
        uint16_t code;
    } cases[] = {
        {"source id 0", 0, 0, audio_sink, 1, Error::NodeNotFound, 109},
        {"target never reserved", audio_src, 0, 60, 0, Error::NodeNotFound, 109},
        {"output beyond the node's outputs", audio_src, 1, audio_io, 0, Error::PortOutOfRange, 110},
        {"input beyond the node's inputs", audio_src, 0, audio_sink, 2, Error::PortOutOfRange, 110},
        {"input already connected, same source", audio_src, 0, audio_sink, 0, Error::PortAlreadyConnected, 111},
        {"output into its own node's input", audio_io, 0, audio_io, 0, Error::WouldCreateCycle, 114},
        {"cable closing a loop", chain_b, 0, chain_a, 0, Error::WouldCreateCycle, 114},
        {"control into audio", control_src, 0, audio_io, 0, Error::IncompatiblePortTypes, 113},
        {"audio into control", audio_src, 0, audio_sink, 1, Error::IncompatiblePortTypes, 113},
        {"note into a type that refuses notes", note_src, 0, subtract, 0, Error::IncompatiblePortTypes, 113},
        // The generic end would take a kind the other end does not fit: nothing is retyped.
        {"a list into an input that takes its base form", list_src, 0, insert, 0, Error::IncompatiblePortTypes, 113},
        {"a list output into a single input", pack, 0, audio_io, 0, Error::IncompatiblePortTypes, 113},
    };
    // The cases share one Graph, which works because a refusal changes nothing. Each takes its own
    // snapshot, so a leak is reported under the case that caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = snapshot(g);
        const auto result = g.connectPortsImpl(c.source, c.source_port, c.target, c.target_port, false);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(errorCode(result.error()), c.code);
        EXPECT_EQ(snapshot(g), before);
        EXPECT_EQ(checkGraphInvariants(g), "");
    }
}

TEST(Connections, SingleSignalIntoAListInputBecomesAOneElementList) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t src = fx.add({}, {K::Audio});
    const uint16_t poly = fx.add({K::AudioList}, {});
    // Counted after both nodes exist, so the difference below comes from the cable alone.
    const uint64_t lists_before = fx.freeCount(BufferFamily::List);
    ASSERT_TRUE(g.connectPortsImpl(src, 0, poly, 0, false));
    const Port& in = fx.node(poly).inputs[0];
    const ListBuffer& list = g.pool().list(in.buffer_index);
    EXPECT_EQ(list.element_count, 1);
    EXPECT_EQ(list.rows_in_use, 1);
    // The list refers to the source's output buffer by index, so the single element is the
    // source's own signal and not a second buffer.
    EXPECT_EQ(list.rows[0].elements[0], fx.node(src).outputs[0].buffer_index);
    EXPECT_EQ(fx.freeCount(BufferFamily::List), lists_before - 1);
    EXPECT_EQ(checkGraphInvariants(g), "");

    // Kept by value, because in refers to the port itself and the disconnect sets its buffer_index
    // to 0.
    const uint64_t list_index = in.buffer_index;
    ASSERT_TRUE(g.disconnectPorts(src, 0, poly, 0));
    EXPECT_EQ(fx.node(poly).inputs[0].buffer_index, 0u);
    EXPECT_EQ(fx.node(src).outputs[0].buffer_index, 37u);  // the source keeps its buffer
    EXPECT_EQ(fx.freeCount(BufferFamily::List), lists_before);
    // Getting the same index back shows that the list was really released. Asking for a
    // ControlList after an AudioList also shows that list kinds share one family of buffers.
    EXPECT_EQ(g.pool().allocateBuffer(K::ControlList).value(), list_index);
}

TEST(Connections, DisconnectingAnUnrecordedCableTouchesNothing) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t a = fx.add({}, {K::Audio});
    const uint16_t b = fx.add({K::Audio}, {});
    const uint16_t c = fx.add({}, {K::Audio});
    ASSERT_TRUE(g.connectPortsImpl(a, 0, b, 0, false));
    const std::string before = snapshot(g);
    // Input 0 of b does hold a cable, but from a. A disconnect that looked at the target alone
    // would remove the wrong one.
    const auto result = g.disconnectPorts(c, 0, b, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::ConnectionNotFound);
    EXPECT_EQ(snapshot(g), before);
    message_log::drainRing();
}

TEST(Connections, GenericPortsTakeTheKindOfTheirComponentAndLoseItWithTheLastCable) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t src = fx.add({}, {K::Audio});
    const uint16_t sub_in = fx.add({K::Generic}, {K::Generic}, NodeType::SubpatchInput);
    const uint16_t sub_out = fx.add({K::Generic}, {K::Generic}, NodeType::SubpatchOutput);
    // Two generic ends with no concrete kind anywhere: joined, both stay generic.
    ASSERT_TRUE(g.connectPortsImpl(sub_in, 0, sub_out, 0, false));
    EXPECT_EQ(fx.node(sub_out).inputs[0].signalKind(), K::Generic);
    // An output that is still generic owns no buffer, which index 0 stands for.
    EXPECT_EQ(fx.node(sub_in).outputs[0].buffer_index, 0u);

    // The concrete kind enters at sub_in and has to travel through that node and along the
    // existing cable to reach sub_out.
    ASSERT_TRUE(g.connectPortsImpl(src, 0, sub_in, 0, false));
    for (uint16_t id : {sub_in, sub_out}) {
        EXPECT_EQ(fx.node(id).inputs[0].signalKind(), K::Audio) << id;
        EXPECT_EQ(fx.node(id).outputs[0].signalKind(), K::Audio) << id;
        EXPECT_GE(fx.node(id).outputs[0].buffer_index, 20u) << id;
        // The change must be reported by both nodes, including sub_out, which the new cable does
        // not touch.
        EXPECT_TRUE(fx.node(id).takePortsChanged());
    }
    EXPECT_EQ(checkGraphInvariants(g), "");

    // sub_out keeps its kind while it still has a cable; loses it with the last one.
    ASSERT_TRUE(g.disconnectPorts(src, 0, sub_in, 0));
    EXPECT_EQ(fx.node(sub_out).inputs[0].signalKind(), K::Audio);
    // Taken while both outputs still hold audio buffers. Removing the last cable makes both
    // generic again, so the count must rise by exactly two.
    const uint64_t audio_free = fx.freeCount(BufferFamily::Audio);
    ASSERT_TRUE(g.disconnectPorts(sub_in, 0, sub_out, 0));
    for (uint16_t id : {sub_in, sub_out}) {
        EXPECT_EQ(fx.node(id).inputs[0].signalKind(), K::Generic);
        EXPECT_EQ(fx.node(id).outputs[0].signalKind(), K::Generic);
        EXPECT_EQ(fx.node(id).outputs[0].buffer_index, 0u);
    }
    EXPECT_EQ(fx.freeCount(BufferFamily::Audio), audio_free + 2);  // both outputs gave theirs back
}

// A node's own concrete ports, such as a modulation input, never decide what its generic
// ports carry: a Feedback cabled into a Delay Line stays open to audio, control or gates
// until a concrete signal reaches the pair, and a cable on a modulation input carries no
// kind into the generic ports.
TEST(Connections, OnlyGenericPortsDecideAGenericKind) {
    // A new fixture for each kind keeps the kind set in one round from deciding the next.
    for (K reaching : {K::Audio, K::Control, K::Gate}) {
        SCOPED_TRACE(signalKindName(reaching));
        GraphFixture fx;
        Graph& g = fx.graph;
        const uint16_t feedback = fx.addReal(NodeType::Feedback);
        const uint16_t delay = fx.addReal(NodeType::DelayLine);
        const uint16_t lfo = fx.add({}, {K::Control});
        const uint16_t src = fx.add({}, {reaching});
        // The test depends on Feedback having a concrete Control input beside its generic ones.
        // These checks stop it if that layout changes, since it would then pass without proving
        // anything.
        ASSERT_GT(fx.node(feedback).inputs.size(), 1u);
        ASSERT_EQ(fx.node(feedback).inputs[1].signalKind(), K::Control);  // Gain Mod
        // If the concrete Control input counted, this cable would turn the pair into Control. The
        // Delay Line input must stay generic.
        ASSERT_TRUE(g.connectPortsImpl(feedback, 0, delay, 0, false));
        EXPECT_EQ(fx.node(delay).inputs[0].signalKind(), K::Generic);
        ASSERT_TRUE(g.connectPortsImpl(lfo, 0, delay, 1, false));  // Time Mod
        EXPECT_EQ(fx.node(delay).outputs[0].signalKind(), K::Generic);

        // The source is cabled to Feedback alone, so the Delay Line can learn the kind only
        // through the cable between the two.
        ASSERT_TRUE(g.connectPortsImpl(src, 0, feedback, 0, false));
        for (uint16_t id : {feedback, delay}) {
            EXPECT_EQ(fx.node(id).inputs[0].signalKind(), reaching) << id;
            EXPECT_EQ(fx.node(id).outputs[0].signalKind(), reaching) << id;
        }
        EXPECT_EQ(checkGraphInvariants(g), "");
    }
}

TEST(Connections, ListNodeTypesResolveTheirGenericPortsByTheirRules) {
    GraphFixture fx;
    Graph& g = fx.graph;
    // Each row gives the kind that reaches the node and the kinds its input and output must settle
    // on. Pack4 reached by Control takes Control and gives ControlList, while Unpack4 reached by
    // Audio takes AudioList and gives Audio. ListCount gives Integer although a Gate reached it.
    const struct {
        NodeType type;
        K reaching;
        K input;
        K output;
    } cases[] = {
        {NodeType::Pack4, K::Control, K::Control, K::ControlList},
        {NodeType::Unpack4, K::Audio, K::AudioList, K::Audio},
        {NodeType::ListRepeat, K::GateList, K::Gate, K::GateList},
        {NodeType::ListCount, K::Gate, K::GateList, K::Integer},
        {NodeType::ListReverse, K::IntegerList, K::IntegerList, K::IntegerList},
    };
    for (const auto& c : cases) {
        const uint16_t id = fx.add({K::Generic}, {K::Generic}, c.type);
        // propagateType is called directly here, with no connect around it, so marks left by an
        // earlier walk are cleared first.
        g.clearVisited();
        // The nodes have no cables, so each result comes from the rule of that node type and not
        // from a neighbour.
        ASSERT_TRUE(GenericPortManager::propagateType(g, id, c.reaching).has_value());
        EXPECT_EQ(fx.node(id).inputs[0].signalKind(), c.input) << nodeTypeTagName(c.type);
        EXPECT_EQ(fx.node(id).outputs[0].signalKind(), c.output) << nodeTypeTagName(c.type);
    }
}

TEST(Connections, RepeatedGenericConnectAndDisconnectKeepsThePoolWhole) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t src = fx.add({}, {K::Control});
    const uint16_t generic = fx.add({K::Generic}, {K::Generic}, NodeType::SubpatchInput);
    const uint16_t sink = fx.add({K::Control}, {});
    std::array<uint64_t, buffer_family_count> before{};
    // Taken after the nodes are added, so buffers owned by their concrete ports are already left
    // out of the count.
    for (size_t f = 0; f < buffer_family_count; ++f) before[f] = fx.freeCount(BufferFamily(f));
    // Each round gives the generic node its kind and takes it away again. A single buffer lost per
    // round would add up to 10000 by the end.
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(g.connectPortsImpl(src, 0, generic, 0, false));
        ASSERT_TRUE(g.connectPortsImpl(generic, 0, sink, 0, false));
        // The cable from src still holds the generic node at Control here. The next disconnect
        // removes its last cable and with it the kind.
        ASSERT_TRUE(g.disconnectPorts(generic, 0, sink, 0));
        ASSERT_TRUE(g.disconnectPorts(src, 0, generic, 0));
    }
    for (size_t f = 0; f < buffer_family_count; ++f) EXPECT_EQ(fx.freeCount(BufferFamily(f)), before[f]) << f;
    EXPECT_EQ(checkGraphInvariants(g), "");
}

// Recalculates before reading, because the stored order is not assumed to follow the latest
// cables. The result is copied into a vector that tests can compare or sort.
std::vector<uint16_t> order(Graph& g) {
    g.calculateProcessOrder();
    const auto o = g.processOrder();
    return {o.begin(), o.end()};
}

TEST(ProcessOrder, SourcesRunFirstWithStackTieBreaks) {
    {
        GraphFixture fx;
        for (int i = 0; i < 3; ++i) fx.add({K::Audio}, {K::Audio});
        // With no cables all three nodes are ready at once. Ready nodes are taken from a stack, so
        // the last one pushed runs first.
        EXPECT_EQ(order(fx.graph), (std::vector<uint16_t>{3, 2, 1}));
        EXPECT_FALSE(fx.graph.cycleDetected());
    }
    {
        GraphFixture fx;
        for (int i = 0; i < 3; ++i) fx.add({K::Audio, K::Audio}, {K::Audio});
        ASSERT_TRUE(fx.graph.connectPortsImpl(1, 0, 3, 0, false));
        ASSERT_TRUE(fx.graph.connectPortsImpl(2, 0, 3, 1, false));
        // Nodes 1 and 2 are both ready and 2 is on top of the stack. Node 3 has to wait until both
        // of its sources have run.
        EXPECT_EQ(order(fx.graph), (std::vector<uint16_t>{2, 1, 3}));
    }
    {
        GraphFixture fx;
        EXPECT_TRUE(order(fx.graph).empty());
        EXPECT_FALSE(fx.graph.cycleDetected());
    }
}

TEST(ProcessOrder, ChainsRunSourcesFirstWhateverTheInsertionOrder) {
    // Ids 1..5 wired as a chain in a shuffled order: 4 -> 2 -> 5 -> 1 -> 3.
    GraphFixture fx;
    for (int i = 0; i < 5; ++i) fx.add({K::Audio}, {K::Audio});
    const uint16_t chain[] = {4, 2, 5, 1, 3};
    // Makes the cables 5 to 1, 4 to 2, 1 to 3 and 2 to 5. A finished chain allows a single valid
    // order, so no tie-break affects the result.
    for (int i : {2, 0, 3, 1}) ASSERT_TRUE(fx.graph.connectPortsImpl(chain[i], 0, chain[i + 1], 0, false));
    EXPECT_EQ(order(fx.graph), (std::vector<uint16_t>{4, 2, 5, 1, 3}));
}

TEST(ProcessOrder, LoopWithoutBreakerIsForcedAndFlaggedLoopThroughFeedbackIsNot) {
    {
        GraphFixture fx;
        fx.add({K::Audio}, {K::Audio});
        fx.add({K::Audio}, {K::Audio});
        ASSERT_TRUE(fx.graph.connectPortsImpl(1, 0, 2, 0, false));
        ASSERT_TRUE(fx.graph.connectPortsImpl(2, 0, 1, 0, true));  // bulk: no cycle check
        // Each node waits for the other, so none is ready. The order is forced to start at node 1,
        // and the loop is flagged instead of dropping nodes.
        EXPECT_EQ(order(fx.graph), (std::vector<uint16_t>{1, 2}));
        EXPECT_TRUE(fx.graph.cycleDetected());
    }
    {
        GraphFixture fx;
        const uint16_t a = fx.add({K::Audio}, {K::Audio});
        const uint16_t b = fx.add({K::Audio}, {K::Audio});
        const uint16_t feedback = fx.addReal(NodeType::Feedback);
        ASSERT_NE(feedback, 0);
        ASSERT_TRUE(fx.graph.connectPortsImpl(a, 0, b, 0, false));
        ASSERT_TRUE(fx.graph.connectPortsImpl(b, 0, feedback, 0, false));
        // The cycle check is on for this cable, yet it is accepted, because a loop that passes
        // through Feedback is allowed.
        ASSERT_TRUE(fx.graph.connectPortsImpl(feedback, 0, a, 0, false));  // closes the loop through Feedback
        EXPECT_EQ(fx.node(feedback).outputs[0].signalKind(), K::Audio);
        // Feedback does not wait for its own input from b, so it runs first, then a, which it
        // feeds, then b.
        EXPECT_EQ(order(fx.graph), (std::vector<uint16_t>{feedback, a, b}));
        EXPECT_FALSE(fx.graph.cycleDetected());
        EXPECT_EQ(checkGraphInvariants(fx.graph), "");
    }
}

TEST(ProcessOrder, EveryNodeRunsOnceEvenWithSeveralLoops) {
    GraphFixture fx;
    for (int i = 0; i < 8; ++i) fx.add({K::Audio, K::Audio}, {K::Audio});
    // Two loops (1-2-3 and 5-6) and a tail 4 -> 7 -> 8, made in bulk.
    const int cables[][2] = {{1, 2}, {2, 3}, {3, 1}, {5, 6}, {6, 5}, {4, 7}, {7, 8}, {3, 8}};
    for (const auto& c : cables) {
        Node& target = fx.node(uint16_t(c[1]));
        // Node 8 is the one target with two cables, from 7 and from 3. The first takes input 0, so
        // the second goes to input 1.
        const uint8_t port = target.inputs[0].connection_count ? 1 : 0;
        // Bulk mode is needed because 3 to 1 and 6 to 5 close loops that the cycle check would
        // refuse.
        ASSERT_TRUE(fx.graph.connectPortsImpl(uint16_t(c[0]), 0, uint16_t(c[1]), port, true));
    }
    auto o = order(fx.graph);
    // The order in which loops are broken is not under test. Sorted, the result must be exactly 1
    // to 8, so a skipped or repeated node would fail the comparison.
    std::sort(o.begin(), o.end());
    EXPECT_EQ(o, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(fx.graph.cycleDetected());
}

}  // namespace
}  // namespace graph
