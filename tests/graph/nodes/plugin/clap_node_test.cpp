// The CLAP node hosting the test plugins: ports, audio, the events each block sends (read
// back from the plugin's own log), set-up failures, the saved record and the plugin's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clap/events.h"
#include "clap/ext/timer-support.h"
#include "graph/core/engine_globals.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/saved/node_data.h"
#include "graph/plugins/clap_host.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/clap_plugins.h"
#include "support/graph_fixture.h"
#include "support/user_plugins.h"

namespace {

using graph::SignalKind;
using test_support::ClapLoggedEvent;
namespace cn = graph::nodes::clap_node;

constexpr uint32_t gain_id = 7;  // the test plugin's id of "Gain"

// Each test gets its own load of one plugin variant and an empty graph, with 48 kHz and 256 frames
// set before any node is added. The expected frame counts, buffer fills and sine period below all
// rest on those two numbers.
class ClapNodeTest : public testing::Test {
protected:
    explicit ClapNodeTest(std::string_view variant = "test_clap") : plugin(variant) {
        graph::engine_sample_rate.store(48000.0f);
        graph::engine_block_length.store(256);
    }
    ~ClapNodeTest() override {
        graph::engine_sample_rate.store(44100.0f);
        fixture.graph.deinit();  // the nodes go before the catalogue closes
    }

    // Goes through reserve and add as two steps, and turns a refused add into 0, so tests check
    // for success with `ASSERT_NE(id, 0)`. `index` is the plugin's place in the catalogue, not a
    // node id.
    uint16_t add(uint16_t index) {
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
        return graph::addClapNodeMainThread(fixture.graph, index, id) ? id : 0;
    }
    graph::Node& node(uint16_t id) { return fixture.node(id); }
    cn::State& state(uint16_t id) { return node(id).data<cn::State>(); }
    void run() { test_support::runNodes(fixture.graph); }
    // Copies the matching entries in log order. The log keeps growing over blocks until
    // `clearEvents`, so a test that wants the events of one block clears it just before that
    // `run`.
    std::vector<ClapLoggedEvent> eventsOf(uint16_t type) const {
        std::vector<ClapLoggedEvent> found;
        for (const ClapLoggedEvent& e : plugin.events())
            if (e.type == type) found.push_back(e);
        return found;
    }
    // An audio source feeding the node's input 0 with `level` on both channels.
    float* feedAudio(uint16_t id, float level) {
        // The source is a bare node with one audio output. Its buffer is filled by hand after
        // connecting and keeps its content over later runs. The check is an EXPECT because an
        // ASSERT can't be used in a function that returns a value.
        const uint16_t source = fixture.add({}, {SignalKind::Audio});
        EXPECT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 0, false));
        const auto buffer = fixture.graph.pool().audio(node(source).outputs[0].buffer_index);
        std::fill_n(buffer.left, 256, level);
        std::fill_n(buffer.right, 256, level);
        return buffer.left;
    }
    graph::AudioBuffer output(uint16_t id) { return fixture.graph.pool().audio(node(id).outputs[0].buffer_index); }

    // The order of these two members matters: `plugin` is built first and destroyed last, so the
    // library is still loaded while the graph and its nodes are torn down.
    test_support::ClapPluginLoaded plugin;
    test_support::GraphFixture fixture;
};

// TEST_F builds its fixture without arguments, so the variant's name has to come in as a template
// argument and is handed on to the base class here.
template <const char* Variant>
class ClapVariantTest : public ClapNodeTest {
protected:
    ClapVariantTest() : ClapNodeTest(Variant) {}
};
// These names are arrays at namespace scope because a string literal can't be a template argument
// itself.
constexpr char no_audio_ports[] = "tc_no_audio_ports";
constexpr char mono_out[] = "tc_mono_out";
constexpr char params256[] = "tc_params256";
constexpr char activate_false[] = "tc_activate_false";
constexpr char timers[] = "tc_timers";
using ClapNoAudioPortsTest = ClapVariantTest<no_audio_ports>;
using ClapMonoOutTest = ClapVariantTest<mono_out>;
using ClapParams256Test = ClapVariantTest<params256>;
using ClapActivateFalseTest = ClapVariantTest<activate_false>;
using ClapTimersTest = ClapVariantTest<timers>;
constexpr char synth[] = "tc_synth";
using ClapSynthTest = ClapVariantTest<synth>;

