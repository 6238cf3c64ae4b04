// The showcase node types: definitions, init and their display records, and the saved
// records as projects read and write them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "base/allocators.h"
#include "graph/nodes/testing/showcase_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "json/writer.h"
#include "json/reader.h"
#include "support/pool_fixture.h"

namespace graph::nodes::testing {
namespace {

using test_support::PoolFixture;

// The definition test walks this list, so a new showcase type has to be added here to be checked
// there.
constexpr NodeType showcase_types[] = {NodeType::DisplayExample,  NodeType::DisplayExample2,  NodeType::DisplayExample3,
                                       NodeType::DisplayExample4, NodeType::DisplayExample5,  NodeType::DisplayExample6,
                                       NodeType::DisplayExample7, NodeType::ComponentShowcase, NodeType::DisplayShowcase};

// Builds one initialised node of the given type. The fixture is declared before the node because
// members are constructed in declaration order and destroyed in reverse: init draws on the
// fixture's arena and pool, and both must outlive the node. Init is expected to succeed, since its
// result is dereferenced directly.
struct Made {
    PoolFixture fixture;
    Node node;
    explicit Made(NodeType type) : node(*Node::init(1, type, fixture.arena(), fixture.pool)) {}
};

// Serialises the node's saved record to JSON text. The check inside is non-fatal, so a failed
// write is reported and the caller still gets whatever text the writer holds.
std::string written(const Node& node) {
    json::Writer writer;
    EXPECT_TRUE(writeNodeData(writer, nodeDataToUnion(node)));
    return writer.take();
}

// Takes the load path in two steps: parse the text into a record, then apply that record to the
// node. A parse error returns before the apply step, so the node is then untouched. The memory
// source is local, so it lasts through the apply call and is released on return.
Status read(Node& node, std::string_view text) {
    allocators::ArenaMemorySource memory;
    json::Reader reader(text);
    auto parsed = parseNodeData(reader, memory);
    if (!parsed) return std::unexpected(parsed.error());
    return applyNodeData(node, *parsed);
}

TEST(ShowcaseNodes, HaveNoPortsTheNoOpProcessAndOnlyTheTestingFlag) {
    for (NodeType type : showcase_types) {
        const NodeDef def = getNodeDef(type);
        // Compared for equality instead of testing one bit, so any additional flag on a showcase
        // type fails here.
        EXPECT_EQ(def.flags, node_flags::Testing) << def.name;
        EXPECT_TRUE(def.ports.empty()) << def.name;
        Made made(type);
        EXPECT_TRUE(made.node.inputs.empty() && made.node.outputs.empty()) << def.name;
        EXPECT_EQ(made.node.process, processNothing) << def.name;
        EXPECT_EQ(made.node.deinit, nullptr);
        EXPECT_EQ(made.node.flags, 0);
        EXPECT_EQ(made.node.nodeType(), type);
    }
    EXPECT_EQ(getNodeDef(NodeType::DisplayExample).height, 32);
    // Eleven is also the number of keys the ComponentShowcase record writes in the exact-text
    // check further down.
    EXPECT_EQ(getNodeDef(NodeType::ComponentShowcase).params.size(), 11u);
}

TEST(ShowcaseNodes, InitSetsUpTheDisplayRecords) {
    Made one(NodeType::DisplayExample);
    const auto& d1 = one.node.data<display_example::Data>();
    EXPECT_EQ(d1.lorenz.x, 0.1f);
    EXPECT_EQ(d1.lorenz.trail.count, 0u);
    // The displays hold pointers to the saved parameters and not copies of their values. Comparing
    // addresses proves that each one is wired to its own parameter; comparing values would also
    // pass for a different parameter with an equal default.
    EXPECT_EQ(d1.lorenz.speed, &d1.saved.lorenz_speed);
    EXPECT_EQ(d1.sine.params[2], &d1.saved.sine_speed);
    EXPECT_EQ(d1.noise_field.params[1], &d1.saved.noise_scale);

    Made two(NodeType::DisplayExample2);
    const auto& d2 = two.node.data<display_example_2::Data>();
    // The angles are computed in float, so these checks allow a few units in the last place, while
    // the literal constants around them are compared exactly.
    EXPECT_FLOAT_EQ(d2.pendulum.theta1, 3 * std::numbers::pi_v<float> / 4);
    EXPECT_FLOAT_EQ(d2.pendulum.theta2, std::numbers::pi_v<float> / 2);
    EXPECT_FALSE(d2.boids.initialized);
    EXPECT_EQ(d2.ripple.params[1], &d2.saved.ripple_freq);

    Made four(NodeType::DisplayExample4);
    const auto& d4 = four.node.data<display_example_4::Data>();
    EXPECT_EQ(d4.ball.x, 0.3f);
    EXPECT_EQ(d4.ball.y, 0.8f);
    EXPECT_EQ(d4.ball.vx, 0.55f);
    EXPECT_EQ(d4.ball.vy, 0.15f);
    EXPECT_EQ(d4.lightning.strike_counter, 1u);

    Made five(NodeType::DisplayExample5);
    const auto& d5 = five.node.data<display_example_5::Data>();
    EXPECT_EQ(d5.platonic.state[0], 0.3f);
    EXPECT_EQ(d5.platonic.state[2], 0.1f);
    EXPECT_EQ(d5.planet_orbit.state[1], 0.55f);

    Made showcase(NodeType::DisplayShowcase);
    const auto& ds = showcase.node.data<display_showcase::Data>();
    // Bar 3 is worked out as 0.5 + 0.4 x sin(1.2), about 0.873.
    EXPECT_FLOAT_EQ(ds.bar_values[3], 0.5f + 0.4f * std::sin(1.2f));
    EXPECT_EQ(ds.start_marker, 0.1f);
    EXPECT_EQ(ds.end_marker, 0.9f);
    EXPECT_EQ(ds.phase, -1.0f);
}

TEST(ShowcaseNodes, InitThatCannotFitItsRecordTakesNothing) {
    const struct {
        NodeType type;
        size_t record;
    } cases[] = {
        {NodeType::DisplayExample, sizeof(display_example::Data)},
        {NodeType::DisplayExample2, sizeof(display_example_2::Data)},
        {NodeType::DisplayExample3, sizeof(display_example_3::Data)},
        {NodeType::DisplayExample4, sizeof(display_example_4::Data)},
        {NodeType::DisplayExample5, sizeof(display_example_5::Data)},
        {NodeType::DisplayExample6, sizeof(display_example_6::Data)},
        {NodeType::DisplayExample7, sizeof(display_example_7::Data)},
        {NodeType::ComponentShowcase, sizeof(component_showcase::Data)},
        {NodeType::DisplayShowcase, sizeof(display_showcase::Data)},
    };
    // Each type is tried twice on one fixture: first with a limit one byte short of its record,
    // then with exactly the record's size. The second attempt also shows that the failed one left
    // the arena and pool usable.
    for (const auto& c : cases) {
        PoolFixture fixture;
        const NodeInitFn init_fn = nodeTables().init[toIndex(c.type)];
        // Starts at a wrong value so that the 0 expected after the failure must have been written
        // by initWith. The flag below starts false for the same reason.
        size_t used = 1;
        bool short_arena = false;
        auto made = Node::initWith(1, init_fn, fixture.arena(), c.record - 1, fixture.pool, &used, &short_arena);
        ASSERT_FALSE(made) << int(c.type);
        EXPECT_EQ(made.error(), Error::OutOfMemory);
        EXPECT_TRUE(short_arena);
        EXPECT_EQ(used, 0u) << int(c.type);
        // The record alone is all it takes.
        EXPECT_TRUE(Node::initWith(1, init_fn, fixture.arena(), c.record, fixture.pool, &used, &short_arena))
            << int(c.type);
        // Exact equality means init takes no arena bytes beyond the record, neither padding nor a
        // second allocation.
        EXPECT_EQ(used, c.record) << int(c.type);
    }
}

// Only sine_speed is in the text. The other ten rows must keep the values init gave them, and all
// eleven must keep their ranges, because the text carries a value and no min or max.
TEST(ShowcaseNodes, ARecordWithOneKeyLeavesTheOtherTenAtTheirDefaults) {
    Made made(NodeType::DisplayExample);
    ASSERT_TRUE(read(made.node, R"({"DisplayExample":{"sine_speed":2}})"));
    const auto& s = made.node.data<display_example::Data>().saved;
    const struct {
        // A reference into the node's live record, so the rows see what the read left there; the
        // node must outlive the table.
        const ModParam& param;
        float value, min, max;
    } rows[] = {
        {s.sine_amplitude, 0.8f, 0, 1}, {s.sine_frequency, 2, 0.5f, 8}, {s.sine_speed, 2, 0, 3},
        {s.wire_speed, 1, 0, 4},        {s.noise_speed, 0.4f, 0, 2},    {s.noise_scale, 3, 0.5f, 8},
        {s.hypercube_speed, 0.8f, 0, 4}, {s.liss_freq_a, 3, 1, 7},      {s.liss_freq_b, 2, 1, 7},
        {s.liss_speed, 0.4f, 0, 3},     {s.lorenz_speed, 1, 0, 4},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].param.value, rows[i].value) << i;
        EXPECT_EQ(rows[i].param.min, rows[i].min) << i;
        EXPECT_EQ(rows[i].param.max, rows[i].max) << i;
    }
    // The keys in file order.
    const std::string_view keys[] = {"sine_amplitude", "sine_frequency", "sine_speed",  "wire_speed",
                                     "noise_speed",    "noise_scale",    "hypercube_speed", "liss_freq_a",
                                     "liss_freq_b",    "liss_speed",     "lorenz_speed"};
    const auto fields = nodeDataFields(NodeType::DisplayExample);
    // Fatal on a mismatch, because the loop below indexes keys by the field count.
    ASSERT_EQ(fields.size(), std::size(keys));
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].name, keys[i]);
}

