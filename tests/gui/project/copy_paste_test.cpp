// Copy, cut and paste on the canvas, node groups holding nested subpatches, and the
// subpatch library file. Edits go through the real command system and node groups.
#include "gui/project/copy_paste.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/services/message_log.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/canvas/node_manager.h"
#include "gui/project/subpatch_library.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "support/render.h"
#include "support/temp_data_folder.h"

namespace {

namespace cs = gui::command_system;
namespace cp = gui::copy_paste;
namespace sm = gui::subpatch_manager;
namespace lib = gui::subpatch_library;
using graph::NodeType;
using graph::nodes::subpatch::ContainerData;
using gui::Action;
using K = graph::SignalKind;

// Drives copy, cut, paste, undo and subpatch saving through a GUI on a live graph, then checks
// canvas records, engine nodes, cables, subpatch entries and undo steps against each other. Tests
// build a patch with the fixture's helpers, act on the selection in the shown view, and read the
// outcome from the GUI, the history and the logged lines. Those lines gather in one list shared by
// the tests, so it has to be emptied before a count means anything. The view matters throughout:
// grouping leaves the new subpatch shown, so tests navigate before they select, paste or save.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }
// Counts whole lines that match exactly, level prefix such as "info: " included, so a changed
// number in a message gives 0 rather than a near match.
int countLines(std::string_view text) {
    return int(std::count(console_lines.begin(), console_lines.end(), std::string(text)));
}

constexpr int key_left_control = 341, key_left_shift = 340, key_c = 67, key_s = 83, key_v = 86, key_x = 88,
              key_y = 89, key_z = 90;

// Runs the frame's copy, cut or paste with the mouse at world (x, y).
void act(gui::GUI& gui, Action action, std::array<float, 2> mouse_world = {}) {
    // Actions are a bit mask; setting it outright means exactly one action is seen. It goes back
    // to 0 below so that a later call does not run the same action again.
    gui.actions = gui::actionBit(action);
    gui.mouse_world = mouse_world;
    gui.handleCopyPaste();
    gui.actions = 0;
}

// The command system and node groups on a GUI root, for the length of a test.
struct CommandSystem {
    explicit CommandSystem(gui::GUI& gui) {
        cs::initHistory();
        cs::setGUI(&gui);
        // Gives the history the copy/paste code's own group operations, so undo and redo of a
        // paste, cut or delete run the real code.
        cs::setNodeGroupOps(&cp::nodeGroupOps());
    }
    ~CommandSystem() { cs::deinit(); }
};

// Fixture with a canvas, its graph and the command system. Member order counts: commands is built
// from the GUI in fx and, being declared later, is destroyed first, so the history is shut down
// while that GUI still exists.
class Clipboard : public ::testing::Test {
protected:
    explicit Clipboard(uint32_t max_nodes = 64) : fx(max_nodes), commands(fx.gui()) {
        console_lines.clear();
        // The sink is process-wide, so the destructor takes it off again; otherwise later tests
        // would go on writing into this list.
        graph::message_log::setConsoleSink(captureConsole);
        gui::registerAllNodeGUIs();
    }
    ~Clipboard() override { graph::message_log::setConsoleSink(nullptr); }

    test_support::CanvasFixture fx;
    CommandSystem commands;
    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return fx.graph(); }

