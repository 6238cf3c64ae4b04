// Automatic layout on the canvas: which nodes and cables take part, snapping to half
// units, one recorded move step (none when nothing moves), and failures that leave the
// view as it was. Test nodes are 5 x 5 with a title band; their ports sit at 0.5, so a
// port's centre is 1 below the box top.
#include "gui/canvas/auto_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/allocators.h"
#include "graph/services/message_log.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"

namespace gui::auto_layout {
namespace {

using graph::SignalKind;
using K = SignalKind;
using test_support::CanvasFixture;
using test_support::PortSpec;
using test_support::RecordingCommands;

// Places small nodes on a canvas, joins them with cables, runs the layout and compares where the
// nodes end up. The layout is started by Ctrl+L, by `autoLayout`, or by `autoLayoutFrom` when a
// test supplies the memory. Besides the positions, the tests look at the move step sent to the
// command system and at the lines sent to the console, which are collected in this vector. A
// RecordingCommands or a real history has to be in place before the layout runs, because without
// one the moves are refused.
std::vector<std::string> console_lines;
// The line is copied into a string of its own, as the view need not outlive the call.
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// Collects console lines while it is in scope. The sink is removed at the end, so messages from
// later tests are not added.
struct ConsoleCapture {
    ConsoleCapture() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
    }
    ~ConsoleCapture() { graph::message_log::setConsoleSink(nullptr); }
};

// The id must belong to a node on the canvas, since the result of the search is used unchecked.
// The position is returned by value and so can be kept for comparison after further moves.
std::array<float, 2> positionOf(CanvasFixture& fx, uint16_t id) { return fx.gui().gui_nodes.find(id)->position; }

// Focuses a canvas leaf and presses Ctrl+L there.
void pressCtrlL(CanvasFixture& fx) {
    panel_wm::PanelWM& wm = fx.harness.panels();
    for (uint8_t i = 0; i < wm.nodes.size(); ++i) {
        // Only leaves are asked for a tab, and a leaf may have none.
        const panel_wm::Tab* tab = wm.nodes[i].isLeaf() ? wm.nodes[i].activeTab() : nullptr;
        // The search does not stop at a match, so with several canvas leaves the last one gets the
        // focus.
        if (tab && tab->kind == panel_wm::ContentKind::Canvas) wm.focused = i;
    }
    fx.harness.chord({keys::left_control, 'L'});
}

TEST(AutoLayout, CtrlLLaysAChainOutInOneStepAndAgainRecordsNothing) {
    CanvasFixture fx;
    RecordingCommands commands;
    const uint16_t a = fx.addPlaced({}, {K::Audio}, {10, 20});
    const uint16_t b = fx.addPlaced({K::Audio}, {K::Audio}, {30, 5});
    const uint16_t c = fx.addPlaced({K::Audio}, {}, {2, 40});
    // The cables, not the starting places, decide the columns: c starts furthest left but comes
    // last in the chain.
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    pressCtrlL(fx);
    // Box tops 19, 4, 39: origin (2, 4); columns 5 wide, 4 apart; bodies 1 below the top.
    EXPECT_EQ(positionOf(fx, a), (std::array<float, 2>{2, 5}));
    EXPECT_EQ(positionOf(fx, b), (std::array<float, 2>{11, 5}));
    EXPECT_EQ(positionOf(fx, c), (std::array<float, 2>{20, 5}));
    EXPECT_EQ(commands.edits(), fmt::format("move {}:(10,20)->(2,5) {}:(30,5)->(11,5) {}:(2,40)->(20,5)", a, b, c));
    // Forgets the first step, so that the check below sees only what the second key press records.
    commands.calls.clear();
    pressCtrlL(fx);
    EXPECT_EQ(commands.edits(), "");
}

TEST(AutoLayout, SnapsToHalfUnitsRoundingHalvesAwayFromZero) {
    // Doubling, rounding and halving gives these values: 3.25 becomes 6.5, then 7, then 3.5, while
    // 3.2 becomes 6.4, then 6, then 3. Below zero, -3.75 becomes -7.5, then -8, then -4. A value
    // already on a half unit stays.
    const struct {
        float x, expected;
    } cases[] = {{3.25f, 3.5f}, {-3.25f, -3.5f}, {3.2f, 3.0f}, {-3.75f, -4.0f}, {7.5f, 7.5f}};
    for (const auto& c : cases) {
        CanvasFixture fx;
        RecordingCommands commands;
        const uint16_t id = fx.addPlaced({}, {}, {c.x, 0});
        autoLayout(fx.gui());
        EXPECT_EQ(positionOf(fx, id), (std::array<float, 2>{c.expected, 0})) << c.x;
    }
}

TEST(AutoLayout, TwoSelectedNodesAreLaidOutAloneOneSelectedMeansTheView) {
    for (int selected : {1, 2}) {
        CanvasFixture fx;
        RecordingCommands commands;
        const uint16_t a = fx.addPlaced({}, {K::Audio}, {0, 20});
        const uint16_t b = fx.addPlaced({K::Audio}, {K::Audio}, {30, 0});
        const uint16_t c = fx.addPlaced({K::Audio}, {}, {60, 40});
        fx.connect(a, 0, b, 0);
        fx.connect(b, 0, c, 0);
        // With only this node selected the whole view is laid out, so c moves as well.
        fx.gui().selection.add(a);
        if (selected == 2) fx.gui().selection.add(b);
        autoLayout(fx.gui());
        // Box tops 19, -1, 39: origin (0, -1).
        EXPECT_EQ(positionOf(fx, a), (std::array<float, 2>{0, 0})) << selected;
        EXPECT_EQ(positionOf(fx, b), (std::array<float, 2>{9, 0})) << selected;
        // The third column would start at 18, two steps of 5 + 4. With a and b selected, c is left
        // out and keeps its place, although a cable joins it to b.
        const std::array<float, 2> c_expected = selected == 2 ? std::array<float, 2>{60, 40} : std::array<float, 2>{18, 0};
        EXPECT_EQ(positionOf(fx, c), c_expected) << selected;
    }
}

TEST(AutoLayout, NodesOfOtherViewsAndHiddenNodesStayPut) {
    for (bool show_hidden : {false, true}) {
        CanvasFixture fx;
        RecordingCommands commands;
        fx.gui().settings.show_hidden_nodes = show_hidden;
        const uint16_t shown = fx.addPlaced({}, {}, {0, 0});
        const uint16_t hidden = fx.addPlaced({}, {}, {40, 30});
        const uint16_t inside = fx.addPlaced({}, {}, {80, 30});
        fx.gui().gui_nodes.find(hidden)->hidden = true;
        // Puts this node in a different view from the one on screen, so it stays put even when
        // hidden nodes are shown.
        fx.gui().gui_nodes.find(inside)->subpatch_id = 7;
        autoLayout(fx.gui());
        EXPECT_EQ(positionOf(fx, shown), (std::array<float, 2>{0, 0}));
        // When hidden nodes are shown, this one joins the row beside the first node: 5 wide plus a
        // gap of 3 gives 8. Columns joined by cables stand 4 apart.
        const std::array<float, 2> hidden_expected = show_hidden ? std::array<float, 2>{8, 0} : std::array<float, 2>{40, 30};
        EXPECT_EQ(positionOf(fx, hidden), hidden_expected);
        EXPECT_EQ(positionOf(fx, inside), (std::array<float, 2>{80, 30}));
    }
}

TEST(AutoLayout, EmptyViewDoesNothingAndSaysNothing) {
    CanvasFixture fx;
    RecordingCommands commands;
    ConsoleCapture console;
    const uint16_t hidden = fx.addPlaced({}, {}, {40, 30});
    // The only node is hidden, so nothing is left to lay out. That is no error: no step is
    // recorded and no message written.
    fx.gui().gui_nodes.find(hidden)->hidden = true;
    autoLayout(fx.gui());
    EXPECT_EQ(positionOf(fx, hidden), (std::array<float, 2>{40, 30}));
    EXPECT_EQ(commands.edits(), "");
    EXPECT_TRUE(console_lines.empty());
}

TEST(AutoLayout, ControlAndGateSourcesBecomeModulatorRowsAudioSourcesDoNot) {
    const struct {
        K kind;
        bool modulator;
    } cases[] = {{K::Gate, true}, {K::Control, true}, {K::Audio, false}};
    for (const auto& c : cases) {
        CanvasFixture fx;
        RecordingCommands commands;
        const uint16_t source = fx.addPlaced({}, {K::Audio}, {0, 0});
        // Port 0 takes the audio chain and port 1 the kind being tried, so only the kind of the
        // side cable differs between the cases.
        const uint16_t target = fx.addPlaced({K::Audio, c.kind}, {}, {20, 10});
        const uint16_t side = fx.addPlaced({}, {c.kind}, {0, 30});
        fx.connect(source, 0, target, 0);
        fx.connect(side, 0, target, 1);
        autoLayout(fx.gui());
        const std::array<float, 2> t = positionOf(fx, target), s = positionOf(fx, side);
        if (c.modulator) {
            // Its right edge 2 left of the target, its bottom 3 above the chain's top.
            EXPECT_EQ(s[0] + 5, t[0] - 2) << int(c.kind);
            EXPECT_EQ(s[1] + 5, t[1] - 1 - 3) << int(c.kind);
        } else {
            // An audio source is an ordinary start of the chain and shares the first column with
            // the other source.
            EXPECT_EQ(s[0], positionOf(fx, source)[0]) << int(c.kind);
        }
    }
}

TEST(AutoLayout, CableToAPortTheRecordLacksAlignsAtMidHeight) {
    CanvasFixture fx;
    RecordingCommands commands;
    const uint16_t a = fx.addPlaced({}, {K::Audio}, {0, 0});
    // The graph node has an input, but the canvas record placed below lists only an output. The
    // cable made next therefore ends at a port whose position is not recorded.
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    fx.place(b, {20, 20}, {PortSpec{.output = true}});  // no input port on the canvas
    fx.connect(a, 0, b, 0);
    autoLayout(fx.gui());
    // A's port is 1 below its top; B's cable end is taken at the middle, 3 below its top.
    EXPECT_EQ(positionOf(fx, a)[1] - positionOf(fx, b)[1], 2);
}

TEST(AutoLayout, FailuresLeaveEveryNodeWhereItWasAndSaySo) {
    enum class Fault { out_of_memory, record_refused, no_command_system };
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {Fault::out_of_memory, "error: auto layout failed: error.OutOfMemory"},
        {Fault::record_refused, "error: auto layout: failed to record undo: error.OutOfMemory"},
        {Fault::no_command_system, "error: auto layout: failed to record undo: error.NotInitialized"},
    };
    for (const auto& c : cases) {
        CanvasFixture fx;
        std::optional<RecordingCommands> commands;
        // In the third case nothing is created, so the layout finds no command system to record
        // its moves.
        if (c.fault != Fault::no_command_system) commands.emplace();
        if (c.fault == Fault::record_refused) commands->move_error = Error::OutOfMemory;
        const uint16_t a = fx.addPlaced({}, {K::Audio}, {10, 20});
        const uint16_t b = fx.addPlaced({K::Audio}, {}, {30, 5});
        fx.connect(a, 0, b, 0);
        // Created after the nodes and cables, so that only what the layout itself says is
        // collected.
        ConsoleCapture console;
        allocators::ArenaMemorySource memory;
        // The very first request for memory fails, so the layout stops before it has any move to
        // offer.
        if (c.fault == Fault::out_of_memory) memory.failAfter(0);
        autoLayoutFrom(fx.gui(), memory);
        // The two refused records show the order of work: the step is recorded before any node is
        // moved, so a refusal leaves nothing to put back.
        EXPECT_EQ(positionOf(fx, a), (std::array<float, 2>{10, 20})) << c.line;
        EXPECT_EQ(positionOf(fx, b), (std::array<float, 2>{30, 5})) << c.line;
        EXPECT_EQ(console_lines, std::vector<std::string>{c.line});
        // The recorder is looked at only in this case. In the last one it does not exist and must
        // not be used.
        if (c.fault == Fault::out_of_memory) {
            EXPECT_EQ(commands->edits(), "");
        }
        EXPECT_EQ(memory.liveBlocks(), 0u) << "the scratch arena is released";
    }
}