// A synthesizer as CLAP plugins are written: titled by its descriptor, its two envelopes'
// "A", "D", "S", "R" told apart by their modules, its waveform a stepped parameter.
TEST_F(ClapSynthTest, TheNodeIsTitledByThePluginAndSharedNamesShowTheirModules) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_EQ(cn::title(node(id)), "Test Expression Synth With Two Envelopes");
    const cn::State& s = state(id);
    std::vector<std::string> names;
    for (uint16_t i = 0; i < s.param_count; ++i) names.emplace_back(s.names[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"Gain", "Wave", "Amp/A", "Amp/D", "Amp/S", "Amp/R", "Filter/A",
                                               "Filter/D", "Filter/S", "Filter/R"}));
    // The count is of steps, not of values: 0..3 has four values but three steps, and 0 is kept
    // for a parameter that has no steps at all.
    EXPECT_EQ(cn::paramSteps(s, 0), 0u);  // continuous
    EXPECT_EQ(cn::paramSteps(s, 1), 3u);  // 0..3 in whole steps
}

TEST_F(ClapNodeTest, TestGainScalesItsStereoInput) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    graph::Node& n = node(id);
    ASSERT_EQ(n.inputs.size(), 2u);  // audio in, Gain's modulation input
    EXPECT_EQ(n.inputs[0].signalKind(), SignalKind::Audio);
    EXPECT_EQ(n.inputs[1].signalKind(), SignalKind::Control);
    ASSERT_EQ(n.outputs.size(), 1u);
    EXPECT_EQ(state(id).param_count, 1u);
    EXPECT_STREQ(state(id).names[0], "Gain");
    // Port 0 is the audio input, so the modulation inputs start at 1 and parameter i sits on port
    // i + 1 in this plugin.
    EXPECT_EQ(state(id).params[0].mod_port, 1);
    EXPECT_FLOAT_EQ(state(id).params[0].max, 2.0f);
    feedAudio(id, 0.4f);
    // Writing the value into the node's state is enough: the next block turns it into an event for
    // the plugin. Here 0.4 x 0.5 gives 0.2, checked on the first frame of one channel and the last
    // frame of the other.
    state(id).params[0].value = 0.5f;
    run();
    EXPECT_FLOAT_EQ(output(id).left[0], 0.2f);
    EXPECT_FLOAT_EQ(output(id).right[255], 0.2f);
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_last_frames"), 256u);
}

TEST_F(ClapNodeTest, AValueIsSentOnceAndAgainOnlyWhenItChanges) {
    const uint16_t id = add(plugin.gain);
    run();
    run();
    auto values = eventsOf(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 1u);  // untouched: the first block only
    EXPECT_EQ(values[0].param_id, gain_id);
    // 56 is the size of CLAP's parameter value event on a 64-bit platform, padding included. The
    // storage test further down counts in the same unit.
    EXPECT_EQ(values[0].size, 56u);
    EXPECT_EQ(values[0].value, 1.0);
    // In CLAP, -1 in these four fields is a wildcard: the value goes to the whole parameter and
    // not to one key, channel, port or note.
    EXPECT_EQ(values[0].key, -1);
    EXPECT_EQ(values[0].channel, -1);
    EXPECT_EQ(values[0].port_index, -1);
    EXPECT_EQ(values[0].note_id, -1);
    plugin.clearEvents();
    // 1.25 is exact in both float and double, so the widened value can be compared with EXPECT_EQ.
    // The second of the two runs after it must add nothing.
    state(id).params[0].value = 1.25f;
    run();
    run();
    values = eventsOf(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].value, 1.25);
}

TEST_F(ClapNodeTest, PauseStopsProcessingAndPlayStartsItAgain) {
    const uint16_t id = add(plugin.gain);
    graph::Node& n = node(id);
    // These are references to the library's live counters, so later reads see new calls. The
    // copies below fix the starting point, and the test looks only at the differences.
    const uint32_t& starts = plugin.global<uint32_t>("test_clap_start_calls");
    const uint32_t& stops = plugin.global<uint32_t>("test_clap_stop_calls");
    const uint32_t starts_before = starts, stops_before = stops;
    run();
    run();
    EXPECT_EQ(starts - starts_before, 1u);  // the first block starts it, once
    n.onPause(n);
    n.onPause(n);  // already stopped
    EXPECT_EQ(stops - stops_before, 1u);
    n.onPlay(n);
    // The second start is counted only after a block has run, so this test doesn't fix whether
    // `onPlay` or the block makes the call.
    run();
    EXPECT_EQ(starts - starts_before, 2u);
    EXPECT_EQ(stops - stops_before, 1u);
}

