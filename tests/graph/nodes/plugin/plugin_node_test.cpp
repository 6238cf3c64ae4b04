// The Plugin node running Test Gain: parameters, smoothing and modulation, ports and
// notes, buffers a plugin may and may not write, the plugin's callbacks and the saved record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "support/catalogue_plugins.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/saved/node_data.h"
#include "graph/plugins/plugin_registry.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/graph_fixture.h"
#include "support/user_plugins.h"
#include "plugins/test_gain_state.h"

namespace {

using graph::SignalKind;
namespace pn = graph::nodes::plugin_node;

// Indices into the node's params, block_value and sample_value arrays, and the numbers the host
// calls take. They are not port numbers: Gain's modulation input is port 2 and Level's is port 3.
constexpr uint32_t gain = 0, mode = 1, bypass = 2, level = 3;

// Each test adds nodes to a fresh graph, writes their inputs or parameters by hand, runs a block
// and then looks through the host calls, the pool buffers or Test Gain's own state block.
class PluginNodeTest : public testing::Test {
protected:
    PluginNodeTest() {
        // 48000 is what the smoothing numbers below rest on: 8 ms is 0.008 x 48000 = 384 samples.
        graph::engine_sample_rate.store(48000.0f);
        graph::engine_block_length.store(256);
    }
    ~PluginNodeTest() override {
        // The engine values are global and outlive the test, so they are put back here, including
        // the block length that the notes test raises to 1024.
        graph::engine_sample_rate.store(44100.0f);
        graph::engine_block_length.store(256);
    }

    // Registry index 0 is Test Gain. A refused add gives 0, which tests compare against before
    // they use the id.
    uint16_t addPlugin(uint16_t index = 0) {
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::PluginNode);
        if (!fixture.graph.addUserPluginNodeMainThread(index, id)) return 0;
        return id;
    }
    graph::Node& node(uint16_t id) { return fixture.node(id); }
    pn::Data& data(uint16_t id) { return node(id).data<pn::Data>(); }
    // The cast is unchecked, so this holds only for a node that runs Test Gain, and only while
    // that node exists.
    TestGainState& state(uint16_t id) { return *static_cast<TestGainState*>(data(id).state_block); }
    // The host calls find their node through this handle alone; the other members stay zero. It
    // holds the node's address, so it must not be used after the node is removed.
    BwPluginHost host(uint16_t id) {
        BwPluginHost h{};
        h.node = &node(id);
        return h;
    }
    void run() { test_support::runNodes(fixture.graph); }

    // Declared before the graph so that it is destroyed after it: the nodes are gone by the time
    // the plugins are let go.
    test_support::TestGainLoaded plugins;
    test_support::GraphFixture fixture;
};

TEST_F(PluginNodeTest, PortsAndParametersFollowTheDescriptor) {
    const uint16_t id = addPlugin();
    ASSERT_NE(id, 0);
    graph::Node& n = node(id);
    // In (audio), Notes, then one control input per float parameter (Gain, Level).
    ASSERT_EQ(n.inputs.size(), 4u);
    EXPECT_EQ(n.inputs[0].signalKind(), SignalKind::Audio);
    EXPECT_EQ(n.inputs[1].signalKind(), SignalKind::Note);
    EXPECT_EQ(n.inputs[2].signalKind(), SignalKind::Control);
    EXPECT_EQ(n.inputs[3].signalKind(), SignalKind::Control);
    ASSERT_EQ(n.outputs.size(), 1u);
    EXPECT_EQ(n.outputs[0].signalKind(), SignalKind::Audio);
    // mod_port is the index in the node's inputs: 0 is the audio input and 1 the notes, so the
    // float parameters start at 2. Mode and Bypass get no input and leave no gap between Gain and
    // Level.
    EXPECT_EQ(data(id).params[gain].f.mod_port, 2);
    EXPECT_EQ(data(id).params[level].f.mod_port, 3);
    EXPECT_EQ(std::string_view(data(id).saved.plugin_id, data(id).saved.plugin_id_len), "test.gain");
    // Created on the main thread: on_load ran with the default values.
    EXPECT_EQ(state(id).load_calls, 1u);
    // The callback already saw Gain at 1, so the defaults have to be in place before on_load is
    // called.
    EXPECT_FLOAT_EQ(state(id).gain_at_load, 1.0f);
    EXPECT_EQ(uintptr_t(data(id).state_block) % 16, 0u);
}

