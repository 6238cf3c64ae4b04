// The VST3 node hosting the test plugins: set-up from the plugin's buses and parameters,
// the inert and failing cases, parameter flow both ways, notes, audio, the transport and
// the saved record with both plugin states. What the plugin received is read from its log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/saved/node_data.h"
#include "graph/plugins/bundle_error.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/plugins/vst3_instances.h"
#include "graph/plugins/vst3_registry.h"
#include "json/reader.h"
#include "json/writer.h"
#include "plugins/test_vst3_log.h"
#include "support/catalogue_plugins.h"
#include "support/graph_fixture.h"
#include "support/user_plugins.h"

namespace {

using graph::SignalKind;
namespace vn = graph::nodes::vst3_node;
namespace reg = graph::vst3_registry;

constexpr std::string_view gain_id = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
constexpr std::string_view sine_id = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

std::vector<std::string> lines;
void keepLine(std::string_view line) { lines.emplace_back(line); }

bool hasLine(std::string_view line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

class Vst3NodeTest : public testing::Test {
protected:
    Vst3NodeTest() : fixture(160, 400) {
        graph::engine_sample_rate.store(48000.0f);
        graph::engine_block_length.store(256);
        lines.clear();
        graph::setCatalogueLogSink(keepLine);
    }
    ~Vst3NodeTest() override {
        for (uint16_t id : made) {
            if (fixture.graph.findNode(id)) fixture.graph.removeNode(id);
        }
        graph::setCatalogueLogSink(nullptr);
        graph::engine_sample_rate.store(44100.0f);
    }

    // Loads a variant of the test module; the catalogue entry of its Gain (or Sine).
    uint16_t entry(std::string_view variant, std::string_view id = gain_id) {
        reg::tryLoadBundle(test_support::cataloguePlugin(variant).string());
        const auto index = reg::findById(id);
        EXPECT_TRUE(index.has_value());
        return index.value_or(0);
    }
    // The module's log; the module is loaded here when no test before loaded it, and kept
    // loaded for the test run (the catalogue opens the same library).
    TvLog& log(std::string_view variant) {
        void* handle = ::dlopen(test_support::cataloguePlugin(variant).c_str(), RTLD_LAZY);
        EXPECT_NE(handle, nullptr);
        return *static_cast<TvLog*>(::dlsym(handle, "test_vst3_log"));
    }
    template <typename Fn>
    Fn symbol(std::string_view variant, const char* name) {
        void* handle = ::dlopen(test_support::cataloguePlugin(variant).c_str(), RTLD_LAZY);  // kept, as for `log`
        return reinterpret_cast<Fn>(::dlsym(handle, name));
    }
    uint16_t add(std::string_view variant, std::string_view id = gain_id) {
        const uint16_t index = entry(variant, id);
        lines.clear();  // the catalogue's lines; the creation's follow
        const uint16_t node_id = fixture.graph.reserveNodeId(graph::NodeType::VST3Node);
        if (!fixture.graph.addVst3NodeMainThread(index, node_id)) return 0;
        made.push_back(node_id);
        return node_id;
    }
    graph::Node& node(uint16_t id) { return fixture.node(id); }
    void run(int blocks = 1) {
        for (int i = 0; i < blocks; ++i) test_support::runNodes(fixture.graph);
    }
    void connect(uint16_t src, uint16_t dst, uint8_t port) {
        ASSERT_TRUE(fixture.graph.connectPortsImpl(src, 0, dst, port, false).has_value());
    }
    // The points the plugin received for parameter `id` in block `block`.
    static std::vector<double> points(const TvLog& log, uint32_t block, uint32_t id) {
        std::vector<double> out;
        for (uint32_t i = 0; i < log.point_count; ++i)
            if (log.points[i].block == block && log.points[i].id == id) out.push_back(log.points[i].value);
        return out;
    }

    test_support::CatalogueFolder catalogues;
    test_support::GraphFixture fixture;
    std::vector<uint16_t> made;
};

TEST_F(Vst3NodeTest, SetUpFollowsTheBusesAndParameters) {
    struct Case {
        const char* variant;
        std::string_view id;
        bool audio_in, note_in;
        uint8_t in_channels, out_channels;
        uint32_t params;
        bool editor;
    };
    const Case cases[] = {
        {"test_vst3", gain_id, true, false, 2, 2, 2, true},
        {"test_vst3", sine_id, false, true, 2, 2, 2, true},
        {"tv_wide", gain_id, true, false, 4, 6, 2, true},
        {"tv_out40", gain_id, true, false, 2, 16, 2, true},
        {"tv_out0", gain_id, true, false, 2, 1, 2, true},
        {"tv_businfo_fail", gain_id, true, false, 2, 2, 2, true},
        {"tv_params300", gain_id, true, true, 2, 2, 253, true},
        {"tv_single", gain_id, true, false, 2, 2, 2, true},
        {"tv_no_ctrl", gain_id, true, false, 2, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant + std::string(" ") + std::string(c.id));
        const uint16_t id = add(c.variant, c.id);
        ASSERT_NE(id, 0);
        const vn::Layout l = vn::layout(node(id));
        EXPECT_EQ(l.has_audio_in, c.audio_in);
        EXPECT_EQ(l.has_note_in, c.note_in);
        EXPECT_TRUE(l.has_audio_out);
        EXPECT_EQ(l.in_channels, c.in_channels);
        EXPECT_EQ(l.out_channels, c.out_channels);
        EXPECT_EQ(vn::params(node(id)).count, c.params);
        EXPECT_EQ(l.has_editor, c.editor);
        EXPECT_TRUE(l.ready && l.active);
        EXPECT_EQ(node(id).inputs.size(), size_t(c.audio_in) + c.note_in + c.params);
        for (uint32_t p = 0; p < c.params; ++p) {
            EXPECT_EQ(vn::params(node(id)).records[p].mod_port, l.fixed_inputs + p);
            EXPECT_EQ(node(id).inputs[l.fixed_inputs + p].signalKind(), SignalKind::Control);
        }
        EXPECT_EQ(vn::instance(node(id))->controller_is_component, std::string_view(c.variant) == "tv_single");
    }
    // Read-only, non-automatable and program-change parameters are left out; an unpaired
    // surrogate in a title becomes "?".
    const uint16_t gain = made.front();
    EXPECT_EQ(vn::paramName(node(gain), 0), "Gain");
    EXPECT_EQ(vn::paramName(node(gain), 1), "Dr?ve");
    EXPECT_EQ(vn::params(node(gain)).ids[1], 4u);
    EXPECT_FLOAT_EQ(vn::params(node(gain)).records[0].value, 0.5f);
    EXPECT_TRUE(hasLine("warning: VST3: no edit controller for 'Test Gain' (no params/GUI)"));
    EXPECT_GE(log("test_vst3").connects, 2u);
}

TEST_F(Vst3NodeTest, InertNodesWarnAndNeverProcess) {
    struct Case {
        const char* variant;
        const char* warning;
        bool ready;
    };
    const Case cases[] = {
        {"tv_no_f32", "warning: VST3: 'Test Gain' rejects 32-bit float processing \u2014 node will be inert", false},
        {"tv_setup_fail", "warning: VST3: setupProcessing failed for 'Test Gain'", false},
        {"tv_active_fail", "warning: VST3: component.setActive failed for 'Test Gain'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        lines.clear();
        const uint16_t id = add(c.variant);
        ASSERT_NE(id, 0);
        EXPECT_TRUE(hasLine(c.warning));
        EXPECT_EQ(vn::layout(node(id)).ready, c.ready);
        EXPECT_FALSE(vn::layout(node(id)).active);
        run(3);
        node(id).onPlay(node(id));
        EXPECT_EQ(log(c.variant).blocks, 0u);
        EXPECT_EQ(log(c.variant).processing_on, 0u);
    }
}

std::vector<std::string> console_lines;
void keepConsoleLine(std::string_view line) { console_lines.emplace_back(line); }

// Whatever setProcessing answers, the plugin is processed from the first block and
// asked once per start; an answer other than kResultOk or kNotImplemented is reported
// once per plugin, however many nodes and blocks meet it.
TEST_F(Vst3NodeTest, SetProcessingIsAskedOncePerStartAndItsAnswerIsAdvisory) {
    struct Case {
        std::string_view id;
        Steinberg::tresult answer;
        size_t warnings;
    };
    const Case cases[] = {
        {gain_id, Steinberg::kResultOk, 0},
        {gain_id, Steinberg::kNotImplemented, 0},
        {sine_id, Steinberg::kResultFalse, 1},
        {sine_id, Steinberg::kInternalError, 0},  // that plugin was reported already
    };
    int& answer = *symbol<int*>("test_vst3", "test_vst3_set_processing_answer");
    const TvLog& l = log("test_vst3");
    graph::message_log::setConsoleSink(keepConsoleLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        answer = int(c.answer);
        (void)graph::message_log::drainRing();
        console_lines.clear();
        const uint32_t blocks = l.blocks, on = l.processing_on, off = l.processing_off;
        const uint16_t a = add("test_vst3", c.id), b = add("test_vst3", c.id);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        run(3);
        EXPECT_EQ(l.blocks, blocks + 6);  // both nodes from their first block
        EXPECT_EQ(l.processing_on, on + 2);
        EXPECT_TRUE(vn::layout(node(a)).started);
        node(a).onPause(node(a));
        node(a).onPlay(node(a));
        run(2);
        EXPECT_EQ(l.processing_off, off + 1);
        EXPECT_EQ(l.processing_on, on + 3);  // the resume only
        (void)graph::message_log::drainRing();
        size_t warnings = 0;
        for (const std::string& line : console_lines)
            warnings += line.find("answered setProcessing(true) with") != std::string::npos;
        EXPECT_EQ(warnings, c.warnings);
        fixture.graph.removeNode(a);
        fixture.graph.removeNode(b);
    }
    answer = int(Steinberg::kResultOk);
    graph::message_log::setConsoleSink(nullptr);
}

TEST_F(Vst3NodeTest, TheInstancePoolHoldsOneHundredTwentyEight) {
    const TvLog& l = log("test_vst3");
    const int32_t live_before = l.live_objects;
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < reg::max_instances; ++i) {
        const uint16_t id = add("test_vst3");
        ASSERT_NE(id, 0) << i;
        ids.push_back(id);
    }
    lines.clear();
    EXPECT_EQ(add("test_vst3"), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "warning: VST3: instance pool full");
    EXPECT_EQ(lines[1], "error: VST3: failed to create instance for 'Test Gain'");
    EXPECT_EQ(lines[2], "error: VST3 plugin 'Test Gain' could not be loaded: too many VST3 plugins are open");
    fixture.graph.removeNode(ids[5]);
    EXPECT_NE(add("test_vst3"), 0);
    for (uint16_t id : made) {
        if (fixture.graph.findNode(id)) fixture.graph.removeNode(id);
    }
    made.clear();
    EXPECT_EQ(reg::instancesInUse(), 0u);
    EXPECT_EQ(l.live_objects, live_before);  // every component and controller released
    // An index past the catalogue.
    lines.clear();
    const uint16_t node_id = fixture.graph.reserveNodeId(graph::NodeType::VST3Node);
    EXPECT_FALSE(fixture.graph.addVst3NodeMainThread(999, node_id));
    EXPECT_EQ(lines, std::vector<std::string>{"error: VST3: plugin index 999 not found"});
}

TEST_F(Vst3NodeTest, KnobsEditsAndModulationReachTheProcessorOnce) {
    const uint16_t id = add("test_vst3");
    TvLog& l = log("test_vst3");
    l = TvLog{.live_objects = l.live_objects};
    graph::Node& n = node(id);
    graph::ModParam& knob = vn::params(n).records[0];
    run();  // the values known at creation are not sent again
    EXPECT_TRUE(points(l, 1, 0).empty());
    graph::storeRelaxed(knob.value, 0.3f);
    run();
    EXPECT_EQ(points(l, 2, 0), std::vector<double>{double(0.3f)});
    run();
    EXPECT_TRUE(points(l, 3, 0).empty());
    EXPECT_EQ(l.processing_on, 1u);

    // The controller follows the knob at the next refresh.
    vn::refreshNode(n);
    ASSERT_EQ(l.ctrl_set_count, 1u);
    EXPECT_DOUBLE_EQ(l.ctrl_sets[0].value, double(0.3f));

    // An edit from the plugin's own thread moves the knob, reaches the processor once and
    // is not echoed to the controller.
    const auto edit = symbol<void (*)(uint32_t, double)>("test_vst3", "test_vst3_edit_from_thread");
    test_support::ConsoleCapture console;  // the plugin thread's line comes through the audio log ring
    graph::message_log::drainRing();
    edit(0, 0.75);
    EXPECT_FLOAT_EQ(knob.value, 0.75f);
    run(2);
    EXPECT_EQ(points(l, 4, 0), std::vector<double>{0.75});
    EXPECT_TRUE(points(l, 5, 0).empty());
    vn::refreshNode(n);  // takes restart flag 4: the values are read back
    EXPECT_EQ(l.ctrl_set_count, 1u);
    graph::message_log::drainRing();
    EXPECT_EQ(console.matching("[audio] info: vst3 host: restartComponent(flags=0x4)").size(), 1u);
    run();
    EXPECT_EQ(points(l, 6, 0), std::vector<double>{0.75});  // read back: sent again

    // Modulation: knob 0.7 + 0.5 sends 1.0 every block; the knob keeps 0.7.
    graph::storeRelaxed(knob.value, 0.7f);
    const uint16_t lfo = fixture.add({}, {SignalKind::Control});
    connect(lfo, id, knob.mod_port);
    float* mod = fixture.graph.pool().control(node(lfo).outputs[0].buffer_index);
    for (uint64_t f = 0; f < graph::blockLength(); ++f) mod[f] = 0.5f;
    run(2);
    EXPECT_EQ(points(l, 7, 0).back(), 1.0);
    EXPECT_EQ(points(l, 8, 0), std::vector<double>{1.0});
    EXPECT_FLOAT_EQ(knob.value, 0.7f);
    const graph::NodeData record = graph::nodeDataToUnion(n);
    EXPECT_FLOAT_EQ(record.record<vn::Saved>().values[0], 0.7f);

    // A plugin thread editing while blocks and refreshes run (a race checker's case).
    std::thread plugin([&n] {
        for (int i = 0; i < 2000; ++i) vn::instance(n)->handler.performEdit(4, (i % 100) / 100.0);
    });
    for (int i = 0; i < 100; ++i) {
        run();
        vn::refreshNode(n);
    }
    plugin.join();
    EXPECT_FLOAT_EQ(vn::params(n).records[1].value, 0.99f);
}

TEST_F(Vst3NodeTest, SixtyFourParametersSendPerBlockAndTheRestWait) {
    const uint16_t id = add("tv_params300");
    TvLog& l = log("tv_params300");
    l = TvLog{.live_objects = l.live_objects};
    // Values the plugin reported at creation (k / 300, which an f32 rounds) are not sent
    // back to it, neither to the processor nor to the controller.
    run();
    EXPECT_EQ(l.point_count, 0u);
    vn::refreshNode(node(id));
    EXPECT_EQ(l.ctrl_set_count, 0u);

    const uint16_t lfo = fixture.add({}, {SignalKind::Control});
    const vn::Params p = vn::params(node(id));
    for (uint32_t i = 0; i < p.count; ++i) connect(lfo, id, p.records[i].mod_port);
    run();
    ASSERT_EQ(l.point_count, 64u);  // one queue per parameter, 64 queues
    for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(l.points[k].id, p.ids[k]);
}

TEST_F(Vst3NodeTest, NotesAudioAndTheTransportReachThePlugin) {
    const uint16_t sine = add("test_vst3", sine_id);
    TvLog& l = log("test_vst3");
    const uint16_t keys = fixture.add({}, {SignalKind::Note});
    connect(keys, sine, 0);
    auto& notes = fixture.graph.pool().note(node(keys).outputs[0].buffer_index);
    notes.count = 0;
    for (int i = 0; i < 200; ++i) notes.push({uint16_t(i), graph::note_on, 60, 127, 1});
    notes.events[1] = {5, graph::note_off, 61, 0, 3};
    graph::global_context::global_bpm.store(120.0f);
    graph::global_context::beat_position.store(3.0);
    run();
    ASSERT_EQ(l.event_count, 128u);
    EXPECT_EQ(l.events[0].type, 0);
    EXPECT_EQ(l.events[0].channel, 0);
    EXPECT_FLOAT_EQ(l.events[0].velocity, 1.0f);
    EXPECT_EQ(l.events[1].type, 1);
    EXPECT_EQ(l.events[1].channel, 2);
    EXPECT_EQ(l.events[1].offset, 5);
    EXPECT_EQ(l.project_time_samples, int64_t(std::trunc(3.0 * 60.0 / 120.0 * 48000.0)));
    EXPECT_EQ(l.context_state, vn::context_state);
    EXPECT_EQ(l.num_inputs, 0);
    graph::global_context::beat_position.store(0.0);

    // A mono output is heard on both channels.
    const uint16_t mono = add("tv_mono");
    const uint16_t src = fixture.add({}, {SignalKind::Audio});
    connect(src, mono, 0);
    const graph::AudioBuffer in = fixture.graph.pool().audio(node(src).outputs[0].buffer_index);
    for (uint64_t f = 0; f < graph::blockLength(); ++f) in.left[f] = in.right[f] = 0.25f;
    run();
    const graph::AudioBuffer out = fixture.graph.pool().audio(node(mono).outputs[0].buffer_index);
    EXPECT_FLOAT_EQ(out.left[10], 0.25f);  // gain 2 x 0.5
    EXPECT_FLOAT_EQ(out.right[10], 0.25f);

    // A 4-channel input bus gets silence past the pair.
    const uint16_t wide = add("tv_wide");
    connect(src, wide, 0);
    run();
    EXPECT_EQ(log("tv_wide").in_channels, 4);
    EXPECT_EQ(log("tv_wide").in_extra_nonzero, 0u);

    // The engine's pause stops processing and its resume starts it again.
    const uint32_t off = l.processing_off;
    node(sine).onPause(node(sine));
    EXPECT_EQ(l.processing_off, off + 1);
    node(sine).onPlay(node(sine));
    EXPECT_TRUE(vn::layout(node(sine)).started);
}

std::string saved(const graph::Node& node) {
    json::Writer writer;
    EXPECT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node)));
    return std::string(writer.text());
}