TEST_F(ClapNodeTest, TheTransportCarriesTempoAndBeatsInFixedPoint) {
    add(plugin.gain);
    // At 90 beats a minute 3.3 beats last 2.2 seconds. Both positions are scaled by 2^31, CLAP's
    // fixed-point factor. The seconds come to 4724464025.6, which shows that the fraction is cut
    // off: rounding would give a last digit of 6 instead of 5.
    graph::global_context::beat_position.store(3.3);
    graph::global_context::global_bpm.store(90.0f);
    run();
    const auto transport = eventsOf(CLAP_EVENT_TRANSPORT);
    // The position and tempo are global to the process, so they are put back before the first
    // ASSERT, which would leave the test at once on failure.
    graph::global_context::beat_position.store(0.0);
    graph::global_context::global_bpm.store(120.0f);
    ASSERT_EQ(transport.size(), 1u);
    EXPECT_EQ(transport[0].size, 104u);
    // 31 is the five lowest transport flags together: tempo, beats timeline, seconds timeline,
    // time signature and playing.
    EXPECT_EQ(transport[0].flags, 31u);
    EXPECT_EQ(transport[0].song_pos_beats, int64_t(std::trunc(3.3 * 2147483648.0)));
    EXPECT_EQ(transport[0].song_pos_seconds, int64_t(std::trunc(3.3 * 60.0 / 90.0 * 2147483648.0)));
    // For a transport event the log's `value` holds the tempo.
    EXPECT_EQ(transport[0].value, 90.0);
    EXPECT_EQ(transport[0].tsig_num, 4);
    EXPECT_EQ(transport[0].tsig_denom, 4);
}

TEST_F(ClapNodeTest, NotesArriveWithZeroBasedChannelsAndScaledVelocity) {
    const uint16_t id = add(plugin.sine);
    ASSERT_NE(id, 0);
    ASSERT_EQ(node(id).inputs.size(), 1u);  // the note input; Test Sine has no parameters
    EXPECT_EQ(node(id).inputs[0].signalKind(), SignalKind::Note);
    const uint16_t source = fixture.add({}, {SignalKind::Note});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 0, false));
    auto& notes = fixture.graph.pool().note(node(source).outputs[0].buffer_index);
    notes.count = 0;
    // The graph counts channels from 1 to 16 and CLAP from 0 to 15, so 16 arrives as 15. Velocity
    // 127 of 127 arrives as exactly 1.0.
    notes.push({.frame = 3, .kind = graph::note_on, .pitch = 69, .velocity = 127, .channel = 16});
    notes.push({.frame = 9, .kind = graph::note_off, .pitch = 69, .velocity = 0, .channel = 16});
    // This note has channel 0, which must stay 0 and not become -1. Its velocity is 0, yet it must
    // stay a note-on: the two note-ons and the single note-off counted below show that it isn't
    // turned into a release as in MIDI.
    notes.push({.frame = 10, .kind = graph::note_on, .pitch = 60, .velocity = 0, .channel = 0});
    run();
    const auto on = eventsOf(CLAP_EVENT_NOTE_ON);
    const auto off = eventsOf(CLAP_EVENT_NOTE_OFF);
    ASSERT_EQ(on.size(), 2u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(on[0].size, 40u);
    EXPECT_EQ(on[0].time, 3u);
    EXPECT_EQ(on[0].key, 69);
    EXPECT_EQ(on[0].channel, 15);
    EXPECT_EQ(on[0].value, 1.0);
    EXPECT_EQ(on[0].note_id, -1);
    EXPECT_EQ(on[0].port_index, 0);
    EXPECT_EQ(off[0].time, 9u);
    EXPECT_EQ(off[0].channel, 15);
    EXPECT_EQ(off[0].value, 0.0);
    EXPECT_EQ(on[1].channel, 0);  // a generated note
}

TEST_F(ClapNodeTest, ASineAtTheHeldNote) {
    const uint16_t id = add(plugin.sine);
    const uint16_t source = fixture.add({}, {SignalKind::Note});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 0, false));
    auto& notes = fixture.graph.pool().note(node(source).outputs[0].buffer_index);
    notes.count = 0;
    notes.push({.frame = 0, .kind = graph::note_on, .pitch = 69, .velocity = 100, .channel = 1});
    run();
    // 440 Hz at 48 kHz: a zero crossing upward every 109.09 frames.
    const float* left = output(id).left;
    // A block of 256 frames holds about 2.3 periods of 109.09 frames. The loop starts at 1 because
    // it compares with the frame before, so a sine that begins at zero on frame 0 isn't counted
    // there and crosses at about 110 and 219.
    int rising = 0;
    for (int f = 1; f < 256; ++f) rising += left[f - 1] < 0 && left[f] >= 0;
    EXPECT_EQ(rising, 2);
    // With some 109 samples in a period the highest sample can miss the true peak by about 0.0002
    // at most, well within the tolerance.
    EXPECT_NEAR(*std::max_element(left, left + 256), 0.5f, 1e-3f);
}