    // Makes the engine node first and then its canvas record under the same id. The view is only
    // written into the record; 0 is the top level.
    uint16_t real(NodeType type, std::array<float, 2> at, uint16_t view = 0) {
        const uint16_t id = fx.graph_fx.addReal(type);
        fx.place(id, at).subpatch_id = view;
        return id;
    }
    // Replaces the selection. A failed ASSERT leaves this helper only, not the calling test, which
    // then goes on with a partial selection.
    void select(std::initializer_list<uint16_t> ids) {
        gui().selection.clear();
        for (uint16_t id : ids) ASSERT_TRUE(gui().selection.add(id));
    }
    // The id must have a canvas record: the result of the lookup is dereferenced without a check.
    std::array<float, 2> at(uint16_t id) { return gui().gui_nodes.find(id)->position; }
    // Compares the two nodes only; the ports of the cable are not looked at.
    bool hasEdge(uint16_t s, uint16_t t) {
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    }
    std::vector<uint16_t> inView(uint16_t view) {
        std::vector<uint16_t> ids;
        for (const auto& [id, record] : gui().gui_nodes)
            if (record.subpatch_id == view) ids.push_back(id);
        return ids;
    }
    // Counts engine nodes, not canvas records, so a test can tell when one is left without the
    // other. Ids run from 1 to maxNodes() - 1, so a limit of 64 gives at most 63 nodes.
    size_t liveNodes() {
        size_t n = 0;
        for (uint32_t id = 1; id < engine().maxNodes(); ++id) n += engine().findNode(uint16_t(id)) != nullptr;
        return n;
    }
    // The selection made into a subpatch; returns its id (the view is left shown).
    uint16_t group(std::initializer_list<uint16_t> ids) {
        select(ids);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. Creating a
        // subpatch switches the view to it, which is why the shown container is the new id, and
        // why a second call without navigating back nests inside the first.
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui()));
        return gui().container;
    }
};

TEST_F(Clipboard, APasteLandsOnTheHalfGridAtTheMouseAndASecondOneMovesClearAsOneBlock) {
    const uint16_t a = real(NodeType::Gain, {3, 4});
    const uint16_t b = real(NodeType::Gain, {3, 12});
    fx.connect(a, 0, b, 0);
    select({a, b});
    act(gui(), Action::copy);
    EXPECT_EQ(countLines("info: === Copied Data: 2 nodes, 1 connections, 0 subpatches ==="), 1);

    const size_t steps = cs::history().undo_stack.size();
    // The expected places fit ten world units to one canvas unit: 107 becomes 10.7 and snaps to
    // 10.5, 22 becomes 2.2 and snaps to 2.0. The upper node lands there and the lower one keeps
    // its distance of 12 - 4 = 8, giving 10.0.
    act(gui(), Action::paste, {107, 22});
    EXPECT_EQ(countLines("info: === Starting Paste Operation ==="), 1);
    EXPECT_EQ(countLines("info: === Paste Complete: 2 nodes, 0 subpatches ==="), 1);
    ASSERT_EQ(gui().selection.size(), 2u) << "the pasted nodes are the selection";
    // Copied out because the next paste replaces the selection. Sorting by y tells the copy of a
    // from the copy of b without relying on the order of ids.
    std::vector<uint16_t> first(gui().selection.ids().begin(), gui().selection.ids().end());
    std::sort(first.begin(), first.end(), [&](uint16_t x, uint16_t y) { return at(x)[1] < at(y)[1]; });
    EXPECT_EQ(at(first[0]), (std::array<float, 2>{10.5f, 2.0f}));
    EXPECT_EQ(at(first[1]), (std::array<float, 2>{10.5f, 10.0f}));
    EXPECT_TRUE(hasEdge(first[0], first[1])) << "the inner cable is pasted";
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1);

    // Same mouse point again, so without a shift this block would cover the first one exactly.
    act(gui(), Action::paste, {107, 22});
    std::vector<uint16_t> second(gui().selection.ids().begin(), gui().selection.ids().end());
    ASSERT_EQ(second.size(), 2u);
    std::sort(second.begin(), second.end(), [&](uint16_t x, uint16_t y) { return at(x)[1] < at(y)[1]; });
    EXPECT_NE(at(second[0]), at(first[0])) << "moved off the first paste";
    EXPECT_EQ(at(second[1])[0] - at(second[0])[0], 0.0f) << "the block keeps its inner layout";
    EXPECT_EQ(at(second[1])[1] - at(second[0])[1], 8.0f);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 2) << "each paste is one step";

    // Takes back the second paste only: two originals and the first pair remain, 4 in both the
    // canvas and the engine.
    cs::undo();
    EXPECT_EQ(gui().gui_nodes.size(), 4u);
    EXPECT_EQ(liveNodes(), 4u);
    EXPECT_TRUE(gui().gui_nodes.contains(first[0]) && gui().gui_nodes.contains(first[1]));
}

