#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/allocators.h"
#include "assets/project_folder.h"
#include "device/audio_engine.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/testing/showcase_nodes.h"
#include "graph/saved/deserialization.h"
#include "graph/saved/randomize.h"
#include "graph/saved/verbatim_records.h"
#include "graph/registry/node_tables.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "graph/plugins/clap_registry.h"
#include "graph/plugins/vst3_abi.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/nodes/preset_manager.h"
#include "gui/project/save_load.h"
#include "gui/widgets/native_dialog.h"
#include "gui/support/canvas_fixture.h"
#include "json/fields.h"
#include "json/writer.h"
#include "graph/core/graph_lock.h"
#include "support/catalogue_plugins.h"
#include "support/far_values.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "support/clap_plugins.h"
#include "support/user_plugins.h"
#include "support/wav_writer.h"
#include "base/worker.h"

namespace {

namespace fs = std::filesystem;
namespace save_load = gui::save_load;
namespace gc = graph::global_context;
using graph::NodeType;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

struct Project {
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    test_support::TempDir files;
    explicit Project(uint32_t max_nodes = 64, uint32_t buffers = 200) : fx(max_nodes, buffers) {
        gui::registerAllNodeGUIs();
        graph::step_sequences::resetStore();
        graph::markov_chains::newProjectStore();
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
    }
    ~Project() {
        worker::save_worker.waitIdle();
        graph::message_log::setConsoleSink(nullptr);
        fx.gui().gui_nodes.clear();
        fx.gui().graph = nullptr;
        save_load::deinitEngineGraphs(fx.graph());
    }
    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return *gui().graph; }
    std::string path(std::string_view name) const { return (files.path() / name).string(); }
    std::string status() const { return std::string(graph::message_log::statusMessage().view()); }
    bool logged(std::string_view line) const {
        return std::find(console_lines.begin(), console_lines.end(), line) != console_lines.end();
    }
    // A node that `make(id)` makes in a slot reserved for `type` (a plugin node), with its
    // canvas record.
    template <typename Make>
    uint16_t addMade(NodeType type, std::array<float, 2> at, Make&& make) {
        const uint16_t id = engine().reserveNodeId(type);
        EXPECT_TRUE(make(id));
        auto record = gui::createGUINode(*engine().findNode(id), at);
        EXPECT_TRUE(record);
        gui().gui_nodes.insert(std::move(*record));
        return id;
    }
    // A real node with its canvas record.
    uint16_t add(NodeType type, std::array<float, 2> at, bool hidden = false) {
        const uint16_t id = engine().reserveNodeId(type);
        EXPECT_TRUE(engine().createNode(id, type));
        auto record = gui::createGUINode(*engine().findNode(id), at);
        EXPECT_TRUE(record);
        record->hidden = hidden;
        gui().gui_nodes.insert(std::move(*record));
        return id;
    }
};

// Where two texts part: the byte and a stretch of each around it.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = at < 60 ? 0 : at - 60;
    return "differ at byte " + std::to_string(at) + ": ..." + a.substr(from, 120) + " / ..." + b.substr(from, 120);
}

void writeText(const std::string& path, std::string_view text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

TEST(ProjectOpen, NewProjectIsTheHiddenDefaultPatchOnAFreshGraph) {
    Project p;
    graph::Graph* before = p.gui().graph;
    gc::global_bpm.store(90);
    graph::markov_chains::chains[0].setName("Old");
    graph::markov_chains::chains[5].active = true;
    p.gui().project_path = "/old.patch";
    p.gui().unsaved_changes = 1;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_NE(p.gui().graph, before);
    EXPECT_EQ(p.engine().paused.load(), 0);
    ASSERT_EQ(p.gui().gui_nodes.size(), 2u);
    const gui::GUINode* tap = p.gui().gui_nodes.find(1);
    const gui::GUINode* out = p.gui().gui_nodes.find(2);
    ASSERT_TRUE(tap && out);
    EXPECT_EQ(p.engine().findNode(1)->nodeType(), NodeType::BusTap);
    EXPECT_EQ(p.engine().findNode(2)->nodeType(), NodeType::AudioOutput);
    EXPECT_EQ(tap->position, (std::array<float, 2>{5, 5}));
    EXPECT_EQ(out->position, (std::array<float, 2>{13, 5}));
    EXPECT_TRUE(tap->hidden && out->hidden);
    ASSERT_EQ(p.gui().edges.size(), 1u);
    EXPECT_EQ(p.gui().edges[0].source, 1);
    EXPECT_EQ(p.gui().edges[0].target, 2);
    EXPECT_TRUE(p.gui().project_path.empty());
    EXPECT_EQ(p.gui().unsaved_changes, 0);
    EXPECT_TRUE(p.gui().save_load.autosave_suppressed);
    EXPECT_EQ(gc::global_bpm.load(), 120.0f);
    EXPECT_EQ(graph::step_sequences::sequences[0].nameView(), "Seq 1");
    EXPECT_EQ(graph::markov_chains::findChainByName("Chain 1"), 0u);
    EXPECT_FALSE(graph::markov_chains::chains[5].active);
    EXPECT_EQ(p.status(), "New project");
    EXPECT_TRUE(p.logged("info: New project created successfully"));
}

TEST(ProjectOpen, SaveOpenSaveGivesTheSameProject) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    const uint16_t osc = p.add(NodeType::WaveformOsc, {2, 3});
    const uint16_t channel = p.add(NodeType::BusSend, {8, 3});
    ASSERT_TRUE(p.engine().connectPortsImpl(osc, 0, channel, 0, false));
    p.gui().rebuildGuiEdges();
    gui::SubpatchEntry entry{.id = 4, .parent_id = 0};
    entry.setName("Drums");
    p.gui().subpatches[4] = entry;
    gc::global_bpm.store(97.5f);
    graph::step_sequences::sequences[0].setName("Groove");
    graph::markov_chains::chains[0].addState(3, 4);
    graph::markov_chains::chains[7].setName("Pad");
    graph::markov_chains::chains[7].active = true;

    const std::string first = p.path("first.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), first));
    const std::string saved = *save_load::serializeGraphState(p.gui());
    gc::global_bpm.store(60);
    graph::markov_chains::newProjectStore();
    ASSERT_TRUE(save_load::loadProject(p.gui(), first));
    EXPECT_EQ(gc::global_bpm.load(), 97.5f);
    EXPECT_EQ(graph::markov_chains::findChainByName("Pad"), 1u) << "the chains close up in slot order";
    EXPECT_EQ(graph::markov_chains::chains[0].states[0].y, 4);
    EXPECT_EQ(p.gui().next_subpatch_id, 5);
    EXPECT_EQ(p.gui().project_path, first);
    EXPECT_EQ(p.gui().unsaved_changes, 0);
    EXPECT_EQ(p.status(), "Loaded " + first);
    // Ids come out 1..n in file order, which here is the order they had.
    EXPECT_EQ(*save_load::serializeGraphState(p.gui()), saved);
    EXPECT_EQ(p.gui().edges.size(), 2u);  // the default patch's cable and the new one
}

// A Display Showcase keeps its envelope in the project; its bars belong to the widget
// alone and start again at 0.5 + 0.4 sin(0.4 i).
TEST(ProjectOpen, ADisplayShowcaseKeepsItsEnvelopeAndStartsItsBarsAgain) {
    namespace ds = graph::nodes::testing::display_showcase;
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    const uint16_t id = p.add(NodeType::DisplayShowcase, {2, 3});
    auto& edited = p.engine().findNode(id)->data<ds::Data>();
    edited.saved.env_attack.value = 1.5f;
    edited.saved.env_release_curve.value = 0.2f;
    edited.bar_values[4] = 0.05f;
    const std::string path = p.path("showcase.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));

    graph::Node* opened = nullptr;
    for (uint16_t i = 1; i < 16 && !opened; ++i)
        if (graph::Node* n = p.engine().findNode(i); n && n->nodeType() == NodeType::DisplayShowcase) opened = n;
    ASSERT_TRUE(opened);
    const auto& d = opened->data<ds::Data>();
    EXPECT_EQ(d.saved.env_attack.value, 1.5f);
    EXPECT_EQ(d.saved.env_release_curve.value, 0.2f);
    EXPECT_EQ(d.saved.env_decay.value, 0.25f);
    EXPECT_FLOAT_EQ(d.bar_values[4], 0.5f + 0.4f * std::sin(1.6f));
    // The reopened face edits the new node's storage.
    EXPECT_EQ(d.bars.values, d.bar_values.data());
    EXPECT_EQ(d.envelope.params[0], &d.saved.env_attack);
}

// A project keeps where its nodes stand, not how big they are: one written when the Mixer
// Channel was 3 units wide opens with the channel at its place, as wide as its title now
// needs, and its cable joined, growing to the right only.
TEST(ProjectOpen, AProjectFromBeforeANodeGrewOpensWithItsNodesInPlace) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    const fs::path written_before = fs::path(BRAIDWELL_TEST_DATA_DIR) / "gui/project/corpus/tone.patch";
    ASSERT_TRUE(save_load::loadProject(p.gui(), written_before.string()));
    const gui::GUINode* channel = nullptr;
    const gui::GUINode* osc = nullptr;
    for (const auto& [id, record] : p.gui().gui_nodes) {
        const graph::Node* node = p.engine().findNode(id);
        if (node && node->nodeType() == NodeType::BusSend) channel = &record;
        if (node && node->nodeType() == NodeType::WaveformOsc) osc = &record;
    }
    ASSERT_TRUE(channel && osc);
    EXPECT_EQ(channel->position, (std::array<float, 2>{9, 3}));
    EXPECT_EQ(channel->width, 3.5f);
    EXPECT_EQ(osc->position, (std::array<float, 2>{2, 3}));
    const bool cabled = std::any_of(p.gui().edges.begin(), p.gui().edges.end(), [&](const graph::Edge& e) {
        return e.source == osc->node_id && e.target == channel->node_id && e.target_port == 0;
    });
    EXPECT_TRUE(cabled);
    // Its input, on the left side, is where the cable ended when the file was written.
    ASSERT_FALSE(channel->ports.empty());
    EXPECT_EQ(channel->ports[0].side, graph::side_left);
}

// Every built node type, with its sound parameters moved off their defaults, is saved,
// opened and saved again: the two files are equal. A type that fails names itself with
// the step that failed. A user-plugin or VST3 node is made the way the node search makes
// it, with a small plugin loaded.
TEST(ProjectOpen, EveryNodeTypeSurvivesSaveOpenSave) {
    test_support::TestGainLoaded plugins;  // outlives the project's nodes
    test_support::CatalogueFolder catalogues;     // empties both catalogues: first
    test_support::ClapPluginLoaded clap_plugins;
    graph::vst3_registry::tryLoadBundle(test_support::cataloguePlugin("test_vst3").string());
    const uint16_t vst3_gain = graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(0xFFFF);
    Project p;
    const std::string first = p.path("first.patch"), second = p.path("second.patch");
    std::vector<std::string> failures;
    for (uint16_t index = 0; index < graph::node_type_count; ++index) {
        const auto type = static_cast<NodeType>(index);
        if (!graph::isNodeTypeDefined(type)) continue;
        const std::string name(graph::nodeTypeTagName(type));
        const auto fail = [&](std::string_view step) { failures.push_back(name + ": " + std::string(step)); };
        if (!save_load::newProject(p.gui())) {
            fail("new project");
            continue;
        }
        const uint16_t id = p.engine().reserveNodeId(type);
        const bool made = type == NodeType::PluginNode ? bool(p.engine().addUserPluginNodeMainThread(0, id))
                          : type == NodeType::CLAPNode ? bool(graph::addClapNodeMainThread(p.engine(), clap_plugins.gain, id))
                          : type == NodeType::VST3Node ? bool(p.engine().addVst3NodeMainThread(vst3_gain, id))
                                                       : bool(p.engine().createNode(id, type));
        if (!made) {
            fail("create");
            continue;
        }
        graph::RandomizePrng prng;
        prng.seed(index);
        graph::randomizeParameters(*p.engine().findNode(id), prng);
        auto record = gui::createGUINode(*p.engine().findNode(id), {7, 9});
        if (!record) {
            fail("canvas record");
            continue;
        }
        p.gui().gui_nodes.insert(std::move(*record));
        if (!save_load::saveProject(p.gui(), first)) {
            fail("first save");
            continue;
        }
        if (!save_load::loadProject(p.gui(), first)) {
            fail("open");
            continue;
        }
        if (const graph::Node* opened = p.engine().findNode(3); !opened || opened->nodeType() != type) {
            fail("the opened project lacks the node");
            continue;
        }
        if (!save_load::saveProject(p.gui(), second)) {
            fail("second save");
            continue;
        }
        const std::string difference = firstDifference(test_support::readFile(first), test_support::readFile(second));
        if (!difference.empty()) fail("the files " + difference);
    }
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Every list node type in a chain behind an audio source, each cabled to the next as the
// editor cables them: whatever the editor accepts is saved and opened again whole, every
// cable with the kinds it had. A list reaching a node whose input takes the list's base
// form (List Insert, List Repeat, List Distribute) is refused when it is made.
TEST(ProjectOpen, EveryListNodeTypeInAChainReopensWithEveryCableItHeld) {
    std::vector<NodeType> lists;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const auto type = NodeType(t);
        if (graph::isNodeTypeDefined(type) && (graph::getNodeDef(type).flags & graph::node_flags::List) &&
            type != NodeType::PluginNode && type != NodeType::CLAPNode && type != NodeType::VST3Node)
            lists.push_back(type);
    }
    ASSERT_GT(lists.size(), 15u);
    std::vector<NodeType> reversed(lists.rbegin(), lists.rend());
    struct Chain {
        const char* label;
        NodeType head;  // the concrete source in front
        std::vector<NodeType> nodes;
        size_t cables = 0;  // the chain's cables the editor accepts; 0: not checked
    };
    const Chain chains[] = {
        {"count, distribute, insert", NodeType::Clock,
         {NodeType::Pack4, NodeType::ListCount, NodeType::ListDistribute, NodeType::ListInsert}, 3},
        {"count, distribute, repeat", NodeType::Clock,
         {NodeType::Pack4, NodeType::ListCount, NodeType::ListDistribute, NodeType::ListRepeat}, 3},
        {"count, distribute, distribute", NodeType::Clock,
         {NodeType::Pack4, NodeType::ListCount, NodeType::ListDistribute, NodeType::ListDistribute}, 3},
        {"every list type after a clock", NodeType::Clock, lists},
        {"every list type backwards after a clock", NodeType::Clock, reversed},
        {"every list type after an oscillator", NodeType::WaveformOsc, lists},
        {"every list type backwards after an oscillator", NodeType::WaveformOsc, reversed},
    };
    Project p;
    const std::string first = p.path("first.patch"), second = p.path("second.patch");
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.label);
        ASSERT_TRUE(save_load::newProject(p.gui()));
        uint16_t previous = p.add(chain.head, {0, 0});
        size_t accepted = 0;
        for (size_t i = 0; i < chain.nodes.size(); ++i) {
            const uint16_t id = p.add(chain.nodes[i], {float(6 * (i + 1)), 0});
            if (p.engine().connectPortsImpl(previous, 0, id, 0, false)) ++accepted;
            previous = id;
        }
        if (chain.cables) { EXPECT_EQ(accepted, chain.cables); }
        p.gui().rebuildGuiEdges();
        const size_t cables = p.gui().edges.size();
        ASSERT_TRUE(save_load::saveProject(p.gui(), first));
        ASSERT_TRUE(save_load::loadProject(p.gui(), first));
        EXPECT_EQ(p.gui().edges.size(), cables);
        ASSERT_TRUE(save_load::saveProject(p.gui(), second));
        EXPECT_EQ(firstDifference(test_support::readFile(first), test_support::readFile(second)), "");
    }
}