TEST(ShowcaseNodes, RecordsReadAndWrite) {
    const struct {
        NodeType type;
        std::string_view text;
        std::string_view key;  // a saved float that must read as `value`
        float value;
    } cases[] = {
        {NodeType::DisplayExample, R"({"DisplayExample":{"sine_speed":2}})", "sine_speed", 2},
        {NodeType::DisplayExample6, R"({"DisplayExample6":{"ridge_speed":2.5}})", "ridge_speed", 2.5f},
        {NodeType::DisplayExample6, R"({"DisplayExample6":{"no_such_key":[1,2],"arc_speed":0.5}})", "arc_speed", 0.5f},
        {NodeType::DisplayExample, R"({"DisplayExample":{"liss_freq_a":12}})", "liss_freq_a", 12},
        {NodeType::DisplayShowcase, R"({"DisplayShowcase":{"env_decay":"1.5"}})", "env_decay", 1.5f},
    };
    // The cases cover a plain key, an unknown key whose array value is skipped, and a number given
    // as a string. The liss_freq_a case reads 12 although its range is 1 to 7, so reading keeps an
    // out-of-range value as it is and does not clamp it.
    for (const auto& c : cases) {
        Made made(c.type);
        ASSERT_TRUE(read(made.node, c.text)) << c.text;
        const NodeDataDesc& desc = nodeDataDesc(c.type);
        // Without this flag a misspelt key would match no field and the case would pass with
        // nothing compared.
        bool found = false;
        for (const json::FieldDesc& field : nodeDataFields(c.type)) {
            if (field.name != c.key) continue;
            found = true;
            // A field's offset counts from the start of the saved record, and record_offset places
            // that record inside the node's state, so both are added to the state pointer. The
            // cast holds only for fields stored as ModParam, which limits the keys the table may
            // use; seg_val, a plain integer, is checked separately below.
            const auto* param = reinterpret_cast<const ModParam*>(static_cast<const std::byte*>(made.node.state) +
                                                                  desc.record_offset + field.offset);
            EXPECT_EQ(param->value, c.value) << c.text << " " << c.key;
        }
        EXPECT_TRUE(found) << c.key;
    }

    Made showcase(NodeType::ComponentShowcase);
    ASSERT_TRUE(read(showcase.node, R"({"ComponentShowcase":{"seg_val":7,"toggle_val":true,"knob_int_val":9}})"));
    const auto& s = showcase.node.data<component_showcase::Data>().saved;
    EXPECT_EQ(s.seg_val, 7u);
    // A JSON true is stored as the number 1 in the parameter's value.
    EXPECT_EQ(s.toggle_val.value, 1);
    EXPECT_EQ(s.knob_int_val.value, 9);
    EXPECT_EQ(s.knob_int_val.max, 10);  // the range stays the node's
    // A repeated key is an error instead of the last one winning, and the next line shows that a
    // record must be an object.
    EXPECT_FALSE(read(showcase.node, R"({"ComponentShowcase":{"seg_val":1,"seg_val":2}})"));
    EXPECT_FALSE(read(showcase.node, R"({"ComponentShowcase":[]})"));
}