TEST_F(Clipboard, CutUndoRedoUndoBringsTheNodesBackWithTheirBoundaryCablesThroughTheKeys) {
    // osc -> a -> b -> out; a and b are cut.
    const uint16_t osc = real(NodeType::WaveformOsc, {0, 0});
    const uint16_t a = real(NodeType::Gain, {10, 0});
    const uint16_t b = real(NodeType::Gain, {20, 0});
    const uint16_t out = real(NodeType::Gain, {30, 0});
    fx.connect(osc, 0, a, 0);
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, out, 0);
    fx.harness.frame();
    select({a, b});
    const size_t steps = cs::history().undo_stack.size();
    fx.harness.chord({key_left_control, key_x});
    // Only a -> b counts as a connection here, having both ends in the cut. The cables from osc
    // and to out cross the edge of the selection, yet undo has to restore them too.
    EXPECT_EQ(countLines("info: === Cut Data: 2 nodes, 1 connections, 0 subpatches ==="), 1);
    EXPECT_FALSE(gui().gui_nodes.contains(a) || gui().gui_nodes.contains(b));
    EXPECT_EQ(liveNodes(), 2u);
    EXPECT_TRUE(gui().selection.empty());
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "a cut is one step";

    std::vector<uint16_t> before{a, b};
    // Round 0 undoes the cut and redoes it; round 1 undoes the redone cut. The redo must therefore
    // act on the ids made by the first undo, not on a and b.
    for (int round = 0; round < 2; ++round) {
        fx.harness.chord({key_left_control, key_z});
        std::vector<uint16_t> back;
        for (const auto& [id, record] : gui().gui_nodes)
            if (id != osc && id != out) back.push_back(id);
        ASSERT_EQ(back.size(), 2u) << "round " << round;
        for (uint16_t id : back) EXPECT_TRUE(std::find(before.begin(), before.end(), id) == before.end()) << "new ids";
        // The restored nodes have new ids, so they are told apart by their kept positions: a stood
        // at x = 10, b at x = 20.
        const uint16_t a2 = at(back[0])[0] == 10 ? back[0] : back[1];
        const uint16_t b2 = a2 == back[0] ? back[1] : back[0];
        EXPECT_TRUE(hasEdge(osc, a2) && hasEdge(a2, b2) && hasEdge(b2, out)) << "round " << round;
        EXPECT_EQ(gui().edges.size(), 3u);
        before = back;
        if (round == 0) {
            fx.harness.chord({key_left_control, key_y});
            EXPECT_EQ(liveNodes(), 2u) << "redo cuts again";
            // Each of the three cables touches a or b, so none can outlive the cut.
            EXPECT_TRUE(gui().edges.empty());
        }
    }
}

TEST_F(Clipboard, AnEmptySelectionKeepsTheClipboardAndAPluginCutIsRefused) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    select({a});
    act(gui(), Action::copy);
    gui().selection.clear();
    console_lines.clear();
    // With nothing selected both actions must return before they log or touch the clipboard;
    // otherwise a stray key press would lose what was copied earlier.
    for (Action action : {Action::copy, Action::cut}) act(gui(), action);
    EXPECT_TRUE(console_lines.empty());
    EXPECT_TRUE(gui().clipboard.has_content);
    ASSERT_EQ(gui().clipboard.clipboard.nodes.size(), 1u);
    EXPECT_EQ(gui().clipboard.clipboard.nodes[0].id, a);

    const uint16_t plugin = fx.graph_fx.add({{K::Audio}, {K::Audio}, NodeType::PluginNode});
    fx.place(plugin, {10, 0});
    // The ordinary Gain is selected along with the plugin node to show that the refusal covers the
    // whole cut, not just the plugin.
    select({a, plugin});
    const size_t steps = cs::history().undo_stack.size();
    act(gui(), Action::cut);
    EXPECT_EQ(graph::message_log::statusMessage().view(), cp::cut_plugin_text);
    EXPECT_TRUE(gui().gui_nodes.contains(a) && gui().gui_nodes.contains(plugin)) << "nothing is deleted";
    EXPECT_EQ(cs::history().undo_stack.size(), steps);
    EXPECT_EQ(gui().clipboard.clipboard.nodes.size(), 1u) << "the clipboard is kept";
    act(gui(), Action::copy);
    EXPECT_EQ(gui().clipboard.clipboard.nodes.size(), 2u) << "copying a plugin node works";
}