// Every node type with every float setting of its record far outside its range (first
// all far above, then far below, then each end times 10), loaded as a preset, then saved
// and opened as a project: every output of every node stays finite in the blocks after.
TEST(ProjectOpen, FarFloatSettingsFromAPresetOrAProjectKeepEveryOutputFinite) {
    Project p(600, 3000);
    ASSERT_TRUE(save_load::newProject(p.gui()));
    std::vector<uint16_t> nodes;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const auto type = NodeType(t);
        // Plugin nodes' records are swept with their test plugins in the engine's sweep.
        if (!graph::isNodeTypeDefined(type) || type == NodeType::PluginNode || type == NodeType::CLAPNode ||
            type == NodeType::VST3Node)
            continue;
        const uint16_t id = p.engine().reserveNodeId(type);
        if (auto made = p.engine().createNode(id, type); !made) {
            ADD_FAILURE() << graph::nodeTypeTagName(type) << ": error." << errorName(made.error());
            continue;
        }
        auto record = gui::createGUINode(*p.engine().findNode(id), {float(t % 20) * 8, float(t / 20) * 8});
        ASSERT_TRUE(record);
        p.gui().gui_nodes.insert(std::move(*record));
        nodes.push_back(id);
    }
    const auto far = [](const test_support::FloatSetting& s, int variant) -> std::optional<float> {
        const float v = variant == 0 ? 1e20f : variant == 1 ? -1e20f : variant == 2 ? s.max * 10 : s.min * 10;
        if (s.plain) return variant < 2 ? std::optional<float>(v) : std::nullopt;
        if (!std::isfinite(v) || (v >= s.min && v <= s.max)) return std::nullopt;
        return v;
    };
    std::vector<std::string> faults;
    const auto runAndCheck = [&](const std::string& how) {
        for (int block = 0; block < 8; ++block) {
            ASSERT_TRUE(graph::tryAudioLock());
            p.engine().process();
            graph::releaseAudioLock();
        }
        for (uint16_t id = 1; id < p.engine().nextNodeId(); ++id) {
            const graph::Node* node = p.engine().findNode(id);
            if (!node || node->id != id) continue;
            if (std::string fault = test_support::firstNonFiniteOutput(*node); !fault.empty())
                faults.push_back(how + ": " + std::string(graph::nodeTypeTagName(node->nodeType())) + " " + fault);
        }
    };
    const std::string file = p.path("far.patch");
    for (int variant = 0; variant < 4; ++variant) {
        const std::string how = "variant " + std::to_string(variant);
        for (uint16_t id = 1; id < p.engine().nextNodeId(); ++id) {
            graph::Node* node = p.engine().findNode(id);
            if (!node || node->id != id) continue;
            graph::NodeData data = graph::nodeDataToUnion(*node);
            bool changed = false;
            for (const test_support::FloatSetting& setting : test_support::floatSettings(*node)) {
                const auto value = far(setting, variant);
                if (!value || test_support::farValuePending(node->nodeType(), setting.name)) continue;
                test_support::setFloatSetting(data, setting, *value);
                changed = true;
            }
            if (!changed) continue;
            json::Writer writer;
            ASSERT_TRUE(graph::writeNodeData(writer, data));
            const std::string tag(graph::nodeTypeTagName(node->nodeType()));
            p.folder.write("presets/" + tag + "/far.json", writer.text());
            const Status loaded = gui::preset_manager::loadPreset(p.engine(), *node, "far");
            if (!loaded && loaded.error() != Error::Unsupported)  // a subpatch's own nodes take no preset
                faults.push_back(how + " preset: " + tag + " error." + std::string(errorName(loaded.error())));
        }
        runAndCheck(how + " preset");
        ASSERT_TRUE(save_load::saveProject(p.gui(), file));
        ASSERT_TRUE(save_load::loadProject(p.gui(), file));
        runAndCheck(how + " project");
    }
    EXPECT_GT(nodes.size(), 200u);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The text field `key` of a live node's record.
char* textField(graph::Node& node, std::string_view key, const json::FieldDesc** found) {
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(node.nodeType());
    for (const json::FieldDesc& field : graph::nodeDataFields(node.nodeType())) {
        if (field.name != key) continue;
        *found = &field;
        return static_cast<char*>(node.state) + desc.record_offset;
    }
    ADD_FAILURE() << "no field " << key;
    return nullptr;
}
void setText(graph::Node& node, std::string_view key, std::string_view text) {
    const json::FieldDesc* field = nullptr;
    char* record = textField(node, key, &field);
    if (!record) return;
    std::memset(record + field->offset, 0, field->count);
    std::memcpy(record + field->offset, text.data(), text.size());
    const uint64_t length = text.size();
    std::memcpy(record + field->length_offset, &length, json::scalarSize(field->storage));
}
std::string text(graph::Node& node, std::string_view key) {
    const json::FieldDesc* field = nullptr;
    char* record = textField(node, key, &field);
    if (!record) return {};
    uint64_t length = 0;
    std::memcpy(&length, record + field->length_offset, json::scalarSize(field->storage));
    return std::string(record + field->offset, size_t(std::min<uint64_t>(length, field->count)));
}

// A relative sample path names a file beside the project. It keeps its text through open
// and save, follows the project when its folder moves, is read against the project's
// folder when a snapshot of it is restored, and is written out absolute by a save into
// another folder (where it would name nothing).
// A project naming a plugin that is not installed keeps the node: a silent placeholder
// with the ports its cables use, saved back as it was read, alive again once the plugin
// is back.
TEST(ProjectOpen, AMissingPluginIsKeptAsAPlaceholderAndComesBackWithItsPlugin) {
    namespace pn = graph::nodes::plugin_node;
    auto plugins = std::make_unique<test_support::TestGainLoaded>();
    Project p;
    const std::string first = p.path("first.patch"), second = p.path("second.patch"), third = p.path("third.patch");
    const uint16_t osc = p.add(NodeType::WaveformOsc, {0, 0});
    const uint16_t lfo = p.add(NodeType::LFO, {0, 8});
    const uint16_t plugin = p.engine().reserveNodeId(NodeType::PluginNode);
    ASSERT_TRUE(p.engine().addUserPluginNodeMainThread(0, plugin));
    auto record = gui::createGUINode(*p.engine().findNode(plugin), {10, 0});
    ASSERT_TRUE(record);
    p.gui().gui_nodes.insert(std::move(*record));
    const uint16_t filter = p.add(NodeType::LowpassFilter, {20, 0});
    p.engine().findNode(plugin)->data<pn::Data>().params[0].f.value = 0.25f;
    ASSERT_TRUE(p.engine().connectPortsImpl(osc, 0, plugin, 0, true));
    ASSERT_TRUE(p.engine().connectPortsImpl(lfo, 0, plugin, 2, true));  // the gain's modulation input
    ASSERT_TRUE(p.engine().connectPortsImpl(plugin, 0, filter, 0, true));
    ASSERT_TRUE(save_load::saveProject(p.gui(), first));
    EXPECT_NE(test_support::readFile(first).find("\"params\":{\"Gain\":0.25"), std::string::npos)
        << "the live value is saved";

    ASSERT_TRUE(save_load::newProject(p.gui()));  // no node runs the plugin when it goes
    plugins.reset();
    test_support::PluginFolder empty;
    console_lines.clear();
    ASSERT_TRUE(save_load::loadProject(p.gui(), first));
    const auto warned = std::find_if(console_lines.begin(), console_lines.end(), [](const std::string& line) {
        return line.find("Plugin 'test.gain' is not installed") != std::string::npos;
    });
    EXPECT_NE(warned, console_lines.end());
    const graph::Node* kept = p.engine().findNode(plugin);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(pn::isPlaceholder(*kept));
    ASSERT_EQ(kept->inputs.size(), 3u);
    EXPECT_EQ(kept->inputs[0].signalKind(), graph::SignalKind::Audio);
    EXPECT_EQ(kept->inputs[2].signalKind(), graph::SignalKind::Control);
    ASSERT_EQ(kept->outputs.size(), 1u);
    EXPECT_EQ(kept->inputs[0].connection_count, 1u);
    EXPECT_EQ(kept->inputs[2].connection_count, 1u);
    EXPECT_EQ(kept->outputs[0].connection_count, 1u);
    EXPECT_TRUE(p.gui().gui_nodes.contains(plugin));
    ASSERT_TRUE(save_load::saveProject(p.gui(), second));
    EXPECT_EQ(firstDifference(test_support::readFile(first), test_support::readFile(second)), "");

    ASSERT_TRUE(save_load::newProject(p.gui()));
    plugins = std::make_unique<test_support::TestGainLoaded>();
    ASSERT_TRUE(save_load::loadProject(p.gui(), second));
    const graph::Node* alive = p.engine().findNode(plugin);
    ASSERT_NE(alive, nullptr);
    EXPECT_FALSE(pn::isPlaceholder(*alive));
    EXPECT_EQ(alive->data<pn::Data>().params[0].f.value, 0.25f);
    EXPECT_EQ(alive->inputs[2].connection_count, 1u);
    EXPECT_EQ(alive->outputs[0].connection_count, 1u);
    // The same nodes and cables; the cabled modulation port is now shown on the canvas.
    ASSERT_TRUE(save_load::saveProject(p.gui(), third));
    const auto graphPart = [](const std::string& text) { return text.substr(0, text.find("\"layout_data\"")); };
    EXPECT_EQ(firstDifference(graphPart(test_support::readFile(first)), graphPart(test_support::readFile(third))), "");
    ASSERT_TRUE(save_load::newProject(p.gui()));  // before the plugin's library closes
}

