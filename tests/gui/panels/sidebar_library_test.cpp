// The starter subpatches "Tavrin.subpatch" and "Sleep Pad 432.subpatch" from a first
// start's data folder, loaded from the sidebar's library as a user loads them: one
// container showing its controls, its nodes all made and cabled, and a patch that plays by
// itself, finite, within full scale and heard (Tavrin's pad and clicks both; the Sleep
// Pad's chord at A = 432 Hz, and at every control's ends for minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "graph/saved/node_data.h"
#include "base/starter_content.h"
#include "graph/core/mod_param.h"
#include "graph/core/pools.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/copy_paste.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "support/graph_fixture.h"
#include "support/sanitizer.h"
#include "support/spectrum.h"
#include "support/temp_data_folder.h"

namespace {

namespace cs = gui::command_system;
namespace sm = gui::subpatch_manager;
using graph::NodeType;

class StarterSubpatch : public ::testing::Test {
protected:
    StarterSubpatch() : fx(256, 400) {
        gui::registerAllNodeGUIs();
        cs::initHistory();
        cs::setGUI(&fx.gui());
        cs::setNodeGroupOps(&gui::copy_paste::nodeGroupOps());
        auto unpacked = starter_content::unpackIfFirstRun();
        EXPECT_TRUE(unpacked) << errorName(unpacked.error());
    }
    ~StarterSubpatch() override { cs::deinit(); }
    gui::GUI& gui() { return fx.gui(); }

    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
};

// The value of the control a container shows for node `node`: its first saved parameter.
double controlOf(const graph::Node& node) {
    const char* record = static_cast<const char*>(node.state) + graph::nodeDataDesc(node.nodeType()).record_offset;
    const json::FieldDesc& field = graph::nodeDataFields(node.nodeType())[0];
    const char* at = record + field.offset;
    switch (field.role) {
        case graph::param_role::float_param: return reinterpret_cast<const graph::ModParam*>(at)->value;
        case graph::param_role::int_param: return reinterpret_cast<const graph::ModIntParam*>(at)->value;
        default: return reinterpret_cast<const graph::ModToggle*>(at)->value;
    }
}
void setControl(graph::Node& node, double value) {
    char* record = static_cast<char*>(node.state) + graph::nodeDataDesc(node.nodeType()).record_offset;
    const json::FieldDesc& field = graph::nodeDataFields(node.nodeType())[0];
    char* at = record + field.offset;
    switch (field.role) {
        case graph::param_role::float_param: reinterpret_cast<graph::ModParam*>(at)->value = float(value); break;
        case graph::param_role::int_param: reinterpret_cast<graph::ModIntParam*>(at)->value = int32_t(value); break;
        default: reinterpret_cast<graph::ModToggle*>(at)->value = value != 0; break;
    }
}

// Loads the library entry `name` through the node search's library list, as the sidebar
// does, and places it; returns the container's id (0 when it is not listed).
uint16_t loadFromLibrary(test_support::CanvasFixture& fx, std::string_view name) {
    auto& library = gui::node_search::g_catalogues.library;
    if (!library.load || !library.load()) return 0;
    for (size_t i = 0; i < library.count(); ++i) {
        if (library.name(i) != std::optional<std::string_view>(name)) continue;
        if (!library.create(fx.gui(), i, {})) return 0;
        const uint16_t container = fx.gui().placement.request_id;
        fx.harness.moveTo(600, 400);
        fx.harness.frame(false);
        fx.harness.click(600, 400);
        fx.harness.frame(false);
        return container;
    }
    return 0;
}

// The nodes of the container's subpatch: their ids, their types, their cables and the
// Subpatch Out.
struct Inside {
    std::vector<uint16_t> ids;
    std::map<NodeType, int> kinds;
    size_t cables = 0;
    uint16_t out = 0;
};
Inside insideOf(test_support::CanvasFixture& fx, uint16_t subpatch_id) {
    Inside inside;
    for (const auto& [id, record] : fx.gui().gui_nodes) {
        if (record.subpatch_id != subpatch_id) continue;
        inside.ids.push_back(id);
        const NodeType type = fx.graph().findNode(id)->nodeType();
        ++inside.kinds[type];
        if (type == NodeType::SubpatchOutput) inside.out = id;
    }
    for (const uint16_t id : inside.ids) {
        fx.graph().outgoing().forEach(id, [&](uint8_t, graph::Connection) { ++inside.cables; });
    }
    return inside;
}

// Runs `seconds` of graph `g`, handing the frames of each block of node `out`'s first
// output (left and right, a block's length each) to `take`.
template <typename Take>
void renderBlocks(graph::Graph& g, uint16_t out, double seconds, Take take) {
    const uint64_t block = g.pool().blockLength();
    const uint64_t blocks = uint64_t(seconds * 44100) / block;
    for (uint64_t b = 0; b < blocks; ++b) {
        test_support::runNodes(g);
        const graph::AudioBuffer a = g.pool().audio(g.findNode(out)->outputs[0].buffer_index);
        take(std::span<const float>(a.left, block), std::span<const float>(a.right, block));
    }
}

double rmsOf(std::span<const float> samples) {
    double sum = 0;
    for (const float x : samples) sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}
double cents(double hz, double reference) { return 1200 * std::log2(hz / reference); }

TEST_F(StarterSubpatch, TavrinLoadsFromTheLibraryShowsItsTenControlsAndPlaysByItself) {
    EXPECT_TRUE(folder.exists("subpatches/Tavrin.subpatch"));
    const uint16_t container = loadFromLibrary(fx, "Tavrin.subpatch");
    ASSERT_NE(container, 0) << "not in the library";
    ASSERT_TRUE(gui().gui_nodes.contains(container));
    const auto* face = sm::containerData(gui(), container);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->num_outputs, 1);
    EXPECT_EQ(face->num_inputs, 0);