TEST_F(PluginNodeTest, UnknownIndexAddsNothing) {
    test_support::ConsoleCapture console;
    const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::PluginNode);
    EXPECT_FALSE(fixture.graph.addUserPluginNodeMainThread(7, id));
    // The reserved id stays without a node when the add is refused.
    EXPECT_EQ(fixture.graph.findNode(id), nullptr);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"error: Plugin index 7 not found in registry"});
    graph::GraphResponse response{};
    bool answered = false;
    // A refusal is answered too, as node_added with ok at 0. The loop empties the queue, and the
    // last answer for this id decides the flag.
    while (fixture.responses.pop(response))
        if (response.tag == graph::ResponseTag::node_added && response.node == id) answered = response.ok == 0;
    EXPECT_TRUE(answered);
}

// The value closes in on its target exponentially: n samples after leaving 0 for 1 it stands at 1
// - exp(-n / 384).
TEST_F(PluginNodeTest, SmoothedParameterApproachesWithEightMillisecondConstant) {
    const uint16_t id = addPlugin();
    pn::Data& d = data(id);
    // Target and smoother both start at 0. Gain's default is 1, so without this the value would
    // already be at the target and there would be no approach to measure.
    d.params[gain].f.value = 0;
    d.block_value[gain] = d.sample_value[gain] = 0;
    BwPluginHost h = host(id);
    pn::hostSetParam(&h, gain, 1.0f);
    run();
    EXPECT_NEAR(pn::hostGetParam(&h, gain), 1.0 - std::exp(-256.0 / 384.0), 0.001);  // about 0.487
    const float* buffer = pn::hostGetParamBuffer(&h, gain);  // the block's, fetched by the plugin
    // The first sample has already moved one step, to about 0.0026, rather than repeating the old
    // value.
    EXPECT_NEAR(buffer[0], 1.0 - std::exp(-1.0 / 384.0), 1e-6);
    // The distance left shrinks by the same factor, about 0.9974, from each sample to the next. A
    // straight ramp could reach the same end value but would fail here.
    for (int k = 1; k < 256; ++k) EXPECT_NEAR((1.0 - buffer[k]) / (1.0 - buffer[k - 1]), std::exp(-1.0 / 384.0), 1e-4);

    // Without smoothing the value is there at once.
    pn::hostSetParam(&h, level, 1.0f);
    run();
    EXPECT_FLOAT_EQ(pn::hostGetParam(&h, level), 1.0f);
    EXPECT_FLOAT_EQ(pn::hostGetParamBuffer(&h, level)[0], 1.0f);
}

// Level is held to 0..1 and Mode to -3..3. Halves round away from zero, so -2.5 gives -3, where
// rounding to even would give -2. A boolean turns on from 0.5 upward.
TEST_F(PluginNodeTest, SetValuesAreClampedAndRounded) {
    const uint16_t id = addPlugin();
    BwPluginHost h = host(id);
    struct Case {
        uint32_t index;
        float set, expected;
    };
    for (const Case c : {Case{level, 5.0f, 1.0f}, Case{level, -1.0f, 0.0f}, Case{mode, 2.5f, 3.0f},
                         Case{mode, -2.5f, -3.0f}, Case{mode, 9.0f, 3.0f}, Case{bypass, 0.5f, 1.0f},
                         Case{bypass, 0.49f, 0.0f}}) {
        pn::hostSetParam(&h, c.index, c.set);
        run();
        EXPECT_FLOAT_EQ(pn::hostGetParam(&h, c.index), c.expected) << c.index << " " << c.set;
    }
    pn::hostSetParam(&h, 99, 1.0f);  // out of range: nothing happens
    EXPECT_EQ(pn::hostGetParam(&h, 99), 0.0f);
    // A bad index still yields a buffer that can be read, the shared silence, and not null.
    EXPECT_EQ(pn::hostGetParamBuffer(&h, 99), pn::silence_f32);
}