TEST(ShowcaseNodes, FreshRecordsWriteTheirFloatsExactly) {
    Made made(NodeType::DisplayExample);
    const std::string text = written(made.node);
    // A search from the end limited to position 0 is a prefix test. The float 0.8f is written with
    // the digits of its double value, 0.800000011920929, so that reading it back gives the same
    // float, while whole numbers such as 2 get no decimal point.
    EXPECT_EQ(text.rfind(R"({"DisplayExample":{"sine_amplitude":0.800000011920929,"sine_frequency":2,)", 0), 0u)
        << text;
    // The closing braces are part of the search, which proves that lorenz_speed is the last key.
    EXPECT_NE(text.find(R"("lorenz_speed":1}})"), std::string::npos) << text;
    Made again(NodeType::DisplayExample);
    // Cleared first, so that the 0.8f found after the read must come from the text and not from
    // init's default.
    again.node.data<display_example::Data>().saved.sine_amplitude.value = 0;
    ASSERT_TRUE(read(again.node, text));
    EXPECT_EQ(again.node.data<display_example::Data>().saved.sine_amplitude.value, 0.8f);

    Made controls(NodeType::ComponentShowcase);
    // The whole text is compared, which fixes the key order and the form of each kind: toggles and
    // buttons as true or false, selections and integers as bare numbers.
    EXPECT_EQ(written(controls.node),
              R"({"ComponentShowcase":{"knob_val":0.5,"knob_int_val":5,"toggle_val":false,"toggle_btn_val":false,)"
              R"("slider_val":0.5,"dropdown_val":0,"select_val":0,"float_val":50,"int_val":8,"btn_val":false,)"
              R"("seg_val":0}})");
}

// Running display state lives beside the saved record in the same node data. The test changes some
// of it, reads a record and expects only the saved part to differ. The reference taken before the
// read is used after it, so the read has to work in place.
TEST(ShowcaseNodes, ReadingARecordLeavesTheDisplaysRunning) {
    Made made(NodeType::DisplayExample);
    auto& d = made.node.data<display_example::Data>();
    d.lorenz.x = 5;
    d.lorenz.trail.push(0.1f, 0.2f);
    d.wireframe.state[0] = 1.25f;
    ASSERT_TRUE(read(made.node, R"({"DisplayExample":{"lorenz_speed":3}})"));
    EXPECT_EQ(d.saved.lorenz_speed.value, 3);
    EXPECT_EQ(d.lorenz.x, 5);
    EXPECT_EQ(d.lorenz.trail.count, 1u);
    EXPECT_EQ(d.wireframe.state[0], 1.25f);
    // The pointer must still lead to the saved parameter, or the new speed of 3 would never reach
    // the display.
    EXPECT_EQ(d.lorenz.speed, &d.saved.lorenz_speed);
}

}  // namespace
}  // namespace graph::nodes::testing