// CLAP and VST3 nodes whose plugins are gone open as placeholders that keep their cables
// and are saved back as they were read; with the plugins back they are the real nodes,
// their parameter values and the CLAP plugin's state restored.
TEST(ProjectOpen, ClapAndVst3NodesWithoutTheirPluginsAreKeptUntilThePluginsAreBack) {
    namespace cn = graph::nodes::clap_node;
    namespace vn = graph::nodes::vst3_node;
    test_support::CatalogueFolder catalogues;
    auto clap = std::make_unique<test_support::ClapPluginLoaded>();
    const auto loadVst3 = [] {
        graph::vst3_registry::tryLoadBundle(test_support::cataloguePlugin("test_vst3").string());
        return graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(0);
    };
    const uint16_t vst3_index = loadVst3();
    Project p;
    const std::string first = p.path("first.patch"), second = p.path("second.patch"), third = p.path("third.patch");
    const uint16_t osc = p.add(NodeType::WaveformOsc, {0, 0});
    const uint16_t lfo = p.add(NodeType::LFO, {0, 8});
    const uint16_t filter = p.add(NodeType::LowpassFilter, {30, 0});
    const uint16_t clap_node = p.addMade(NodeType::CLAPNode, {10, 0}, [&](uint16_t id) {
        return bool(graph::addClapNodeMainThread(p.engine(), clap->gain, id));
    });
    const uint16_t vst3_node = p.addMade(NodeType::VST3Node, {20, 0}, [&](uint16_t id) {
        return bool(p.engine().addVst3NodeMainThread(vst3_index, id));
    });
    p.engine().findNode(clap_node)->data<cn::State>().params[0].value = 0.25f;
    clap->global<uint32_t>("test_clap_blob_len") = 3;
    std::memcpy(&clap->global<unsigned char>("test_clap_blob"), "abc", 3);
    ASSERT_TRUE(p.engine().connectPortsImpl(osc, 0, clap_node, 0, true));
    ASSERT_TRUE(p.engine().connectPortsImpl(lfo, 0, clap_node, 1, true));  // the Gain's modulation input
    ASSERT_TRUE(p.engine().connectPortsImpl(clap_node, 0, vst3_node, 0, true));
    ASSERT_TRUE(p.engine().connectPortsImpl(vst3_node, 0, filter, 0, true));
    ASSERT_TRUE(save_load::saveProject(p.gui(), first));

    // The plugins go: both catalogues are empty.
    ASSERT_TRUE(save_load::newProject(p.gui()));
    clap.reset();
    graph::vst3_registry::deinit();
    graph::vst3_registry::init();
    console_lines.clear();
    ASSERT_TRUE(save_load::loadProject(p.gui(), first));
    const auto warned = [](std::string_view line) {
        return std::count_if(console_lines.begin(), console_lines.end(),
                             [&](const std::string& l) { return l.find(line) != std::string::npos; });
    };
    EXPECT_EQ(warned("CLAP plugin 'test.clap.gain' is not installed, keeping the node as a placeholder"), 1);
    EXPECT_EQ(warned("VST3 plugin 'a0a1a2a3a4a5a6a7a8a9aaabacadaeaf' is not installed, keeping the node as a placeholder"), 1);
    const graph::Node* kept_clap = p.engine().findNode(clap_node);
    const graph::Node* kept_vst3 = p.engine().findNode(vst3_node);
    ASSERT_TRUE(kept_clap && kept_vst3);
    EXPECT_TRUE(cn::isPlaceholder(*kept_clap));
    EXPECT_TRUE(vn::isPlaceholder(*kept_vst3));
    ASSERT_EQ(kept_clap->inputs.size(), 2u);
    EXPECT_EQ(kept_clap->inputs[0].connection_count, 1u);
    EXPECT_EQ(kept_clap->inputs[1].connection_count, 1u);
    EXPECT_EQ(kept_clap->inputs[1].signalKind(), graph::SignalKind::Control);
    ASSERT_EQ(kept_vst3->outputs.size(), 1u);
    EXPECT_EQ(kept_vst3->inputs[0].connection_count, 1u);
    EXPECT_EQ(kept_vst3->outputs[0].connection_count, 1u);
    ASSERT_TRUE(save_load::saveProject(p.gui(), second));
    EXPECT_EQ(firstDifference(test_support::readFile(first), test_support::readFile(second)), "");

    // Listed, but the CLAP file is gone and the VST3 file is no library: each node is kept
    // as a placeholder, and the console says what failed.
    ASSERT_TRUE(save_load::newProject(p.gui()));
    graph::clap_registry::init();
    const std::string junk = p.path("Junk.vst3");
    std::ofstream(junk) << "not a library";
    ASSERT_TRUE(graph::clap_registry::registerPlugin("test.clap.gain", "Test Gain", p.path("gone.clap")));
    ASSERT_TRUE(graph::vst3_registry::registerPlugin(*graph::vst3_abi::hexToTuid("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"),
                                                     "Test Gain", "Fx", junk));
    console_lines.clear();
    ASSERT_TRUE(save_load::loadProject(p.gui(), first));
    EXPECT_EQ(warned("CLAP plugin 'Test Gain' is not installed, keeping the node as a placeholder"), 1);
    EXPECT_EQ(warned("VST3 plugin 'Test Gain' could not be loaded: its library cannot be opened or has no entry "
                     "point, keeping the node as a placeholder"),
              1);
    EXPECT_EQ(warned("OutOfMemory"), 0);
    EXPECT_EQ(warned("skipping node"), 0);
    ASSERT_TRUE(p.engine().findNode(clap_node) && p.engine().findNode(vst3_node));
    EXPECT_TRUE(cn::isPlaceholder(*p.engine().findNode(clap_node)));
    EXPECT_TRUE(vn::isPlaceholder(*p.engine().findNode(vst3_node)));
    EXPECT_EQ(p.engine().findNode(vst3_node)->outputs[0].connection_count, 1u);
    ASSERT_TRUE(save_load::saveProject(p.gui(), second));
    EXPECT_EQ(firstDifference(test_support::readFile(first), test_support::readFile(second)), "");
    ASSERT_TRUE(save_load::newProject(p.gui()));
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    graph::vst3_registry::init();

    // The plugins are back.
    ASSERT_TRUE(save_load::newProject(p.gui()));
    clap = std::make_unique<test_support::ClapPluginLoaded>();
    clap->global<uint32_t>("test_clap_blob_len") = 0;
    ASSERT_EQ(loadVst3(), vst3_index);
    ASSERT_TRUE(save_load::loadProject(p.gui(), second));
    const graph::Node* alive_clap = p.engine().findNode(clap_node);
    const graph::Node* alive_vst3 = p.engine().findNode(vst3_node);
    ASSERT_TRUE(alive_clap && alive_vst3);
    EXPECT_FALSE(cn::isPlaceholder(*alive_clap));
    EXPECT_FALSE(vn::isPlaceholder(*alive_vst3));
    EXPECT_EQ(alive_clap->data<cn::State>().params[0].value, 0.25f);
    EXPECT_EQ(clap->global<uint32_t>("test_clap_blob_len"), 3u) << "the plugin's state came back";
    EXPECT_EQ(alive_clap->inputs[1].connection_count, 1u);
    EXPECT_EQ(alive_vst3->outputs[0].connection_count, 1u);
    ASSERT_TRUE(save_load::saveProject(p.gui(), third));
    const auto graphPart = [](const std::string& text) { return text.substr(0, text.find("\"layout_data\"")); };
    EXPECT_EQ(firstDifference(graphPart(test_support::readFile(first)), graphPart(test_support::readFile(third))), "");
    ASSERT_TRUE(save_load::newProject(p.gui()));  // before the catalogues are emptied
}