    // The ten controls, in order, each bound to a node inside the subpatch.
    const char* labels[] = {"Density", "Chaos", "Bright", "Pad", "Clicks", "Reverb", "Level", "Trans", "BPM", "Enigma"};
    const double defaults[] = {0.4, 0.3, 0.35, 0.6, 0.5, 0.6, 0.5, 0, 72, 0};
    ASSERT_EQ(face->num_exposed, std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) {
        const auto& exposed = face->exposed_params[i];
        EXPECT_EQ(std::string(exposed.label, exposed.label_len), labels[i]);
        const gui::GUINode* source = gui().gui_nodes.find(exposed.source_node_id);
        ASSERT_NE(source, nullptr) << labels[i];
        EXPECT_EQ(source->subpatch_id, face->subpatch_id) << labels[i];
        EXPECT_LT(exposed.component_index, source->components.size()) << labels[i];
        EXPECT_NEAR(controlOf(*fx.graph().findNode(exposed.source_node_id)), defaults[i], 1e-6) << labels[i];
    }

    // Every node of the file is made inside the subpatch, and every cable.
    Inside inside = insideOf(fx, face->subpatch_id);
    std::map<NodeType, int>& kinds = inside.kinds;
    const uint16_t out = inside.out;
    EXPECT_EQ(inside.ids.size(), 111u);
    EXPECT_EQ(inside.cables, 138u);
    EXPECT_EQ(kinds[NodeType::WavetableMorphOsc], 3);
    EXPECT_EQ(kinds[NodeType::PitchQuantise], 3);
    EXPECT_EQ(kinds[NodeType::RandomClock], 6);
    for (const NodeType type : {NodeType::Scale, NodeType::RhythmMutator, NodeType::Euclidean, NodeType::Noise,
                                NodeType::BandpassFilter, NodeType::FDNReverb, NodeType::SubpatchOutput}) {
        EXPECT_EQ(kinds[type], 1) << graph::nodeTypeTagName(type);
    }
    EXPECT_EQ(kinds[NodeType::Tavrin], 0) << "built from other node types only";
    ASSERT_NE(out, 0);

