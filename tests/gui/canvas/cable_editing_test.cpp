// Cable edits from the canvas against a small real engine: dragging a cable between two
// ports, splicing a new Attenuverter (or any node) into a cable, patching a node into a
// cable and lifting one out of its chain, each one undo step that the engine follows.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "gui/canvas/cable_editing.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/canvas/renderer.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace cm = gui::connection_manager;
namespace cs = gui::command_system;
using gui::CommandKind;
using graph::NodeType;
using K = graph::SignalKind;
using test_support::PortSpec;
using Cable = std::tuple<int, int, int, int>;  // source, source port, target, target port

// Puts a small canvas and its engine behind the command system and fixes the global view, so that
// tests can give the mouse in world coordinates. A test places nodes, scripts the mouse with
// input(), calls the cable functions and then reads the undo stack for the step they made. Edits
// reach the engine through a command queue, so expectCables() settles both sides before comparing
// them. The history, message log, view and cable style are shared globals, which is why the
// constructor sets them anew for each test.
class CableEditing : public ::testing::Test {
protected:
    // Members are built before this body runs, so fx already exists when setGUI() takes its
    // address, although it is declared last.
    CableEditing() {
        graph::message_log::resetForTesting();
        cs::initHistory();
        cs::setGUI(&fx.gui());
        cairnlib::renderer::g_view.zoom = 1;  // world = window units
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        gui::right_angle_cables = false;
    }
    // The body runs before fx is destroyed, so the command system shuts down while the GUI it was
    // given still exists.
    ~CableEditing() override {
        cs::deinit();
        graph::message_log::resetForTesting();
    }

    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return fx.graph(); }
    gui::History& history() { return cs::history(); }

    // One engine block's command drain, then the GUI takes the answers.
    void settle() {
        // The engine has to drain first, because its answers to the queued commands are what the
        // GUI then reads. In the other order those answers would wait for the next settle().
        engine().drainCommandQueue();
        gui().drainResponses();
    }
    // A scripted frame's input snapshot, with the mouse at world (x, y).
    void input(double x, double y, bool left, bool shift = false) {
        fx.harness.moveTo(x, y);
        // The harness keeps its held buttons and keys between calls, so a released one must be
        // erased explicitly or it would stay down from an earlier frame.
        if (left) {
            fx.harness.buttons.insert(0);
        } else {
            fx.harness.buttons.erase(0);
        }
        if (shift) {
            fx.harness.keys.insert(gui::keys::left_shift);
        } else {
            fx.harness.keys.erase(gui::keys::left_shift);
        }
        fx.harness.poll();
    }
    // What the press handler does with a press on a port: the view's cable drag starts.
    void pressOnPort() {
        // Uses the mouse and Shift state left by the last input(), so that call must come first. A
        // failed ASSERT_TRUE returns from this helper alone: the drag is not started, but the
        // calling test carries on.
        const gui::PortHit port = cm::findPortUnderMouse(gui());
        ASSERT_TRUE(port.found) << "no port at " << gui().mouse_world[0] << ", " << gui().mouse_world[1];
        // The fields are the start port, active and sticky. Shift held at the moment of the press
        // is what makes the drag sticky.
        gui().connection_drag = {port, true, gui().shift != 0};
    }

    std::set<Cable> engineCables() {
        std::set<Cable> cables;
        // Ids start at 1, and the range can have gaps where a node was removed, hence the null
        // check.
        for (uint16_t id = 1; id < engine().nextNodeId(); ++id) {
            if (!engine().findNode(id)) continue;
            engine().outgoing().forEach(id, [&](uint8_t port, graph::Connection c) {
                cables.insert({id, port, c.node, c.port});
            });
        }
        return cables;
    }
    std::set<Cable> guiCables() {
        std::set<Cable> cables;
        // An Edge lists both node ids before the ports, as in {a, b, 0, 0}, while a Cable pairs
        // each node with its port. The fields are reordered here so that both sides compare alike.
        for (const graph::Edge& e : gui().edges) cables.insert({e.source, e.source_port, e.target, e.target_port});
        return cables;
    }
    // The canvas and the engine agree on the cables, which are `expected`.
    void expectCables(const std::set<Cable>& expected, const char* when) {
        settle();
        EXPECT_EQ(guiCables(), expected) << when;
        EXPECT_EQ(engineCables(), expected) << when;
        // The sets above swallow duplicates, so only the length of the raw edge list can show a
        // cable that was added twice.
        EXPECT_EQ(gui().edges.size(), expected.size()) << when << ": a cable listed twice";
    }
    std::vector<CommandKind> topStep() {
        std::vector<CommandKind> kinds;
        if (history().undo_stack.empty()) return kinds;
        const gui::Command& top = history().undo_stack.back();
        // A batch is opened one level deep and gives the kinds of its commands in recorded order;
        // a lone command gives just its own kind, and an empty stack gives an empty list.
        if (top.kind != CommandKind::batch) return {top.kind};
        for (const gui::Command& c : top.commands) kinds.push_back(c.kind);
        return kinds;
    }
    static std::string status() { return std::string(graph::message_log::statusMessage().view()); }

    test_support::CanvasFixture fx;
};