TEST_F(ClapNodeTest, ModulationOfAModulatableParameterIsAnAmount) {
    const uint16_t id = add(plugin.gain);
    const uint16_t source = fixture.add({}, {SignalKind::Control});
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 1, false));
    // The whole block is filled with one level, and one event is expected for it, not one for each
    // frame.
    std::fill_n(fixture.graph.pool().control(node(source).outputs[0].buffer_index), 256, 0.25f);
    run();
    const auto mods = eventsOf(CLAP_EVENT_PARAM_MOD);
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].value, 0.5);  // 0.25 x (2 - 0)
    EXPECT_EQ(mods[0].param_id, gain_id);
    // The cable comes off: the plugin is told the modulation is gone.
    ASSERT_TRUE(fixture.graph.disconnectPorts(source, 0, id, 1));
    // Cleared after the cable is off and before the next block, so the only modulation event left
    // to find is the closing 0. Without that event the plugin would hold on to the last amount of
    // 0.5.
    plugin.clearEvents();
    run();
    const auto after = eventsOf(CLAP_EVENT_PARAM_MOD);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].value, 0.0);
}

TEST_F(ClapParams256Test, AParameterWithoutTheModulatableFlagGetsAClampedValue) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_EQ(state(id).param_count, 254u);  // 255 inputs less the audio input
    EXPECT_EQ(node(id).inputs.size(), 255u);
    // The first block sends the starting value of every parameter. Running and clearing here
    // leaves the log to P1 alone.
    run();
    plugin.clearEvents();
    // P1 (0..1, no modulatable flag) at 0.5, moved by 0.3 and then by 0.9.
    const uint16_t source = fixture.add({}, {SignalKind::Control});
    // Port 2 belongs to parameter index 1, as the audio input takes port 0 and parameter 0 takes
    // port 1.
    ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, 2, false));
    float* control = fixture.graph.pool().control(node(source).outputs[0].buffer_index);
    // The range is 1 wide, so the modulation is added as it is: 0.5 + 0.3 = 0.8, while 0.5 + 0.9 =
    // 1.4 is held at the maximum of 1.0. The tolerance below allows for 0.3f not being exactly
    // 0.3.
    for (const auto& [m, expected] : {std::pair{0.3f, 0.8}, std::pair{0.9f, 1.0}}) {
        std::fill_n(control, 256, m);
        plugin.clearEvents();
        run();
        const auto values = eventsOf(CLAP_EVENT_PARAM_VALUE);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].param_id, 101u);
        EXPECT_NEAR(values[0].value, expected, 1e-7);
        EXPECT_TRUE(eventsOf(CLAP_EVENT_PARAM_MOD).empty());
    }
    // Off again: the plain value once more.
    ASSERT_TRUE(fixture.graph.disconnectPorts(source, 0, id, 2));
    plugin.clearEvents();
    run();
    const auto values = eventsOf(CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(values.size(), 1u);
    // The node's own value never moved from 0.5, but the plugin last heard 1.0. It has to be sent
    // again, or the parameter would stay where the modulation left it.
    EXPECT_EQ(values[0].value, 0.5);
}

