/*
 * Pins the parameter randomiser from its generator up to live graph nodes. The early tests fix the
 * raw 64-bit outputs and the byte, unit float and bounded draws made from them, the middle ones
 * how a single float or integer parameter is drawn, and the later ones what happens to whole
 * records and nodes. Generators mostly start from a fixed seed, so a second one with the same seed
 * predicts the stream. Comparing the two states afterwards shows whether the same number of
 * outputs was used, which matters as much as the values: one extra draw shifts the parameters that
 * follow.
 */
#include "graph/saved/randomize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/nodes/special/feedback.h"
#include "support/graph_fixture.h"

namespace {

using namespace graph;
using json::FieldDesc;
using json::FieldKind;

// Returned by value, so each call starts a fresh stream. That lets a test compare a used generator
// with seeded(n).state to show that nothing was drawn.
RandomizePrng seeded(uint64_t seed) {
    RandomizePrng prng;
    prng.seed(seed);
    return prng;
}

TEST(Randomize, GeneratorFollowsSplitMix64AndXoshiro256PlusPlus) {
    uint64_t state = 0;
    EXPECT_EQ(splitMix64(state), 0xE220A8397B1DCDAFull);  // the published first output from 0
    EXPECT_EQ(seeded(0).state[0], 0xE220A8397B1DCDAFull);

    RandomizePrng prng;
    prng.state = {1, 2, 3, 4};
    EXPECT_EQ(prng.next64(), (5ull << 23) + 1);  // rotl(s0 + s3, 23) + s0

    // Equal seeds must agree at each of the 100 steps, while the neighbouring seed 43 only has to
    // differ once, since a single chance match would prove nothing.
    RandomizePrng a = seeded(42), b = seeded(42), c = seeded(43);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const uint64_t x = a.next64();
        EXPECT_EQ(x, b.next64());
        differs |= x != c.next64();
    }
    EXPECT_TRUE(differs);
}

TEST(Randomize, BytesAreWholeOutputsLeastSignificantFirst) {
    RandomizePrng prng = seeded(7);
    // The copy is taken before fill, so it replays the same outputs. Twelve bytes need two of
    // them: eight bytes from the first and the low four of the second.
    RandomizePrng copy = prng;
    const uint64_t first = copy.next64();
    const uint64_t second = copy.next64();
    std::byte bytes[12];
    prng.fill(bytes);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uint8_t(bytes[i]), uint8_t(first >> (8 * i)));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uint8_t(bytes[8 + i]), uint8_t(second >> (8 * i)));
    EXPECT_EQ(prng.state, copy.state);  // the rest of the second output is dropped
}

TEST(Randomize, UnitFloatIsUniformAndReachesTinyValues) {
    RandomizePrng prng = seeded(1);
    double sum = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        const float u = drawUnitFloat(prng);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += u;
    }
    // A uniform draw has a standard deviation of about 0.29, so the mean of 100000 draws strays by
    // roughly 0.001. The tolerance is some ten times that.
    EXPECT_NEAR(sum / n, 0.5, 0.01);

    // A first draw of 0 has 64 leading zeros: the exponent comes from the next draw and
    // the mantissa stays the first draw's (zero) bits.
    RandomizePrng zero;
    // The output is rotl(s0 + s3, 23) + s0, so zero in the first and last words makes the first
    // draw 0. The middle words are not zero, which keeps the generator from being stuck at 0.
    zero.state = {0, 0x1234567, 0x89ABCDEF, 0};
    const float tiny = drawUnitFloat(zero);
    EXPECT_GT(tiny, 0.0f);
    EXPECT_LT(tiny, std::ldexp(1.0f, -41));
    // The mask keeps the 23 mantissa bits of a 32-bit float. All of them being zero means the
    // result is an exact power of two.
    EXPECT_EQ(std::bit_cast<uint32_t>(tiny) & 0x7FFFFF, 0u);
}

TEST(Randomize, ByteDrawsBelowNAreUniformAndTakeOneOutputEach) {
    // 96 does not divide 256: keeping the biased draws would give 64 of the 96 values a
    // third more weight than the rest.
    RandomizePrng prng = seeded(5);
    // 96 * 2000 draws give each value about 2000 hits with a standard deviation near 45, so the
    // ratio of the largest to the smallest count stays close to 1.
    std::vector<int> counts(96, 0);
    for (int i = 0; i < 96 * 2000; ++i) {
        const uint8_t v = prng.drawBelow(96);
        ASSERT_LT(v, 96);
        ++counts[v];
    }
    const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LT(double(*high) / double(*low), 1.15);

    // The high byte of the low byte times n, from one output when it is not rejected.
    RandomizePrng a = seeded(9), b = seeded(9);
    const uint64_t x = b.next64() & 0xFF;
    // A draw is rejected when the low byte of x * 3 is below 256 mod 3, which is 1. x * 3 is a
    // multiple of 256 only for x = 0, so with any other x one output is enough and the next line
    // can predict it. For example, x = 200 gives 600 >> 8 = 2.
    ASSERT_NE(x, 0u) << "for 3, only a low byte of 0 is drawn again";
    EXPECT_EQ(a.drawBelow(3), x * 3 >> 8);
    EXPECT_EQ(a.drawBelow(0), 0);
    EXPECT_EQ(a.drawBelow(1), 0);
}

