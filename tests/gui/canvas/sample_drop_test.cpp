// A dragged sample file dropped on the canvas: on a node that takes samples, or on
// empty canvas, where a node is asked for at the drop point and takes the file once
// the engine has made it.
#include "gui/canvas/sample_drag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/core/commands.h"
#include "graph/services/message_log.h"
#include "graph/saved/node_data.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace sd = gui::sample_drag;
namespace cs = gui::command_system;
namespace ks = graph::nodes::oscillators::karplus_string;
using graph::NodeType;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// Fixture that calls the drop handler directly and steps the engine by hand. A command a drop
// posts stays in the graph's ring until a test either takes it out with posted() to inspect it or
// runs it with settle(), so a test has to choose one or push the command back.
class SampleDrop : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    // Bound from fx, so it has to stay declared after it: members are initialised in declaration
    // order.
    gui::GUI& g = fx.gui();

    SampleDrop() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        cs::initHistory();
        cs::setGUI(&g);
        // inCanvas() reads the focused canvas rectangle, so a frame has to run before a test calls
        // it.
        fx.harness.frame();  // the canvas panels are laid out and recorded
    }
    ~SampleDrop() override {
        cs::deinit();
        graph::message_log::setConsoleSink(nullptr);
    }
    // The order matters: the engine has to run its commands first, so that its responses are there
    // for the GUI to take in.
    void settle() {
        fx.graph().drainCommandQueue();
        g.drainResponses();
    }

    // The UI point in the middle of the focused canvas panel.
    std::array<float, 2> inCanvas() const {
        const auto& r = g.panels.active_canvas_rect;
        return {float(r.x) + float(r.w) / 2, float(r.y) + float(r.h) / 2};
    }
    // Releases an active drag of `path` with the mouse at UI `at`, world `world`.
    void drop(std::string_view path, std::array<float, 2> world, std::array<float, 2> at) {
        // The flags below are set by hand, so the drag counts as active without any mouse
        // movement. `at` and `world` are set independently and need not describe the same point. A
        // failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(g.sample_drag.start(path, "name", at));
        g.sample_drag.pending = false;
        g.sample_drag.active = true;
        g.left_released = 1;
        g.mouse = at;
        g.mouse_world = world;
        sd::handleDrop(g);
        EXPECT_FALSE(g.sample_drag.active || g.sample_drag.pending) << "the drag ends";
    }
    // Empties the ring as it reads: the engine will not see these commands unless they are pushed
    // again.
    std::vector<graph::GraphCommand> posted() {
        std::vector<graph::GraphCommand> list;
        graph::GraphCommand c;
        while (fx.graph().commandRing()->pop(c)) list.push_back(c);
        return list;
    }
    // Reads the path through the node's saved form as a ks::Data record, so `id` has to name an
    // existing KarplusString node.
    std::string samplePath(uint16_t id) {
        const auto data = graph::nodeDataToUnion(*fx.graph().findNode(id)).record<ks::Data>();
        return std::string(data.sample_path, data.sample_path_len);
    }
};