    // From its defaults it plays by itself: a first voice within seconds, clicks with the
    // first steps; either layer alone is heard. Every control at either end keeps it
    // finite and about full scale, and Level 0 silences it.
    struct Setting {
        const char* name;
        double values[10];  // in the face's order; NaN leaves a control as it is
        bool heard;
    };
    const double keep = NAN;
    const Setting settings[] = {
        {"defaults", {keep, keep, keep, keep, keep, keep, keep, keep, keep, keep}, true},
        {"Enigma on", {keep, keep, keep, keep, keep, keep, keep, keep, keep, 1}, true},
        {"Pad 0: the clicks alone", {keep, keep, keep, 0, keep, keep, keep, keep, keep, keep}, true},
        {"Clicks 0: the pad alone", {keep, keep, keep, keep, 0, keep, keep, keep, keep, keep}, true},
        {"every control at its top", {1, 1, 1, 1, 1, 1, 1, 24, 180, 1}, true},
        {"every control at its bottom", {0, 0, 0, 0, 0, 0, 0, -48, 30, 0}, false},
        {"Level 0", {keep, keep, keep, keep, keep, keep, 0, keep, keep, keep}, false},
    };
    graph::Graph& g = fx.graph();
    const uint64_t block = g.pool().blockLength();
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        for (size_t i = 0; i < std::size(labels); ++i) {
            if (!std::isnan(setting.values[i])) setControl(*g.findNode(face->exposed_params[i].source_node_id), setting.values[i]);
        }
        const uint64_t blocks = uint64_t(30 * 44100) / block;
        double sum = 0;
        float peak = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            test_support::runNodes(g);
            const graph::AudioBuffer a = g.pool().audio(g.findNode(out)->outputs[0].buffer_index);
            for (uint64_t f = 0; f < block; ++f) {
                ASSERT_TRUE(std::isfinite(a.left[f]) && std::isfinite(a.right[f])) << "block " << b;
                peak = std::max({peak, std::fabs(a.left[f]), std::fabs(a.right[f])});
                if (b >= blocks / 3) sum += double(a.left[f]) * a.left[f] + double(a.right[f]) * a.right[f];
            }
        }
        const double rms = std::sqrt(sum / double(2 * (blocks - blocks / 3) * block));
        std::printf("Tavrin subpatch, %s: peak %.3f, rms of the last 20 s %.1f dB\n", setting.name, peak,
                    20 * std::log10(rms + 1e-30));
        // The last stage is a Clipper on its soft curve, which reaches 1 at three times full
        // scale and rises past it beyond (1.006 at four times): the random voices at every
        // control's top now and then drive it there.
        EXPECT_LE(peak, 1.05f);
        if (setting.heard) { EXPECT_GT(rms, 1e-3) << "silent, or all but"; }
        if (&setting == &settings[std::size(settings) - 1]) { EXPECT_LT(rms, 1e-5) << "Level 0 is silence"; }
        // Back to the defaults for the next setting.
        for (size_t i = 0; i < std::size(labels); ++i) setControl(*g.findNode(face->exposed_params[i].source_node_id), defaults[i]);
    }
}

// In the face's order.
constexpr const char* sleep_pad_labels[] = {"Warmth", "Motion", "Detune", "Sub", "Air", "Level", "Root", "Oct", "Chord"};
constexpr double sleep_pad_defaults[] = {0.35, 0.5, 0.35, 0.5, 0.15, 0.5, 9, -1, 0};
constexpr size_t level_control = 5, root_control = 6;

class StarterSleepPad : public StarterSubpatch {
protected:
    // The Sleep Pad's container from the library, with its face and its nodes.
    void load() {
        container = loadFromLibrary(fx, "Sleep Pad 432.subpatch");
        ASSERT_NE(container, 0) << "not in the library";
        face = sm::containerData(gui(), container);
        ASSERT_TRUE(face);
        inside = insideOf(fx, face->subpatch_id);
        ASSERT_NE(inside.out, 0);
    }
    graph::Node& control(size_t i) { return *fx.graph().findNode(face->exposed_params[i].source_node_id); }
    // The left channel of the next `seconds` of the patch.
    std::vector<float> renderLeft(double seconds) {
        std::vector<float> left;
        renderBlocks(fx.graph(), inside.out, seconds, [&](std::span<const float> l, std::span<const float>) {
            left.insert(left.end(), l.begin(), l.end());
        });
        return left;
    }