TEST_F(ClapParams256Test, EventsBeyondTheBlocksStorageWaitForTheNextBlock) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    const uint16_t source = fixture.add({}, {SignalKind::Control});
    // One control output feeds all 254 modulation inputs, so a single buffer moves every parameter
    // in each block.
    std::fill_n(fixture.graph.pool().control(node(source).outputs[0].buffer_index), 256, 0.1f);
    const cn::State& s = state(id);
    for (uint16_t i = 0; i < s.param_count; ++i)
        ASSERT_TRUE(fixture.graph.connectPortsImpl(source, 0, id, s.params[i].mod_port, false)) << i;
    // The first block offers 254 values and 254 modulations; 16,384 bytes hold 292 bodies
    // of 56 bytes: every value, then the first 38 modulations (even parameters as amounts,
    // odd ones as clamped values).
    run();
    size_t values = eventsOf(CLAP_EVENT_PARAM_VALUE).size(), mods = eventsOf(CLAP_EVENT_PARAM_MOD).size();
    // 16384 / 56 is 292.57, so 292 events fit. The 254 plain values go first and leave room for 38
    // modulations, 19 of each kind, which makes 254 + 19 = 273 value events and 19 modulation
    // events.
    EXPECT_EQ(values + mods, 16384u / 56u);
    EXPECT_EQ(mods, 19u);
    EXPECT_EQ(values, 254u + 19u);
    // The next block sends every modulation, and no value again.
    plugin.clearEvents();
    run();
    values = eventsOf(CLAP_EVENT_PARAM_VALUE).size();
    mods = eventsOf(CLAP_EVENT_PARAM_MOD).size();
    // All 254 modulations fit this time, half as amounts and half as clamped values, including the
    // 38 that were already sent. The 127 value events are all modulations, as no plain value was
    // left over from the first block.
    EXPECT_EQ(mods, 127u);
    EXPECT_EQ(values, 127u);
    std::vector<uint32_t> ids;
    for (const ClapLoggedEvent& e : plugin.events())
        if (e.type == CLAP_EVENT_PARAM_VALUE || e.type == CLAP_EVENT_PARAM_MOD) ids.push_back(e.param_id);
    // Sorting puts equal ids next to each other, so `adjacent_find` reaching the end proves that
    // no parameter was sent twice in the block.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());  // each parameter once
}

TEST_F(ClapNoAudioPortsTest, APluginWithoutAudioPortsGetsStereoInAndOut) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_TRUE(state(id).has_audio_input);
    EXPECT_TRUE(state(id).has_audio_output);
    EXPECT_EQ(state(id).input_channels, 2);
    EXPECT_EQ(state(id).output_channels, 2);
    feedAudio(id, 0.25f);
    run();
    // Gain is untouched at its default of 1, so the input comes out unchanged.
    EXPECT_FLOAT_EQ(output(id).right[7], 0.25f);
}

TEST_F(ClapMonoOutTest, AMonoOutputIsHeardOnBothChannels) {
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_EQ(state(id).output_channels, 1);
    feedAudio(id, 0.3f);
    // The right channel gets a level that the plugin can't produce from this input. If only the
    // left channel were written, the -9 would still be there after the block.
    std::fill_n(output(id).right, 256, -9.0f);
    run();
    EXPECT_FLOAT_EQ(output(id).left[100], 0.3f);
    EXPECT_FLOAT_EQ(output(id).right[100], 0.3f);
}

TEST_F(ClapActivateFalseTest, ANodeThatCannotActivateStaysSilentButSaves) {
    // The capture has to exist before `add`, as the warning comes while the node is being created.
    test_support::ConsoleCapture console;
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_EQ(console.matching("warning: CLAP: plugin.activate returned false for 'test.clap.gain'").size(), 1u);
    feedAudio(id, 0.5f);
    // The output starts at zero while the input carries 0.5, so audio passed through by mistake
    // would show. The call counter confirms that the plugin wasn't asked to process.
    std::fill_n(output(id).left, 256, 0.0f);
    run();
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_process_calls"), 0u);
    EXPECT_EQ(output(id).left[0], 0.0f);
    state(id).params[0].value = 0.75f;
    // The value is taken from the node's state, so it can be saved although the plugin never
    // received it.
    json::Writer writer;
    ASSERT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node(id))));
    EXPECT_NE(writer.text().find("\"param_values\":[0.75]"), std::string::npos) << writer.text();
}

TEST_F(ClapNodeTest, AnIndexTheCatalogueDoesNotHaveMakesNoNode) {
    test_support::ConsoleCapture console;
    EXPECT_EQ(add(400), 0);
    EXPECT_EQ(console.matching("error: CLAP: plugin index 400 not found").size(), 1u);
    // The index is refused before any instance of the plugin is left alive.
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances"), 0u);
}

