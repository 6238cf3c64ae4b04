#include "graph/nodes/mixers/bus_nodes.h"

#include <gtest/gtest.h>

#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::mixers::bus_nodes {
namespace {

namespace gc = global_context;
using test_support::AudioNodeHarness;

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gc::initBuffers().has_value());
        gc::transport_state.store(gc::transport_play);
        any_solo.store(0);
        solo_bus_mask.store(0);
        h.graph.paused.store(0);
    }
    void TearDown() override {
        any_solo.store(0);
        solo_bus_mask.store(0);
        gc::deinitBuffers();
        message_log::drainRing();
    }
    // A constant stereo source into a new Mixer Channel.
    uint16_t channel(float left, float right, NodeType type = NodeType::BusSend) {
        const uint16_t src = h.source();
        h.fill(h.audioOut(src), left, right);
        const uint16_t id = h.addReal(type);
        h.connect(src, 0, id, 0);
        return id;
    }
    uint16_t tap(int32_t bus) {
        const uint16_t id = h.addReal(NodeType::BusTap);
        h.node(id).data<TapData>().bus_id = bus;
        return id;
    }
    SendData& send(uint16_t id) { return h.node(id).data<SendData>(); }
    AudioNodeHarness h;
};

TEST_F(BusTest, ChannelsSumIntoTheirBusesAndTapsReadThem) {
    const uint16_t a = channel(0.5f, 0.25f);
    const uint16_t b = channel(0.125f, 0.125f);
    const uint16_t master = tap(0);
    send(b).sends[0] = 0.0f;
    send(b).sends[3] = 1.0f;
    const uint16_t group = tap(3);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(master).left[7], 0.5f);
    EXPECT_FLOAT_EQ(h.audioOut(master).right[7], 0.25f);
    EXPECT_FLOAT_EQ(h.audioOut(group).left[7], 0.125f);
    EXPECT_FLOAT_EQ(send(a).peak_left, 0.5f);

    // Balance 1 removes the left side and keeps the right at full volume.
    send(a).balance.value = 1.0f;
    h.graph.process();
    EXPECT_EQ(h.audioOut(master).left[7], 0.0f);
    EXPECT_FLOAT_EQ(h.audioOut(master).right[7], 0.25f);
    EXPECT_EQ(send(a).peak_left, 0.0f);

    // A negative send level sends nothing; mute stores zero peaks.
    send(a).balance.value = 0.0f;
    send(a).sends[0] = -0.5f;
    h.graph.process();
    EXPECT_EQ(h.audioOut(master).left[7], 0.0f);
    send(a).sends[0] = 1.0f;
    send(a).mute.value = 1;
    h.graph.process();
    EXPECT_EQ(h.audioOut(master).left[7], 0.0f);
    EXPECT_EQ(send(a).peak_left, 0.0f);
}

TEST_F(BusTest, ChannelsAndTapsAddedOrRemovedBetweenBlocksJoinOrLeaveFromTheNextBlock) {
    const uint16_t a = channel(0.5f, 0.25f);
    const uint16_t first_tap = tap(0);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(first_tap).left[7], 0.5f);

    const uint16_t b = channel(0.125f, 0.125f);
    const uint16_t second_tap = tap(0);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(first_tap).left[7], 0.625f);
    EXPECT_FLOAT_EQ(h.audioOut(second_tap).left[7], 0.625f);

    h.graph.removeNode(a);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(second_tap).left[7], 0.125f);
    h.graph.removeNode(b);
    h.graph.process();
    EXPECT_EQ(h.audioOut(second_tap).left[7], 0.0f);
}

TEST_F(BusTest, SoloSilencesTheOthersButNotTheMasterTapOrReturns) {
    const uint16_t a = channel(0.5f, 0.5f);
    const uint16_t b = channel(0.25f, 0.25f);
    const uint16_t group_feeder = channel(0.125f, 0.125f);
    const uint16_t ret = channel(0.0625f, 0.0625f, NodeType::BusReturn);
    send(group_feeder).sends[0] = 0.0f;
    send(group_feeder).sends[3] = 1.0f;
    const uint16_t master = tap(0);
    const uint16_t group3 = tap(3);
    const uint16_t group5 = tap(5);

    // Channel a soloed: b goes quiet, the return and the master tap stay.
    send(a).solo.value = 1;
    any_solo.store(1);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(master).left[0], 0.5f + 0.0625f);
    EXPECT_EQ(h.audioOut(group3).left[0], 0.0f);  // taps off the master are silenced by solo
    EXPECT_EQ(send(b).peak_left, 0.0f);

    // The tap on bus 3 soloed: its feeder stays audible although its own solo is off.
    send(a).solo.value = 0;
    h.node(group3).data<TapData>().solo.value = 1;
    solo_bus_mask.store(1u << 3);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(group3).left[0], 0.125f);
    EXPECT_EQ(h.audioOut(group5).left[0], 0.0f);
    EXPECT_FLOAT_EQ(h.audioOut(master).left[0], 0.0625f);  // a and b feed only the master: silent
    (void)ret;
}

TEST_F(BusTest, RoutingSignatureChangesOnlyWithRouting) {
    const uint16_t a = channel(0.5f, 0.5f);
    tap(0);
    h.graph.process();
    EXPECT_TRUE(h.graph.processOrderValid());
    h.graph.process();
    EXPECT_TRUE(h.graph.processOrderValid());  // nothing changed
    send(a).sends[0] = 0.7f;                    // still above 0: same routing
    h.graph.process();
    EXPECT_TRUE(h.graph.processOrderValid());
    const uint64_t before = h.graph.buses().signature;
    send(a).sends[2] = 0.3f;  // a new bus: the hidden edges change
    h.graph.routeBusesForTesting();
    EXPECT_NE(h.graph.buses().signature, before);
    EXPECT_FALSE(h.graph.processOrderValid());
}

TEST_F(BusTest, TapOutOfRangeReadsTheNearestBus) {
    const uint16_t ch = channel(0.5f, 0.5f);
    send(ch).sends[16] = 1.0f;
    const uint16_t high = tap(40);
    const uint16_t low = tap(-3);
    h.graph.process();
    EXPECT_FLOAT_EQ(h.audioOut(high).left[3], 0.5f);
    EXPECT_FLOAT_EQ(h.audioOut(low).left[3], 0.5f);
}

TEST_F(BusTest, HiddenBusEdgesOrderSendersFirstAndRefuseLoopsThroughABus) {
    // X -> Mixer Channel (sends to bus 3) ... Mixer Tap (bus 3) -> X would loop.
    const uint16_t x = h.add({SignalKind::Audio}, {SignalKind::Audio});
    const uint16_t send_node = h.addReal(NodeType::BusSend);
    send(send_node).sends[3] = 1.0f;
    h.connect(x, 0, send_node, 0);
    const uint16_t t = tap(3);
    h.graph.process();  // the block records the tap as a reader of bus 3
    const auto refused = h.graph.connectPortsImpl(t, 0, x, 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::WouldCreateCycle);

    // The order puts the channel before the tap that reads its bus.
    h.graph.calculateProcessOrder();
    const auto order = h.graph.processOrder();
    const auto pos = [&](uint16_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_LT(pos(send_node), pos(t));
    EXPECT_FALSE(h.graph.cycleDetected());
}

}  // namespace
}  // namespace graph::nodes::mixers::bus_nodes