TEST(Randomize, FloatParameterRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One parameter setup with its expected outcome. The mean is scaled to 0..1 so that ranges of
    // width 1, 40 and 7900 share one tolerance; it is not read when draws is false.
    struct Case {
        float min, max, skew;
        bool draws;
        double mean;  // of (value - min) / (max - min)
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, true, 0.5},
        {-20.0f, 20.0f, 2.0f, true, 1.0 / 3.0},  // E[u^s] = 1 / (s + 1): towards min
        {100.0f, 8000.0f, 0.5f, true, 2.0 / 3.0},
        {0.0f, 1.0f, 0.0f, true, 1.0},   // u^0 is 1: max, never beyond
        {0.0f, 1.0f, -1.0f, true, 1.0},  // clamped to max
        {0.3f, 0.3f, 1.0f, false, 0},
        {nan, 1.0f, 1.0f, false, 0},
        {0.0f, nan, 1.0f, false, 0},
        {1.0f, 0.0f, 1.0f, false, 0},
    };
    for (const Case& c : cases) {
        RandomizePrng prng = seeded(5);
        ModParam param = ModParam::make(0.3f, c.min, c.max, c.skew);
        const ModParam before = param;
        if (!c.draws) {
            randomizeParam(param, prng);
            // Bytes are compared because a NaN bound is not equal to itself, so comparing the
            // fields would fail even on an untouched parameter.
            EXPECT_EQ(std::memcmp(&param, &before, sizeof param), 0) << c.min << " " << c.max;
            EXPECT_EQ(prng.state, seeded(5).state) << "no draw for " << c.min << " " << c.max;
            continue;
        }
        double sum = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            // The same parameter is drawn again and again, so the mean only comes out right if a
            // draw leaves the range and skew alone and does not build on the previous value.
            randomizeParam(param, prng);
            ASSERT_GE(param.value, c.min);
            ASSERT_LE(param.value, c.max);
            sum += (param.value - c.min) / (c.max - c.min);
        }
        EXPECT_NEAR(sum / n, c.mean, 0.01) << "skew " << c.skew;
        EXPECT_EQ(param.min, before.min);
        EXPECT_EQ(param.max, before.max);
        EXPECT_EQ(param.default_value, before.default_value);
        EXPECT_EQ(param.skew, before.skew);
    }
}

TEST(Randomize, IntegerParameterRules) {
    {
        RandomizePrng prng = seeded(9);
        // Both ends of an integer range can be drawn: 0 to 1 must give two values in equal shares,
        // not a constant 0.
        ModIntParam coin = ModIntParam::make(0, 0, 1);
        int ones = 0;
        for (int i = 0; i < 20000; ++i) {
            randomizeIntParam(coin, prng);
            ASSERT_TRUE(coin.value == 0 || coin.value == 1);
            ones += coin.value;
        }
        EXPECT_NEAR(ones / 20000.0, 0.5, 0.02);
    }
    {
        RandomizePrng prng = seeded(9);
        ModIntParam param = ModIntParam::make(0, -3, 7);
        // One counter for each value from -3 to 7, reached by adding 3. The range assertions run
        // before the increment and keep the index inside the vector. About 455 hits are expected
        // for each value, so 300 leaves ample room.
        std::vector<int> seen(11, 0);
        for (int i = 0; i < 5000; ++i) {
            randomizeIntParam(param, prng);
            ASSERT_GE(param.value, -3);
            ASSERT_LE(param.value, 7);
            ++seen[param.value + 3];
        }
        for (int count : seen) EXPECT_GT(count, 300);
    }
    // A range of one value and a reversed range both leave the parameter as it is and use no
    // output.
    for (const auto& [min, max] : {std::pair{5, 5}, std::pair{5, 4}}) {
        RandomizePrng prng = seeded(9);
        ModIntParam param = ModIntParam::make(5, min, max);
        randomizeIntParam(param, prng);
        EXPECT_EQ(param.value, 5);
        EXPECT_EQ(prng.state, seeded(9).state);
    }
    {
        // The whole 32-bit range takes one raw draw.
        RandomizePrng prng = seeded(9);
        RandomizePrng copy = prng;
        const uint32_t raw = copy.next32();
        ModIntParam param = ModIntParam::make(0, INT32_MIN, INT32_MAX);
        randomizeIntParam(param, prng);
        // INT32_MIN has the bit pattern 0x80000000, and adding it modulo 2^32 just flips the top
        // bit. A raw 0 gives INT32_MIN and a raw 0xFFFFFFFF gives INT32_MAX.
        EXPECT_EQ(uint32_t(param.value), raw ^ 0x80000000u);
        EXPECT_EQ(prng.state, copy.state);
    }
}