TEST_F(SampleDrop, OnEmptyCanvasTheFilesNodeTypeIsAskedForAtTheNearestHalfGridPoint) {
    struct Case {
        const char* path;
        NodeType type;
        std::array<float, 2> world, grid;
    };
    // A grid unit is 10 world units, so positions snap to steps of 5. World -12.5 is -2.5 steps,
    // which rounds to -3 and gives -1.5; 37.4 is 7.48 steps, which rounds to 7 and gives 3.5. The
    // bare ".sf2" shows that a name with nothing before the extension still counts.
    const Case cases[] = {
        {"/s/k.sf2", NodeType::SoundFontPlayer, {-12.5f, 37.4f}, {-1.5f, 3.5f}},  // halves away from zero
        {"/s/K.SF2", NodeType::Sampler, {12.5f, 2.5f}, {1.5f, 0.5f}},            // the extension's case counts
        {".sf2", NodeType::SoundFontPlayer, {0, -200}, {0, -20}},  // clear of the nodes made before
        {"/s/kick.wav", NodeType::Sampler, {101, -7.4f}, {10, -0.5f}},
    };
    for (const Case& c : cases) {
        drop(c.path, c.world, inCanvas());
        // This takes the add command out of the ring, which is why it is pushed back below before
        // the engine can make the node.
        const auto commands = posted();
        ASSERT_EQ(commands.size(), 1u) << c.path;
        EXPECT_EQ(commands[0].kind(), uint8_t(graph::CommandKind::add_node));
        EXPECT_EQ(commands[0].a(), uint16_t(c.type)) << c.path;
        ASSERT_EQ(g.pending_nodes.size(), 1u);
        const gui::PendingGUINode& pending = g.pending_nodes[0];
        // The id is already fixed when the command is posted; it ties the waiting entry to the
        // node the engine later reports.
        EXPECT_EQ(pending.node_id, commands[0].b());
        EXPECT_EQ(pending.position, c.grid) << c.path;
        EXPECT_EQ(std::string(pending.path.data(), pending.path_len), c.path);

        // The node is made and takes the file; nothing waits any more.
        ASSERT_TRUE(fx.graph().commandRing()->push(commands[0]));
        fx.graph().drainCommandQueue();
        g.drainResponses();
        EXPECT_TRUE(g.pending_nodes.empty()) << c.path;
        EXPECT_TRUE(g.gui_nodes.contains(commands[0].b())) << c.path;
        const graph::Node& node = *fx.graph().findNode(commands[0].b());
        if (c.type == NodeType::Sampler) {
            // The two node types keep the file in differently named fields, so each is checked
            // through its own state.
            const auto& data = node.data<graph::nodes::samplers::sampler::State>().data;
            EXPECT_EQ(std::string_view(data.sample_path, data.sample_path_len), c.path);
        } else {
            const auto& data = node.data<graph::nodes::samplers::soundfont_player::State>().data;
            EXPECT_EQ(std::string_view(data.sf2_path, data.sf2_path_len), c.path);
        }
    }
}

TEST_F(SampleDrop, ADragThatNeverMovedMoreThanFiveUnitsDropsNothing) {
    // The two sides of the limit: exactly 5 is still a click, 5.5 is a drag.
    for (const float moved : {5.0f, 5.5f}) {
        auto at = inCanvas();
        at[1] += moved * 20;  // each case on its own spot: two presses there would be a double click
        ASSERT_TRUE(g.sample_drag.start("/s/kick.wav", "kick.wav", at));
        // Unlike drop(), this goes through whole frames: button 0 held at the start point, then
        // the move, then the release, so the frame code itself decides whether the pending drag
        // becomes active.
        fx.harness.buttons = {0};
        fx.harness.moveTo(at[0], at[1]);
        fx.harness.frame();
        fx.harness.moveTo(at[0] + moved, at[1]);
        fx.harness.frame();
        fx.harness.buttons.clear();
        fx.harness.frame();
        EXPECT_FALSE(g.sample_drag.active || g.sample_drag.pending);
        EXPECT_EQ(posted().size(), moved > 5 ? 1u : 0u) << moved;
        EXPECT_EQ(g.pending_nodes.size(), moved > 5 ? 1u : 0u) << moved;
        // posted() has removed the add command, so its node will never be made and the entry would
        // wait on.
        g.pending_nodes.clear();
    }
}

