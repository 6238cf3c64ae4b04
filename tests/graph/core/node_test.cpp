/*
 * Checks how a node comes into being and what its definition says about default ports. The custom
 * init functions build ports or state from the fixture's arena and take buffers from its pool;
 * Node::initWith runs them and then gives the finished ports their own buffers. The failure cases
 * compare the pool's free counts and a deinit counter before and after, to show that a half-made
 * node gives back what it took. The last two tests need no pool: they exercise flag bits and plain
 * port tables.
 */
#include "graph/core/node.h"

#include <gtest/gtest.h>

#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

using test_support::PoolFixture;

// The order matters to the exhausted-pool test: A takes the last free audio buffer, Any asks for
// none, and B is the one that fails.
constexpr PortDef three_outputs[] = {
    inputPort("In", 1, SignalKind::Audio),
    outputPort("A", 1, SignalKind::Audio),
    outputPort("Any", 2, SignalKind::Generic),
    outputPort("B", 3, SignalKind::Audio),
    outputPort("C", 4, SignalKind::Control),
};

int deinit_calls = 0;
// The deinit lambda captures nothing, so the index reaches it through this variable. It holds the
// latest index only: a second node made while the first is alive would overwrite it.
uint64_t private_buffer = 0;

// A node that takes a private audio buffer in its init and returns it in its deinit.
Result<Node> initThreeOutputs(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, three_outputs); !built) return std::unexpected(built.error());
    // Taken after the ports are built, so a failure there returns with no buffer held. The deinit
    // is set once this has succeeded.
    auto buffer = pool.allocateBuffer(SignalKind::Audio);
    if (!buffer) return std::unexpected(buffer.error());
    private_buffer = *buffer;
    node.deinit = [](Node& n) {
        ++deinit_calls;
        n.pool->freeBuffer(SignalKind::Audio, private_buffer);
    };
    node.id = id;
    node.pool = &pool;
    return node;
}

Result<Node> initTooBig(uint16_t, allocators::MemorySource& arena, pools::SignalDataPool&) {
    struct Huge {
        // This is 16 bytes short of node_arena_size, so the four ports taken first from the same
        // arena are what leave too little room.
        char bytes[node_arena_size - 16];
    };
    Node node;
    if (auto ports = allocatePorts(arena, 4); !ports) return std::unexpected(ports.error());
    if (auto state = allocateState<Huge>(arena); !state) return std::unexpected(state.error());
    return node;
}

TEST(NodeInit, OutputsGetBuffersExceptGenericOnes) {
    PoolFixture fixture;
    auto node = Node::initWith(7, initThreeOutputs, fixture.arena(), fixture.pool);
    ASSERT_TRUE(node.has_value());
    ASSERT_EQ(node->inputs.size(), 1u);
    ASSERT_EQ(node->outputs.size(), 4u);
    // An unconnected input stays on index 0, while allocated buffers start at
    // reserved_buffer_count.
    EXPECT_EQ(node->inputs[0].buffer_index, 0u);
    EXPECT_GE(node->outputs[0].buffer_index, reserved_buffer_count);
    EXPECT_EQ(node->outputs[1].buffer_index, 0u);  // generic: no buffer until connected
    EXPECT_TRUE(node->outputs[1].isGeneric());
    EXPECT_GE(node->outputs[2].buffer_index, reserved_buffer_count);
    EXPECT_GE(node->outputs[3].buffer_index, reserved_buffer_count);
    EXPECT_EQ(node->outputs[0].is_output, 1);
    EXPECT_EQ(fixture.pool.currentNodeId(), 7);
}