// A project whose CLAP and VST3 nodes bring parameter values (and no plugin states),
// opened and played: the plugins take the values with their first blocks, and the states
// they give change with them, which is no edit. An edit in a plugin's own editor after
// that is one: a VST3 editor's reported edit with no input in the main window (the idle
// autosave passes meanwhile), a CLAP plugin's changed state after some input.
TEST(ProjectOpen, PluginsTakingTheirSavedValuesAreNoEditButEditsInTheirEditorsAre) {
    namespace cn = graph::nodes::clap_node;
    namespace vn = graph::nodes::vst3_node;
    test_support::CatalogueFolder catalogues;
    auto clap = std::make_unique<test_support::ClapPluginLoaded>();
    const std::string vst3_library = test_support::cataloguePlugin("test_vst3").string();
    graph::vst3_registry::tryLoadBundle(vst3_library);
    const uint16_t vst3_index = graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(0);
    Project p;
    gui::command_system::initHistory();
    gui::command_system::setGUI(&p.gui());
    const uint16_t clap_node = p.addMade(NodeType::CLAPNode, {10, 0}, [&](uint16_t id) {
        return bool(graph::addClapNodeMainThread(p.engine(), clap->gain, id));
    });
    const uint16_t vst3_node = p.addMade(NodeType::VST3Node, {20, 0}, [&](uint16_t id) {
        return bool(p.engine().addVst3NodeMainThread(vst3_index, id));
    });
    p.engine().findNode(clap_node)->data<cn::State>().params[0].value = 0.5f;
    vn::params(*p.engine().findNode(vst3_node)).records[0].value = 0.25f;
    const std::string path = p.path("values.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    // The values alone, as a file written by hand or by another program holds them.
    std::string text = test_support::readFile(path);
    for (const std::string key : {",\"clap_state\":\"", ",\"vst3_state\":\""}) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        text.erase(at, text.find('"', at + key.size()) + 1 - at);
    }
    writeText(path, text);
    p.gui().save_load.restore_checked = true;  // the program has started
    ASSERT_TRUE(save_load::newProject(p.gui()));
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    ASSERT_EQ(p.gui().unsaved_changes, 0);

    // The program's frames: the GUI's update (node refreshes, autosave) and the engine's
    // block, with a wheel step over the canvas (input, no edit) while `wheel` says so.
    test_support::GuiHarness& h = p.fx.harness;
    const auto run = [&](double seconds, bool wheel) {
        for (double t = 0; t < seconds; t += h.frame_seconds) {
            h.moveTo(800, 600);
            if (wheel) h.wheel = 1;
            h.frame(false);
            p.engine().process();
        }
    };
    p.gui().settings.autosave_enabled = true;
    run(0.5, true);
    run(3, false);  // past the autosave 1 s after the last input
    EXPECT_GT(p.gui().save_load.autosave_runs, 0u);
    EXPECT_EQ(p.gui().unsaved_changes, 0) << "opened and played, nothing edited";
    EXPECT_EQ(clap->global<double>("test_clap_gain"), 0.5) << "the CLAP plugin took its value";

    // Saved; then the VST3 plugin's editor moves its Gain, and no input reaches the main
    // window.
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    run(2, false);
    ASSERT_EQ(p.gui().unsaved_changes, 0);
    using Edit = void (*)(uint32_t, double);
    void* vst3_handle = ::dlopen(vst3_library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(vst3_handle, nullptr);
    const auto edit = reinterpret_cast<Edit>(::dlsym(vst3_handle, "test_vst3_edit_from_thread"));
    ASSERT_NE(edit, nullptr);
    edit(0, 0.75);
    const double frame = h.frame_seconds;
    h.frame_seconds = 0.5;  // to the idle autosave, 60 s on
    run(70, false);
    h.frame_seconds = frame;
    EXPECT_EQ(p.gui().unsaved_changes, 1) << "the VST3 editor's edit";
    ::dlclose(vst3_handle);

    // Saved, then the CLAP plugin's state changes as its editor changes it, and the user
    // moves on in the main window.
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    run(2, false);
    ASSERT_EQ(p.gui().unsaved_changes, 0);
    clap->global<uint32_t>("test_clap_blob_len") = 3;
    std::memcpy(&clap->global<unsigned char>("test_clap_blob"), "xyz", 3);
    run(0.2, true);
    run(2, false);
    EXPECT_EQ(p.gui().unsaved_changes, 1) << "the CLAP plugin's changed state";
    ASSERT_TRUE(save_load::newProject(p.gui()));  // before the catalogues are emptied
    gui::command_system::deinit();
}

// A placeholder writes its record back byte for byte: numbers past any parameter's type,
// keys this build does not know, more values than a node keeps, a state of any form.
TEST(ProjectOpen, APlaceholderWritesItsRecordBackExactlyAsRead) {
    test_support::CatalogueFolder catalogues;  // both catalogues empty
    test_support::PluginFolder no_user_plugins;
    std::string values = "[0.1";
    for (int i = 1; i < 300; ++i) values += ",0.5";
    values += "]";
    const std::string records[] = {
        R"({"PluginNode":{"plugin_id":"gone.plugin","plugin_index":3,"params":{"freq":3000000000,"big":-5000000000,"x":1e-7,"on":true},"extra":{"k":[1,2]}}})",
        R"({"CLAPNode":{"plugin_id":"gone.clap","param_values":)" + values + R"(,"clap_state":"not base64!","later":"key"}})",
        R"({"VST3Node":{"plugin_id":"ffffffffffffffffffffffffffffffff","param_values":[0.25,"nan",2],"vst3_state":"AAAA","vst3_ctrl_state":""}})",
    };
    std::string nodes;
    for (size_t i = 0; i < std::size(records); ++i) {
        const std::string_view type = i == 0 ? "PluginNode" : i == 1 ? "CLAPNode" : "VST3Node";
        nodes += fmt::format(R"({}{{"id":{},"node_type":"{}","data":{}}})", i ? "," : "", i + 1, type, records[i]);
    }
    Project p;
    const std::string path = p.path("gone.patch"), again = p.path("again.patch");
    writeText(path, fmt::format(R"({{"version":1,"graph_data":{{"nodes":[{}],"connections":[],"node_count":3,"connection_count":0}},"layout_data":[]}})", nodes));
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    EXPECT_EQ(p.gui().gui_nodes.size(), 3u);
    ASSERT_TRUE(save_load::saveProject(p.gui(), again));
    const std::string saved = test_support::readFile(again);
    for (const std::string& record : records)
        EXPECT_NE(saved.find(record), std::string::npos) << record.substr(0, 40) << "... not written back as read";
    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_EQ(graph::verbatim_records::count(), 0u) << "a placeholder's record goes with it";
}

// A parameter value that is not a number is saved as the parameter's default, so the
// project opens again with the node (a NaN once made the node's own reader refuse it).
TEST(ProjectOpen, PluginValuesThatAreNotNumbersAreSavedAsTheDefault) {
    namespace cn = graph::nodes::clap_node;
    namespace vn = graph::nodes::vst3_node;
    test_support::CatalogueFolder catalogues;
    test_support::ClapPluginLoaded clap;
    graph::vst3_registry::tryLoadBundle(test_support::cataloguePlugin("test_vst3").string());
    Project p;
    const uint16_t clap_node = p.engine().reserveNodeId(NodeType::CLAPNode);
    ASSERT_TRUE(graph::addClapNodeMainThread(p.engine(), clap.gain, clap_node));
    const uint16_t vst3_node = p.engine().reserveNodeId(NodeType::VST3Node);
    ASSERT_TRUE(p.engine().addVst3NodeMainThread(
        graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(0), vst3_node));
    for (const uint16_t id : {clap_node, vst3_node}) {
        auto record = gui::createGUINode(*p.engine().findNode(id), {float(id) * 10, 0});
        ASSERT_TRUE(record);
        p.gui().gui_nodes.insert(std::move(*record));
    }
    graph::ModParam& clap_gain = p.engine().findNode(clap_node)->data<cn::State>().params[0];
    graph::ModParam& vst3_first = vn::params(*p.engine().findNode(vst3_node)).records[0];
    const float clap_default = clap_gain.default_value, vst3_default = vst3_first.default_value;
    clap_gain.value = std::numeric_limits<float>::quiet_NaN();
    vst3_first.value = std::numeric_limits<float>::infinity();
    const std::string path = p.path("values.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    const std::string text = test_support::readFile(path);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    ASSERT_NE(p.engine().findNode(clap_node), nullptr) << "the CLAP node opens again";
    ASSERT_NE(p.engine().findNode(vst3_node), nullptr);
    EXPECT_EQ(p.engine().findNode(clap_node)->data<cn::State>().params[0].value, clap_default);
    EXPECT_EQ(vn::params(*p.engine().findNode(vst3_node)).records[0].value, vst3_default);
    ASSERT_TRUE(save_load::newProject(p.gui()));  // before the catalogues are emptied
}

// A plugin state larger than the old 256 MiB limit of the reader is saved and opens again,
// the plugin getting all of it; a save past the limit is refused with the largest node named
// and the file on disk untouched.
TEST(ProjectOpen, LargePluginStatesOpenAgainAndASaveTooLargeIsRefused) {
    namespace cn = graph::nodes::clap_node;
    test_support::CatalogueFolder catalogues;
    test_support::ClapPluginLoaded clap;
    Project p;
    const uint16_t id = p.engine().reserveNodeId(NodeType::CLAPNode);
    ASSERT_TRUE(graph::addClapNodeMainThread(p.engine(), clap.gain, id));
    auto record = gui::createGUINode(*p.engine().findNode(id), {4, 4});
    ASSERT_TRUE(record);
    p.gui().gui_nodes.insert(std::move(*record));
    const std::string path = p.path("large.patch");
    constexpr uint64_t padding = uint64_t(200) << 20;
    clap.global<uint64_t>("test_clap_padding") = padding;
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));
    const uint64_t size = fs::file_size(path);
    std::printf("a %llu MiB state gave a %llu-byte project\n", (unsigned long long)(padding >> 20),
                (unsigned long long)size);
    EXPECT_GT(size, uint64_t(256) << 20);
    clap.global<uint64_t>("test_clap_padding") = 0;
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    ASSERT_NE(p.engine().findNode(id), nullptr);
    EXPECT_FALSE(cn::isPlaceholder(*p.engine().findNode(id)));
    EXPECT_EQ(clap.global<uint64_t>("test_clap_padding_loaded"), padding);

    // Past the limit (a small one here): refused, named, and the file stays as it was.
    const std::string small = p.path("small.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), small));
    const std::string before = test_support::readFile(small);
    graph::serialization::setDocumentLimit(uint64_t(1) << 20);
    clap.global<uint64_t>("test_clap_padding") = uint64_t(2) << 20;
    const auto refused = save_load::saveProject(p.gui(), small);
    graph::serialization::setDocumentLimit(0);
    clap.global<uint64_t>("test_clap_padding") = 0;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::FileTooBig);
    EXPECT_NE(p.status().find("Not saved: the project would pass the 1 MiB a project file may hold; the largest node is CLAP " +
                              std::to_string(id)),
              std::string::npos)
        << p.status();
    EXPECT_EQ(test_support::readFile(small), before);
    ASSERT_TRUE(save_load::newProject(p.gui()));  // before the catalogue is emptied
}

TEST(ProjectOpen, RelativeSamplePathsFollowTheProjectFolder) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_EQ(assets::projectFolder(), "");
    fs::create_directories(p.files.path() / "first");
    fs::create_directories(p.files.path() / "other");
    const std::string first = save_load::folderOf(p.path("first/song.patch"));
    ASSERT_FALSE(first.empty());
    const uint16_t id = p.add(NodeType::Sampler, {2, 3});
    setText(*p.engine().findNode(id), "sample_path", "drums/kick.wav");
    ASSERT_TRUE(save_load::saveProject(p.gui(), p.path("first/song.patch")));
    EXPECT_EQ(assets::projectFolder(), first);

    // Opened from its folder: the text stands, the file is read beside the project.
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("first/song.patch")));
    graph::Node* sampler = p.engine().findNode(id);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(text(*sampler, "sample_path"), "drums/kick.wav");
    EXPECT_EQ(assets::resolveProjectPath("drums/kick.wav"), first + "/drums/kick.wav");
    ASSERT_TRUE(save_load::saveProject(p.gui(), p.path("first/song.patch")));
    EXPECT_NE(save_load::readProjectFile(p.path("first/song.patch"))->find(R"("drums/kick.wav)"),
              std::string::npos);

    // The folder moved as a whole.
    fs::rename(p.files.path() / "first", p.files.path() / "moved");
    const std::string moved = save_load::folderOf(p.path("moved/song.patch"));
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("moved/song.patch")));
    EXPECT_EQ(assets::projectFolder(), moved);

    // A snapshot is read against the folder of the project it was taken of.
    fs::copy_file(p.path("moved/song.patch"), p.path("other/snapshot.patch"));
    ASSERT_TRUE(save_load::loadGraphState(p.gui(), p.path("other/snapshot.patch"), p.path("moved/song.patch")));
    EXPECT_EQ(assets::projectFolder(), moved);
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("moved/song.patch")));

    // Save As into another folder.
    ASSERT_TRUE(save_load::saveProject(p.gui(), p.path("other/copy.patch")));
    EXPECT_EQ(assets::projectFolder(), save_load::folderOf(p.path("other/copy.patch")));
    EXPECT_EQ(text(*p.engine().findNode(id), "sample_path"), moved + "/drums/kick.wav");
    EXPECT_NE(save_load::readProjectFile(p.path("other/copy.patch"))->find('"' + moved + "/drums/kick.wav"),
              std::string::npos);
    EXPECT_EQ(save_load::readProjectFile(p.path("moved/song.patch"))->find(moved), std::string::npos)
        << "the project left behind keeps its text";

    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_EQ(assets::projectFolder(), "");
}

