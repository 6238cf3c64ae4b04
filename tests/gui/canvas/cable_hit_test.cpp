// Ports and cables under the mouse or under a dropped node body, and how the cables of
// a view are drawn: which one is highlighted, ends inside a subpatch drawn from the
// container, and the cable being dragged.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "cairnlib/renderer.h"
#include "gui/canvas/cable_editing.h"
#include "gui/gui.h"
#include "gui/canvas/renderer.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace cm = gui::connection_manager;
using cairnlib::renderer::DrawKind;
using graph::NodeType;
using K = graph::SignalKind;
using test_support::PortSpec;

struct CableFixture : test_support::CanvasFixture {
    CableFixture() {
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        gui::right_angle_cables = false;
    }
    ~CableFixture() { gui::right_angle_cables = false; }
    void mouseAt(float x, float y) { gui().mouse_world = {x, y}; }
    // The commands one call appends.
    template <typename Fn>
    std::vector<test_support::RecordedCommand> recorded(Fn&& fn) {
        cairnlib::renderer::beginFrameCommands();
        harness.recorder.clear();
        fn();
        harness.flush();
        return harness.recorder.commands;
    }
};

// Two test nodes on one row joined by an Audio cable: A's output at world (55, 0),
// B's input at (195, 0); the cable runs along y = 0 in both styles.
struct StraightCable : CableFixture {
    uint16_t a = graph_fx.add({}, {K::Audio});
    uint16_t b = graph_fx.add({K::Audio}, {});
    StraightCable() {
        place(a, {0, 0});
        place(b, {20, 0});
        connect(a, 0, b, 0);
    }
};

TEST(PortHitTest, AnchorsFollowTheSideTableAndTheTitleBand) {
    CableFixture fx;
    // A titled node at (2, 3) of 4 x 2.
    const uint16_t id = fx.graph_fx.add({K::Audio, K::Audio}, {K::Audio});
    fx.place(id, {2, 3}, {{false, 1, graph::side_left}, {false, 2, graph::side_top}, {true, 1, graph::side_right}}, 4,
             2);
    struct Case {
        std::array<float, 2> mouse;
        bool found;
        uint8_t port;
        bool is_output;
    };
    const Case cases[] = {
        {{15, 35}, true, 0, false},          // left, p = 1
        {{35, 15}, true, 1, false},          // top, p = 2, above the title band
        {{65, 35}, true, 0, true},           // right
        {{15 - 8, 35 - 4}, true, 0, false},  // d^2 = 80 exactly
        {{15 - 8, 35 - 4.0013f}, false, 0, false},  // d^2 = 80.01
    };
    for (const Case& c : cases) {
        fx.mouseAt(c.mouse[0], c.mouse[1]);
        const gui::PortHit hit = cm::findPortUnderMouse(fx.gui());
        EXPECT_EQ(hit.found, c.found) << c.mouse[0] << ", " << c.mouse[1];
        if (!c.found || !hit.found) continue;
        EXPECT_EQ(hit.node_id, id);
        EXPECT_EQ(hit.port, c.port);
        EXPECT_EQ(hit.is_output, c.is_output);
        EXPECT_EQ(hit.kind, uint8_t(K::Audio));
    }
}

TEST(PortHitTest, TiesGoToTheFirstNodeAndHiddenOrInvisiblePortsAreNotFound) {
    CableFixture fx;
    const uint16_t first = fx.graph_fx.add({}, {K::Audio});
    const uint16_t second = fx.graph_fx.add({K::Control}, {});
    // Placed in the other order: map order, not placing order, decides.
    gui::GUINode& b = fx.place(second, {7, 0});  // input at (65, 0)
    gui::GUINode& a = fx.place(first, {0, 0});   // output at (55, 0)
    fx.mouseAt(60, 0);
    gui::PortHit hit = cm::findPortUnderMouse(fx.gui());
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.node_id, first);
    EXPECT_TRUE(hit.is_output);

    a.hidden = true;
    EXPECT_EQ(cm::findPortUnderMouse(fx.gui()).node_id, second);
    fx.gui().settings.show_hidden_nodes = true;
    EXPECT_EQ(cm::findPortUnderMouse(fx.gui()).node_id, first);
    a.ports[0].visible = 0;
    b.ports[0].visible = 0;
    EXPECT_FALSE(cm::findPortUnderMouse(fx.gui()).found);
    a.ports[0].visible = 1;
    a.subpatch_id = 4;  // another view
    EXPECT_FALSE(cm::findPortUnderMouse(fx.gui()).found);
}