// Modulation is added on the parameter's 0..1 scale and then mapped back to its range, so the same
// control signal moves a wide parameter further than a narrow one.
TEST_F(PluginNodeTest, ModulationInputMovesTheParameter) {
    const uint16_t id = addPlugin();
    const uint16_t source = fixture.add({}, {SignalKind::Control});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 2, false));
    float* control = fixture.graph.pool().control(node(source).outputs[0].buffer_index);
    // The test plays the source's part by writing its output buffer directly.
    std::fill_n(control, 256, 0.25f);
    BwPluginHost h = host(id);
    // The plugin is given the source's own buffer, not a copy of it.
    EXPECT_EQ(pn::hostGetControl(&h, 2, false), control);  // Gain's modulation input
    data(id).params[gain].f.value = 1.0f;  // the middle of 0..2
    run();
    EXPECT_FLOAT_EQ(data(id).params[gain].f.display, 1.5f);  // 0 + 2 x (0.5 + 0.25)
    // Smoothing moves the block value toward the modulated target.
    EXPECT_GT(pn::hostGetParam(&h, gain), 1.0f);
    // Starting from 1, one block covers about 0.487 of the way to 1.5, which is roughly 1.24.
    EXPECT_LT(pn::hostGetParam(&h, gain), 1.5f);
}

// The plugin sees at most 32 events, and offsets no higher than 255 even when the engine's block
// is longer.
TEST_F(PluginNodeTest, NotesArriveWithCappedOffsetsAndCount) {
    // With 1024 frames, offsets 700 and 701 lie inside the block, so it is the cap for the plugin
    // that changes them and not the block's end.
    graph::engine_block_length.store(1024);
    const uint16_t id = addPlugin();
    const uint16_t source = fixture.add({}, {SignalKind::Note});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 1, false));
    auto& notes = fixture.graph.pool().note(node(source).outputs[0].buffer_index);
    // push appends, so the count is cleared first to make the next event number 0.
    notes.count = 0;
    notes.push({700, graph::note_on, 60, 100, 0});
    notes.push({701, graph::note_off, 60, 0, 0});
    // These bring the total to 40. The first 32 arrive in order and the last 8 are dropped, which
    // is why event 31 below has pitch 31.
    for (int i = 2; i < 40; ++i) notes.push({uint16_t(i), graph::note_on, uint8_t(i), 90, 0});
    run();
    const BwPluginNoteList& seen = state(id).notes;
    EXPECT_EQ(seen.count, 32);
    EXPECT_EQ(seen.events[0].offset, 255);
    EXPECT_EQ(seen.events[0].pitch, 60);
    EXPECT_EQ(seen.events[0].velocity, 100);
    EXPECT_EQ(seen.events[1].velocity, 0);  // a note-off
    EXPECT_EQ(seen.events[31].pitch, 31);
    BwPluginHost h = host(id);
    // The node has four inputs and one output, so input 8 and output 1 do not exist. Both give the
    // shared empty list, as does a port of another kind.
    EXPECT_EQ(pn::hostGetNote(&h, 8, false), &pn::silence_note_buf);
    EXPECT_EQ(pn::hostGetNote(&h, 1, true), &pn::silence_note_buf);
    EXPECT_EQ(pn::hostGetNote(&h, 0, false), &pn::silence_note_buf);  // an audio input
}