TEST(ProjectOpen, OrcaPatchesTravelWithTheProjectAndANewProjectKeepsThem) {
    namespace orca = graph::orca_store;
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    orca::applySaved({});
    orca::patches[5].loadText("#.five.#\n.D2..\n..:03C");
    orca::patches[5].cells[orca::patches[5].width * 3 + 1] = '*';
    const std::string five(orca::patches[5].cells, orca::patches[5].width * orca::patches[5].height);
    const std::string path = p.path("orca.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));

    orca::resetStore();
    orca::patches[5].frame = 40;
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    EXPECT_EQ(orca::patches[5].width, 8u);
    EXPECT_EQ(orca::patches[5].height, 4u);
    EXPECT_EQ(std::string(orca::patches[5].cells, 8 * 4), five);
    EXPECT_EQ(orca::patches[5].frame, 0u);
    EXPECT_EQ(orca::patches[0].cells[0], '#');  // the demo came back with the file

    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_EQ(std::string(orca::patches[5].cells, 8 * 4), five);
    orca::applySaved({});
}

TEST(ProjectOpen, PianoRollClipsTravelWithTheProjectAndANewProjectStartsAtClip1) {
    namespace clips = graph::piano_roll_clips;
    Project p;
    clips::initArena(allocators::general_memory_source);
    ASSERT_TRUE(save_load::newProject(p.gui()));
    ASSERT_TRUE(clips::clips[0].addNote({0, 1, 60, 100}));
    clips::Clip& bass = clips::clips[*clips::createClip()];
    bass.setName("Bass");
    ASSERT_TRUE(bass.addNote({2, 0.5f, 36, 90}));
    bass.transpose = 12;
    const std::string path = p.path("clips.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), path));

    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_EQ(clips::clips[0].nameView(), "Clip 1");
    EXPECT_EQ(clips::clips[0].noteCount(), 0u);
    EXPECT_FALSE(clips::clips[1].used);

    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    ASSERT_EQ(clips::clips[0].noteCount(), 1u);
    EXPECT_EQ(clips::clips[0].notes[0].pitch, 60);
    EXPECT_EQ(clips::clips[1].nameView(), "Bass");
    ASSERT_EQ(clips::clips[1].noteCount(), 1u);
    EXPECT_EQ(clips::clips[1].notes[0].start, 2.0f);
    EXPECT_EQ(clips::clips[1].notes[0].velocity, 90);
    EXPECT_EQ(clips::clips[1].transpose, 12);
    EXPECT_FALSE(clips::clips[2].used);

    ASSERT_TRUE(save_load::newProject(p.gui()));
    clips::deinitArena();
}

// The text between two top-level keys of a saved project.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
    const size_t a = text.find(from), b = text.find(to);
    if (a == std::string::npos || b == std::string::npos || b < a) return "";
    return text.substr(a, b - a);
}

TEST(ProjectOpen, TheArrangementIsSavedAsWrittenAndRestoredWhole) {
    namespace arr = graph::arrangement;
    Project p;
    graph::piano_roll_clips::initArena(allocators::general_memory_source);
    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_NE(save_load::serializeGraphState(p.gui())
                  ->find(R"("piano_roll_clips":[{"slot":0,"name":"Clip 1","notes":[],"length_bars":4,"transpose":0,)"
                         R"("loop_start":0}],"audio_clips":[],"automation_clips":[],"arrangement_tracks":[],)"),
              std::string::npos);

    const std::string wav = p.path("hit.wav");
    ASSERT_TRUE(test_support::writeWavFloat32(wav, std::vector<float>(4410, 0.25f), 1, 44100));
    ASSERT_TRUE(graph::audio_clips::fillClip(0, wav, "hit.wav", 0.5f));
    auto& automation = graph::automation_clips::clips[*graph::automation_clips::createClip()];
    automation.addPoint(0, 0.25f);
    automation.addPoint(2, 1);
    arr::Track& audio = arr::tracks[0];
    audio.used = 1;
    audio.id = 2;
    audio.kind = arr::TrackKind::audio;
    audio.setName("Drums");
    audio.armed = 1;
    audio.placements[1].write({.start_beat = 2, .length_beats = 6, .clip_offset_beats = 0.5, .stretch = 1.5,
                               .gain = 0.5f, .semitones = -2, .clip_index = 0, .stretch_algo = 1, .reverse = 1});
    audio.placements[1].publishUsed(true);
    arr::Track& env = arr::tracks[3];
    env.used = 1;
    env.id = 5;
    env.kind = arr::TrackKind::automation;
    env.setName("Pan");
    env.bipolar = 1;
    env.addPlacement(0, 0, 8);

    const std::string saved = p.path("arrangement.patch");
    ASSERT_TRUE(save_load::saveProject(p.gui(), saved));
    const std::string text = test_support::readFile(saved);
    EXPECT_EQ(between(text, "\"audio_clips\"", "\"markov_chains_data\""),
              R"("audio_clips":[{"slot":0,"name":"hit.wav","path":")" + wav + R"(","gain":0.5}],)"
              R"("automation_clips":[{"slot":0,"name":"Auto 1","points":[{"beat":0,"value":0.25},{"beat":2,"value":1}]}],)"
              R"("arrangement_tracks":[{"id":2,"kind":"audio","name":"Drums","placements":[{"clip_index":0,)"
              R"("start_beat":2,"length_beats":6,"clip_offset_beats":0.5,"stretch":1.5,"stretch_algo":1,"gain":0.5,)"
              R"("semitones":-2,"reverse":true}],"bipolar":false},{"id":5,"kind":"automation","name":"Pan",)"
              R"("placements":[{"clip_index":0,"start_beat":0,"length_beats":8,"clip_offset_beats":0,"stretch":1,)"
              R"("stretch_algo":0,"gain":1,"semitones":0,"reverse":false}],"bipolar":true}],)");

    ASSERT_TRUE(save_load::newProject(p.gui()));
    EXPECT_FALSE(arr::tracks[0].isUsed());
    EXPECT_FALSE(graph::audio_clips::clips[0].isUsed());
    EXPECT_EQ(arr::next_track_id, 1u);
    ASSERT_TRUE(save_load::loadProject(p.gui(), saved));
    EXPECT_EQ(arr::tracks[0].armed, 0);
    EXPECT_EQ(arr::tracks[1].id, 5u);  // packed into slots in order
    EXPECT_EQ(arr::tracks[1].bipolar, 1);
    EXPECT_EQ(arr::tracks[0].placements[0].read().semitones, -2.0f);
    EXPECT_EQ(arr::next_track_id, 6u);
    EXPECT_NE(graph::audio_clips::clips[0].loadSample(), nullptr);
    ASSERT_TRUE(save_load::saveProject(p.gui(), p.path("again.patch")));
    // Tracks packed into slots 0 and 1 write the same section.
    EXPECT_EQ(between(test_support::readFile(p.path("again.patch")), "\"audio_clips\"", "\"markov_chains_data\""),
              between(text, "\"audio_clips\"", "\"markov_chains_data\""));

    // Tracks with ids 3 and 9 go to slots 0 and 1; a file that does not read changes nothing.
    const std::string base = text.substr(0, text.find("\"piano_roll_clips\""));
    const std::string tail = text.substr(text.find("\"markov_chains_data\""));
    auto file = [&](std::string sections) {
        writeText(p.path("case.patch"), base + sections + tail);
        return p.path("case.patch");
    };
    const std::string no_clips = R"("piano_roll_clips":[],"audio_clips":[],"automation_clips":[],)";
    ASSERT_TRUE(save_load::loadProject(
        p.gui(), file(no_clips + R"("arrangement_tracks":[{"id":3,"kind":2,"name":"a","placements":[]},)"
                                 R"({"id":9,"kind":"midi","name":"b","placements":[]}],)")));
    EXPECT_EQ(arr::tracks[0].id, 3u);
    EXPECT_EQ(arr::tracks[0].kind, arr::TrackKind::automation);
    EXPECT_EQ(arr::tracks[1].id, 9u);
    EXPECT_EQ(arr::next_track_id, 10u);
    struct Broken {
        const char* sections;
        Error error;
    } broken[] = {
        {R"("arrangement_tracks":[{"id":1,"kind":"drums","name":"a","placements":[]}],)", Error::InvalidEnumTag},
        {R"("arrangement_tracks":[{"id":1,"kind":"midi","placements":[]}],)", Error::MissingField},
        {R"("arrangement_tracks":[{"id":1,"kind":"midi","name":"a","placements":[{"clip_index":0}]}],)",
         Error::MissingField},
    };
    for (const Broken& b : broken) {
        console_lines.clear();
        const auto loaded = save_load::loadProject(p.gui(), file(no_clips + b.sections));
        ASSERT_FALSE(loaded) << b.sections;
        EXPECT_EQ(loaded.error(), b.error) << b.sections;
        EXPECT_TRUE(p.logged(std::string("error: Failed to parse patch JSON: error.") + std::string(errorName(b.error))));
        EXPECT_EQ(arr::tracks[1].id, 9u);  // the open project is as it was
    }

    // Piano-roll clips saved around an unused slot come back in their slots.
    for (int i = 0; i < 3; ++i) graph::piano_roll_clips::createClip();
    graph::piano_roll_clips::clips[1].used = 0;
    ASSERT_TRUE(save_load::saveProject(p.gui(), p.path("gap.patch")));
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("gap.patch")));
    EXPECT_TRUE(graph::piano_roll_clips::clips[0].used);
    EXPECT_FALSE(graph::piano_roll_clips::clips[1].used);
    EXPECT_TRUE(graph::piano_roll_clips::clips[2].used);

    ASSERT_TRUE(save_load::newProject(p.gui()));
    graph::piano_roll_clips::deinitArena();
}

TEST(ProjectOpen, AFileThatCannotBeUsedLeavesTheProjectPlaying) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    p.add(NodeType::WaveformOsc, {2, 3});
    p.gui().project_path = "/kept.patch";
    graph::Graph* before = p.gui().graph;
    const std::string bad = p.path("bad.patch");
    writeText(bad, R"({"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0}})");
    fs::create_directory(p.files.path() / "folder.patch");
    for (const std::string& path : {bad, p.path("missing.patch"), p.path("folder.patch")}) {
        EXPECT_FALSE(save_load::loadProject(p.gui(), path)) << path;
        EXPECT_EQ(p.gui().graph, before);
        EXPECT_EQ(p.gui().gui_nodes.size(), 3u);
        EXPECT_EQ(p.engine().paused.load(), 0);
        EXPECT_EQ(p.gui().project_path, "/kept.patch");
    }
    EXPECT_EQ(save_load::loadProject(p.gui(), p.path("missing.patch")).error(), Error::FileNotFound);
}

// A project document holding `nodes` (their objects joined by commas), `layout` and
// `connections`, and the globals as the program writes them.
std::string document(const std::string& nodes, const std::string& layout = "",
                     const std::string& connections = "", const std::string& entries = "") {
    return R"({"version":1,"graph_data":{"nodes":[)" + nodes + R"(],"connections":[)" + connections +
           R"(],"node_count":0,"connection_count":0},"layout_data":[)" + layout + R"(],)"
           R"("subpatch_entries":[)" + entries + R"(],"bpm":120,"root_pitch":60,"master_volume":0.8,)"
           R"("clock_division":4,"piano_roll_clips":[],"audio_clips":[],"automation_clips":[],)"
           R"("arrangement_tracks":[],"markov_chains_data":[],"step_sequences_data":[],"orca_patches":[]})";
}

std::string nodeObject(int id, NodeType type) {
    const std::string tag(graph::nodeTypeTagName(type));
    return R"({"id":)" + std::to_string(id) + R"(,"node_type":")" + tag + R"(","data":{")" + tag + R"(":{}}})";
}

std::string layoutObject(int id, std::string_view x, std::string_view y, int view = 0) {
    return R"({"node_id":)" + std::to_string(id) + R"(,"position":{"x":)" + std::string(x) + R"(,"y":)" +
           std::string(y) + R"(},"subpatch_id":)" + std::to_string(view) + "}";
}

std::string manyNodes(int count, NodeType type) {
    std::string nodes;
    for (int id = 1; id <= count; ++id) nodes += (id > 1 ? "," : "") + nodeObject(id, type);
    return nodes;
}

