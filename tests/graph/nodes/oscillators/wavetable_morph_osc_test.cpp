// The wavetable morph oscillator driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/wavetable_morph_osc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>

#include "graph/saved/node_data.h"
#include "gui/nodes/gui_node.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::oscillators::wavetable_morph_osc {
namespace {

using test_support::fillBlock;
using test_support::NodeBench;
// The tests run nodes made by a bench and compare their sound, either by the amplitude at chosen
// frequencies or sample by sample against a second node in the same state. Audio settings are
// written straight into Data and heard from the next block, while presets and the choice of edited
// frame act only when refreshGUI is called. The wave tables live in a long buffer taken from the
// pool, which a node returns through deinit, so the remaining tests follow that buffer's
// ownership.
constexpr uint64_t block = NodeBench::block;
constexpr double rate = NodeBench::rate;

// A bench whose nodes give their long buffer back when it ends.
struct MorphBench : NodeBench {
    std::deque<Node> made;  // references stay valid as nodes are added
    Node& add() {
        made.push_back(make(NodeType::WavetableMorphOsc));
        return made.back();
    }
    // This body runs before the base class is destroyed, so the pool still exists when each node
    // returns its buffer.
    ~MorphBench() {
        for (Node& node : made) node.deinit(node);
    }
};

TEST(WavetableMorphOsc, DefaultsPlayTheSineFrameAt440HzJustUnderHalfScale) {
    MorphBench bench;
    Node& node = bench.add();
    // 172 blocks of 256 frames are 44032 frames, just about one second.
    const auto out = bench.run(node, 172);
    const double fundamental = test_support::amplitudeAt(out, 440, rate);
    EXPECT_GT(fundamental, 0.45);
    for (int h = 2; h <= 6; ++h) EXPECT_LT(test_support::amplitudeAt(out, 440.0 * h, rate), 0.01 * fundamental) << h;
    const float peak = *std::max_element(out.begin(), out.end());
    EXPECT_LT(peak, 0.5f);
    EXPECT_GT(peak, 0.45f);
}

TEST(WavetableMorphOsc, EditsRebuildTheTablesAtTheNextBlock) {
    struct Edit {
        const char* what;
        void (*apply)(Data&);
    };
    const Edit edits[] = {
        {"point of frame 1", [](Data& d) { d.frames[0][5] = 0.1f; }},
        {"point of frame 4", [](Data& d) { d.frames[3][2] = 0.3f; }},
        {"smoothing", [](Data& d) { d.smoothing.value = 0.8f; }},
    };
    for (const Edit& edit : edits) {
        MorphBench bench;
        Node& edited = bench.add();
        Node& reference = bench.add();
        // Frame 4 alone plays at position 1, frame 1 alone at 0.
        const float position = std::string_view(edit.what) == "point of frame 4" ? 1.0f : 0.0f;
        for (Node* n : {&edited, &reference}) n->data<Data>().wt_position.value = position;
        // The reference has the edit before its first block, the other node only after one block.
        // Their second blocks can be equal only if the tables are rebuilt before any frame of that
        // block is played and the phase runs on undisturbed.
        edit.apply(reference.data<Data>());
        const auto before = bench.run(edited, 1);
        bench.run(reference, 1);
        edit.apply(edited.data<Data>());
        const auto after = bench.run(edited, 1);
        EXPECT_EQ(after, bench.run(reference, 1)) << edit.what;
        // Guards against an edit that is not heard at the chosen position, for which the equality
        // above would hold without any rebuild.
        EXPECT_NE(before, after) << edit.what;
    }
}

TEST(WavetableMorphOsc, UnisonVoicesSpreadEvenlyOverTheDetune) {
    struct Case {
        int32_t unison;
        float detune;
        std::vector<double> cents;
    };
    // Detune is the full width from the lowest voice to the highest: five voices over 40 cents
    // stand 10 apart, from -20 to 20. A single voice stays on pitch whatever the detune.
    const Case cases[] = {
        {1, 50, {0}},
        {2, 10, {-5, 5}},
        {3, 100, {-50, 0, 50}},
        {5, 40, {-20, -10, 0, 10, 20}},
    };
    for (const Case& c : cases) {
        MorphBench bench;
        Node& node = bench.add();
        node.data<Data>().unison.value = c.unison;
        node.data<Data>().detune.value = c.detune;
        const auto out = bench.run(node, 4 * 172);  // four seconds: voices 5 cents apart resolve
        for (double cents : c.cents) {
            const double hz = 440 * std::exp2(cents / 1200);
            // Each voice is scaled by the number of voices, so five play at about 0.098 each.
            EXPECT_NEAR(test_support::amplitudeAt(out, hz, rate), 0.49 / double(c.unison), 0.02)
                << c.unison << " voices, " << cents << " cents";
        }
        if (c.unison > 1) {
            // The full detune above the pitch is twice as far out as the highest voice, so a
            // spread of plus and minus the whole detune would show up here.
            EXPECT_LT(test_support::amplitudeAt(out, 440 * std::exp2(c.detune / 1200), rate), 0.03);
        }
    }
}

TEST(WavetableMorphOsc, SemitonesTransposeThePitch) {
    // The pitch doubles every 12 semitones: -24 gives 440 / 4 = 110 Hz and 7 gives about 659.3 Hz.
    for (const auto& [semi, hz] : {std::pair{12, 880.0}, std::pair{-24, 110.0}, std::pair{7, 440 * std::exp2(7 / 12.0)}}) {
        MorphBench bench;
        Node& node = bench.add();
        node.data<Data>().semi.value = semi;
        const auto out = bench.run(node, 172);
        EXPECT_GT(test_support::amplitudeAt(out, hz, rate), 0.45) << semi;
    }
}

TEST(WavetableMorphOsc, PositionBlendsNeighbouringFrames) {
    // Position 0.5 is frames 2 and 3 with weight 1/2 each: a node at 0.5 plays the mean of
    // nodes at 1/3 (frame 2 alone) and 2/3 (frame 3 alone).
    MorphBench bench;
    Node& mid = bench.add();
    Node& second = bench.add();
    Node& third = bench.add();
    mid.data<Data>().wt_position.value = 0.5f;
    second.data<Data>().wt_position.value = 1.0f / 3.0f;
    third.data<Data>().wt_position.value = 2.0f / 3.0f;
    // The three nodes start together and run at one pitch, so their samples line up and can be
    // averaged one by one.
    const auto m = bench.run(mid, 2), a = bench.run(second, 2), b = bench.run(third, 2);
    for (size_t i = 0; i < m.size(); ++i) ASSERT_NEAR(m[i], (a[i] + b[i]) / 2, 2e-4) << i;
}

TEST(WavetableMorphOsc, PresetsReplaceAllFramesAndCustomKeepsThem) {
    MorphBench bench;
    Node& node = bench.add();
    Data& data = node.data<Data>();
    gui::GUINode gui_node;
    // Lets the node take note of the initial preset, so that the next refresh sees a change.
    node.refreshGUI(gui_node, node);
    data.preset.value = 2;  // "PWM"
    node.refreshGUI(gui_node, node);
    for (size_t f = 0; f < frame_count; ++f) {
        // Frame 0 has 8 leading ones, frame 1 has 4, and the number halves with each later frame.
        const size_t lit = size_t(8) >> f;
        for (size_t k = 0; k < point_count; ++k) EXPECT_EQ(data.frames[f][k], k < lit ? 1.0f : 0.0f) << f << "," << k;
    }
    data.frames[1][9] = 0.7f;
    // Custom writes no frames: both the edited point and the untouched PWM point have to remain.
    data.preset.value = 0;  // "Custom"
    node.refreshGUI(gui_node, node);
    EXPECT_EQ(data.frames[1][9], 0.7f);
    EXPECT_EQ(data.frames[0][0], 1.0f);
}

TEST(WavetableMorphOsc, LoadedFramesSurviveTheirSavedPreset) {
    // A record saved after choosing "Formant" and then editing a point: loading it must
    // keep the edited point, both into a fresh node and into one already on the canvas.
    MorphBench bench;
    Node& source = bench.add();
    Data& saved = source.data<Data>();
    // Frames and preset number are written directly, without a refresh, so the later edit is the
    // only difference between the record and the preset it names.
    presetFrames(3, saved.frames);
    saved.preset.value = 3;
    saved.frames[2][4] = 0.123f;
    const std::string json = test_support::savedJson(source);

    // A refresh before loading leaves the node remembering its old preset. The loaded number then
    // differs from it, and must not be taken for a new choice that overwrites the loaded frames.
    for (bool refreshed_before : {false, true}) {
        Node& node = bench.add();
        gui::GUINode gui_node;
        if (refreshed_before) node.refreshGUI(gui_node, node);
        ASSERT_TRUE(test_support::restoreJson(node, json).has_value());
        if (node.onDeserialize) node.onDeserialize(node);
        node.refreshGUI(gui_node, node);
        EXPECT_EQ(node.data<Data>().frames[2][4], 0.123f) << refreshed_before;
        // Compares bit for bit, so each float has to come through the JSON text exactly.
        EXPECT_EQ(std::memcmp(node.data<Data>().frames, saved.frames, sizeof saved.frames), 0);
    }
}

TEST(WavetableMorphOsc, EditFrameChoosesTheFrameTheBarsEdit) {
    MorphBench bench;
    Node& node = bench.add();
    Data& data = node.data<Data>();
    gui::GUINode gui_node;
    data.edit_frame.value = 3;
    node.refreshGUI(gui_node, node);
    // This compares addresses: the bars work on the frame itself, not on a copy. The setting
    // counts from 0, so 3 selects frames[3].
    EXPECT_EQ(data.edit_points.values, data.frames[3]);
    EXPECT_EQ(data.edit_points.count, point_count);
}

TEST(WavetableMorphOsc, TablesLiveInTheLongBufferThatDeinitGivesBack) {
    // A plain bench, since the test calls deinit itself and MorphBench would call it again on a
    // node made with add().
    NodeBench bench;
    Node node = bench.make(NodeType::WavetableMorphOsc);
    Data& data = node.data<Data>();
    EXPECT_EQ(data.table_memory.length, table_samples);
    const size_t pending = bench.pool().pendingLongBufferFrees();
    node.deinit(node);
    // deinit only queues the buffer to be freed; the pool gets it back when the queue is drained.
    EXPECT_EQ(bench.pool().pendingLongBufferFrees(), pending + 1);
    EXPECT_TRUE(data.table_memory.empty());
}

TEST(WavetableMorphOsc, AddingAndRemovingInAGraphGivesEveryBufferBack) {
    test_support::AudioNodeHarness h(64, 256);
    const auto before = h.freeCounts();
    // Repeating the cycle makes even a loss of one buffer per node add up.
    for (int i = 0; i < 40; ++i) {
        const uint16_t id = h.addReal(NodeType::WavetableMorphOsc);
        ASSERT_NE(id, 0);
        h.process(id);
        h.graph.removeNode(id);
        // Has to come after removeNode, which leaves the long buffer in the queue; without it the
        // final counts would fall short.
        h.graph.pool().drainLongBufferFrees();
        EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), 0u);
    }
    EXPECT_EQ(h.freeCounts(), before);
}