// With the canvas history in place (no recording sink), one Ctrl+L is one step: undo puts
// every node back where it stood and redo lays them out again.
TEST(AutoLayout, OneUndoPutsTheNodesBackAndRedoLaysThemOutAgain) {
    CanvasFixture fx;
    command_system::initHistory();
    // Undo and redo act on this canvas, so it has to be set before the first step is recorded.
    command_system::setGUI(&fx.gui());
    const uint16_t a = fx.addPlaced({}, {K::Audio}, {10, 20});
    const uint16_t b = fx.addPlaced({K::Audio}, {K::Audio}, {30, 5});
    const uint16_t c = fx.addPlaced({K::Audio}, {}, {2, 40});
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    pressCtrlL(fx);
    const std::array<std::array<float, 2>, 3> laid_out = {positionOf(fx, a), positionOf(fx, b), positionOf(fx, c)};
    EXPECT_EQ(laid_out[0], (std::array<float, 2>{2, 5}));
    // Three nodes moved, but they share one entry, which is why a single undo below brings all of
    // them back.
    EXPECT_EQ(command_system::history().undo_stack.size(), 1u);
    command_system::undo();
    EXPECT_EQ(positionOf(fx, a), (std::array<float, 2>{10, 20}));
    EXPECT_EQ(positionOf(fx, b), (std::array<float, 2>{30, 5}));
    EXPECT_EQ(positionOf(fx, c), (std::array<float, 2>{2, 40}));
    command_system::redo();
    EXPECT_EQ(positionOf(fx, a), laid_out[0]);
    EXPECT_EQ(positionOf(fx, b), laid_out[1]);
    EXPECT_EQ(positionOf(fx, c), laid_out[2]);
    // The history refers to the canvas of this test, so it is closed before that canvas goes out
    // of scope.
    command_system::deinit();
}

}  // namespace
}  // namespace gui::auto_layout
