// The node manager: deleting the selection with bridging, the component pass, the
// refresh pass and which nodes are drawn. Edits go to a recording command system.
#include "gui/canvas/node_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/nodes/audio/audio_io.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"

namespace gui::node_manager {
namespace {

using graph::SignalKind;
using K = SignalKind;
using test_support::PortSpec;

// One table row: how node B is built, which cables run around it, and the exact edit text its
// deletion must leave. Nodes are named by number, which works because the test adds the four nodes
// in a fixed order to a new fixture.
struct DeletionCase {
    std::string name;
    std::vector<K> b_inputs, b_outputs;
    std::vector<PortSpec> b_ports;        // empty: one visible port per live port
    std::vector<std::array<int, 4>> cables;  // source, source port, target, target port (node numbers 1..4)
    // The recorded edits in call order, joined by "; ". A cable reads source:port -> target:port,
    // so "connect 1:0 -> 3:0" joins output 0 of node 1 to input 0 of node 3.
    std::string expected;
};

// Each case selects B alone and compares the whole edit text, so the order of the edits and the
// nesting of the steps count as well as the edits themselves. A bridge shows as a second begin/end
// pair around the removal and its connects; a removal without a bridge has just the outer pair.
TEST(NodeDeletion, RemovesTheSelectionAsOneStepBridgingDefaultPorts) {
    // Node 1 is A (one audio output), node 2 is B, nodes 3 and 4 take one audio input each.
    const DeletionCase cases[] = {
        {"A -> B -> C, audio defaults: B goes, A joins C",
         {K::Audio},
         {K::Audio},
         {},
         {{1, 0, 2, 0}, {2, 0, 3, 0}},
         "begin; begin; remove 2; connect 1:0 -> 3:0; end; end"},
        {"default output control: no bridge",
         {K::Audio},
         {K::Control},
         {},
         {{1, 0, 2, 0}},
         "begin; remove 2; end"},
        {"two downstream cables: A joins both, in cable order",
         {K::Audio},
         {K::Audio},
         {},
         {{1, 0, 2, 0}, {2, 0, 3, 0}, {2, 0, 4, 0}},
         "begin; begin; remove 2; connect 1:0 -> 3:0; connect 1:0 -> 4:0; end; end"},
        {"two visible outputs, none default: no bridge",
         {K::Audio},
         {K::Audio, K::Audio},
         {},
         {{1, 0, 2, 0}, {2, 0, 3, 0}},
         "begin; remove 2; end"},
        {"the flagged default output bridges",
         {K::Audio},
         {K::Audio, K::Audio},
         {{false, 0.5f}, {true, 0.5f}, {true, 1.5f, 255, true, true}},
         {{1, 0, 2, 0}, {2, 1, 3, 0}, {2, 0, 4, 0}},
         "begin; begin; remove 2; connect 1:0 -> 3:0; end; end"},
        {"nothing upstream: removed alone",
         {K::Audio},
         {K::Audio},
         {},
         {{2, 0, 3, 0}},
         "begin; remove 2; end"},
    };
    // A new fixture and recorder for each case make the ids start at 1 again and keep the edits of
    // one case out of the next.
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::CanvasFixture fx;
        test_support::RecordingCommands commands;
        GUI& gui = fx.gui();
        const uint16_t a = fx.addPlaced({}, {K::Audio}, {0, 0});
        // B is added and placed in two calls because its record may need ports that are hidden or
        // flagged as default, which the case gives in b_ports.
        const uint16_t b = fx.graph_fx.add({c.b_inputs, c.b_outputs});
        fx.place(b, {10, 0}, c.b_ports);
        fx.addPlaced({K::Audio}, {}, {20, 0});
        fx.addPlaced({K::Audio}, {}, {20, 10});
        // The cables and the expected texts use fixed numbers, so a shift in the ids has to stop
        // the test here and not show up as a wrong bridge.
        ASSERT_EQ(a, 1);
        ASSERT_EQ(b, 2);
        // These cables are set up by the fixture and leave nothing in the recorder: the expected
        // texts start at the deletion's own begin.
        for (const auto& cable : c.cables) {
            fx.connect(uint16_t(cable[0]), uint8_t(cable[1]), uint16_t(cable[2]), uint8_t(cable[3]));
        }
        gui.selection.add(b);
        gui.actions = actionBit(Action::delete_nodes);
        handleNodeDeletion(gui);
        EXPECT_EQ(commands.edits(), c.expected);
        EXPECT_TRUE(gui.selection.empty());
        EXPECT_EQ(gui.gui_nodes.find(b), nullptr);
    }
}

// Tries the guards one after another on the same fixture. The action bit set for the second call
// is still there for the last one, so a call that does nothing also leaves the action in place.
TEST(NodeDeletion, NothingHappensWithoutTheActionASelectionOrWhileTextHasTheKeyboard) {
    test_support::CanvasFixture fx;
    test_support::RecordingCommands commands;
    GUI& gui = fx.gui();
    const uint16_t id = fx.addPlaced({K::Audio}, {K::Audio}, {0, 0});
    handleNodeDeletion(gui);  // no action
    gui.actions = actionBit(Action::delete_nodes);
    handleNodeDeletion(gui);  // nothing selected
    gui.selection.add(id);
    // The focus is global input state. It has to go back to 0 here, or the deletion at the end of
    // this test would be held back too.
    cairnlib::input::g_input.text_focus = 1;
    handleNodeDeletion(gui);
    cairnlib::input::g_input.text_focus = 0;
    EXPECT_TRUE(commands.calls.empty());
    EXPECT_NE(gui.gui_nodes.find(id), nullptr);
    // Three plain nodes go as one step.
    const uint16_t second = fx.addPlaced({K::Audio}, {K::Audio}, {10, 0});
    // With no cables there is nothing to bridge, so three removals share one begin/end pair, in
    // the order of selection: 1, 2, 3.
    const uint16_t third = fx.addPlaced({K::Audio}, {K::Audio}, {20, 0});
    gui.selection.add(second);
    gui.selection.add(third);
    handleNodeDeletion(gui);
    EXPECT_EQ(commands.edits(), "begin; remove 1; remove 2; remove 3; end");
}

// A container takes another route than plain nodes: capture the selection, record the group for
// undo, then delete. The cases stop that route at each point where it can fail. If the capture
// fails nothing else is called; if the recording fails the captured group is released and nothing
// is deleted.
TEST(NodeDeletion, ASelectionWithAContainerGoesAsOneGroupOrNotAtAll) {
    graph::message_log::resetForTesting();
    // The two errors are handed to the recorder to make that call fail; an empty one lets it
    // succeed. `deleted` covers the records and the selection together, since they must go or stay
    // as one.
    struct Case {
        std::optional<Error> capture_error, record_error;
        std::string expected;
        bool deleted;
        std::string status;
    };
    // The ids read 2,1 because the container, node 2, is selected before the plain node, node 1:
    // the group keeps the order of selection.
    const Case cases[] = {
        {{}, {}, "capture 2,1; record group re_create=false; delete top level 2,1", true, ""},
        {Error::Unsupported, {}, "capture 2,1", false, std::string(refused_plugin_group_text)},
        {{}, Error::OutOfMemory, "capture 2,1; record group re_create=false; release group", false,
         "Delete refused: the selection could not be kept for undo (error.OutOfMemory)"},
    };
    for (const Case& c : cases) {
        // The status line is global, so the refusal text of the case before would otherwise still
        // stand when the next one is compared.
        graph::message_log::resetForTesting();
        test_support::CanvasFixture fx;
        test_support::RecordingCommands commands;
        commands.capture_error = c.capture_error;
        commands.record_error = c.record_error;
        GUI& gui = fx.gui();
        const uint16_t plain = fx.addPlaced({K::Audio}, {K::Audio}, {0, 0});
        const uint16_t container = fx.addPlaced({}, {}, {10, 0}, graph::NodeType::SubpatchContainer);
        gui.selection.add(container);
        gui.selection.add(plain);
        gui.actions = actionBit(Action::delete_nodes);
        handleNodeDeletion(gui);
        EXPECT_EQ(commands.edits(), c.expected);
        EXPECT_EQ(gui.gui_nodes.find(plain) == nullptr, c.deleted);
        EXPECT_EQ(gui.selection.empty(), c.deleted) << "a refused deletion keeps the selection";
        EXPECT_EQ(std::string(graph::message_log::statusMessage().view()), c.status);
    }
    graph::message_log::resetForTesting();
}

// A mixed selection is split. The plugin node leaves the engine directly and so never shows in the
// recorded edits, while the plain node goes through the command system as a step that can be
// undone. The status line has to tell the user about the difference.
TEST(NodeDeletion, HostedPluginNodesGoAtOnceAndSaySoTheOthersAsOneStep) {
    graph::message_log::resetForTesting();
    test_support::CanvasFixture fx;
    test_support::RecordingCommands commands;
    GUI& gui = fx.gui();
    const uint16_t source = fx.addPlaced({}, {K::Audio}, {0, 0});
    const uint16_t plugin = fx.addPlaced({K::Audio}, {K::Audio}, {10, 0}, graph::NodeType::VST3Node);
    const uint16_t plain = fx.addPlaced({K::Audio}, {}, {20, 0});
    fx.connect(source, 0, plugin, 0);
    gui.selection.add(plugin);
    gui.selection.add(plain);
    gui.actions = actionBit(Action::delete_nodes);
    handleNodeDeletion(gui);
    EXPECT_EQ(commands.edits(), "begin; remove 3; end") << "only the ordinary node is an undoable removal";
    EXPECT_EQ(fx.graph().findNode(plugin), nullptr) << "the plugin node left the engine at once";
    EXPECT_EQ(gui.gui_nodes.find(plugin), nullptr);
    // The one cable ran from the source to the plugin node. It must go with the plugin, although
    // the source was not selected and stays.
    EXPECT_TRUE(gui.edges.empty());
    // Looks for a part of the message, so the rest of its wording is free to change.
    EXPECT_NE(std::string(graph::message_log::statusMessage().view()).find("cannot be undone"), std::string::npos);
    graph::message_log::resetForTesting();
}

// --- Component pass, refresh pass, drawing -------------------------------------------

std::vector<std::string> pass_log;

// A drop-down whose open list covers the 3 x 3 grid units below its node: it takes a
// press there. A knob takes any press inside its rectangle.
void listUpdate(GUI& gui, NodeComponent&, const ComponentRect& rect, uint16_t node_id, uint8_t) {
    pass_log.push_back("list " + std::to_string(node_id));
    // The mouse is in world units, ten to a grid unit, while component rectangles are in grid
    // units.
    const float x = gui.mouse_world[0] / 10, y = gui.mouse_world[1] / 10;
    // The bounds are inclusive, which the test relies on: its press lies exactly on the lower
    // edge, at y = 0 + 3.
    if (gui.left_pressed && x >= rect.x && x <= rect.x + 3 && y >= rect.y && y <= rect.y + 3) {
        pass_log.push_back("list took the press");
        // Uses up the press, so that components updated later in the pass no longer see it.
        canvas::node_components::takePress(gui);
    }
}
// Logs the call apart from the press, so the log shows that the knob was still updated even when
// something above it took the press.
void knobUpdate(GUI& gui, NodeComponent&, const ComponentRect& rect, uint16_t node_id, uint8_t) {
    pass_log.push_back("knob " + std::to_string(node_id));
    if (gui.left_pressed && canvas::node_components::hitTest(gui, rect)) pass_log.push_back("knob took the press");
}

// Both components would claim the press, so the log tells which one was asked first. The list
// belongs to the node with the higher id, so going through the nodes by id would reach the knob
// first.
TEST(ComponentPass, OpenListsSeeThePressBeforeTheComponentsBelowThem) {
    test_support::CanvasFixture fx;  // its GUI registers the real kinds: replaced below
    // The kinds are registered globally. The two test functions must replace the real ones before
    // the pass runs.
    canvas::node_components::resetComponentKinds();
    canvas::node_components::registerComponentKind(ComponentKind::knob, knobUpdate, nullptr);
    canvas::node_components::registerComponentKind(ComponentKind::dropdown_menu, listUpdate, nullptr);
    GUI& gui = fx.gui();
    // Node 1 has a knob at grid (0, 2); node 2's drop-down sits above it at (0, 0).
    const uint16_t with_knob = fx.graph_fx.add({}, {});
    const uint16_t with_list = fx.graph_fx.add({}, {});
    NodeComponent knob, list;
    knob.kind = ComponentKind::knob;
    knob.rect = {0, 0, 2, 2};
    list.kind = ComponentKind::dropdown_menu;
    list.rect = {0, 0, 3, 1};
    fx.setComponents(fx.place(with_knob, {0, 2}, {{}}), {knob});
    fx.setComponents(fx.place(with_list, {0, 0}, {{}}), {list});
    const uint16_t hidden = fx.graph_fx.add({}, {});
    GUINode& hidden_record = fx.place(hidden, {40, 40}, {{}});
    fx.setComponents(hidden_record, {knob});
    hidden_record.hidden = true;

    pass_log.clear();
    // World (10, 30) is grid (1, 3): inside the open list, which reaches from (0, 0) to (3, 3),
    // and inside the knob, which covers (0, 2) to (2, 4).
    gui.mouse_world = {10, 30};
    gui.left_pressed = 1;
    updateAllNodeComponents(gui);
    EXPECT_EQ(pass_log, (std::vector<std::string>{"list 2", "list took the press", "knob 1"}));

    // A hidden node takes part only while hidden nodes are shown.
    gui.settings.show_hidden_nodes = true;
    // The press is not set again and the mouse has not moved, yet the list logs no press this
    // time: taking it cleared it for good and not just for one pass. The order also shows lists
    // first, then the other components by node.
    pass_log.clear();
    updateAllNodeComponents(gui);
    EXPECT_EQ(pass_log, (std::vector<std::string>{"list 2", "knob 1", "knob 3"}));
    // Takes the test functions out of the global table, so no later test can run them.
    canvas::node_components::resetComponentKinds();
}

int refreshes = 0;
// The hook is given just the record and the node, so the count has to live outside the test.
void countRefresh(GUINode&, graph::Node&) { ++refreshes; }

// Covers two jobs of the same pass: running the refresh hooks, and copying port kinds that the
// engine changed into the records.
TEST(RefreshPass, HooksRunForEveryRecordAndRetypedPortsReachTheGUI) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    const uint16_t source = fx.addPlaced({}, {K::Control}, {0, 0});
    const uint16_t generic = fx.addPlaced({K::Generic}, {K::Generic}, {10, 0}, graph::NodeType::Attenuverter);
    GUINode& record = *gui.gui_nodes.find(generic);
    // Hidden and in another view, this record would be left out by drawing. The hook must run all
    // the same, so a test of visibility in the pass would show up as a count of 0.
    record.hidden = true;
    record.subpatch_id = 7;  // in a view that is not shown
    fx.graph_fx.node(generic).refreshGUI = countRefresh;
    const uint16_t without_record = fx.graph_fx.add({}, {});
    fx.graph_fx.node(without_record).refreshGUI = countRefresh;

