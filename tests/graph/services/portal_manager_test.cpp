/*
 * Tests portals, which pass a signal from a Portal In to the Portal Outs with the same channel
 * name without a cable between them. The tests build small graphs in the fixture, then rename,
 * reconnect or remove nodes and check which buffer and signal kind the consumers end up with.
 * Connecting and disconnecting refresh the portals by themselves, whereas a rename takes effect
 * through updatePortals.
 */
#include "graph/services/portal_manager.h"

#include <gtest/gtest.h>

#include "graph/services/message_log.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using nodes::portal::setChannelName;
using test_support::checkGraphInvariants;
using test_support::GraphFixture;
using K = SignalKind;

class PortalTest : public ::testing::Test {
protected:
    // Adds a portal node and names its channel; the links follow from the connections or the
    // updatePortals call that the test makes later.
    uint16_t portal(NodeType type, std::string_view name) {
        const uint16_t id = fx.addReal(type);
        setChannelName(fx.node(id), name);
        return id;
    }
    // The message ring outlives the fixture, so it is emptied here to keep this test's messages
    // out of the next one.
    void TearDown() override { message_log::drainRing(); }
    void drainResponses() {
        // Throws away the waiting responses, so that a later check sees only those caused after
        // this point.
        GraphResponse r;
        while (fx.responses.pop(r)) {
        }
    }
    GraphFixture fx;
};

TEST_F(PortalTest, ConsumerReadsTheBufferOfTheHighestIdPortalIn) {
    Graph& g = fx.graph;
    const uint16_t first_source = fx.add({}, {K::Audio});
    const uint16_t second_source = fx.add({}, {K::Audio});
    const uint16_t in_low = portal(NodeType::PortalIn, "A");
    const uint16_t in_high = portal(NodeType::PortalIn, "A");
    const uint16_t out = portal(NodeType::PortalOut, "A");
    const uint16_t consumer = fx.add({K::Audio}, {});
    ASSERT_TRUE(g.connectPortsImpl(first_source, 0, in_low, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(second_source, 0, in_high, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(out, 0, consumer, 0, false));
    EXPECT_EQ(fx.node(out).outputs[0].signalKind(), K::Audio);
    // Both Portal Ins send on A; in_high wins, so the consumer reads the second source's buffer
    // directly, with no copy in between.
    EXPECT_EQ(fx.node(consumer).inputs[0].buffer_index, fx.node(second_source).outputs[0].buffer_index);

    // Renaming the high one leaves the low one in charge of channel A.
    setChannelName(fx.node(in_high), "B");
    g.updatePortals();
    EXPECT_EQ(fx.node(consumer).inputs[0].buffer_index, fx.node(first_source).outputs[0].buffer_index);

    // A channel nobody sends on: silence, cable kept.
    setChannelName(fx.node(out), "C");
    g.updatePortals();
    EXPECT_EQ(fx.node(consumer).inputs[0].buffer_index, 0u);
    // With no sender to take a kind from, the output falls back to Generic, though its connection
    // count stays 1.
    EXPECT_EQ(fx.node(out).outputs[0].signalKind(), K::Generic);
    EXPECT_EQ(fx.node(out).outputs[0].connection_count, 1);

    // Removing the Portal Out leaves the source's buffer in use.
    const uint64_t audio_free = fx.freeCount(BufferFamily::Audio);
    // An unchanged free count shows that removing the Portal Out gave no audio buffer back to the
    // pool.
    g.removeNode(out);
    EXPECT_EQ(fx.freeCount(BufferFamily::Audio), audio_free);
}

TEST_F(PortalTest, ConsumersAreRetypedOrDisconnectedWhenTheChannelKindChanges) {
    Graph& g = fx.graph;
    const uint16_t audio = fx.add({}, {K::Audio});
    const uint16_t control = fx.add({}, {K::Control});
    const uint16_t in = portal(NodeType::PortalIn, "A");
    const uint16_t out = portal(NodeType::PortalOut, "A");
    const uint16_t audio_consumer = fx.add({K::Audio}, {});
    // A Generic input takes on the kind of what is connected to it, so this consumer can follow
    // the channel from audio to control, while the plain audio input cannot.
    const uint16_t generic_consumer = fx.add({K::Generic}, {K::Generic}, NodeType::Subtract);
    ASSERT_TRUE(g.connectPortsImpl(audio, 0, in, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(out, 0, audio_consumer, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(out, 0, generic_consumer, 0, false));
    EXPECT_EQ(fx.node(generic_consumer).inputs[0].signalKind(), K::Audio);
    drainResponses();

    // The Portal In takes its kind from its source, so exchanging the source turns channel A from
    // audio to control.
    ASSERT_TRUE(g.disconnectPorts(audio, 0, in, 0));
    ASSERT_TRUE(g.connectPortsImpl(control, 0, in, 0, false));
    EXPECT_EQ(fx.node(out).outputs[0].signalKind(), K::Control);
    EXPECT_EQ(fx.node(audio_consumer).inputs[0].connection_count, 0);  // audio input cannot take control
    EXPECT_EQ(fx.node(generic_consumer).inputs[0].signalKind(), K::Control);
    EXPECT_EQ(fx.node(generic_consumer).inputs[0].buffer_index, fx.node(control).outputs[0].buffer_index);
    // Dropping a cable must also be announced: among the responses popped, one has to be a
    // disconnection that names the audio consumer.
    bool told = false;
    GraphResponse r;
    while (fx.responses.pop(r)) told |= r.tag == ResponseTag::disconnected && r.target == audio_consumer;
    EXPECT_TRUE(told);

    // The last consumer dropped: the Portal Out stays linked to its channel in the same
    // refresh, ready for the next cable.
    const uint16_t control_consumer = fx.add({K::Control}, {});
    ASSERT_TRUE(g.connectPortsImpl(out, 0, control_consumer, 0, false));
    // Leaves control_consumer as the only cable, so the switch back to audio drops the last one
    // and the count reaches 0.
    g.removeNode(generic_consumer);
    ASSERT_TRUE(g.disconnectPorts(control, 0, in, 0));
    ASSERT_TRUE(g.connectPortsImpl(audio, 0, in, 0, false));  // the control consumer goes
    EXPECT_EQ(fx.node(out).outputs[0].connection_count, 0);
    EXPECT_EQ(fx.node(out).outputs[0].signalKind(), K::Audio);
    // The link to the source's buffer is there even with no cable attached, so late_consumer gets
    // the right buffer as soon as it connects.
    EXPECT_EQ(fx.node(out).outputs[0].buffer_index, fx.node(audio).outputs[0].buffer_index);
    const uint16_t late_consumer = fx.add({K::Audio}, {});
    ASSERT_TRUE(g.connectPortsImpl(out, 0, late_consumer, 0, false));
    EXPECT_EQ(fx.node(late_consumer).inputs[0].buffer_index, fx.node(audio).outputs[0].buffer_index);

    // An empty channel name drops every cable of the Portal Out.
    setChannelName(fx.node(out), "");
    g.updatePortals();
    EXPECT_EQ(fx.node(out).outputs[0].connection_count, 0);
    EXPECT_EQ(checkGraphInvariants(g), "");
}

}  // namespace
}  // namespace graph