// --- Whole records ------------------------------------------------------------------

// Copies the float and integer parameter values of `from` into `into`.
void copyDrawnValues(std::span<const FieldDesc> fields, char* into, const char* from) {
    for (const FieldDesc& field : fields) {
        // A field that is not an array is handled as one element, so i stays 0 and its stride has
        // no effect.
        const size_t count = field.kind == FieldKind::Array ? field.count : 1;
        const bool param = field.kind == FieldKind::Param ||
                           (field.kind == FieldKind::Array && field.storage == FieldKind::Param);
        const bool record = field.kind == FieldKind::Record ||
                            (field.kind == FieldKind::Array && field.storage == FieldKind::Record);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = field.offset + i * field.stride;
            // The offsets of nested fields count from the start of their own record, so both
            // pointers move to that record before the recursion.
            if (record) copyDrawnValues(field.fields, into + at, from + at);
            // Float and integer values are both four bytes wide. Parameters with another role,
            // such as toggles, are not copied back, so a change to one of them still shows up in
            // the caller's comparison.
            if (param && (field.role == param_role::float_param || field.role == param_role::int_param))
                std::memcpy(into + at + field.value_offset, from + at + field.value_offset, 4);
        }
    }
}

TEST(Randomize, EveryRegisteredRecordChangesOnlyParameterValuesReproducibly) {
    int records = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type{t};
        const NodeDataDesc& desc = nodeDataDesc(type);
        // Types without a record have nothing to draw. The counter makes sure that the loop did
        // not skip them all and pass without checking anything.
        if (desc.size == 0) continue;
        ++records;
        const std::span<const FieldDesc> fields = nodeDataFields(type);
        const NodeData original = defaultNodeData(type);
        NodeData first = original, second = original;
        // Two generators with the same seed work on equal copies, so differing payloads would mean
        // that the result depends on something besides the record and the generator.
        RandomizePrng a = seeded(77), b = seeded(77);
        randomizeParameters(fields, first.payload.data(), a);
        randomizeParameters(fields, second.payload.data(), b);
        EXPECT_EQ(first.payload, second.payload) << nodeTypeTagName(type);

        // Undo the drawn values: what is left must be the original, byte for byte
        // (toggles, plain fields, ranges, skews and ports untouched).
        NodeData rest = first;
        copyDrawnValues(fields, reinterpret_cast<char*>(rest.payload.data()),
                        reinterpret_cast<const char*>(original.payload.data()));
        EXPECT_EQ(rest.payload, original.payload) << nodeTypeTagName(type);
    }
    EXPECT_GT(records, 0);
}

// Puts drawable parameters around the kinds that must be passed over: a toggle, a range of one
// value and a plain field. b comes after them, so a stray draw would change its value.
struct Mixed {
    ModParam a = ModParam::make(0.5f, 0, 1);
    ModToggle on = ModToggle::make(true);
    ModParam fixed = ModParam::make(0.5f, 0.5f, 0.5f);
    ModIntParam steps[2] = {ModIntParam::make(1, 1, 8), ModIntParam::make(1, 1, 8)};
    ModParam b = ModParam::make(2, 1, 10, 2);
    uint8_t mode = 3;
};
// The order of this table is the order of the draws, so moving an entry changes what a given seed
// produces.
constexpr FieldDesc mixed_fields[] = {
    NODE_PARAM(Mixed, a), NODE_PARAM(Mixed, on),    NODE_PARAM(Mixed, fixed),
    NODE_PARAM(Mixed, steps), NODE_PARAM(Mixed, b), JSON_FIELD(Mixed, mode),
};

TEST(Randomize, ARecordDrawsInFieldOrderAndSkipsTogglesAndEmptyRanges) {
    Mixed record;
    RandomizePrng prng = seeded(3);
    randomizeParameters(mixed_fields, &record, prng);

    Mixed expected;
    RandomizePrng reference = seeded(3);
    randomizeParam(expected.a, reference);
    randomizeIntParam(expected.steps[0], reference);
    randomizeIntParam(expected.steps[1], reference);
    randomizeParam(expected.b, reference);
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    // A draw made for the fixed parameter would leave its value at 0.5 and be invisible there; the
    // state is what gives it away.
    EXPECT_EQ(prng.state, reference.state);
    EXPECT_EQ(record.on.value, 1);
    EXPECT_EQ(record.fixed.value, 0.5f);
    EXPECT_EQ(record.mode, 3);
}