TEST_F(Clipboard, ACutContainerComesBackByUndoWithItsNestedSubpatches) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t b = real(NodeType::Gain, {10, 0});
    const uint16_t c = real(NodeType::Gain, {20, 0});
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    const uint16_t outer = group({a, b});
    // The outer view is shown at this point, so the new subpatch becomes a child of outer. With
    // cables on both sides of b it gets two boundary nodes, while outer needed just one, for the
    // cable to c.
    const uint16_t inner = group({b});
    // The outer container stands at the top level, so that view has to be shown before it is
    // selected and cut.
    sm::navigateToView(gui(), 0);
    const uint16_t container = *sm::findContainer(gui(), outer);
    const size_t nodes = gui().gui_nodes.size();
    select({container});
    act(gui(), Action::cut);
    // The seven nodes are a, b, two containers and three boundary nodes. The four cables are a to
    // the inner container, boundary to b, b to boundary, and inner container to the outer Subpatch
    // Out.
    EXPECT_EQ(countLines("info: === Cut Data: 7 nodes, 4 connections, 2 subpatches ==="), 1);
    EXPECT_EQ(gui().gui_nodes.size(), 1u) << "only c stays";
    EXPECT_TRUE(gui().subpatches.empty());

    cs::undo();
    EXPECT_EQ(gui().gui_nodes.size(), nodes);
    ASSERT_TRUE(sm::findEntry(gui(), outer) && sm::findEntry(gui(), inner)) << "free ids are kept on restore";
    EXPECT_EQ(sm::findEntry(gui(), inner)->parent_id, outer);
    EXPECT_EQ(inView(outer).size(), 3u);  // a, the inner container, the outer Subpatch Out
    EXPECT_EQ(inView(inner).size(), 3u);  // b with its two boundary nodes
    EXPECT_EQ(gui().edges.size(), 5u) << "the four inner cables and the one to c";
}

TEST_F(Clipboard, AContainerPastedInsideAnotherSubpatchHangsItsViewsBelowThatOne) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t b = real(NodeType::Gain, {10, 0});
    const uint16_t source = group({a});
    sm::navigateToView(gui(), 0);
    const uint16_t host = group({b});
    sm::navigateToView(gui(), 0);
    // Node a has no cables, so its subpatch holds no boundary nodes and the copy's view should
    // contain a single node.
    select({*sm::findContainer(gui(), source)});
    act(gui(), Action::copy);
    sm::navigateToView(gui(), host);
    act(gui(), Action::paste, {200, 200});
    // Only the pasted container is selected; the copy of a lies in a view below the shown one.
    ASSERT_EQ(gui().selection.size(), 1u);
    const uint16_t pasted = *gui().selection.ids().begin();
    const ContainerData* data = sm::containerData(gui(), pasted);
    ASSERT_TRUE(data);
    ASSERT_TRUE(sm::findEntry(gui(), data->subpatch_id));
    // The source subpatch still exists, so its id is taken and the copy needs another.
    EXPECT_NE(data->subpatch_id, source);
    EXPECT_EQ(sm::findEntry(gui(), data->subpatch_id)->parent_id, host);
    EXPECT_EQ(gui().gui_nodes.find(pasted)->subpatch_id, host);
    EXPECT_EQ(inView(data->subpatch_id).size(), 1u) << "the copy of a";
    const std::vector<uint16_t> path = sm::viewPath(gui(), data->subpatch_id);
    EXPECT_EQ(path, (std::vector<uint16_t>{0, host, data->subpatch_id}));
}