TEST(CableHitTest, MouseThresholdInBothStylesAndWhatHasNoGeometry) {
    StraightCable fx;
    struct Case {
        bool right_angles;
        std::array<float, 2> mouse;
        bool found;
    };
    const Case cases[] = {
        {true, {100, 3.87f}, true},    // d^2 = 14.98 to the segment
        {true, {100, 3.88f}, false},   // 15.05
        {false, {55, 3.87f}, true},    // above the first of the 21 curve samples
        {false, {55, 3.88f}, false},
        {false, {125, 0}, true},       // on the line: a sample lies near enough
    };
    for (const Case& c : cases) {
        gui::right_angle_cables = c.right_angles;
        fx.mouseAt(c.mouse[0], c.mouse[1]);
        const gui::EdgeHit hit = cm::findFullEdgeUnderMouse(fx.gui());
        EXPECT_EQ(hit.found, c.found) << (c.right_angles ? "right angles " : "curve ") << c.mouse[1];
        if (hit.found) {
            EXPECT_EQ(hit.edge.source, fx.a);
            EXPECT_EQ(hit.kind, uint8_t(K::Audio));
        }
    }

    // Invisible ports keep their cables; a hidden end or a port gone from the record does not.
    gui::right_angle_cables = true;
    fx.mouseAt(100, 0);
    gui::GUINode& target = *fx.gui().gui_nodes.find(fx.b);
    target.ports[0].visible = 0;
    EXPECT_TRUE(cm::findFullEdgeUnderMouse(fx.gui()).found);
    target.hidden = true;
    EXPECT_FALSE(cm::findFullEdgeUnderMouse(fx.gui()).found);
    fx.gui().settings.show_hidden_nodes = true;
    EXPECT_TRUE(cm::findFullEdgeUnderMouse(fx.gui()).found);
    target.ports[0].index = 3;
    EXPECT_FALSE(cm::edgeGeometry(fx.gui(), fx.gui().edges[0]).valid);
    EXPECT_FALSE(cm::findFullEdgeUnderMouse(fx.gui()).found);
}

TEST(CableHitTest, NodeDropFindsCablesWithinFiveUnitsNearestTheCentre) {
    StraightCable fx;
    // A second cable along y = 40.
    const uint16_t c = fx.graph_fx.add({}, {K::Control});
    const uint16_t d = fx.graph_fx.add({K::Control}, {});
    fx.place(c, {0, 4});
    fx.place(d, {20, 4});
    fx.connect(c, 0, d, 0);
    for (bool right_angles : {false, true}) {
        gui::right_angle_cables = right_angles;
        struct Case {
            gui::WorldRect rect;
            std::optional<uint16_t> source;
        };
        const Case cases[] = {
            {{100, 5, 20, 30}, fx.a},              // 5 from each cable, centre midway: the first listed
            {{100, 5.1f, 20, 30}, c},              // 5.1 from the first, 4.9 from the second
            {{100, 5, 20, 45}, c},                 // both in reach, centre nearer the second
            {{100, 5.1f, 20, 29.8f}, std::nullopt},  // 5.1 from each
        };
        for (const Case& k : cases) {
            const gui::EdgeHit hit = cm::findEdgeUnderNode(fx.gui(), k.rect);
            EXPECT_EQ(hit.found, k.source.has_value()) << right_angles << " y " << k.rect.y;
            if (hit.found && k.source) {
                EXPECT_EQ(hit.edge.source, *k.source) << right_angles << " y " << k.rect.y;
            }
        }
        const uint16_t ignore[] = {d};
        EXPECT_EQ(cm::findEdgeUnderNode(fx.gui(), {100, 5, 20, 45}, ignore).edge.source, fx.a) << right_angles;
    }
}

TEST(CableDrawingRules, HighlightPrecedence) {
    const graph::Edge hover{1, 2, 0, 0}, placement{3, 4, 0, 0}, search{5, 6, 0, 0};
    const gui::EdgeHit none{};
    const gui::EdgeHit hovered{hover, 2, true};
    struct Case {
        gui::EdgeHit drag;
        bool placing;
        bool search_open;
        std::optional<uint16_t> source;
    };
    const Case cases[] = {
        {hovered, true, true, 1},
        {none, true, true, 3},
        {none, false, true, 5},
        {none, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chosen = cm::highlightedEdge(c.drag, c.placing, placement, c.search_open, search);
        ASSERT_EQ(chosen.has_value(), c.source.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->source, *c.source);
        }
    }
    EXPECT_FALSE(cm::highlightedEdge(none, true, std::nullopt, false, search).has_value());
}

TEST(CableDrawingRules, HighlightedCableIsDottedAndOthersSolid) {
    StraightCable fx;
    const uint16_t c = fx.graph_fx.add({}, {K::Control});
    const uint16_t d = fx.graph_fx.add({K::Control}, {});
    fx.place(c, {0, 4});
    fx.place(d, {20, 4});
    fx.connect(c, 0, d, 0);
    const auto commands = fx.recorded([&] { cm::drawEdges(fx.gui(), graph::Edge{c, d, 0, 0}); });
    size_t curves = 0, dots = 0;
    for (const auto& r : commands) {
        if (r.command.kind == DrawKind::bezier) {
            ++curves;
            EXPECT_FLOAT_EQ(r.command.bezier.p0y, 0) << "the solid one is the Audio cable";
        }
        if (r.command.kind == DrawKind::circle) {
            ++dots;
            EXPECT_GT(r.command.circle.cy, 30);
        }
    }
    EXPECT_EQ(curves, 1u);
    EXPECT_GT(dots, 10u);
}