TEST_F(SampleDrop, OnANodeThatTakesSamplesItsHookGetsTheFile) {
    const uint16_t string = fx.graph_fx.addReal(NodeType::KarplusString);
    // Grid (2, 2) with size 6 x 4 covers world (20, 20) to (80, 60), edges included.
    fx.place(string, {2, 2}, {}, 6, 4);
    drop("/s/pluck.wav", {80, 60}, inCanvas());  // the body's lower-right corner counts
    // Read without settle(): the file is in the node as soon as the drop returns, and no command
    // goes through the ring.
    EXPECT_EQ(samplePath(string), "/s/pluck.wav");
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(g.pending_nodes.empty());

    drop("/s/other.wav", {80.5f, 60}, inCanvas());  // just outside: a new node instead
    EXPECT_EQ(samplePath(string), "/s/pluck.wav");
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(SampleDrop, OutsideEveryCanvasPanelNothingIsMade) {
    // The mouse point decides here; world (0, 0) is a position the canvas would accept.
    drop("/s/kick.wav", {0, 0}, {1, 1});  // the top bar's corner
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(g.pending_nodes.empty());
}

TEST_F(SampleDrop, ANodeTheRingDoesNotTakeLeavesNothingWaiting) {
    graph::GraphConfig config;
    config.open_midi = false;
    config.max_nodes = 8;
    config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = 40;
    config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = 40;
    graph::Graph ringless;
    ASSERT_TRUE(ringless.init(nullptr, nullptr, config));
    // Swapped in for the drop only. The fixture's graph has to be back before `ringless` is shut
    // down and goes out of scope, since g holds just a pointer.
    g.graph = &ringless;
    drop("/s/kick.wav", {0, 0}, inCanvas());
    g.graph = &fx.graph();
    EXPECT_TRUE(g.pending_nodes.empty());
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Add not done: the engine did not take the edit");
    // A refused add leaves no trace: neither a waiting entry nor an undo step that would have
    // nothing to undo.
    EXPECT_TRUE(cs::history().undo_stack.empty());
    ringless.deinit();
}

// Either drop is one undo step and marks the project unsaved; undo takes the file back
// (the node on the canvas goes, the node dropped on has its old file), redo brings it.
TEST_F(SampleDrop, EitherDropIsAnUndoStepThatMarksTheProjectUnsaved) {
    const uint16_t string = fx.graph_fx.addReal(NodeType::KarplusString);
    fx.place(string, {2, 2}, {}, 6, 4);
    g.unsaved_changes = 0;
    drop("/s/pluck.wav", {40, 40}, inCanvas());
    EXPECT_EQ(samplePath(string), "/s/pluck.wav");
    EXPECT_EQ(g.unsaved_changes, 1);
    ASSERT_EQ(cs::history().undo_stack.size(), 1u);
    cs::undo();
    EXPECT_EQ(samplePath(string), "") << "undo gives the node its data from before";
    cs::redo();
    EXPECT_EQ(samplePath(string), "/s/pluck.wav");

    g.unsaved_changes = 0;
    drop("/s/kick.wav", {-300, -300}, inCanvas());
    settle();
    EXPECT_EQ(g.unsaved_changes, 1);
    ASSERT_EQ(cs::history().undo_stack.size(), 2u);
    // Looks the node up afresh after every step, so the test does not depend on redo giving it the
    // same id. It has to be known to both the GUI and the engine to be found.
    const auto sampler = [&]() -> const graph::Node* {
        for (const auto& [id, record] : g.gui_nodes)
            if (const graph::Node* n = fx.graph().findNode(id); n && n->nodeType() == NodeType::Sampler) return n;
        return nullptr;
    };
    ASSERT_TRUE(sampler());
    cs::undo();
    // Removing or remaking a node goes through the engine, so the result shows only after
    // settling; the path change above needed none.
    settle();
    EXPECT_FALSE(sampler()) << "undo removes the node the drop made";
    cs::redo();
    settle();
    ASSERT_TRUE(sampler()) << "redo makes it again";
    const auto& data = sampler()->data<graph::nodes::samplers::sampler::State>().data;
    EXPECT_EQ(std::string_view(data.sample_path, data.sample_path_len), "/s/kick.wav") << "with its file";
}

// Builds the waiting entry by hand, with a node type other than the two the drops above ask for,
// to show that the handover does not depend on those.
TEST_F(SampleDrop, ANodeMadeForADroppedFileTakesItWhenTheEngineReportsIt) {
    const uint16_t id = fx.graph().reserveNodeId(NodeType::KarplusString);
    ASSERT_TRUE(g.postCommand(graph::GraphCommand::addNode(uint16_t(NodeType::KarplusString), id)));
    gui::PendingGUINode pending;
    pending.node_id = id;
    pending.node_type = uint16_t(NodeType::KarplusString);
    const std::string path = "/s/pluck.wav";
    std::copy(path.begin(), path.end(), pending.path.begin());
    // The copy adds no terminator; the length says where the path ends.
    pending.path_len = path.size();
    // The entry has to be in the list before the responses are drained, because that is when the
    // file is handed over.
    g.pending_nodes.push_back(std::move(pending));
    fx.graph().drainCommandQueue();
    g.drainResponses();
    ASSERT_TRUE(g.gui_nodes.contains(id));
    EXPECT_EQ(samplePath(id), path);
}

}  // namespace