TEST_F(Clipboard, DeletingAContainerIsOneStepThatUndoBringsBack) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t outer = group({a});
    sm::navigateToView(gui(), 0);
    select({*sm::findContainer(gui(), outer)});
    gui().actions = gui::actionBit(Action::delete_nodes);
    gui::node_manager::handleNodeDeletion(gui());
    // Node a sits inside the subpatch, not in the selection, and must go with its container.
    EXPECT_TRUE(gui().gui_nodes.empty());
    cs::undo();
    EXPECT_EQ(inView(outer).size(), 1u);
    EXPECT_TRUE(sm::findContainer(gui(), outer));
}

class ClipboardAtTheNodeLimit : public Clipboard {
protected:
    // A limit of 6 leaves ids 1 to 5, since id 0 is not used.
    ClipboardAtTheNodeLimit() : Clipboard(6) {}
};

TEST_F(ClipboardAtTheNodeLimit, APasteThatFailsPartWayLeavesNothingBehind) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t b = real(NodeType::Gain, {10, 0});
    fx.connect(a, 0, b, 0);
    const uint16_t sub = group({a});  // the container and a Subpatch Out: ids 3 and 4; one id is left
    sm::navigateToView(gui(), 0);
    select({*sm::findContainer(gui(), sub)});
    act(gui(), Action::copy);
    const size_t records = gui().gui_nodes.size(), live = liveNodes(), steps = cs::history().undo_stack.size();
    // The copied group needs three nodes: the container, a and the Subpatch Out. With one id free
    // the first can be made and a later one fails, so there is something to roll back in the
    // canvas, the engine and the subpatch entries.
    act(gui(), Action::paste, {300, 0});
    EXPECT_EQ(countLines("error: Copy/paste error: error.TooManyNodes"), 1);
    EXPECT_EQ(gui().gui_nodes.size(), records);
    EXPECT_EQ(liveNodes(), live);
    EXPECT_EQ(gui().subpatches.size(), 1u) << "the new subpatch entry is taken back";
    EXPECT_EQ(cs::history().undo_stack.size(), steps);
    EXPECT_EQ(gui().edges.size(), 2u);
}

// --- The sound of a pasted copy ------------------------------------------------------