graph::NodeData read(std::string_view text) {
    json::Reader reader(text);
    allocators::GeneralMemorySource memory;
    auto data = graph::parseNodeData(reader, memory);
    EXPECT_TRUE(data.has_value());
    return data.value_or(graph::NodeData{});
}

TEST_F(Vst3NodeTest, StatesAndValuesComeBackFromTheRecord) {
    int& empty_state = *symbol<int*>("test_vst3", "test_vst3_empty_state");
    int& ctrl_byte = *symbol<int*>("test_vst3", "test_vst3_ctrl_state_byte");
    const auto set_blob = symbol<void (*)(const char*)>("test_vst3", "test_vst3_set_blob");
    const auto blob = symbol<const char* (*)()>("test_vst3", "test_vst3_blob");
    const auto gain = symbol<double (*)()>("test_vst3", "test_vst3_gain");
    TvLog& l = log("test_vst3");

    const uint16_t id = add("test_vst3");
    empty_state = 1;
    EXPECT_EQ(saved(node(id)), std::string(R"({"VST3Node":{"plugin_id":")") + std::string(gain_id) +
                                   R"(","param_values":[0.5,0],"vst3_state":""}})");
    empty_state = 0;

    // Gain and blob in the component's state; a controller state of one byte.
    set_blob("kept");
    graph::storeRelaxed(vn::params(node(id)).records[0].value, 0.25f);
    run();  // the processor's gain becomes 0.25
    ctrl_byte = 9;
    const std::string text = saved(node(id));
    ctrl_byte = 0;
    EXPECT_NE(text.find(R"("param_values":[0.25,0],"vst3_state":")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("vst3_ctrl_state":"CQ==")"), std::string::npos) << text;

    const uint16_t back = add("test_vst3");
    EXPECT_STREQ(blob(), "");
    const graph::NodeData record = read(text);
    ASSERT_TRUE(graph::applyNodeData(node(back), record));
    node(back).onDeserialize(node(back));
    EXPECT_STREQ(blob(), "kept");
    EXPECT_DOUBLE_EQ(gain(), 0.25);
    EXPECT_EQ(l.ctrl_state_restored, 9u);
    EXPECT_FLOAT_EQ(vn::params(node(back)).records[0].value, 0.25f);
    // The record of the restored node carries the same states.
    ctrl_byte = 9;
    EXPECT_EQ(saved(node(back)), text);
    ctrl_byte = 0;

    // A bad text is logged and restores nothing; more saved values than parameters set
    // only the parameters there are.
    lines.clear();
    const graph::NodeData bad =
        read(R"({"VST3Node":{"param_values":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1],"vst3_state":"abcde"}})");
    EXPECT_EQ(bad.record<vn::Saved>().value_count, 10);
    ASSERT_TRUE(graph::applyNodeData(node(back), bad));
    node(back).onDeserialize(node(back));
    EXPECT_EQ(lines, std::vector<std::string>{"warning: VST3: state decode failed: error.InvalidPadding"});
    EXPECT_STREQ(blob(), "kept");
    EXPECT_FLOAT_EQ(vn::params(node(back)).records[0].value, 0.1f);
    EXPECT_FLOAT_EQ(vn::params(node(back)).records[1].value, 0.2f);
    // The controller learns them at the next refresh.
    const uint32_t sets = l.ctrl_set_count;
    vn::refreshNode(node(back));
    EXPECT_EQ(l.ctrl_set_count, sets + 2);
}