TEST(Randomize, ALiveNodesRecordIsRandomisedInPlace) {
    using Data = nodes::special::feedback::Data;
    test_support::GraphFixture fixture;
    const uint16_t feedback = fixture.addReal(NodeType::Feedback);
    const uint16_t empty = fixture.addReal(NodeType::Empty);
    ASSERT_NE(feedback, 0);
    ASSERT_NE(empty, 0);
    RandomizePrng prng = seeded(11);
    bool moved = false;
    for (int i = 0; i < 20; ++i) {
        // The node is changed through the fixture and its record fetched again afterwards, so the
        // checks read what the graph itself holds.
        randomizeParameters(fixture.node(feedback), prng);
        const Data& data = fixture.node(feedback).data<Data>();
        ASSERT_GE(data.gain.value, 0.0f);
        ASSERT_LE(data.gain.value, 1.5f);
        ASSERT_TRUE(data.clip.value == 0 || data.clip.value == 1);
        EXPECT_EQ(data.gain.max, 1.5f);
        EXPECT_TRUE(data.gain.has_mod_port);
        moved |= data.gain.value != 1.0f;
    }
    EXPECT_TRUE(moved);

    const auto before = prng.state;
    randomizeParameters(fixture.node(empty), prng);
    EXPECT_EQ(prng.state, before);
}

// The mixer's bus nodes: volume (or gain) and pan are parameters; mute, solo, the send
// levels and the tap's bus stay as they are.
TEST(Randomize, BusNodesDrawVolumeAndPanOnly) {
    namespace bus = nodes::mixers::bus_nodes;
    test_support::GraphFixture fixture;
    RandomizePrng prng = seeded(5);
    for (NodeType type : {NodeType::BusSend, NodeType::BusReturn, NodeType::BusTap}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        const uint16_t id = fixture.addReal(type);
        ASSERT_NE(id, 0);
        Node& node = fixture.node(id);
        // Generic because the tap has a record type of its own while send and return share one.
        // data must refer to the record inside node: the draw goes through node and the checks
        // read data.
        auto check = [&](auto& data) {
            const auto before = data;
            randomizeParameters(node, prng);
            EXPECT_NE(data.balance.value, before.balance.value);
            EXPECT_GE(data.balance.value, -1.0f);
            EXPECT_LT(data.balance.value, 1.0f);
            EXPECT_NE(data.volume.value, before.volume.value);
            EXPECT_EQ(data.mute.value, before.mute.value);
            EXPECT_EQ(data.solo.value, before.solo.value);
            // Putting the two drawn values back must restore the earlier bytes exactly, which also
            // covers fields not named above, such as the tap's bus.
            auto unsaved = data;
            unsaved.balance.value = before.balance.value;
            unsaved.volume.value = before.volume.value;
            EXPECT_EQ(std::memcmp(&unsaved, &before, sizeof before), 0) << "only the two values move";
        };
        if (type == NodeType::BusTap) check(node.data<bus::TapData>());
        else check(node.data<bus::SendData>());
    }
}

TEST(Randomize, TheClockSeedsOnlyOnce) {
    RandomizePrng prng;
    seedFromClockOnce(prng);
    EXPECT_TRUE(prng.seeded);
    const auto state = prng.state;
    // Stepping the generator makes a second seeding visible: it would overwrite the advanced
    // state, even if the clock gave the same seed again.
    prng.next64();
    const auto advanced = prng.state;
    seedFromClockOnce(prng);
    EXPECT_EQ(prng.state, advanced);
    EXPECT_NE(advanced, state);
}

}  // namespace

namespace {

TEST(Randomize, NinetyTypesHaveNoRandomiser) {
    size_t with = 0;
    // Counting starts at 1, so type 0 is not part of the total. A type that gains or loses a
    // randomiser changes the number expected below.
    for (uint16_t t = 1; t < node_type_count; ++t) with += hasRandomizer(NodeType(t)) ? 1 : 0;
    EXPECT_EQ(with, 180u);
    EXPECT_FALSE(hasRandomizer(NodeType::Empty));
    // node_type_count is one past the last type, so the lookup has to answer false for an index
    // outside the table.
    EXPECT_FALSE(hasRandomizer(NodeType(node_type_count)));
    EXPECT_FALSE(hasRandomizer(NodeType::WaveformOsc));
    EXPECT_FALSE(hasRandomizer(NodeType::CLAPNode));
    EXPECT_TRUE(hasRandomizer(NodeType::LowpassFilter));
    EXPECT_TRUE(hasRandomizer(NodeType::CS80));
}

}  // namespace