// osc -> gain -> out, with osc and gain made a subpatch and gain a subpatch inside it.
// With `paste`, the outer container is copied, pasted, the original deleted and the
// copy's Subpatch Out wired to the output.
std::vector<float> renderNestedPatch(bool paste) {
    test_support::PatchRenderer renderer;
    EXPECT_TRUE(renderer.ready());
    const uint16_t osc = renderer.add(NodeType::WaveformOsc);
    const uint16_t gain = renderer.add(NodeType::Gain);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    EXPECT_TRUE(renderer.connect(osc, 0, gain, 0));
    EXPECT_TRUE(renderer.connect(gain, 0, out, 0));
    {
        // The GUI and its history live in this inner scope and are gone before rendering; the
        // graph belongs to the renderer and outlives them.
        test_support::GuiHarness harness;
        gui::GUI& gui = harness.gui();
        gui.graph = &renderer.graph();
        CommandSystem commands(gui);
        float x = 0;
        for (uint16_t id : {osc, gain, out}) {
            auto record = gui::createGUINode(renderer.node(id), {x, 0});
            gui.gui_nodes.insert(std::move(*record));
            x += 20;
        }
        // The cables were made directly on the graph, so the canvas list is rebuilt before
        // grouping relies on it.
        gui.rebuildGuiEdges();
        EXPECT_TRUE(gui.selection.add(osc) && gui.selection.add(gain));
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui));
        const uint16_t outer = gui.container;
        gui.selection.clear();
        EXPECT_TRUE(gui.selection.add(gain));
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui));
        const uint16_t inner = gui.container;
        sm::navigateToView(gui, 0);
        if (paste) {
            const uint16_t container = *sm::findContainer(gui, outer);
            EXPECT_TRUE(gui.selection.add(container));
            act(gui, Action::copy);
            EXPECT_EQ(countLines("info: === Copied Data: 7 nodes, 4 connections, 2 subpatches ==="), 1);
            act(gui, Action::paste, {300, 0});
            EXPECT_EQ(countLines("info: === Paste Complete: 7 nodes, 2 subpatches ==="), 1);
            EXPECT_EQ(gui.subpatches.size(), 4u);
            // The two ids that are neither outer nor inner are the copies. The first one met is
            // taken as the outer copy, which the parent check further down confirms.
            std::vector<uint16_t> fresh;
            for (const auto& [id, entry] : gui.subpatches)
                if (id != outer && id != inner) fresh.push_back(id);
            EXPECT_EQ(fresh.size(), 2u) << "the pasted subpatches have new ids";
            uint16_t subpatch_out = 0;
            for (const auto& [id, record] : gui.gui_nodes) {
                if (record.subpatch_id == fresh[0] && renderer.node(id).nodeType() == NodeType::SubpatchOutput)
                    subpatch_out = id;
            }
            EXPECT_EQ(gui.subpatches.at(fresh[1]).parent_id, fresh[0]);
            // Deleting the original also removes its cable to the output. Only then is the copy
            // joined, so the render hears the copy alone.
            cp::deleteTopLevel(gui, std::vector<uint16_t>{container});
            EXPECT_EQ(gui.subpatches.size(), 2u);
            EXPECT_TRUE(renderer.graph().connectPortsImpl(subpatch_out, 0, out, 0, false));
        }
        // The records and the borrowed graph pointer are dropped before the harness is destroyed,
        // as the graph is still needed for the render.
        gui.gui_nodes.clear();
        gui.graph = nullptr;
    }
    return renderer.render(0.3);
}

TEST(ClipboardSound, APastedCopyOfANestedSubpatchSoundsLikeTheOriginal) {
    gui::registerAllNodeGUIs();
    console_lines.clear();
    graph::message_log::setConsoleSink(captureConsole);
    const std::vector<float> original = renderNestedPatch(false);
    const std::vector<float> copy = renderNestedPatch(true);
    graph::message_log::setConsoleSink(nullptr);
    ASSERT_EQ(original.size(), copy.size());
    float peak = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        // Exact equality, not a tolerance: the copy must produce the same samples. The peak is
        // gathered because two silent renders would also be equal.
        ASSERT_EQ(original[i], copy[i]) << i;
        peak = std::max(peak, std::abs(original[i]));
    }
    EXPECT_GT(peak, 0.01f);  // there was a tone to compare
}

// --- The subpatch library ---------------------------------------------------------------

class Library : public Clipboard {
protected:
    test_support::TempDataFolder folder;
};