TEST_F(Vst3NodeTest, FewerSavedValuesThanParametersSetTheFirstOnes) {
    const uint16_t id = add("tv_params300");
    const graph::NodeData record = read(R"({"VST3Node":{"param_values":[0.9,0.8,0.7]}})");
    ASSERT_TRUE(graph::applyNodeData(node(id), record));
    node(id).onDeserialize(node(id));
    const vn::Params p = vn::params(node(id));
    EXPECT_FLOAT_EQ(p.records[0].value, 0.9f);
    EXPECT_FLOAT_EQ(p.records[2].value, 0.7f);
    EXPECT_FLOAT_EQ(p.records[3].value, float(3 / 300.0));  // as the plugin reported it
}

// Values are read by index: one that is not a finite number leaves its parameter as the
// plugin holds it, and the ones after it still reach their own parameters.
TEST_F(Vst3NodeTest, ASavedValueThatIsNotANumberKeepsItsPlace) {
    const uint16_t id = add("tv_params300");
    const graph::NodeData record = read(R"({"VST3Node":{"param_values":[0.9,"nan",0.7,null,0.6]}})");
    ASSERT_TRUE(graph::applyNodeData(node(id), record));
    node(id).onDeserialize(node(id));
    const vn::Params p = vn::params(node(id));
    EXPECT_FLOAT_EQ(p.records[0].value, 0.9f);
    EXPECT_FLOAT_EQ(p.records[1].value, float(1 / 300.0));  // as the plugin reported it
    EXPECT_FLOAT_EQ(p.records[2].value, 0.7f);
    EXPECT_FLOAT_EQ(p.records[3].value, float(3 / 300.0));
    EXPECT_FLOAT_EQ(p.records[4].value, 0.6f);
}

TEST(Vst3Base64, EncodesAndRefusesBadTexts) {
    const std::vector<uint8_t> bytes = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(vn::encodeBase64(bytes), "YWJjZA==");
    EXPECT_EQ(vn::decodeBase64("YWJjZA==").value(), bytes);
    EXPECT_EQ(vn::decodeBase64("").value(), std::vector<uint8_t>{});
    struct Bad {
        const char* text;
        std::string_view error;
    };
    for (const Bad& b : {Bad{"abcde", "InvalidPadding"}, Bad{"YW=j", "InvalidPadding"}, Bad{"YW*j", "InvalidCharacter"},
                         Bad{"====", "InvalidPadding"}}) {
        SCOPED_TRACE(b.text);
        const auto decoded = vn::decodeBase64(b.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), b.error);
    }
}

}  // namespace