TEST_F(CableEditing, DraggingACableConnectsEitherWayAsOneStep) {
    // Output of `a` at (55, 0), input of `b` at (195, 0).
    const uint16_t a = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    fx.place(a, {0, 0});
    fx.place(b, {20, 0});
    struct Case {
        const char* name;
        std::array<float, 2> press, release;
    };
    // The first case presses and releases slightly off the ports, with squared distances of 1 + 1
    // = 2 and 1 + 4 = 5. The second starts at the input, yet the cable expected below still runs
    // from output to input.
    const Case cases[] = {{"output to input", {56, 1}, {194, -2}}, {"input to output", {195, 0}, {55, 0}}};
    for (const Case& c : cases) {
        input(c.press[0], c.press[1], true);
        pressOnPort();
        // With the button still down, away from both ports, the drag must stay alive and record
        // nothing.
        input(120, 30, true);
        EXPECT_TRUE(cm::continueConnectionDrag(gui())) << c.name;
        EXPECT_TRUE(history().undo_stack.empty()) << c.name << ": nothing before the release";
        input(c.release[0], c.release[1], false);
        EXPECT_FALSE(cm::continueConnectionDrag(gui())) << c.name;
        EXPECT_FALSE(gui().connection_drag.active);
        EXPECT_EQ(topStep(), std::vector{CommandKind::connect}) << c.name;
        EXPECT_EQ(history().undo_stack.size(), 1u) << c.name;
        expectCables({{a, 0, b, 0}}, c.name);
        cs::undo();
        expectCables({}, c.name);
        cs::clearHistory();
    }

    // Released away from every port: the drag ends with nothing made.
    input(55, 0, true);
    pressOnPort();
    input(120, 100, false);
    EXPECT_FALSE(cm::continueConnectionDrag(gui()));
    EXPECT_TRUE(history().undo_stack.empty());
}

TEST_F(CableEditing, StickyDragConnectsOnEachPressUntilShiftIsLetGo) {
    const uint16_t source = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    const uint16_t c = fx.graph_fx.add({K::Audio}, {});
    fx.place(source, {0, 0});  // output at (55, 0)
    fx.place(b, {20, 0});      // input at (195, 0)
    fx.place(c, {20, 10});     // input at (195, 100)
    input(55, 0, true, true);
    pressOnPort();
    ASSERT_TRUE(gui().connection_drag.sticky);
    // An ordinary drag would end on this release; a sticky one goes on because Shift is still
    // held.
    input(55, 0, false, true);  // the release of the starting press is ignored
    EXPECT_TRUE(cm::continueConnectionDrag(gui()));
    // Each pass is one press and one release on an input, at y = 0 for the first target and y =
    // 100 for the second. Every press adds an undo step of its own, so two are expected rather
    // than one batch.
    for (float y : {0.0f, 100.0f}) {
        input(195, y, true, true);
        EXPECT_TRUE(cm::continueConnectionDrag(gui()));
        input(195, y, false, true);
        EXPECT_TRUE(cm::continueConnectionDrag(gui()));
    }
    expectCables({{source, 0, b, 0}, {source, 0, c, 0}}, "two presses");
    EXPECT_EQ(history().undo_stack.size(), 2u);
    input(195, 100, false, false);
    EXPECT_FALSE(cm::continueConnectionDrag(gui())) << "Shift let go";

    // A press that misses every port also ends it.
    input(55, 0, true, true);
    pressOnPort();
    input(55, 0, false, true);
    EXPECT_TRUE(cm::continueConnectionDrag(gui()));
    input(120, 300, true, true);
    EXPECT_FALSE(cm::continueConnectionDrag(gui()));
}