TEST_F(Library, ASubpatchIsSavedWithItsNestedOnesAndTheFaceInTheFirstEntry) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t b = real(NodeType::Gain, {10, 0});
    const uint16_t c = real(NodeType::Gain, {20, 0});
    const uint16_t outer = group({a, b, c});
    const uint16_t first = group({b});
    // Back to the outer view, where c is; this makes first and second siblings under outer.
    sm::navigateToView(gui(), outer);
    const uint16_t second = group({c});
    sm::navigateToView(gui(), outer);
    gui().subpatches.at(outer).setName("Bass");
    ContainerData& face = *sm::containerData(gui(), *sm::findContainer(gui(), outer));
    face.override_width = 9;
    face.num_exposed = 1;
    face.exposed_params[0].source_node_id = a;
    // A different override on a nested face shows that each entry takes its values from its own
    // container: outer has width 9 and height -1, first has width -1 and height 7.
    sm::containerData(gui(), *sm::findContainer(gui(), first))->override_height = 7;

    const auto unsaved = gui().unsaved_changes;
    const size_t steps = cs::history().undo_stack.size();
    // The shortcut saves the subpatch whose view is shown, here outer.
    fx.harness.chord({key_left_control, key_left_shift, key_s});
    EXPECT_EQ(countLines("info: Saved subpatch 'Bass' to subpatches/Bass.subpatch"), 1);
    ASSERT_TRUE(folder.exists("subpatches/Bass.subpatch"));
    const std::string text = folder.read("subpatches/Bass.subpatch");
    EXPECT_TRUE(text.starts_with("{\"version\":0,\"graph_data\":{"));
    const auto entries = text.substr(text.find("\"subpatch_entries\":"));
    EXPECT_TRUE(entries.starts_with(fmt::format("\"subpatch_entries\":[{{\"id\":{},\"parent_id\":0,\"name\":\"Bass\","
                                                "\"override_width\":9,\"override_height\":-1,\"exposed_params\":"
                                                "[{{\"source_node_id\":{},",
                                                outer, a)));
    EXPECT_NE(entries.find(fmt::format("{{\"id\":{},\"parent_id\":{},\"name\":\"Subpatch\",\"override_width\":-1,"
                                       "\"override_height\":7,\"exposed_params\":[{{\"source_node_id\":0,",
                                       first, outer)),
              std::string::npos);
    EXPECT_NE(entries.find(fmt::format("{{\"id\":{},\"parent_id\":{},", second, outer)), std::string::npos);
    // Each entry writes this key once, so 3 occurrences mean outer, first and second, with nothing
    // missing or doubled.
    size_t count = 0;
    for (size_t at = entries.find("\"num_exposed\""); at != std::string::npos; at = entries.find("\"num_exposed\"", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(text.find("\"hidden\":true"), std::string::npos);
    EXPECT_EQ(gui().unsaved_changes, unsaved) << "saving does not change the project";
    EXPECT_EQ(cs::history().undo_stack.size(), steps);

    // Saving again replaces the file.
    gui().gui_nodes.find(a)->position = {42, 42};
    ASSERT_TRUE(lib::saveSubpatchById(gui(), outer));
    EXPECT_NE(folder.read("subpatches/Bass.subpatch").find("\"x\":42"), std::string::npos);
}

TEST_F(Library, NamesThatLeaveTheFolderAreRefusedAndTheTopLevelSavesNothing) {
    const uint16_t a = real(NodeType::Gain, {0, 0});
    const uint16_t sub = group({a});
    // Names with a separator, the two dot names, an empty name and one with a leading dot. The
    // view of sub is still shown after grouping, so each chord does attempt a save.
    for (const char* name : {"a/b", ".", "..", "", ".hidden"}) {
        console_lines.clear();
        gui().subpatches.at(sub).setName(name);
        fx.harness.chord({key_left_control, key_left_shift, key_s});
        EXPECT_EQ(countLines("error: Failed to save subpatch: error.InvalidName"), 1) << name;
    }
    EXPECT_FALSE(folder.exists("subpatches")) << "nothing is written";

    // A valid name, so the missing file below is due to the key chord or the view and not to a
    // refused name.
    gui().subpatches.at(sub).setName("Kept");
    fx.harness.chord({key_left_control, key_s});
    EXPECT_FALSE(folder.exists("subpatches/Kept.subpatch")) << "plain Ctrl+S is not the subpatch save";
    // At the top level no subpatch is shown, so the same chord has nothing to save and must stay
    // silent, without even an error line.
    sm::navigateToView(gui(), 0);
    console_lines.clear();
    fx.harness.chord({key_left_control, key_left_shift, key_s});
    EXPECT_TRUE(console_lines.empty());
    EXPECT_FALSE(folder.exists("subpatches/Kept.subpatch"));
}

}  // namespace