// What must hold after any open, taken or not: every canvas record has its engine node
// and every engine node its record, every cable joins two records, and the canvas and
// its camera stand on numbers within the canvas.
std::string canvasProblems(Project& p) {
    for (const auto& [id, record] : p.gui().gui_nodes) {
        if (!p.engine().findNode(id)) return "a canvas record without its node: " + std::to_string(id);
        for (float c : record.position)
            if (!std::isfinite(c) || std::fabs(c) > gui::canvas_extent) return "a position out of bounds";
    }
    for (uint32_t id = 1; id < p.engine().nextNodeId(); ++id)
        if (p.engine().findNode(uint16_t(id)) && !p.gui().gui_nodes.find(uint16_t(id)))
            return "an engine node without its canvas record: " + std::to_string(id);
    for (const graph::Edge& e : p.gui().edges)
        if (!p.gui().gui_nodes.find(e.source) || !p.gui().gui_nodes.find(e.target))
            return "a canvas cable to a missing node";
    for (float c : p.gui().camera.offset)
        if (!std::isfinite(c)) return "the camera stands on a point that is not a number";
    return {};
}

// A file the Graph cannot hold whole is refused before anything is touched: the project
// that was open plays on, and the window says why.
TEST(ProjectOpen, AFileWithMoreNodesThanTheGraphHoldsIsRefusedWhole) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    p.add(NodeType::WaveformOsc, {2, 3});
    p.gui().project_path = "/kept.patch";
    const std::string before = *save_load::serializeGraphState(p.gui());
    graph::Graph* graph_before = p.gui().graph;
    const std::string big = p.path("big.patch");
    writeText(big, document(manyNodes(70, NodeType::WaveformOsc)));  // the fixture holds 63
    EXPECT_EQ(save_load::loadProject(p.gui(), big).error(), Error::TooManyNodes);
    EXPECT_EQ(p.gui().graph, graph_before);
    EXPECT_EQ(p.gui().project_path, "/kept.patch");
    EXPECT_EQ(p.engine().paused.load(), 0);
    EXPECT_EQ(*save_load::serializeGraphState(p.gui()), before);
    EXPECT_EQ(p.status(), "Could not open big.patch: it holds 70 nodes, more than the 63 this program holds "
                          "(setting max_nodes)");
    EXPECT_EQ(canvasProblems(p), "");

    writeText(big, document(manyNodes(63, NodeType::WaveformOsc)));
    ASSERT_TRUE(save_load::loadProject(p.gui(), big)) << "as many as it holds open";
    EXPECT_EQ(p.gui().gui_nodes.size(), 63u);
}

// A canvas record that cannot be built stops the load part-way; no engine node is left
// that the canvas could neither show nor remove.
TEST(ProjectOpen, ALoadThatStopsPartWayLeavesNoNodeWithoutItsCanvasRecord) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    p.gui().project_path = "/kept.patch";
    graph::registerNodeGUI(NodeType::Gain, [](allocators::MemorySource&, gui::GUINode&, const graph::Node&) -> Status {
        return std::unexpected(Error::OutOfMemory);
    }, nullptr);
    const std::string path = p.path("faceless.patch");
    writeText(path, document(nodeObject(1, NodeType::WaveformOsc) + "," + nodeObject(2, NodeType::Gain) + "," +
                             nodeObject(3, NodeType::BusTap)));
    const Status loaded = save_load::loadProject(p.gui(), path);
    gui::registerAllNodeGUIs();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(p.gui().project_path, "");
    EXPECT_EQ(p.gui().unsaved_changes, 1);
    EXPECT_EQ(canvasProblems(p), "");
    EXPECT_EQ(p.gui().gui_nodes.size(), 1u) << "the node made before the failure stays, with its record";
    EXPECT_EQ(p.status(), "Could not open faceless.patch: there is not enough memory; it stopped part-way and what "
                          "was read is now an untitled project");
}

// A file that cannot be opened says so in the status line and the session log, naming
// the file and, for text that does not read, where it is broken.
TEST(ProjectOpen, AFileThatCannotBeOpenedSaysWhyAndWhere) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    graph::message_log::resetForTesting();
    graph::message_log::setDataFolder(p.folder.data());
    fs::create_directory(p.files.path() / "folder.patch");
    struct Case {
        std::string name, text, said;
    };
    const std::vector<Case> cases = {
        {"cut.patch", "{\"version\":1,\n\"graph_data\":{\"nodes\":[", "the file ends in the middle (line 2, column 24)"},
        {"comma.patch", "{\"version\":1,,}", "the text is not a project (broken JSON) (line 1, column 14)"},
        {"layoutless.patch", R"({"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0}})",
         "a required entry is missing (line 1, column 81)"},
        {"twice.patch", R"({"bpm":1,"bpm":2})", "a key appears twice in one object (line 1, column 16)"},
        {"missing.patch", "", "there is no such file"},
        {"folder.patch", "", "it is not a file that can be read"},
    };
    for (const Case& c : cases) {
        if (!c.text.empty()) writeText(p.path(c.name), c.text);
        EXPECT_FALSE(save_load::loadProject(p.gui(), p.path(c.name))) << c.name;
        EXPECT_EQ(p.status(), "Could not open " + c.name + ": " + c.said);
    }
    const std::string session = test_support::readFile(graph::message_log::sessionLogPath());
    graph::message_log::resetForTesting();
    graph::message_log::setDataFolder({});
    EXPECT_NE(session.find("Could not open cut.patch: the file ends in the middle (line 2, column 24)"),
              std::string::npos)
        << "the session log keeps it: " << session;
}

// An open that leaves parts of the file out counts them where the user looks and names
// each in the session log; a file read whole says only "Loaded". A restore does the same.
TEST(ProjectOpen, WhatAnOpenLeavesOutIsCountedAndNamed) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    graph::message_log::resetForTesting();
    graph::message_log::setDataFolder(p.folder.data());
    const auto gain = [](std::string id) {
        return R"({"id":)" + id + R"(,"node_type":"Gain","data":{"Gain":{}}})";
    };
    const auto cable = [](int from, int to, int port = 0) {
        return fmt::format(R"({{"source_node":{},"source_port":0,"target_node":{},"target_port":{},)"
                           R"("source_signal_type":2,"target_signal_type":2}})",
                           from, to, port);
    };
    const auto project = [](const std::vector<std::string>& nodes, const std::vector<std::string>& cables) {
        return fmt::format(R"({{"version":1,"graph_data":{{"nodes":[{}],"connections":[{}],"node_count":0,)"
                           R"("connection_count":0}},"layout_data":[]}})",
                           fmt::join(nodes, ","), fmt::join(cables, ","));
    };
    // Kept: Gains 1, 2 and 3 and the cable 1 -> 2. Left out: an unknown type (5), a
    // fractional id, a record that does not read (9), Gain 1 again, an entry without a
    // type; the cables to 5 and 9; a second cable into Gain 2's input.
    const std::string partial = project(
        {gain("1"), gain("2"), gain("3"), R"({"id":5,"node_type":"Wobbler","data":{"Wobbler":{}}})", gain("2.5"),
         R"({"id":9,"node_type":"Gain","data":{"Gain":{"level":"loud"}}})", gain("1"), R"({"id":11})"},
        {cable(1, 2), cable(5, 2, 1), cable(3, 9), cable(3, 2)});
    writeText(p.path("partial.patch"), partial);
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("partial.patch")));
    EXPECT_EQ(p.gui().gui_nodes.size(), 3u);
    EXPECT_EQ(p.status(), "Loaded partial.patch: 5 nodes and 3 cables could not be read; see the log");
    std::string session = test_support::readFile(graph::message_log::sessionLogPath());
    for (const std::string_view named :
         {"Not read from partial.patch: a node of the unknown type 'Wobbler' (id 5)",
          "Not read from partial.patch: a node of type 'Gain' (id 2.5): its record does not read (error.InvalidNumber)",
          "Not read from partial.patch: a node of type 'Gain' (id 9): its record does not read",
          "Not read from partial.patch: a node of type 'Gain' with id 1: an earlier node has that id",
          "Not read from partial.patch: a node entry without a type name",
          "Not read from partial.patch: the cable from node 5 output 0 to node 2 input 1: node 5 was not read",
          "Not read from partial.patch: the cable from node 3 output 0 to node 9 input 0: node 9 was not read",
          "Not read from partial.patch: the cable from node 3 (Gain) output 0 to node 2 (Gain) input 0: the engine "
          "refused it (error.PortAlreadyConnected)",
          "Loaded partial.patch: 5 nodes and 3 cables could not be read; see the log"}) {
        EXPECT_NE(session.find(named), std::string::npos) << named << "\n" << session;
    }

    // A type name too long for one line of the session log is cut there, not lost.
    const std::string long_type(300, 'W');
    writeText(p.path("long.patch"),
              project({gain("1"), R"({"id":2,"node_type":")" + long_type + R"(","data":{}})"}, {}));
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("long.patch")));
    session = test_support::readFile(graph::message_log::sessionLogPath());
    EXPECT_NE(session.find("Not read from long.patch: a node of the unknown type 'WWWW"), std::string::npos) << session;
    EXPECT_NE(session.find("WWW...\n"), std::string::npos) << session;

    // One of each kind in the singular; a whole file says only "Loaded".
    writeText(p.path("one.patch"), project({gain("1"), gain("1")}, {cable(1, 4)}));
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("one.patch")));
    EXPECT_EQ(p.status(), "Loaded one.patch: 1 node and 1 cable could not be read; see the log");
    writeText(p.path("whole.patch"), project({gain("1"), gain("2")}, {cable(1, 2)}));
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.path("whole.patch")));
    EXPECT_EQ(p.status(), "Loaded " + p.path("whole.patch"));

    // The session restore says it too (once the opens' own session records are written).
    worker::save_worker.waitIdle();
    p.folder.write("program/session.json", R"({"file":")" + p.path("partial.patch") + R"(","project_path":null})");
    p.gui().save_load.restore_checked = false;
    save_load::restoreSession(p.gui(), 1.0);
    EXPECT_EQ(p.status(), "Restored last session: 5 nodes and 3 cables could not be read; see the log");
    graph::message_log::resetForTesting();
    graph::message_log::setDataFolder({});
}

// Positions that are not numbers go to the origin, far ones to the canvas's edge, each
// with a warning; the camera never stands on a point that is not a number.
TEST(ProjectOpen, PositionsAreBoundedWhereTheCanvasUsesThem) {
    Project p;
    const std::string path = p.path("far.patch");
    const float edge = gui::canvas_extent;
    struct Case {
        std::string_view x, y;
        std::array<float, 2> expected;
    };
    const Case cases[] = {
        {R"("nan")", "4", {0, 4}},      {R"("inf")", R"("-inf")", {0, 0}}, {"-1e38", "5", {-edge, 5}},
        {"1e30", "-3e9", {edge, -edge}}, {"7", "8", {7, 8}},
    };
    std::string nodes, layout;
    for (size_t i = 0; i < std::size(cases); ++i) {
        nodes += (i ? "," : "") + nodeObject(int(i + 1), NodeType::WaveformOsc);
        layout += (i ? "," : "") + layoutObject(int(i + 1), cases[i].x, cases[i].y);
    }
    writeText(path, document(nodes, layout));
    ASSERT_TRUE(save_load::loadProject(p.gui(), path));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(p.gui().gui_nodes.find(uint16_t(i + 1))->position, cases[i].expected) << cases[i].x << " " << cases[i].y;
    EXPECT_TRUE(std::any_of(console_lines.begin(), console_lines.end(), [](const std::string& l) {
        return l.find("warning: Node 1 had a position that is not a number") == 0;
    }));
    EXPECT_EQ(canvasProblems(p), "");
}