// A plugin that writes through an output it does not have, a wrong-kind or unconnected
// input, writes into buffers of its own node: nothing shared changes.
TEST_F(PluginNodeTest, StrayWritesStayInTheNode) {
    const uint16_t writer = addPlugin();
    const uint16_t other = addPlugin();
    // The field holds the output index plus one; the node itself has only output 0.
    state(writer).write_output = 10;  // output 9
    run();
    // The second block would meet anything the first had left in a buffer that is shared.
    run();
    auto& pool = fixture.graph.pool();
    // The reads go through the other node, whose inputs are unconnected, so a value leaking out of
    // the writer would show up here.
    BwPluginHost h = host(other);
    for (const float* read : {pn::hostGetAudioLR(&h, 0, false), pn::hostGetAudioRR(&h, 0, false),
                              pool.control(0), pool.audio(0).left, pool.audio(0).right})
        EXPECT_TRUE(std::all_of(read, read + 256, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(pool.gate(0), pool.gate(0) + 256, [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(pool.integer(0), pool.integer(0) + 256, [](int16_t v) { return v == 0; }));
    // Checked over 1024 samples, well past the 256 of this block, since a longer block reads
    // further into it.
    EXPECT_TRUE(std::all_of(pn::silence_f32, pn::silence_f32 + 1024, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(pn::hostGetConnectionCount(&h, 40, false), 0);
}

TEST_F(PluginNodeTest, GainRunsAudioAndCallbacksFollowTheEngine) {
    const uint16_t id = addPlugin();
    const uint16_t source = fixture.add({}, {SignalKind::Audio});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 0, false));
    // The plugin hears of the cable while it is being connected, before any block has run.
    EXPECT_EQ(state(id).connection_calls, 1u);
    const graph::AudioBuffer in = fixture.graph.pool().audio(node(source).outputs[0].buffer_index);
    std::fill_n(in.left, 256, 0.5f);
    std::fill_n(in.right, 256, -0.5f);
    data(id).params[gain].f.value = 0.5f;
    // The smoother is set along with the value to keep the gain flat over the block. Gliding down
    // from the default 1, it would still be near 0.88 at sample 100, and the output about 0.44
    // instead of 0.25.
    data(id).block_value[gain] = data(id).sample_value[gain] = 0.5f;
    run();
    const graph::AudioBuffer out = fixture.graph.pool().audio(node(id).outputs[0].buffer_index);
    EXPECT_FLOAT_EQ(out.left[100], 0.25f);
    EXPECT_FLOAT_EQ(out.right[100], -0.25f);
    EXPECT_EQ(state(id).frames, 256u);
    EXPECT_EQ(state(id).frames_div4, 64u);
    EXPECT_FLOAT_EQ(state(id).sample_rate, 48000.0f);

    // The callbacks are function pointers stored in the node, so the node is named twice: once to
    // find the function and once as its argument.
    node(id).onPause(node(id));
    node(id).onPlay(node(id));
    EXPECT_EQ(state(id).pause_calls, 1u);
    EXPECT_EQ(state(id).play_calls, 1u);

    // The unload count is read from the library, because the node's state block cannot be read
    // once the node is removed. The registry's own handle makes sure it is the copy that the node
    // runs.
    auto unloads = reinterpret_cast<uint32_t (*)()>(
        ::dlsym(graph::plugin_registry::entry(0)->handle, "test_gain_unload_calls"));
    ASSERT_NE(unloads, nullptr);
    // The count belongs to the library and not to this test, so only its change is compared.
    const uint32_t before = unloads();
    fixture.graph.removeNode(id);
    EXPECT_EQ(unloads(), before + 1);
}

// Takes the live node through its record to JSON text, the form that the tests below compare and
// read back.
std::string saved(const graph::Node& node) {
    json::Writer writer;
    // EXPECT and not ASSERT, here and in read: an ASSERT returns without a value, which a function
    // with a result does not allow.
    EXPECT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node)));
    return std::string(writer.text());
}

graph::NodeData read(std::string_view text) {
    json::Reader reader(text);
    allocators::GeneralMemorySource memory;
    auto data = graph::parseNodeData(reader, memory);
    EXPECT_TRUE(data.has_value());
    // A failed parse has been reported by the line above; the empty record lets the test go on
    // without touching a missing value.
    return data.value_or(graph::NodeData{});
}

