// The starter subpatch "Tavrin.subpatch" from a first start's data folder, loaded from the
// sidebar's library as a user loads it: one container showing its ten controls, its
// nodes all made and cabled, and a patch that plays by itself, finite, within full scale
// and heard, its pad and its clicks both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
    std::vector<uint16_t> inside;
    uint16_t out = 0;
    std::map<NodeType, int> kinds;
    for (const auto& [id, record] : gui().gui_nodes) {
        if (record.subpatch_id != face->subpatch_id) continue;
        inside.push_back(id);
        const NodeType type = fx.graph().findNode(id)->nodeType();
        ++kinds[type];
        if (type == NodeType::SubpatchOutput) out = id;
    }
    EXPECT_EQ(inside.size(), 111u);
    size_t cables = 0;
    for (const uint16_t id : inside) {
        fx.graph().outgoing().forEach(id, [&](uint8_t, graph::Connection) { ++cables; });
    }
    EXPECT_EQ(cables, 138u);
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

}  // namespace