TEST(ProjectOpen, LoadingRenumbersPlacesAndRestoresShownModulationPorts) {
    Project p;
    const std::string path = p.path("hand.patch");
    // Ids 40 and 7 become 1 and 2; node 7 has two layout entries (the first counts),
    // a node without one goes to (0, 0); an out-of-range port index is ignored.
    writeText(path, R"({"version":1,"graph_data":{"nodes":[)"
                    R"({"id":40,"node_type":"WaveformOsc","data":{"WaveformOsc":{}}},)"
                    R"({"id":7,"node_type":"BusTap","data":{"BusTap":{}}},)"
                    R"({"id":9,"node_type":"BusTap","data":{"BusTap":{}}}],)"
                    R"("connections":[],"node_count":3,"connection_count":0},)"
                    R"("layout_data":[{"node_id":7,"position":{"x":4,"y":5},"hidden":true},)"
                    R"({"node_id":7,"position":{"x":9,"y":9}},)"
                    R"({"node_id":40,"position":{"x":1,"y":2},"visible_mod_ports":[250]}]})");
    ASSERT_TRUE(save_load::loadProject(p.gui(), path)) ;
    ASSERT_EQ(p.gui().gui_nodes.size(), 3u);
    EXPECT_EQ(p.engine().findNode(1)->nodeType(), NodeType::WaveformOsc);
    EXPECT_EQ(p.gui().gui_nodes.find(1)->position, (std::array<float, 2>{1, 2}));
    EXPECT_EQ(p.gui().gui_nodes.find(2)->position, (std::array<float, 2>{4, 5}));
    EXPECT_TRUE(p.gui().gui_nodes.find(2)->hidden);
    EXPECT_EQ(p.gui().gui_nodes.find(3)->position, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(p.gui().next_subpatch_id, 1);
}

TEST(ProjectOpen, ASnapshotOpensUntitledWithUnsavedChanges) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    p.add(NodeType::WaveformOsc, {2, 3});
    fs::create_directories(p.folder.data() / "autosaves");
    const fs::path snapshot = p.folder.data() / "autosaves" / "123_song.patch";
    writeText(snapshot.string(), *save_load::serializeGraphState(p.gui()));
    const fs::path link = p.files.path() / "link";
    fs::create_directory_symlink(p.folder.data() / "autosaves", link);
    ASSERT_TRUE(save_load::loadProject(p.gui(), (link / "123_song.patch").string()));
    EXPECT_TRUE(p.gui().project_path.empty());
    EXPECT_EQ(p.gui().unsaved_changes, 1);
    EXPECT_EQ(p.status(), "Recovered autosave 123_song.patch");
    worker::save_worker.waitIdle();
    EXPECT_EQ(p.folder.read("program/session.json"),
              R"({"file":")" + fs::canonical(snapshot).string() + R"(","project_path":null})");
}

// --- Session restore ------------------------------------------------------------

TEST(SessionRestore, TheDecision) {
    struct Case {
        std::string name;
        bool lock = false;
        std::string file;          // "good", "bad", "gone" or "" (no record)
        bool project_is_file = false;
        std::string status;
        bool restored = false;
        uint8_t unsaved = 0;
    };
    const std::vector<Case> cases = {
        {"no record", false, "", false, "", false, 0},
        {"a guard file from a crash", true, "good", false, "Skipped session restore: it didn't finish last launch"},
        {"a deleted file", false, "gone", false, "", false, 0},
        {"a file that does not load", false, "bad", false,
         "Could not restore bad.patch: the file ends in the middle (line 1, column 2)"},
        {"a snapshot", false, "good", false, "Restored last session", true, 1},
        {"the project file itself", false, "good", true, "Restored last session", true, 0},
    };
    for (const Case& c : cases) {
        Project p;
        graph::message_log::resetForTesting();
        const std::string good = p.path("good.patch"), bad = p.path("bad.patch");
        writeText(good, R"({"graph_data":{"nodes":[{"id":3,"node_type":"BusTap","data":{"BusTap":{}}}],)"
                        R"("connections":[],"node_count":1,"connection_count":0},"layout_data":[]})");
        writeText(bad, "{");
        const std::string file = c.file == "good" ? good : c.file == "bad" ? bad : p.path("gone.patch");
        if (!c.file.empty()) {
            const std::string project = c.project_is_file ? "\"" + file + "\"" : "null";
            p.folder.write("program/session.json", R"({"file":")" + file + R"(","project_path":)" + project + "}");
        }
        if (c.lock) p.folder.write("program/restoring.lock", "/x.patch");
        save_load::restoreSession(p.gui(), 5.0);
        EXPECT_TRUE(p.gui().save_load.restore_checked) << c.name;
        EXPECT_EQ(p.status(), c.status) << c.name;
        EXPECT_EQ(p.gui().gui_nodes.size(), c.restored ? 1u : 0u) << c.name;
        EXPECT_EQ(p.gui().save_load.last_autosave_time, 5.0) << c.name;
        if (!c.file.empty() && !c.lock) {
            EXPECT_TRUE(p.folder.exists("program/session.json")) << c.name;
        }
        if (!c.restored) {
            EXPECT_FALSE(p.folder.exists("program/restoring.lock")) << c.name;
            continue;
        }
        EXPECT_EQ(p.gui().unsaved_changes, c.unsaved) << c.name;
        EXPECT_EQ(p.gui().project_path, c.project_is_file ? file : "") << c.name;
        EXPECT_EQ(p.folder.read("program/restoring.lock"), file) << c.name;
        // The guard stays 120 frames.
        for (int frame = 0; frame < 119; ++frame) save_load::autosaveStep(p.gui(), 5.0, false, false);
        EXPECT_TRUE(p.folder.exists("program/restoring.lock")) << c.name;
        save_load::autosaveStep(p.gui(), 5.0, false, false);
        EXPECT_FALSE(p.folder.exists("program/restoring.lock")) << c.name;
    }
}

TEST(SessionRestore, AutosaveTiming) {
    // Each row: a frame at `time` with or without input activity and a held button, and
    // whether it autosaves.
    struct Frame {
        double time;
        bool activity;
        bool held;
        bool saves;
    };
    const std::vector<std::pair<std::string, std::vector<Frame>>> runs = {
        {"1 s after the last activity", {{1.0, true, false, false}, {1.5, true, false, false}, {2.4, false, false, false}, {2.5, false, false, true}}},
        {"at most 10 s after the first pending edit",
         {{1, true, false, false}, {4, true, false, false}, {7, true, false, false}, {10.5, true, false, false}, {11, true, false, true}}},
        {"every 60 s otherwise", {{30, false, false, false}, {59.9, false, false, false}, {60, false, false, true}, {100, false, false, false}, {120, false, false, true}}},
        {"delayed while a button is held", {{1, true, false, false}, {3, false, true, false}, {12, false, true, false}, {12.1, false, false, true}}},
    };
    for (const auto& [name, frames] : runs) {
        Project p;
        p.gui().settings.autosave_enabled = true;
        p.gui().save_load.restore_checked = true;
        p.gui().save_load.last_autosave_time = 0;
        uint64_t runs_before = 0;
        for (const Frame& f : frames) {
            save_load::autosaveStep(p.gui(), f.time, f.activity, f.held);
            EXPECT_EQ(p.gui().save_load.autosave_runs, runs_before + (f.saves ? 1 : 0)) << name << " at " << f.time;
            runs_before = p.gui().save_load.autosave_runs;
        }
    }
    // A baseline waits: the first frame after a load takes the hash instead.
    Project p;
    p.gui().settings.autosave_enabled = true;
    p.gui().save_load.autosave_suppressed = true;
    save_load::autosaveStep(p.gui(), 100, true, false);
    EXPECT_FALSE(p.gui().save_load.autosave_suppressed);
    EXPECT_TRUE(p.gui().save_load.last_hash_valid);
    EXPECT_EQ(p.gui().save_load.autosave_runs, 0u);
    // Off: nothing pending stays.
    p.gui().settings.autosave_enabled = false;
    save_load::autosaveStep(p.gui(), 200, true, false);
    EXPECT_EQ(p.gui().autosave_pending, 0);
}

TEST(SessionRestore, AQueuedSnapshotIsWrittenBeforeTheGUIGoes) {
    test_support::TempDataFolder folder;
    {
        test_support::CanvasFixture fx;
        fx.addPlaced({}, {graph::SignalKind::Audio}, {1, 1});
        ASSERT_TRUE(save_load::autosaveNow(fx.gui(), true));
        fx.gui().deinit();  // waits for the save worker before anything is freed
        EXPECT_FALSE(worker::save_worker.started());
        bool found = false;
        for (const auto& e : fs::directory_iterator(folder.data() / "autosaves")) found = found || e.path().extension() == ".patch";
        EXPECT_TRUE(found);
        fx.gui().graph = nullptr;
    }
}


// --- Damaged project files -------------------------------------------------------
// Valid projects from tests/gui/project/corpus, mutated: cut short, numbers and texts
// swapped for other types, huge counts, non-finite numbers, ids and port indices that
// name nothing, spans dropped or repeated. Each mutant either loads into a project that
// saves again, or is refused with an error that leaves the open project as it was (or,
// when it fails after the old project is gone, leaves an untitled project marked
// unsaved). Never a crash.
namespace fuzz {

std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(fs::path(BRAIDWELL_TEST_DATA_DIR) / "gui/project/corpus"))
        if (entry.path().extension() == ".patch")
            files.emplace_back(entry.path().filename().string(), test_support::readFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

struct Token {
    size_t begin, end;
    bool string;
    bool after_key;  // the value of an object member, not a key or an array element
    std::string key;
};

// The number and string tokens of a JSON text (keys included, marked by what follows).
std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    std::string last_key;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            size_t k = j;
            while (k < text.size() && text[k] == ' ') ++k;
            const bool is_key = k < text.size() && text[k] == ':';
            const bool after_key = !out.empty() && i > 0 && text[i - 1] == ':';
            if (is_key) last_key = text.substr(i + 1, j - i - 2);
            else out.push_back({i, j, true, after_key, after_key ? last_key : ""});
            i = j;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i + 1;
            while (j < text.size() && std::strchr("0123456789.eE+-", text[j])) ++j;
            out.push_back({i, j, false, i > 0 && text[i - 1] == ':', i > 0 && text[i - 1] == ':' ? last_key : ""});
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

constexpr std::array<std::string_view, 20> odd_values = {
    "-1", "0", "255", "65535", "65536", "4294967296", "1e30", "-1e30", "1e999", "-1e999", "NaN", "Infinity",
    "null", "true", "\"x\"", "[]", "{}", "0.5", "[1,2,3]", "18446744073709551616"};
// Values for ids, ports, counts and indices: the edges of every width they are read into.
constexpr std::array<std::string_view, 10> odd_indices = {"0",     "-1",    "11",         "127",  "128",
                                                          "255",   "256",   "65535",      "65536", "2147483648"};

bool namesAnIndex(std::string_view key) {
    for (std::string_view part : {"id", "port", "count", "index", "type", "num_", "len", "size", "width", "height"})
        if (key.find(part) != std::string_view::npos) return true;
    return false;
}

// One mutant of `text`, chosen by `rng`, with a short account of the change.
std::pair<std::string, std::string> mutate(const std::string& text, std::mt19937_64& rng) {
    const auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const std::vector<Token> all = tokens(text);
    std::string out = text;
    switch (below(6)) {
        case 0: {
            const size_t at = below(text.size());
            out.resize(at);
            return {out, "cut at " + std::to_string(at)};
        }
        case 1:
        case 2: {  // a value of another type or out of range
            if (all.empty()) break;
            const Token& t = all[below(all.size())];
            const std::string_view value = odd_values[below(odd_values.size())];
            out.replace(t.begin, t.end - t.begin, value);
            return {out, "\"" + t.key + "\" " + text.substr(t.begin, t.end - t.begin) + " -> " + std::string(value)};
        }
        case 3: {  // an id, a port, a count or an index that names nothing
            std::vector<const Token*> indices;
            for (const Token& t : all)
                if (!t.string && t.after_key && namesAnIndex(t.key)) indices.push_back(&t);
            if (indices.empty()) break;
            const Token& t = *indices[below(indices.size())];
            const std::string_view value = odd_indices[below(odd_indices.size())];
            out.replace(t.begin, t.end - t.begin, value);
            return {out, "\"" + t.key + "\" " + text.substr(t.begin, t.end - t.begin) + " -> " + std::string(value)};
        }
        case 4: {
            const size_t at = below(text.size()), length = 1 + below(std::min<size_t>(64, text.size() - at));
            out.erase(at, length);
            return {out, "dropped " + std::to_string(length) + " at " + std::to_string(at)};
        }
        default: {
            const size_t at = below(text.size()), length = 1 + below(std::min<size_t>(256, text.size() - at));
            const size_t to = below(text.size());
            out.insert(to, text.substr(at, length));
            return {out, "repeated " + std::to_string(length) + " from " + std::to_string(at) + " at " +
                             std::to_string(to)};
        }
    }
    return {out, "unchanged"};
}

// Loads one mutant and checks what it left; an empty answer when all is well. `loaded`
// tells whether the file was taken.
std::string loadAndCheck(Project& p, const std::string& path, const std::string& text, bool* loaded_out = nullptr) {
    const std::string before = *save_load::serializeGraphState(p.gui());
    const graph::Graph* graph_before = p.gui().graph;
    const std::string path_before = p.gui().project_path;
    const uint8_t unsaved_before = p.gui().unsaved_changes;
    writeText(path, text);
    const Status loaded = save_load::loadProject(p.gui(), path);
    if (loaded_out) *loaded_out = bool(loaded);
    if (loaded) {
        if (p.gui().project_path != path) return "loaded, but the project path is not the file";
    } else if (p.gui().graph == graph_before) {
        if (errorName(loaded.error()).empty()) return "refused without a named error";
        if (p.gui().project_path != path_before || p.gui().unsaved_changes != unsaved_before)
            return "refused, but the project's path or unsaved mark changed";
        if (*save_load::serializeGraphState(p.gui()) != before) return "refused, but the project changed";
    } else if (!p.gui().project_path.empty() || p.gui().unsaved_changes != 1) {
        return "stopped part-way, but the project is not untitled and unsaved";
    }
    for (const auto& [id, record] : p.gui().gui_nodes)
        if (!p.engine().findNode(id)) return "a canvas record without its node: " + std::to_string(id);
    for (const graph::Edge& e : p.gui().edges)
        if (!p.gui().gui_nodes.find(e.source) || !p.gui().gui_nodes.find(e.target))
            return "a canvas cable to a missing node";
    if (!save_load::serializeGraphState(p.gui())) return "the project that resulted cannot be saved";
    return {};
}

struct Outcome {
    std::vector<std::string> failures;
    size_t loaded = 0, refused = 0;
};

// Runs mutants of every corpus file until `mutants` per file are done or `deadline`
// passes.
Outcome run(Project& p, uint64_t seed, size_t mutants, std::chrono::steady_clock::time_point deadline) {
    Outcome outcome;
    const auto files = corpus();
    EXPECT_GE(files.size(), 2u);
    const std::string path = p.path("mutant.patch");
    std::mt19937_64 rng(seed);
    for (size_t round = 0; round < mutants && std::chrono::steady_clock::now() < deadline; ++round) {
        for (const auto& [name, text] : files) {
            const auto [mutant, change] = mutate(text, rng);
            bool loaded = false;
            const std::string problem = loadAndCheck(p, path, mutant, &loaded);
            if (!problem.empty()) outcome.failures.push_back(name + ", " + change + ": " + problem);
            ++(loaded ? outcome.loaded : outcome.refused);
        }
    }
    return outcome;
}

}  // namespace fuzz