TEST_F(PluginNodeTest, RecordKeepsValuesByName) {
    const uint16_t id = addPlugin();
    BwPluginHost h = host(id);
    pn::hostSetParam(&h, gain, 1.5f);
    pn::hostSetParam(&h, mode, 2.0f);
    pn::hostSetParam(&h, bypass, 1.0f);
    // No block has run since the values were set, so Gain's 1.5 is the value asked for and not the
    // smoothed one. Values stand in parameter order, and Bypass is written as a boolean.
    EXPECT_EQ(saved(node(id)),
              R"({"PluginNode":{"plugin_id":"test.gain","plugin_index":0,"params":{"Gain":1.5,"Mode":2,"Bypass":true,"Level":0}}})");

    // Restored by name, without clamping; unknown names ignored; absent ones keep their
    // value; "params" that is not an object counts for nothing.
    const uint16_t back = addPlugin();
    const graph::NodeData record =
        read(R"({"PluginNode":{"plugin_id":"test.gain","params":{"Nope":3,"Gain":7.5,"Mode":-2.5,"Bypass":false,"x":"y"}}})");
    ASSERT_TRUE(graph::applyNodeData(node(back), record));
    // onDeserialize works from the record that applyNodeData has put in the node, so the two calls
    // keep this order.
    node(back).onDeserialize(node(back));
    BwPluginHost hb = host(back);
    // 7.5 lies outside Gain's 0..2 and is kept. It also reads back without a block having run, so
    // a restore jumps to the value instead of smoothing toward it.
    EXPECT_FLOAT_EQ(pn::hostGetParam(&hb, gain), 7.5f);
    // The saved -2.5 is still rounded to a whole step, away from zero, although restored values
    // are not clamped.
    EXPECT_FLOAT_EQ(pn::hostGetParam(&hb, mode), -3.0f);
    EXPECT_FLOAT_EQ(pn::hostGetParam(&hb, bypass), 0.0f);
    EXPECT_FLOAT_EQ(pn::hostGetParam(&hb, level), 0.0f);
    // on_load ran at creation with the defaults, then with the restored values.
    EXPECT_EQ(state(back).load_calls, 2u);
    // The restored values are in place before on_load runs again, just as the defaults were at
    // creation.
    EXPECT_FLOAT_EQ(state(back).gain_at_load, 7.5f);

    const graph::NodeData not_object = read(R"({"PluginNode":{"plugin_id":"test.gain","params":[1,2]}})");
    EXPECT_EQ(not_object.record<pn::Saved>().params.count, 0);
    // A name is kept to 40 bytes, so a longer saved name matches nothing.
    const graph::NodeData long_name =
        read(R"({"PluginNode":{"params":{"GainGainGainGainGainGainGainGainGainGainX":1}}})");
    // The saved name is 41 bytes long: ten times "Gain" and an X that is cut off.
    EXPECT_EQ(long_name.record<pn::Saved>().params.name_lens[0], 40);
}

// A parameter kind the interface leaves undefined is a boolean everywhere: its widget, its
// value to the plugin, its saved form and its restore.
TEST(PluginNodeOddKind, AKindAboveTwoIsSavedAndRestoredAsABoolean) {
    // This test uses its own folder and graph instead of the shared fixture, so that the odd
    // plugin is the single registry entry, at index 0.
    test_support::PluginFolder folder;
    folder.put("tg_odd_kind", "tg_odd_kind.so");
    graph::plugin_registry::scanDirectory(folder.scan.string());
    ASSERT_EQ(graph::plugin_registry::count(), 1);
    test_support::GraphFixture fixture;
    const auto add = [&] {
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::PluginNode);
        EXPECT_TRUE(fixture.graph.addUserPluginNodeMainThread(0, id));
        return id;
    };
    const uint16_t id = add();
    BwPluginHost h{};
    h.node = &fixture.node(id);
    pn::hostSetParam(&h, bypass, 1.0f);
    // Read straight after the set, with no block between: this kind is not smoothed.
    EXPECT_FLOAT_EQ(pn::hostGetParam(&h, bypass), 1.0f);
    EXPECT_EQ(fixture.node(id).inputs.size(), 4u) << "no modulation input of its own";
    const std::string text = saved(fixture.node(id));
    EXPECT_NE(text.find(R"("Bypass":true)"), std::string::npos) << text;

    const uint16_t back = add();
    ASSERT_TRUE(graph::applyNodeData(fixture.node(back), read(text)));
    fixture.node(back).onDeserialize(fixture.node(back));
    BwPluginHost hb{};
    hb.node = &fixture.node(back);
    EXPECT_FLOAT_EQ(pn::hostGetParam(&hb, bypass), 1.0f);
    fixture.graph.deinit();  // the nodes go before the registry closes the library
}

