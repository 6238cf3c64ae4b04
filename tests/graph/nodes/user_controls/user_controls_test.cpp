// The user controls: Constant, Integer, Toggle and Trigger, block by block.
#include "graph/nodes/user_controls/user_controls.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/audio_node_harness.h"

namespace graph::nodes::user_controls {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

constexpr uint64_t block = 256;

TEST(UserControls, ConstantAndIntegerFillEveryFrameWithTheirValue) {
    AudioNodeHarness h;
    const uint16_t constant = h.addReal(NodeType::ControlConstant);
    const uint16_t integer = h.addReal(NodeType::Integer);
    h.node(constant).data<ControlConstantState>().value.value = 0.35f;
    struct Case {
        int32_t value;
        int16_t expected;
    };
    // A value beyond what an integer signal holds (only a file can give one) saturates.
    for (const Case c : {Case{-127, -127}, Case{12, 12}, Case{40000, 32767}, Case{-40000, -32768}}) {
        h.node(integer).data<IntegerState>().value.value = c.value;
        h.process(constant);
        h.process(integer);
        const int16_t* out = h.graph.pool().integer(h.node(integer).outputs[output_out].buffer_index);
        for (uint64_t f = 0; f < block; ++f) {
            ASSERT_EQ(h.controlOut(constant)[f], 0.35f);
            ASSERT_EQ(out[f], c.expected) << c.value;
        }
    }
}

TEST(UserControls, IntegerLoadedFromAFileKeepsItsValueAndToggleSavesAsState) {
    AudioNodeHarness h;
    const uint16_t integer = h.addReal(NodeType::Integer);
    ASSERT_TRUE(test_support::restoreJson(h.node(integer), R"({"Integer":{"value":-127}})"));
    EXPECT_EQ(h.node(integer).data<IntegerState>().value.value, -127);
    const uint16_t toggle = h.addReal(NodeType::ToggleSwitch);
    const uint16_t trigger = h.addReal(NodeType::Trigger);
    h.node(toggle).data<ToggleSwitchState>().state.value = 1;
    EXPECT_EQ(test_support::savedJson(h.node(toggle)), R"({"ToggleSwitch":{"state":true}})");
    EXPECT_EQ(test_support::savedJson(h.node(trigger)), R"({"Trigger":{"state":false}})");
}

// A gate source on the node's " Mod" input and the node's gate output.
struct GateRig {
    AudioNodeHarness h;
    uint16_t node = 0, gate = 0;
    explicit GateRig(NodeType type, bool cabled) {
        node = h.addReal(type);
        gate = h.source(K::Gate);
        if (cabled) h.connect(gate, 0, node, input_state_mod);
    }
    uint8_t* in() { return h.graph.pool().gate(h.node(gate).outputs[0].buffer_index); }
    const uint8_t* out() { return h.graph.pool().gate(h.node(node).outputs[output_out].buffer_index); }
    // Frames of the output that are high.
    std::vector<uint64_t> run() {
        h.process(node);
        std::vector<uint64_t> high;
        for (uint64_t f = 0; f < block; ++f) {
            if (out()[f]) high.push_back(f);
        }
        return high;
    }
};

TEST(UserControls, ToggleHoldsItsStateOrPassesAGateUnchanged) {
    GateRig free(NodeType::ToggleSwitch, false);
    free.h.node(free.node).data<ToggleSwitchState>().state.value = 1;
    EXPECT_EQ(free.run().size(), block);

    GateRig cabled(NodeType::ToggleSwitch, true);
    cabled.h.node(cabled.node).data<ToggleSwitchState>().state.value = 1;  // overridden by the cable
    for (uint64_t f = 0; f < block; ++f) cabled.in()[f] = (f / 10) % 2;
    cabled.run();
    for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(cabled.out()[f], (f / 10) % 2) << f;
    EXPECT_TRUE(cabled.h.node(cabled.node).data<ToggleSwitchState>().state.modulated);
}

TEST(UserControls, ATriggerHeldForManyBlocksGivesOnePulse) {
    GateRig rig(NodeType::Trigger, false);
    ModToggle& button = rig.h.node(rig.node).data<TriggerState>().state;
    button.value = 1;
    EXPECT_EQ(rig.run(), std::vector<uint64_t>{0});
    for (int b = 0; b < 20; ++b) ASSERT_TRUE(rig.run().empty()) << b;
    button.value = 0;
    EXPECT_TRUE(rig.run().empty());
    button.value = 1;
    EXPECT_EQ(rig.run(), std::vector<uint64_t>{0});
}

TEST(UserControls, ATriggerTurnsEachRisingEdgeOfItsGateIntoOneFramePulseAcrossBlocks) {
    GateRig rig(NodeType::Trigger, true);
    // High 10..19, high again from 250 into the next block, then high from its frame 0.
    std::fill_n(rig.in(), block, uint8_t(0));
    std::fill_n(rig.in() + 10, 10, uint8_t(1));
    std::fill_n(rig.in() + 250, 6, uint8_t(1));
    EXPECT_EQ(rig.run(), (std::vector<uint64_t>{10, 250}));
    std::fill_n(rig.in(), block, uint8_t(0));
    std::fill_n(rig.in(), 5, uint8_t(1));  // still high from the last block: no edge
    EXPECT_TRUE(rig.run().empty());
    std::fill_n(rig.in(), block, uint8_t(1));  // low at the end of the last block, high at 0
    EXPECT_EQ(rig.run(), std::vector<uint64_t>{0});
}

}  // namespace
}  // namespace graph::nodes::user_controls