    uint16_t container = 0;
    const graph::nodes::subpatch::ContainerData* face = nullptr;
    Inside inside;
};

TEST_F(StarterSleepPad, LoadsWholeFromTheLibraryAndShowsTheNodesControls) {
    EXPECT_TRUE(folder.exists("subpatches/Sleep Pad 432.subpatch"));
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_EQ(face->num_outputs, 1);
    EXPECT_EQ(face->num_inputs, 0);
    ASSERT_EQ(face->num_exposed, std::size(sleep_pad_labels));
    for (size_t i = 0; i < std::size(sleep_pad_labels); ++i) {
        const auto& exposed = face->exposed_params[i];
        EXPECT_EQ(std::string(exposed.label, exposed.label_len), sleep_pad_labels[i]);
        const gui::GUINode* source = gui().gui_nodes.find(exposed.source_node_id);
        ASSERT_NE(source, nullptr) << sleep_pad_labels[i];
        EXPECT_EQ(source->subpatch_id, face->subpatch_id) << sleep_pad_labels[i];
        EXPECT_LT(exposed.component_index, source->components.size()) << sleep_pad_labels[i];
        EXPECT_NEAR(controlOf(control(i)), sleep_pad_defaults[i], 1e-6) << sleep_pad_labels[i];
    }
    // Every node and every cable of the file is made inside the subpatch.
    const auto file = nlohmann::json::parse(folder.read("subpatches/Sleep Pad 432.subpatch"));
    EXPECT_EQ(inside.ids.size(), file["graph_data"]["nodes"].size());
    EXPECT_EQ(inside.cables, file["graph_data"]["connections"].size());
    EXPECT_EQ(inside.kinds[NodeType::SleepPad], 0) << "built from other node types only";
    EXPECT_EQ(inside.kinds[NodeType::SubpatchOutput], 1);
}

// Once placed the pad swells in by itself on its chord, an A-based fifth tuned to
// A4 = 432 Hz: A2 at 108 Hz (440's A2 is 31.8 cents higher, at 110 Hz), its octave at
// 216 Hz, the sub an octave below at 54 Hz, the fifth E3 at 161.8 Hz. Each voice is
// detuned and wanders by a few cents. The root is at its note seconds in; a new root
// glides there; Level 0 fades it to silence.
TEST_F(StarterSleepPad, SwellsInOnItsChordAtA432GlidesToANewRootAndLevelZeroSilencesIt) {
    ASSERT_NO_FATAL_FAILURE(load());
    const double rate = 44100;
    const std::vector<float> start = renderLeft(3.5);
    const std::vector<float> settled = renderLeft(8.5);
    const std::span<const float> last(settled.end() - 4 * 44100, settled.end());
    const double start_rms = rmsOf(std::span(start).first(44100)), rms = rmsOf(last);
    std::printf("Sleep Pad subpatch: the first second %.1f dB, 8 to 12 s %.1f dB\n", 20 * std::log10(start_rms + 1e-30),
                20 * std::log10(rms));
    EXPECT_GT(rms, 0.02) << "heard";
    EXPECT_LT(start_rms, 0.03 * rms) << "swells in";
    struct Partial {
        double low, high, expected;
    };
    for (const Partial& p : {Partial{100, 118, 108}, Partial{205, 228, 216}, Partial{48, 62, 54},
                             Partial{150, 172, 108 * std::exp2(7.0 / 12)}}) {
        const double found = test_support::strongestFrequency(last, rate, p.low, p.high, 0.25);
        EXPECT_LT(std::fabs(cents(found, p.expected)), 12) << found << " Hz for " << p.expected;
    }
    const double early = test_support::strongestFrequency(std::span(start).subspan(2 * 44100), rate, 80, 140, 0.25);
    EXPECT_LT(std::fabs(cents(early, 108)), 20) << early << " Hz two seconds in";
    for (const float x : settled) ASSERT_LE(std::fabs(x), 1.0f);

    setControl(control(root_control), 0);  // C: C3 at 128.4 Hz
    renderLeft(6.0);
    const double retuned = test_support::strongestFrequency(renderLeft(4.0), rate, 115, 140, 0.25);
    EXPECT_LT(std::fabs(cents(retuned, 432 * std::exp2(-21.0 / 12))), 12) << retuned << " Hz";

    setControl(control(level_control), 0);
    renderLeft(3.0);
    EXPECT_LT(rmsOf(renderLeft(1.0)), 1e-6);
}