    refreshes = 0;
    // The frame number is global and may have any value by now, so the test compares the
    // difference over one pass.
    const uint32_t frame_before = graph::nodes::audio::output_pair_owners.frame;
    handleNodeFlags(gui);
    EXPECT_EQ(refreshes, 1) << "the hidden record's hook runs; a node without a record has none";
    EXPECT_EQ(graph::nodes::audio::output_pair_owners.frame, frame_before + 1);

    // The cable gives the engine's Generic ports the kind of its source, on the output as well as
    // the input. The record still holds the old kind until the next pass, which the line below
    // pins down.
    fx.connect(source, 0, generic, 0);
    EXPECT_EQ(record.ports[0].kind, graph::kindByte(K::Generic));
    handleNodeFlags(gui);
    EXPECT_EQ(record.ports[0].kind, graph::kindByte(K::Control));
    EXPECT_EQ(record.ports[1].kind, graph::kindByte(K::Control));
    EXPECT_FALSE(fx.graph_fx.node(generic).takePortsChanged()) << "the flag was cleared";
}

// Four records, one for each reason to draw or skip: plain, hidden, in view 3, and without an
// engine node. The last must be in none of the counts.
TEST(DrawNodes, OnlyTheShownViewAndHiddenNodesOnlyWhenAskedFor) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    fx.addPlaced({}, {}, {0, 0});
    const uint16_t hidden = fx.addPlaced({}, {}, {10, 0});
    const uint16_t elsewhere = fx.addPlaced({}, {}, {20, 0});
    const uint16_t gone = fx.addPlaced({}, {}, {30, 0});
    gui.gui_nodes.find(hidden)->hidden = true;
    gui.gui_nodes.find(elsewhere)->subpatch_id = 3;
    // The engine's nodes are changed between the begin and end calls of an edit. Just the engine
    // side is removed, so the GUI record stays behind.
    graph::beginGraphEdit(fx.graph());
    fx.graph().removeNode(gone);  // a record whose engine slot is empty
    graph::endGraphEdit(fx.graph());
    // Draws the nodes once and counts their bodies, which are the rounded rectangles on layer 1;
    // other shapes and layers do not count. The view is set and both command lists are emptied
    // first, so the counts of successive calls do not add up.
    const auto bodies = [&fx, &gui] {
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        cairnlib::renderer::beginFrameCommands();
        fx.harness.recorder.clear();
        drawNodes(gui);
        fx.harness.flush();
        size_t count = 0;
        for (const auto& c : fx.harness.recorder.commands) {
            if (c.command.kind == cairnlib::renderer::DrawKind::rounded_rect &&
                c.command.z == cairnlib::renderer::layerZ(1))
                ++count;
        }
        return count;
    };
    EXPECT_EQ(bodies(), 1u);
    gui.settings.show_hidden_nodes = true;
    EXPECT_EQ(bodies(), 2u);
    // Hidden nodes are still being shown, so the count of 1 is the node in view 3 alone: the view
    // is checked whatever that setting says.
    gui.container = 3;
    EXPECT_EQ(bodies(), 1u);
}

}  // namespace
}  // namespace gui::node_manager