TEST(ClapNodePool, The129thNodeFindsEveryHostInstanceTaken) {
    test_support::ClapPluginLoaded plugin;
    test_support::GraphFixture fixture(160, 400);
    const auto add = [&] {
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
        return graph::addClapNodeMainThread(fixture.graph, plugin.gain, id) ? id : uint16_t(0);
    };
    // Fills the host's pool to its limit, and every one of these adds has to succeed before the
    // failing one means anything.
    for (size_t i = 0; i < graph::clap_host::max_instances; ++i) ASSERT_NE(add(), 0) << i;
    test_support::ConsoleCapture console;
    EXPECT_EQ(add(), 0);
    const auto& lines = console.lines();
    const auto full = std::find(lines.begin(), lines.end(), "warning: clap host: host instance pool full");
    ASSERT_NE(full, lines.end());
    // The search starts at the pool warning and not at the first line, so the test also checks the
    // order: the cause first, then the failed creation.
    EXPECT_NE(std::find(full, lines.end(), "error: CLAP: failed to create plugin instance for 'test.clap.gain'"),
              lines.end());
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances"), graph::clap_host::max_instances);
    // Called by hand so that the instance count and the slots can be checked while the library is
    // still loaded.
    fixture.graph.deinit();  // the nodes go before the catalogue closes
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances"), 0u);
    for (const auto& slot : graph::clap_host::instances()) EXPECT_FALSE(slot.used);
}

TEST(ClapNodeInitFalse, APluginWhoseInitFailsIsDestroyedAndItsSlotFreed) {
    test_support::ClapPluginLoaded plugin("tc_plugin_init_false");
    test_support::GraphFixture fixture;
    test_support::ConsoleCapture console;
    const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
    EXPECT_FALSE(graph::addClapNodeMainThread(fixture.graph, plugin.gain, id));
    EXPECT_EQ(fixture.graph.findNode(id), nullptr);
    EXPECT_EQ(console.matching("error: CLAP: failed to create plugin instance for 'test.clap.gain'").size(), 1u);
    // No live instance after a failed init means that the host called destroy on the plugin it had
    // created.
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances"), 0u);
    for (const auto& slot : graph::clap_host::instances()) EXPECT_FALSE(slot.used);
}

// A plugin lacking a function the host calls without asking again is refused at creation,
// with the function named; nothing of it is left running.
TEST(ClapNodeInit, APluginWithoutCreateProcessOrDestroyIsRefusedByName) {
    const struct {
        const char* variant;
        const char* line;
        uint32_t live_after;  // without destroy the instance can only be let go
    } cases[] = {
        {"tc_null_create", "error: CLAP: the factory of 'test.clap.gain' has no create_plugin", 0},
        {"tc_null_process", "error: CLAP: plugin 'test.clap.gain' has no process function", 0},
        {"tc_null_destroy", "error: CLAP: plugin 'test.clap.gain' has no destroy function", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        test_support::ClapPluginLoaded plugin(c.variant);
        test_support::GraphFixture fixture;
        test_support::ConsoleCapture console;
        // The count before the add is subtracted below, so an instance that was already live when
        // this case began doesn't disturb the result.
        const uint16_t live_before = uint16_t(plugin.global<uint32_t>("test_clap_live_instances"));
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
        EXPECT_FALSE(graph::addClapNodeMainThread(fixture.graph, plugin.gain, id));
        EXPECT_EQ(fixture.graph.findNode(id), nullptr);
        EXPECT_EQ(console.matching(c.line).size(), 1u);
        EXPECT_EQ(console.matching("error: CLAP: failed to create plugin instance for 'test.clap.gain'").size(), 1u);
        EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances") - live_before, c.live_after);
        // The host's slot is freed in all three cases, even where the plugin has no destroy
        // function and its instance stays alive.
        for (const auto& slot : graph::clap_host::instances()) EXPECT_FALSE(slot.used);
    }
}

// Calls on_timer for every registered timer, as the main-thread services do when one falls due.
void fireEveryTimer() {
    for (const graph::clap_host::ClapTimer& timer : graph::clap_host::timers()) {
        if (!timer.used) continue;
        // The extension is looked up again for each timer, and a plugin that doesn't offer it is
        // passed over.
        const auto* ext = static_cast<const clap_plugin_timer_support_t*>(
            timer.plugin->get_extension(timer.plugin, CLAP_EXT_TIMER_SUPPORT));
        if (ext) ext->on_timer(timer.plugin, timer.id);
    }
}

TEST_F(ClapTimersTest, TimersFromInitOnlyAndNoneOutliveTheNode) {
    test_support::ConsoleCapture console;
    const uint16_t kept = add(plugin.gain);
    ASSERT_NE(kept, 0);
    // The first node caused messages of its own while it was set up. Clearing them lets the count
    // of one warning below belong to the second node.
    console.clear();
    const uint16_t id = add(plugin.gain);
    ASSERT_NE(id, 0);
    EXPECT_EQ(plugin.global<int>("test_clap_timer_from_init"), 2);  // ids count on across plugins
    // A timer asked for during activate is refused, which is what the single warning below
    // reports. Only the one asked for during init gets an id.
    EXPECT_EQ(plugin.global<int>("test_clap_timer_from_activate"), 0);
    EXPECT_EQ(plugin.global<int>("test_clap_fd_from_init"), 1);
    EXPECT_EQ(console.matching("warning: clap host: register_timer called with no active plugin").size(), 1u);
    const auto used = [] {
        size_t n = 0;
        for (const auto& t : graph::clap_host::timers()) n += t.used;
        for (const auto& w : graph::clap_host::fdWatches()) n += w.used;
        return n;
    };
    // Two nodes with one timer and one descriptor watch each make 4. Removing a node must free
    // both of its entries, hence 2 and then 0.
    EXPECT_EQ(used(), 4u);
    const int& timer_calls = plugin.global<int>("test_clap_timer_calls");  // the library's, outlives the plugins
    const int calls_before = timer_calls;
    fireEveryTimer();
    // The first round reaches both timers, giving 2. After `id` is gone the next round reaches
    // one, giving 3, and with both nodes removed the total stays at 3.
    EXPECT_EQ(timer_calls - calls_before, 2);
    fixture.graph.removeNode(id);
    EXPECT_EQ(used(), 2u);  // nothing left that names the destroyed plugin
    fireEveryTimer();       // would call into freed memory if its timer were left
    EXPECT_EQ(timer_calls - calls_before, 3);
    fixture.graph.removeNode(kept);
    EXPECT_EQ(used(), 0u);
    fireEveryTimer();
    EXPECT_EQ(timer_calls - calls_before, 3);
    EXPECT_EQ(plugin.global<uint32_t>("test_clap_live_instances"), 0u);
    for (const auto& slot : graph::clap_host::instances()) EXPECT_FALSE(slot.used);
}

// --- Saved record and state ----------------------------------------------------------

class ClapStateTest : public ClapNodeTest {
protected:
    std::string save(uint16_t id) {
        json::Writer writer;
        EXPECT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node(id))));
        return writer.text();
    }
    // `text` read and applied to node `id` as a project load applies it.
    void load(uint16_t id, std::string_view text) {
        // The steps depend on each other: the record is parsed, copied into the node, and then
        // `onDeserialize` acts on what was copied. A failed ASSERT leaves only this function, and
        // the calling test goes on.
        json::Reader reader(text);
        auto data = graph::parseNodeData(reader, allocators::general_memory_source);
        ASSERT_TRUE(data) << text;
        ASSERT_TRUE(graph::applyNodeData(node(id), *data));
        node(id).onDeserialize(node(id));
    }
};