TEST_F(CableEditing, PortPairsThatConnectNothingAndContainerPorts) {
    const uint16_t a = fx.graph_fx.add({}, {K::Audio, K::Audio});
    const uint16_t container = fx.graph_fx.add({K::Audio, K::Audio}, {}, NodeType::SubpatchContainer);
    const uint16_t inner = fx.graph_fx.add({K::Audio}, {});
    fx.place(a, {0, 0});
    fx.place(container, {20, 0});
    fx.place(inner, {0, 0}).subpatch_id = 9;
    // PortHit fields are node id, port, is_output, signal kind and found, so these hits can be
    // built by hand without placing the mouse.
    const gui::PortHit out0{a, 0, true, uint8_t(K::Audio), true}, out1{a, 1, true, uint8_t(K::Audio), true};
    const gui::PortHit in0{container, 0, false, uint8_t(K::Audio), true};
    const gui::PortHit in1{container, 1, false, uint8_t(K::Audio), true};

    cm::tryConnectPorts(gui(), out0, out1);  // same direction
    cm::tryConnectPorts(gui(), out0, in0);   // a container, but no subpatch layer to map it
    EXPECT_TRUE(history().undo_stack.empty());

    // Container input 0 stands for the inner node's input; input 1 for nothing.
    gui().subpatch_hooks.resolve_container_to_boundary =
        [](gui::GUI&, uint16_t, uint8_t port, bool is_output) -> std::optional<gui::BoundaryPort> {
        if (!is_output && port == 0) return gui::BoundaryPort{3, 0};
        return std::nullopt;
    };
    ASSERT_EQ(inner, 3);
    cm::tryConnectPorts(gui(), in1, out1);
    EXPECT_TRUE(history().undo_stack.empty());
    // The input is passed first, and the cable must still start at the output. It is stored
    // against the inner node, not the container, so the engine sees a direct connection.
    cm::tryConnectPorts(gui(), in0, out1);
    expectCables({{a, 1, inner, 0}}, "through the container");

    // A refusal of the command system is said on the status line.
    cs::deinit();
    cm::tryConnectPorts(gui(), out0, {inner, 0, false, uint8_t(K::Audio), true});
    EXPECT_EQ(status(), "Connection failed: NotInitialized");
}

TEST_F(CableEditing, ShiftPressOnAnAudioCableSplicesInAnAttenuverter) {
    // Audio from `a` (output at (55, 47)) to `b` (input at (195, 47)); Gate from `g` to `h` lower down.
    const uint16_t a = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    const uint16_t g = fx.graph_fx.add({}, {K::Gate});
    const uint16_t h = fx.graph_fx.add({K::Gate}, {});
    fx.place(a, {0, 4.7f});
    fx.place(b, {20, 4.7f});
    fx.place(g, {0, 30});
    fx.place(h, {20, 30});
    // Cables made through the fixture leave no undo step, so the single step counted below belongs
    // to the insert alone.
    fx.connect(a, 0, b, 0);
    fx.connect(g, 0, h, 0);

    input(123, 47, true, true);
    const gui::EdgeHit hit = cm::findFullEdgeUnderMouse(gui());
    ASSERT_TRUE(hit.found);
    ASSERT_EQ(hit.kind, uint8_t(K::Audio));
    const auto id = cm::insertAttenuverterOnEdge(gui(), hit.edge);
    ASSERT_TRUE(id);
    EXPECT_EQ(history().undo_stack.size(), 1u);
    // The old cable goes first, then the node is added, and only then can the two new cables refer
    // to it. The lookup of commands[1] below relies on this order.
    EXPECT_EQ(topStep(), (std::vector{CommandKind::disconnect, CommandKind::add_node, CommandKind::connect,
                                      CommandKind::connect}));
    const gui::Command& add = history().undo_stack.back().commands[1];
    // The mouse at (123, 47) is (12.3, 4.7) in grid units of ten; the expected position has each
    // value at its nearest half, 12.5 and 4.5.
    EXPECT_EQ(add.position, (std::array<float, 2>{12.5f, 4.5f}));
    const uint8_t in = *graph::getDefaultInputIndex(NodeType::Attenuverter);
    const uint8_t out = *graph::getDefaultOutputIndex(NodeType::Attenuverter);
    expectCables({{a, 0, *id, in}, {*id, out, b, 0}, {g, 0, h, 0}}, "inserted");
    // The engine knows the node only because expectCables() has just drained the queue.
    ASSERT_TRUE(engine().findNode(*id));
    EXPECT_EQ(engine().findNode(*id)->nodeType(), NodeType::Attenuverter);
    const gui::GUINode* record = gui().gui_nodes.find(*id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->position, (std::array<float, 2>{12.5f, 4.5f}));

    cs::undo();
    expectCables({{a, 0, b, 0}, {g, 0, h, 0}}, "undone");
    // Passes when the lookup gives null and also when it gives a node that carries a different id.
    EXPECT_FALSE(engine().findNode(*id) && engine().findNode(*id)->id == *id);
}