// The corpus files as the program wrote them: "tone" (a cabled oscillator and the stores),
// "group" (a container with exposed controls, a shown face Mod port and a width override),
// "ports" (a shown modulation port, a cable between two untyped generic ports, a chain
// whose generic ports took the audio kind). Each opens and saves to the same text.
TEST(ProjectOpen, EveryCorpusFileOpensAndSavesAsItWasWritten) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    for (const auto& [name, text] : fuzz::corpus()) {
        EXPECT_EQ(fuzz::loadAndCheck(p, p.path(name), text), "") << name;
        EXPECT_EQ(firstDifference(*save_load::serializeGraphState(p.gui()), text), "") << name;
    }
}

TEST(ProjectOpen, DamagedFilesAreLoadedOrRefusedCleanly) {
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    p.add(NodeType::WaveformOsc, {2, 3});
    p.gui().project_path = "/kept.patch";
    const auto outcome = fuzz::run(p, 70, 400, std::chrono::steady_clock::time_point::max());
    EXPECT_TRUE(outcome.failures.empty()) << ::testing::PrintToString(outcome.failures);
    EXPECT_GT(outcome.loaded, 50u) << "the mutants reach the loader past the reader";
    EXPECT_GT(outcome.refused, 50u);
}

// Hostile projects opened as a user opens them, through the file dialog's answer: each
// opens bounded (every record with its node, positions and camera on numbers within the
// canvas, the device hearing only numbers within -1..1), or is refused with a message in
// the status line while the project that was open stays as it was.
TEST(ProjectOpen, HostileProjectsOpenBoundedOrAreRefusedWithAMessage) {
    Project p;
    save_load::install(p.gui());
    ASSERT_TRUE(gc::initBuffers());
    audio_engine::resetForTesting();
    std::string tone;
    for (const auto& [name, text] : fuzz::corpus())
        if (name == "tone.patch") tone = text;
    ASSERT_FALSE(tone.empty());

    enum class Outcome { opens, refused, either };
    struct Hostile {
        std::string what, text;
        Outcome outcome;
    };
    std::vector<Hostile> table;
    table.push_back({"truncated", tone.substr(0, tone.size() / 2), Outcome::refused});
    {
        std::string huge = tone;
        huge.replace(huge.find(R"("node_count":4)"), 14, R"("node_count":18446744073709551615)");
        std::string layout;
        for (int i = 0; i < 100000; ++i) layout += layoutObject(1 + i % 7, "1", "2") + ",";
        huge.insert(huge.find(R"("layout_data":[)") + 15, layout);
        table.push_back({"huge counts", huge, Outcome::opens});
    }
    table.push_back({"deep nesting", document(R"({"id":1,"node_type":"WaveformOsc","data":{"WaveformOsc":{"x":)" +
                                              std::string(400, '[') + std::string(400, ']') + "}}}"),
                     Outcome::refused});
    {
        std::string entries;
        for (int id = 1; id <= 3000; ++id)
            entries += (id > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(id) + R"(,"parent_id":)" +
                       std::to_string(id == 1 ? 3000 : id - 1) + R"(,"name":"deep"})";
        table.push_back({"deep subpatch chain", document(nodeObject(1, NodeType::WaveformOsc), layoutObject(1, "1", "1", 2999), "", entries),
                         Outcome::opens});
    }
    table.push_back({"duplicate ids",
                     document(nodeObject(3, NodeType::WaveformOsc) + "," + nodeObject(3, NodeType::BusSend) + "," +
                                  nodeObject(4, NodeType::BusSend),
                              layoutObject(3, "1", "1") + "," + layoutObject(3, "9", "9"),
                              R"({"source_node":3,"source_port":0,"target_node":4,"target_port":0})"),
                     Outcome::opens});
    table.push_back({"cables to missing ports and nodes",
                     document(nodeObject(1, NodeType::WaveformOsc) + "," + nodeObject(2, NodeType::BusSend), "",
                              R"({"source_node":1,"source_port":200,"target_node":2,"target_port":0},)"
                              R"({"source_node":1,"source_port":0,"target_node":2,"target_port":99},)"
                              R"({"source_node":1,"source_port":0,"target_node":77,"target_port":0},)"
                              R"({"source_node":1,"source_port":0,"target_node":1,"target_port":0})"),
                     Outcome::opens});
    table.push_back({"over the node limit", document(manyNodes(64, NodeType::BusSend)), Outcome::refused});
    table.push_back({"far positions",
                     document(nodeObject(1, NodeType::WaveformOsc) + "," + nodeObject(2, NodeType::WaveformOsc),
                              layoutObject(1, "-1e38", "3.4e38") + "," + layoutObject(2, "5", "5")),
                     Outcome::opens});
    // NaN, an infinity and the largest float, each in turn wherever a number stands.
    for (const fuzz::Token& t : fuzz::tokens(tone)) {
        if (t.string) continue;
        for (std::string_view value : {R"("nan")", R"("-inf")", "3.4e38"}) {
            std::string text = tone;
            text.replace(t.begin, t.end - t.begin, value);
            table.push_back({"\"" + t.key + "\" " + std::string(value), text, Outcome::either});
        }
    }

    const std::string path = p.path("hostile.patch");
    std::vector<float> device(2 * 256);
    size_t opened = 0, refused = 0;
    for (const Hostile& h : table) {
        ASSERT_TRUE(save_load::newProject(p.gui()));
        p.add(NodeType::WaveformOsc, {2, 3});
        p.gui().project_path = "/kept.patch";
        p.gui().unsaved_changes = 0;
        const std::string before = *save_load::serializeGraphState(p.gui());
        graph::Graph* graph_before = p.gui().graph;
        writeText(path, h.text);
        const auto started = std::chrono::steady_clock::now();
        p.gui().takeDialogAnswer({gui::native_dialog::DialogKind::open_project, true, path});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 20.0) << h.what;
        const bool taken = p.gui().project_path == path;
        ++(taken ? opened : refused);
        if (h.outcome != Outcome::either) {
            EXPECT_EQ(taken, h.outcome == Outcome::opens) << h.what << ": " << p.status();
        }
        EXPECT_EQ(canvasProblems(p), "") << h.what;
        if (!taken) {
            EXPECT_EQ(p.status().rfind("Could not open hostile.patch: ", 0), 0u) << h.what << ": " << p.status();
            EXPECT_EQ(p.gui().graph, graph_before) << h.what;
            EXPECT_EQ(p.gui().project_path, "/kept.patch") << h.what;
            EXPECT_EQ(*save_load::serializeGraphState(p.gui()), before) << h.what;
            continue;
        }
        // A file taken whole says "Loaded" and its path; one with parts left out counts them.
        const std::string said = p.status();
        if (said != "Loaded " + path) {
            EXPECT_TRUE(said.starts_with("Loaded hostile.patch: ") && said.ends_with(" could not be read; see the log"))
                << h.what << ": " << said;
        }
        for (int block = 0; block < 4; ++block) {
            audio_engine::audioCallback(device.data(), 512, nullptr, 0, 256);
            for (float sample : device) ASSERT_TRUE(std::fabs(sample) <= 1.0f) << h.what << ": " << sample;
        }
        EXPECT_TRUE(save_load::serializeGraphState(p.gui())) << h.what << ": it cannot be saved";
    }
    std::printf("%zu hostile files opened, %zu refused\n", opened, refused);
    audio_engine::engine_graph.store(nullptr);
    gc::deinitBuffers();
    gc::master_gain.store(0.8f);
}

// The same for a chosen time (BRAIDWELL_FUZZ_SECONDS, 60 by default) from a seed of the
// clock's, printed so a failure can be run again (BRAIDWELL_FUZZ_SEED). Outside the
// default suite: --gtest_also_run_disabled_tests --gtest_filter='*DamagedFilesForAWhile'.
TEST(ProjectOpen, DISABLED_DamagedFilesForAWhile) {
    const char* seconds_text = std::getenv("BRAIDWELL_FUZZ_SECONDS");
    const char* seed_text = std::getenv("BRAIDWELL_FUZZ_SEED");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 60;
    const uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10)
                                    : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    std::printf("BRAIDWELL_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
    Project p;
    ASSERT_TRUE(save_load::newProject(p.gui()));
    const auto outcome =
        fuzz::run(p, seed, SIZE_MAX, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    std::printf("%zu mutants loaded, %zu refused\n", outcome.loaded, outcome.refused);
    EXPECT_TRUE(outcome.failures.empty()) << ::testing::PrintToString(outcome.failures);
}

}  // namespace