// A saved node whose plugin is not installed: a placeholder with the ports its saved
// cables use, silent outputs, and its record kept as it was read.
TEST_F(PluginNodeTest, AMissingPluginGivesASilentPlaceholderWithItsCabledPorts) {
    using Cable = graph::serialization::SerializedConnection;
    // Node 7 is the missing one. It is the source of the first cable, at output 1, and the target
    // of the next three, at inputs 3, 0 and 200. In the saved numbers 3 comes back as Control, 6
    // as Note, and 1 is the generic kind.
    const Cable cables[] = {
        {.source_node = 7, .source_port = 1, .target_node = 9, .target_port = 0, .source_signal_type = 3, .target_signal_type = 3},
        {.source_node = 2, .source_port = 0, .target_node = 7, .target_port = 3, .source_signal_type = 6, .target_signal_type = 6},
        {.source_node = 2, .source_port = 0, .target_node = 7, .target_port = 0, .source_signal_type = 1, .target_signal_type = 1},
        {.source_node = 2, .source_port = 0, .target_node = 7, .target_port = 200, .source_signal_type = 2, .target_signal_type = 2},
        {.source_node = 8, .source_port = 5, .target_node = 9, .target_port = 6, .source_signal_type = 2, .target_signal_type = 2},
    };
    const auto ports = graph::nodes::plugin_placeholder::portsFor(7, cables);
    // The count is the highest cabled port within the limit plus one: input 3 makes four inputs
    // and output 1 makes two outputs, with uncabled ports filled in so that the saved port numbers
    // still fit.
    ASSERT_EQ(ports.input_count, 4u) << "port 200 is past the limit; node 8's cable is not its own";
    ASSERT_EQ(ports.output_count, 2u);
    EXPECT_EQ(ports.inputs[0], SignalKind::Audio) << "a generic kind is served as audio";
    EXPECT_EQ(ports.inputs[1], SignalKind::Audio) << "an uncabled port in between";
    EXPECT_EQ(ports.inputs[3], SignalKind::Note);
    EXPECT_EQ(ports.outputs[0], SignalKind::Audio);
    EXPECT_EQ(ports.outputs[1], SignalKind::Control);

    pn::Saved kept;
    // Ten bytes without a terminator; the length is kept in its own field.
    std::memcpy(kept.plugin_id, "absent.one", 10);
    kept.plugin_id_len = 10;
    // False means that the plugin was not found. The ports are then held for the node created
    // next, since createNode takes only an id and a type, so this call has to come before it.
    ASSERT_FALSE(pn::prepareSavedNode(kept, ports));
    const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::PluginNode);
    ASSERT_TRUE(fixture.graph.createNode(id, graph::NodeType::PluginNode));
    ASSERT_TRUE(pn::isPlaceholder(node(id)));
    ASSERT_EQ(node(id).outputs.size(), 2u);
    EXPECT_EQ(node(id).outputs[1].signalKind(), SignalKind::Control);
    const uint16_t sink = fixture.add({SignalKind::Control}, {});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(id, 1, sink, 0, false));
    float* out = node(id).pool->control(node(id).outputs[1].loadBufferIndex());
    // Filled with a non-zero value first: a buffer that merely started at zero would pass without
    // the placeholder ever clearing it.
    std::fill_n(out, 256, 0.5f);
    run();
    EXPECT_EQ(std::count(out, out + 256, 0.0f), 256);

    // The record is what was read: nothing live overwrites it.
    graph::NodeData record;
    record.tag = graph::NodeType::PluginNode;
    // The payload holds the bytes of the record type that the tag names, so tag and type must
    // agree.
    std::memcpy(record.payload.data(), &kept, sizeof kept);
    ASSERT_TRUE(graph::applyNodeData(node(id), record));
    // The params are empty because a placeholder has no live parameters to write, while the
    // plugin's id survives for a later save.
    EXPECT_EQ(saved(node(id)), R"({"PluginNode":{"plugin_id":"absent.one","plugin_index":0,"params":{}}})");
}

