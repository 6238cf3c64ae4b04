// The order of one frame's update: what the modal boxes keep from the canvas, and the
// help overlay's own input.
#include <gtest/gtest.h>

#include <cstdint>

#include "cairnlib/renderer.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace components = gui::canvas::node_components;
using test_support::GuiHarness;

// A canvas control stand-in: a press inside counts up.
void countPress(gui::GUI& gui, gui::NodeComponent& component, const gui::ComponentRect& rect, uint16_t, uint8_t) {
    if (!gui.left_pressed || !components::hitTest(gui, rect)) return;
    components::takePress(gui);
    ++*static_cast<int32_t*>(component.binding.target);
}

TEST(GuiUpdateOrder, AnOpenModalBoxKeepsCanvasClicksAway) {
    test_support::CanvasFixture fx;
    components::resetComponentKinds();
    components::registerComponentKind(gui::ComponentKind::dropdown_menu, countPress, nullptr);
    const uint16_t tap = fx.graph_fx.addReal(graph::NodeType::BusTap);
    auto& presses = fx.graph().findNode(tap)->data<graph::nodes::mixers::bus_nodes::TapData>().bus_id;
    gui::NodeComponent control;
    control.kind = gui::ComponentKind::dropdown_menu;
    control.binding = {gui::BindingTag::u32_field, &presses};
    control.rect = {0, 0, 5, 2};
    fx.setComponents(fx.place(tap, {2, 2}), {control});

    GuiHarness& h = fx.harness;
    gui::GUI& g = fx.gui();
    h.frame();
    const auto canvas = g.panels.active_canvas_rect;
    ASSERT_FALSE(canvas.empty());
    const float zoom = cairnlib::renderer::g_view.zoom;
    const double x = canvas.x + 45 * zoom, y = canvas.y + 30 * zoom;  // world (45, 30): on the control

    struct Case {
        const char* box;
        uint8_t gui::GUI::*flag;
    };
    const Case cases[] = {{"Save Project As", &gui::GUI::save_as_open},
                          {"unsaved-changes confirmation", &gui::GUI::confirm_open},
                          {"preset dialog", &gui::GUI::preset_dialog},
                          {"help overlay", &gui::GUI::help_open}};
    for (const Case& c : cases) {
        g.*c.flag = 1;
        h.click(x, y);
        EXPECT_EQ(presses, 0) << c.box;
        g.*c.flag = 0;
    }
    h.click(x, y);
    EXPECT_EQ(presses, 1) << "with every box closed the click reaches the control";
    components::resetComponentKinds();
}

TEST(GuiUpdateOrder, HelpOverlayScrollsClosesOnEscapeAndOnAClickOutside) {
    GuiHarness h(1600, 1200);
    gui::GUI& g = h.gui();
    g.help_open = 1;
    const double cx = 800, cy = 600;  // the panel's middle
    h.moveTo(cx, cy);
    h.wheel = 2;  // two steps away from the user: back, clamped at 0
    h.frame();
    EXPECT_EQ(g.help_scroll, 0);
    h.wheel = -100;
    h.frame();
    EXPECT_EQ(g.help_scroll, gui::GUI::help_scroll_max);
    h.wheel = 0;
    h.click(cx, cy);
    EXPECT_EQ(g.help_open, 1) << "a click inside keeps it open";

    static int went_up = 0;
    g.shortcuts.go_up = [](gui::GUI&) { ++went_up; };
    h.chord({256});  // Escape
    EXPECT_EQ(g.help_open, 0);
    EXPECT_EQ(went_up, 0) << "the Escape that closed it does nothing else";

    g.help_open = 1;
    h.click(10, 10);
    EXPECT_EQ(g.help_open, 0);
}

}  // namespace