TEST_F(CableEditing, InsertIsRefusedBeforeAnythingChangesWhenTheTypeDoesNotFit) {
    const uint16_t g = fx.graph_fx.add({}, {K::Gate});
    const uint16_t h = fx.graph_fx.add({K::Gate}, {});
    const uint16_t a = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    fx.place(g, {0, 0});
    fx.place(h, {20, 0});
    fx.place(a, {0, 20});
    fx.place(b, {20, 20});
    fx.connect(g, 0, h, 0);
    fx.connect(a, 0, b, 0);
    // The second case depends on this type having neither a default input nor a default output.
    ASSERT_FALSE(graph::getDefaultInputIndex(NodeType::Empty) || graph::getDefaultOutputIndex(NodeType::Empty));
    struct Case {
        graph::Edge cable;
        NodeType type;
        const char* status;
    };
    const Case cases[] = {
        {{g, h, 0, 0}, NodeType::Attenuverter, "Cannot insert Attenuverter into a Gate cable"},
        {{a, b, 0, 0}, NodeType::Empty, "has no default ports"},
    };
    for (const Case& c : cases) {
        gui().mouse_world = {120, 0};
        EXPECT_FALSE(cm::insertNodeOnEdge(gui(), c.cable, c.type, {12, 0}));
        EXPECT_TRUE(history().undo_stack.empty());
        // A refusal must also leave no node waiting for the engine's answer.
        EXPECT_TRUE(gui().pending_nodes.empty());
        EXPECT_NE(status().find(c.status), std::string::npos) << status();
    }
    EXPECT_FALSE(cm::insertAttenuverterOnEdge(gui(), {g, h, 0, 0}));
    expectCables({{g, 0, h, 0}, {a, 0, b, 0}}, "after the refusals");
}

// A node `n` with a default input and output, fed by `up` and feeding three nodes, plus
// a cable into its second (non-default) input.
struct Chain {
    uint16_t up, n, side, d1, d2, d3;
};

TEST_F(CableEditing, LiftingANodeBridgesItsChainInOneStep) {
    Chain c{};
    c.up = fx.graph_fx.add({}, {K::Audio});
    c.n = fx.graph_fx.add({K::Audio, K::Control}, {K::Audio});
    c.side = fx.graph_fx.add({}, {K::Control});
    c.d1 = fx.graph_fx.add({K::Audio}, {});
    c.d2 = fx.graph_fx.add({K::Audio}, {});
    c.d3 = fx.graph_fx.add({K::Audio}, {});
    fx.place(c.up, {0, 0});
    // Each port gives direction, place along its side, side, visible and default. The first input
    // and the output are marked default; the second input is not.
    fx.place(c.n, {10, 0}, {{false, 0.5f, 255, true, true}, {false, 1.5f}, {true, 0.5f, 255, true, true}});
    fx.place(c.side, {0, 10});
    fx.place(c.d1, {20, 0});
    fx.place(c.d2, {20, 10});
    fx.place(c.d3, {20, 20});
    fx.connect(c.up, 0, c.n, 0);
    fx.connect(c.n, 0, c.d1, 0);
    fx.connect(c.n, 0, c.d2, 0);
    fx.connect(c.n, 0, c.d3, 0);
    const std::set<Cable> chain{{c.up, 0, c.n, 0}, {c.n, 0, c.d1, 0}, {c.n, 0, c.d2, 0}, {c.n, 0, c.d3, 0}};

    cm::extractNodeFromChain(gui(), c.n);
    EXPECT_EQ(history().undo_stack.size(), 1u);
    using CK = CommandKind;
    // One incoming and three outgoing cables make four disconnects, and joining the one source to
    // three targets makes three connects.
    EXPECT_EQ(topStep(), (std::vector{CK::disconnect, CK::disconnect, CK::disconnect, CK::disconnect, CK::connect,
                                      CK::connect, CK::connect}));
    expectCables({{c.up, 0, c.d1, 0}, {c.up, 0, c.d2, 0}, {c.up, 0, c.d3, 0}}, "lifted");
    cs::undo();
    expectCables(chain, "undone");

    // The other inputs' cables go too; with nothing downstream nothing is bridged.
    fx.connect(c.side, 0, c.n, 1);
    // These disconnects are undo steps themselves, so the history is cleared before the next lift.
    for (uint16_t d : {c.d1, c.d2, c.d3}) ASSERT_TRUE(cs::disconnectPorts(gui(), c.n, 0, d, 0));
    settle();
    cs::clearHistory();
    cm::extractNodeFromChain(gui(), c.n);
    EXPECT_EQ(topStep(), (std::vector{CK::disconnect, CK::disconnect}));
    expectCables({}, "lifted with only inputs");

    // Two visible inputs without a default: every cable goes, nothing is bridged.
    gui().gui_nodes.find(c.n)->ports[0].is_default = 0;
    for (const Cable& k : chain) {
        ASSERT_TRUE(cs::connectPorts(gui(), std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)));
    }
    settle();
    cm::extractNodeFromChain(gui(), c.n);
    expectCables({}, "no default input");

    // Nothing on the node: no step.
    cs::clearHistory();
    cm::extractNodeFromChain(gui(), c.n);
    EXPECT_TRUE(history().undo_stack.empty());
}