// A subpatch (view 5) holding a SubpatchOutput whose output 0 the container (view 0)
// shows as its output 1; inside, a node fed by an outer one through container input 0.
struct SubpatchCables : CableFixture {
    uint16_t container = graph_fx.add({K::Audio}, {K::Audio, K::Audio}, NodeType::SubpatchContainer);
    uint16_t boundary = graph_fx.add({K::Audio}, {K::Audio}, NodeType::SubpatchOutput);
    uint16_t inner = graph_fx.add({K::Audio}, {});
    uint16_t outer = graph_fx.add({K::Audio}, {K::Audio});
    SubpatchCables() {
        place(container, {0, 0});
        place(outer, {20, 0});
        place(boundary, {0, 0}).subpatch_id = 5;
        place(inner, {10, 0}).subpatch_id = 5;
        gui().edges.push_back({boundary, outer, 0, 0});
        gui().edges.push_back({outer, inner, 0, 0});
        gui().subpatch_hooks.resolve_boundary_to_container =
            [](const gui::GUI& g, uint16_t node, uint8_t, bool is_output) -> std::optional<gui::BoundaryPort> {
            const uint16_t container_id = 1;  // the first node made
            if (node == 2 && is_output) return gui::BoundaryPort{container_id, 1};
            if (node == 3 && !is_output) return gui::BoundaryPort{container_id, 0};
            (void)g;
            return std::nullopt;
        };
    }
};

TEST(CableDrawingRules, EndsInsideASubpatchAreDrawnFromTheContainer) {
    SubpatchCables fx;
    ASSERT_EQ(fx.container, 1);
    ASSERT_EQ(fx.boundary, 2);
    ASSERT_EQ(fx.inner, 3);
    auto out = cm::resolveShownEnds(fx.gui(), fx.gui().edges[0]);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->source, fx.container);
    EXPECT_EQ(out->source_port, 1);
    auto in = cm::resolveShownEnds(fx.gui(), fx.gui().edges[1]);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->target, fx.container);
    EXPECT_EQ(in->target_port, 0);
    const auto top = fx.recorded([&] { cm::drawEdges(fx.gui()); });
    EXPECT_EQ(top.size(), 2u);
    // From the container's output 1 at (55, 10): the curve starts there.
    EXPECT_FLOAT_EQ(top[0].command.bezier.p0x, 55);
    EXPECT_FLOAT_EQ(top[0].command.bezier.p0y, 10);

    // Inside the subpatch neither cable is drawn: their outer ends are in another view.
    fx.gui().container = 5;
    EXPECT_FALSE(cm::resolveShownEnds(fx.gui(), fx.gui().edges[0]));
    EXPECT_TRUE(fx.recorded([&] { cm::drawEdges(fx.gui()); }).empty());
}

TEST(CableDrawingRules, PreviewRunsFromTheStartPortToTheMouse) {
    CableFixture fx;
    const uint16_t id = fx.graph_fx.add({}, {K::Audio, K::ControlList});
    fx.place(id, {0, 0}, {{true, 0.5f}, {true, 1.5f}});  // right side: (55, 0) and (55, 10)
    fx.mouseAt(20, 40);
    EXPECT_TRUE(fx.recorded([&] { cm::drawConnectionPreview(fx.gui()); }).empty()) << "no drag";

    fx.gui().connection_drag = {{id, 0, true, uint8_t(K::Audio), true}, true, false};
    auto solid = fx.recorded([&] { cm::drawConnectionPreview(fx.gui()); });
    ASSERT_EQ(solid.size(), 1u);
    const auto& b = solid[0].command.bezier;
    EXPECT_FLOAT_EQ(b.p0x, 55);
    EXPECT_FLOAT_EQ(b.p0y, 0);
    EXPECT_FLOAT_EQ(b.p3x, 20);
    EXPECT_FLOAT_EQ(b.p3y, 40);
    EXPECT_GT(b.c2x, 20) << "mouse left of a right port: its end leaves to the right";
    EXPECT_FLOAT_EQ(b.thickness, 1.0f);

    fx.gui().connection_drag.start.port = 1;
    auto hollow = fx.recorded([&] { cm::drawConnectionPreview(fx.gui()); });
    ASSERT_EQ(hollow.size(), 2u);
    EXPECT_FLOAT_EQ(hollow[0].command.bezier.thickness, 1.9f);
    EXPECT_FLOAT_EQ(hollow[1].command.bezier.thickness, 0.9f);
}

}  // namespace