TEST_F(ClapStateTest, GainAndBlobComeBackThroughTheSavedText) {
    const uint16_t id = add(plugin.gain);
    auto& blob_len = plugin.global<uint32_t>("test_clap_blob_len");
    auto* blob = static_cast<unsigned char*>(plugin.symbol("test_clap_blob"));
    blob_len = 5;
    // The bytes include 0xff and a zero, so state handled as text would be damaged or cut off
    // after three bytes. That is also why the length of 5 is given separately.
    std::memcpy(blob, "\x01\x02\xff\x00z", 5);
    state(id).params[0].value = 0.5f;
    run();  // the plugin takes the value
    const std::string text = save(id);
    EXPECT_EQ(text.find("{\"CLAPNode\":{\"plugin_id\":\"test.clap.gain\",\"param_values\":[0.5],\"clap_state\":\""), 0u)
        << text;

    // Another node, a different state in the plugin, then the saved text.
    const uint16_t other = add(plugin.gain);
    // Both nodes share the library's globals. The new node's first block sends its default gain of
    // 1, and the blob is emptied below, so the 0.5 and the five bytes found later can only come
    // from the loaded text.
    run();
    blob_len = 0;
    plugin.clearEvents();
    load(other, text);
    // Checked before any block has run: the gain is back through the restored state and not
    // through a parameter event.
    EXPECT_EQ(plugin.global<double>("test_clap_gain"), 0.5);
    ASSERT_EQ(blob_len, 5u);
    EXPECT_EQ(std::memcmp(blob, "\x01\x02\xff\x00z", 5), 0);
    EXPECT_FLOAT_EQ(state(other).params[0].value, 0.5f);
    run();
    // The restored value is sent once, though the restored state holds it already.
    const auto values = eventsOf(CLAP_EVENT_PARAM_VALUE);
    // Both nodes run in this block, but the first one's value hasn't changed, so the single event
    // is the restored node's.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].value, 0.5);
    plugin.clearEvents();
    run();
    EXPECT_TRUE(eventsOf(CLAP_EVENT_PARAM_VALUE).empty());
}