TEST(WavetableMorphOsc, StaysFiniteUnderExtremeSettings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float freq_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, 0.3f};
    // The fixed seed repeats the same settings on every run, so a failure can be reproduced.
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        MorphBench bench;
        Node& node = bench.add();
        Data& data = node.data<Data>();
        for (auto& frame : data.frames)
            for (float& p : frame) p = rng() % 2 ? 1.0f : 0.0f;
        data.unison.value = int32_t(1 + rng() % 8);
        data.semi.value = rng() % 2 ? 24 : -24;
        data.detune.value = rng() % 2 ? 100.0f : 0.0f;
        data.smoothing.value = rng() % 2 ? 0.99f : 0.0f;
        float* freq = bench.controlInput(node, input_freq);
        float* mods[] = {bench.controlInput(node, input_position_mod), bench.controlInput(node, input_detune_mod),
                         bench.controlInput(node, input_smoothing_mod)};
        for (int b = 0; b < 4; ++b) {
            for (uint64_t i = 0; i < block; ++i) {
                freq[i] = freq_values[rng() % std::size(freq_values)];
                for (float* m : mods) m[i] = rng() % 2 ? 1e6f : -1e6f;
            }
            // The half-scale bound must hold for any number of voices, even with NaN or infinite
            // pitch and modulation of a million either way.
            for (float v : bench.run(node, 1)) ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 0.5f);
        }
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::wavetable_morph_osc