TEST(NodeInit, ExhaustedPoolFailsAndLeavesThePoolAsItWas) {
    // Room for the private buffer and one output only: the second audio output fails.
    PoolFixture fixture(22);
    // The counter is shared with the other test that uses initThreeOutputs, so it starts from zero
    // here.
    deinit_calls = 0;
    const uint64_t audio_before = fixture.freeCount(BufferFamily::Audio);
    const uint64_t control_before = fixture.freeCount(BufferFamily::Control);
    auto node = Node::initWith(1, initThreeOutputs, fixture.arena(), fixture.pool);
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error(), Error::OutOfBuffers);
    EXPECT_EQ(fixture.freeCount(BufferFamily::Audio), audio_before);
    EXPECT_EQ(fixture.freeCount(BufferFamily::Control), control_before);
    // Exactly one call: with none the private buffer would stay taken, with two it would be freed
    // twice.
    EXPECT_EQ(deinit_calls, 1);
}

TEST(NodeInit, StateLargerThanTheArenaIsOutOfMemory) {
    PoolFixture fixture;
    auto node = Node::initWith(1, initTooBig, fixture.arena(), fixture.pool);
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error(), Error::OutOfMemory);
}

TEST(NodeInit, UnbuiltTypesAreRefusedAndEmptyIsCreatable) {
    PoolFixture fixture;
    auto empty = Node::init(1, NodeType::Empty, fixture.arena(), fixture.pool);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->inputs.empty());
    EXPECT_TRUE(empty->outputs.empty());
    EXPECT_EQ(empty->flags, 0);
    // A type whose family is not built yet keeps its name and refuses to be made.
    for (uint16_t t = 0; t < node_type_count; ++t) {
        // The loop stops at the first undefined type, and checks nothing if all are defined.
        if (isNodeTypeDefined(NodeType(t))) continue;
        auto unbuilt = Node::init(2, NodeType(t), fixture.arena(), fixture.pool);
        ASSERT_FALSE(unbuilt.has_value());
        EXPECT_EQ(unbuilt.error(), Error::UnsupportedType);
        EXPECT_FALSE(getNodeDef(NodeType(t)).name.empty());
        break;
    }
}

TEST(NodeFlags, PortsChangedBitIsTakenOnce) {
    Node node;
    // Another bit is set beforehand to show that taking the ports-changed bit leaves the rest of
    // the flags alone.
    node.flags = node_flag_bits::loop_breaker;
    node.markPortsChanged();
    EXPECT_TRUE(node.takePortsChanged());
    EXPECT_FALSE(node.takePortsChanged());
    EXPECT_TRUE(node.isLoopBreaker());
}

TEST(NodeDefDefaults, DefaultPortFollowsEligibleAndPreferredFlags) {
    const auto in = [](bool eligible, bool preferred) {
        return inputPort("", 0, SignalKind::Audio, 0, eligible, preferred);
    };
    const auto out = [](bool eligible, bool preferred) {
        return outputPort("", 0, SignalKind::Audio, 0, eligible, preferred);
    };
    // Indices count inputs and outputs separately: the preferred third input gives 2, and the
    // output gives 0 although it is fourth in the table.
    const PortDef preferred_later[] = {in(true, false), in(true, false), in(true, true), out(true, false)};
    // Two eligible inputs with neither preferred are ambiguous, so there is no default.
    const PortDef two_eligible[] = {in(true, false), in(true, false), out(false, false)};
    // A single eligible port needs no preference: input 1 wins here, and output 0.
    const PortDef one_eligible[] = {in(false, false), in(true, false), out(true, false), out(false, false)};
    const PortDef mixer_like[] = {in(true, true), in(true, false), in(true, false), out(true, false)};
    const struct {
        std::span<const PortDef> ports;
        std::optional<uint8_t> input, output;
    } cases[] = {
        {preferred_later, 2, 0},
        {two_eligible, std::nullopt, std::nullopt},
        {one_eligible, 1, 0},
        {mixer_like, 0, 0},
        {{}, std::nullopt, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        NodeDef def{.ports = cases[i].ports};
        EXPECT_EQ(def.getDefaultInputIndex(), cases[i].input) << "case " << i;
        EXPECT_EQ(def.getDefaultOutputIndex(), cases[i].output) << "case " << i;
    }
}

}  // namespace
}  // namespace graph