// Hours of play are minutes repeated: the slowest of its motions comes round every 32 s,
// so three minutes (ten seconds under a sanitizer) pass through every state it reaches.
// At every control's ends, alone and together, it stays finite and within full scale.
TEST_F(StarterSleepPad, StaysFiniteAndWithinFullScaleAtEveryControlsEnds) {
    ASSERT_NO_FATAL_FAILURE(load());
    const double keep = NAN;
    struct Setting {
        const char* name;
        double values[9];  // in the face's order; NaN leaves a control at its default
        bool heard;
    };
    const Setting settings[] = {
        {"every control at its low end", {0, 0, 0, 0, 0, 0, -127, -127, -127}, false},
        {"every control at its high end", {1, 1, 1, 1, 1, 1, 127, 127, 127}, true},
        {"every level up, the lowest open chord", {1, 1, 1, 1, 1, 1, -127, -127, 127}, true},
        {"every level up, the highest fifth", {1, 1, 1, 1, 1, 1, 127, 127, -127}, true},
        {"Level up, the rest at its low end", {0, 0, 0, 0, 0, 1, 0, -2, 0}, true},
        {"Sub and Air up", {keep, keep, keep, 1, 1, 1, keep, keep, 4}, true},
    };
    const double seconds = test_support::renderSeconds(180);
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        for (size_t i = 0; i < std::size(sleep_pad_labels); ++i) {
            setControl(control(i), std::isnan(setting.values[i]) ? sleep_pad_defaults[i] : setting.values[i]);
        }
        float peak = 0;
        double sum = 0;
        uint64_t counted = 0, frame = 0;
        bool finite = true;
        renderBlocks(fx.graph(), inside.out, seconds, [&](std::span<const float> l, std::span<const float> r) {
            for (size_t f = 0; f < l.size(); ++f, ++frame) {
                finite &= std::isfinite(l[f]) && std::isfinite(r[f]);
                peak = std::max({peak, std::fabs(l[f]), std::fabs(r[f])});
                if (frame >= 5 * 44100) {
                    sum += double(l[f]) * l[f] + double(r[f]) * r[f];
                    counted += 2;
                }
            }
        });
        const double rms = std::sqrt(sum / double(std::max<uint64_t>(counted, 1)));
        std::printf("Sleep Pad subpatch, %s: peak %.3f, rms after 5 s %.1f dB\n", setting.name, peak,
                    20 * std::log10(rms + 1e-30));
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, 1.0f);
        if (setting.heard) {
            EXPECT_GT(rms, 1e-3) << "silent, or all but";
        } else {
            EXPECT_LT(rms, 1e-6) << "Level 0 is silence";
        }
    }
}

// The patch does the work of a Sleep Pad node with some 140 nodes; a block of it costs a
// few blocks of the node (about three when this was written), not tens. Timed in turns,
// the median ratio of many rounds, so a loaded machine slows both alike.
TEST_F(StarterSleepPad, CostsAFewSleepPadNodes) {
    if (test_support::sanitized) GTEST_SKIP() << "the sanitizers slow node types unevenly";
    ASSERT_NO_FATAL_FAILURE(load());
    test_support::GraphFixture alone(16, 64);
    const uint16_t node = alone.addReal(NodeType::SleepPad);
    ASSERT_NE(node, 0);
    const auto microseconds = [](graph::Graph& g, int blocks) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) test_support::runNodes(g);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / blocks;
    };
    std::vector<double> ratios;
    for (int round = 0; round < 21; ++round) {
        const double patch = microseconds(fx.graph(), 100);
        ratios.push_back(patch / microseconds(alone.graph, 100));
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    std::printf("Sleep Pad subpatch: a block costs %.2f blocks of a Sleep Pad node\n", ratio);
    EXPECT_LT(ratio, 6.0);
}

}  // namespace