TEST_F(CableEditing, PatchingANodeIntoACableUsesItsCanvasDefaultPorts) {
    const uint16_t a = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    const uint16_t p = fx.graph_fx.add({K::Control, K::Audio}, {K::Audio});
    fx.place(a, {0, 0});
    fx.place(b, {20, 0});
    // Input 0 hidden: the only visible input, 1, is the default; the only output too.
    gui::GUINode& record = fx.place(p, {10, 10}, {{false, 0.5f, 255, false}, {false, 1.5f}, {true, 0.5f}});
    fx.connect(a, 0, b, 0);

    // Index 2 is the output's place in the record, after the two inputs; as a port it is output 0,
    // which is how the cables below name it.
    record.ports[2].visible = 0;  // no default output
    // The patch function opens no batch itself, so the caller brackets it. When it refuses, the
    // empty batch must not become an undo step.
    cs::beginBatch(gui());
    EXPECT_FALSE(cm::patchNodeOnEdgeUnbatched(gui(), p, {a, b, 0, 0}));
    cs::endBatch(gui());
    EXPECT_TRUE(history().undo_stack.empty());

    record.ports[2].visible = 1;
    cs::beginBatch(gui());
    EXPECT_TRUE(cm::patchNodeOnEdgeUnbatched(gui(), p, {a, b, 0, 0}));
    cs::endBatch(gui());
    EXPECT_EQ(history().undo_stack.size(), 1u);
    // The cable enters at input 1, the visible one, although input 0 comes first.
    expectCables({{a, 0, p, 1}, {p, 0, b, 0}}, "patched");
}

}  // namespace

namespace {

// Unlike a type that does not fit, a full engine is met after the cable has been taken out, so one
// step stays on the stack and undoing it brings the cable back. The fixture class is not used
// because the engine needs a smaller capacity, so setup and teardown are repeated here.
TEST(CableEditingAtTheNodeLimit, AnInsertThatCannotMakeItsNodeIsOneUndoAwayFromTheCable) {
    test_support::CanvasFixture fx(3);  // room for two nodes
    graph::message_log::resetForTesting();
    cs::initHistory();
    cs::setGUI(&fx.gui());
    const uint16_t a = fx.graph_fx.add({}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {});
    fx.place(a, {0, 0});
    fx.place(b, {20, 0});
    fx.connect(a, 0, b, 0);
    const auto settle = [&fx] {
        fx.graph().drainCommandQueue();
        fx.gui().drainResponses();
    };

    EXPECT_FALSE(cm::insertNodeOnEdge(fx.gui(), {a, b, 0, 0}, NodeType::Attenuverter, {12, 0}));
    settle();
    EXPECT_EQ(std::string(graph::message_log::statusMessage().view()), "Insert failed: TooManyNodes");
    EXPECT_TRUE(fx.gui().pending_nodes.empty());
    EXPECT_EQ(cs::history().undo_stack.size(), 1u);
    cs::undo();
    settle();
    ASSERT_EQ(fx.gui().edges.size(), 1u);
    EXPECT_TRUE(gui::sameEdge(fx.gui().edges[0], {a, b, 0, 0}));
    // Checks the engine's side as well: exactly one connection on the input means the undo
    // restored the cable once.
    EXPECT_EQ(fx.graph().findNode(b)->inputs[0].connection_count, 1u);
    // The history was given a pointer to fx's GUI, so it is shut down before fx goes out of scope.
    cs::deinit();
    graph::message_log::resetForTesting();
}

}  // namespace