// A placeholder with more ports than the placeholders of its type made before outgrows
// the arena its slot was given: the node is made again in a whole one, and is still the
// placeholder with every port, for each of the three plugin types.
TEST(PluginPlaceholders, OneThatOutgrowsItsTypesArenaIsMadeWhole) {
    namespace pp = graph::nodes::plugin_placeholder;
    test_support::CatalogueFolder catalogues;  // no CLAP or VST3 plugin known
    test_support::GraphFixture fixture(64, 400);
    const auto ports = [](uint8_t count) {
        pp::Ports made;
        made.input_count = made.output_count = count;
        // Every slot gets a kind, though only the first count of them are used. Inputs and outputs
        // differ in kind, so the two sides are not alike.
        std::fill_n(made.inputs, pp::max_ports, SignalKind::Audio);
        std::fill_n(made.outputs, pp::max_ports, SignalKind::Control);
        return made;
    };
    for (const graph::NodeType type : {graph::NodeType::PluginNode, graph::NodeType::CLAPNode, graph::NodeType::VST3Node}) {
        const std::string_view name = graph::getNodeDisplayName(type);
        // The order matters: the placeholder with one port comes first and settles the arena size
        // for its type, and the one with 60 then has to outgrow it.
        for (const uint8_t count : {1, 60}) {
            // Generic because each plugin type has its own Saved type and its own prepare
            // function, though the fields set here have the same names in all three.
            const auto prepare = [&](auto saved, auto prepare_saved) {
                std::memcpy(saved.plugin_id, "gone.plugin", 11);
                saved.plugin_id_len = 11;
                EXPECT_FALSE(prepare_saved(saved, ports(count))) << name;
            };
            if (type == graph::NodeType::PluginNode) prepare(pn::Saved{}, pn::prepareSavedNode);
            if (type == graph::NodeType::CLAPNode) prepare(graph::nodes::clap_node::Saved{}, graph::nodes::clap_node::prepareSavedNode);
            if (type == graph::NodeType::VST3Node) prepare(graph::nodes::vst3_node::Saved{}, graph::nodes::vst3_node::prepareSavedNode);
            const uint16_t id = fixture.graph.reserveNodeId(type);
            // Picks up the ports that prepare has just left for this type. Success is required at
            // both counts, so running out of arena must not surface as an error.
            const auto made = fixture.graph.createNode(id, type);
            ASSERT_TRUE(made) << name << " with " << int(count) << " ports: error." << errorName(made.error());
            const graph::Node& node = fixture.node(id);
            EXPECT_EQ(node.inputs.size(), count) << name;
            EXPECT_EQ(node.outputs.size(), count) << name;
            EXPECT_TRUE(type == graph::NodeType::PluginNode ? pn::isPlaceholder(node)
                        : type == graph::NodeType::CLAPNode ? graph::nodes::clap_node::isPlaceholder(node)
                                                            : graph::nodes::vst3_node::isPlaceholder(node))
                << name;
        }
    }
    // Prepared ports are kept outside the graph, so they are cleared here to keep them from
    // reaching a node made by a later test.
    graph::nodes::plugin_placeholder::clearPending();
}

}  // namespace