TEST_F(ClapStateTest, ABrokenStateIsReportedAndTheNodeRunsOn) {
    const uint16_t id = add(plugin.gain);
    // The first text has five characters, which is no multiple of four. The second has the right
    // length but characters outside the alphabet, and the third has padding in the middle. The
    // last decodes properly, so it fails only when the state is loaded.
    const struct {
        const char* state;
        const char* warning;
    } cases[] = {
        {"@@@@@", "warning: CLAP: state restore failed: error.InvalidPadding"},
        {"@@@@", "warning: CLAP: state restore failed: error.InvalidCharacter"},
        {"AA=A", "warning: CLAP: state restore failed: error.InvalidPadding"},
        {"AAAA", "warning: CLAP: state restore failed: error.StateLoadFailed"},
    };
    for (const auto& c : cases) {
        test_support::ConsoleCapture console;
        load(id, std::string("{\"CLAPNode\":{\"plugin_id\":\"test.clap.gain\",\"param_values\":[0.25],\"clap_state\":\"") +
                     c.state + "\"}}");
        EXPECT_EQ(console.matching(c.warning).size(), 1u) << c.state;
        // The parameter values are applied even though the state beside them fails, so the sound
        // below follows the 0.25 from the record.
        EXPECT_FLOAT_EQ(state(id).params[0].value, 0.25f);
        EXPECT_EQ(state(id).saved.loaded_state, 0u);
    }
    feedAudio(id, 1.0f);
    run();
    EXPECT_FLOAT_EQ(output(id).left[0], 0.25f);
}

// A value that is not a number is written as the parameter's default, and a value in a
// record that is not a number keeps its index without refusing the record.
TEST_F(ClapStateTest, ValuesThatAreNotNumbersAreSavedAsTheDefaultAndReadByIndex) {
    const uint16_t id = add(plugin.gain);
    const float default_gain = state(id).params[0].default_value;
    state(id).params[0].value = std::numeric_limits<float>::quiet_NaN();
    const std::string text = save(id);
    // The default is a whole number and is written without a decimal point, so going through int
    // gives the same text, "[1]".
    EXPECT_NE(text.find("\"param_values\":[" + std::to_string(int(default_gain)) + "]"), std::string::npos) << text;
    state(id).params[0].value = 0.5f;
    // The text "nan" takes up index 0 but sets nothing. The record also has no `clap_state`, which
    // is accepted.
    load(id, R"({"CLAPNode":{"plugin_id":"test.clap.gain","param_values":["nan"]}})");
    EXPECT_EQ(state(id).params[0].value, 0.5f) << "kept as it was";
    load(id, R"({"CLAPNode":{"plugin_id":"test.clap.gain","param_values":[1.5]}})");
    EXPECT_EQ(state(id).params[0].value, 1.5f);
}

TEST_F(ClapStateTest, TheStateIsWrittenOnlyWhenTheSaveAnswersTrue) {
    // Test Sine has no parameters and no state: the empty list is still written, while the
    // `clap_state` key is left out and not written as an empty string.
    EXPECT_EQ(save(add(plugin.sine)), "{\"CLAPNode\":{\"plugin_id\":\"test.clap.sine\",\"param_values\":[]}}");
    const uint16_t gain = add(plugin.gain);
    int& answers = plugin.global<int>("test_clap_save_answers");
    // Makes the plugin's save report failure. It is set back to 1 before the next save, which has
    // to succeed.
    answers = 0;
    const std::string refused = save(gain);
    answers = 1;
    EXPECT_EQ(refused, "{\"CLAPNode\":{\"plugin_id\":\"test.clap.gain\",\"param_values\":[1]}}");
    // "TCG" encodes to "VENH", and the first six bits of "1" give "M". The next character also
    // depends on the byte after the "1", so the comparison stops here.
    EXPECT_NE(save(gain).find(",\"clap_state\":\"VENHM"), std::string::npos);  // "TCG1" and on
}

TEST(ClapBase64, EncodesWithPadding) {
    // One, two and three bytes give two, one and no padding signs. The last case has its length
    // given because it ends in a zero byte, and its high bytes reach the "/" at the end of the
    // alphabet.
    const struct {
        std::string_view bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string_view("\xff\xfe\xfd\x00", 4), "//79AA=="}};
    for (const auto& c : cases) EXPECT_EQ(cn::encodeBase64(c.bytes), c.text);
}

}  // namespace
