#pragma once
// One in-node component of node 1 at a rectangle, driven through the GUI root's input
// fields by hand (no panels, no node record): for tests of the component kinds.
#include <vector>

#include "cairnlib/renderer.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"

namespace test_support {

struct ComponentRig {
    GuiHarness harness;
    gui::GUI& gui = harness.gui();
    gui::NodeComponent c;
    gui::ComponentRect rect;

    ComponentRig(gui::ComponentKind kind, gui::Binding binding, gui::ComponentRect r) : rect(r) {
        gui::canvas::node_components::registerAllComponentKinds();
        c.kind = kind;
        c.binding = binding;
        c.rect = r;
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        gui.mouse_world = gui.mouse_world_raw = {-1000, -1000};
    }
    // One frame: the update with the input as set, then the one-frame flags cleared.
    void frame() {
        gui::canvas::node_components::updateComponent(gui, c, rect, 1, 0);
        gui.left_pressed = gui.left_released = gui.double_click = 0;
        gui.scroll = 0;
    }
    void mouse(float x, float y) { gui.mouse_world = gui.mouse_world_raw = {x, y}; }
    void press(float x, float y) {
        mouse(x, y);
        gui.left_pressed = gui.left_down = 1;
        frame();
    }
    // A press at (x, y) in one frame: true when the component took it (the canvas would
    // not see it).
    bool pressTaken(float x, float y) {
        mouse(x, y);
        gui.left_pressed = gui.left_down = 1;
        gui::canvas::node_components::updateComponent(gui, c, rect, 1, 0);
        const bool taken = !gui.left_pressed;
        gui.left_pressed = gui.left_released = gui.double_click = 0;
        return taken;
    }
    // Drags the raw mouse (the cursor is captured) to world y and runs a frame.
    void dragTo(float y) {
        gui.mouse_world_raw[1] = y;
        gui.left_down = 1;
        frame();
    }
    void release() {
        gui.left_down = 0;
        gui.left_released = 1;
        frame();
    }
    std::vector<cairnlib::renderer::DrawCommand> draw(const void* context = nullptr) {
        cairnlib::renderer::beginFrameCommands();
        gui::ensureState(c);
        gui::canvas::node_components::drawComponent(context, c, rect, 1);
        return {cairnlib::renderer::g_commands.begin(),
                cairnlib::renderer::g_commands.begin() + long(cairnlib::renderer::g_command_count)};
    }
    // The same at the canvas's own zoom (2): the components' small texts, left out at
    // zoom 1 as too small to read, are drawn.
    std::vector<cairnlib::renderer::DrawCommand> drawReadable(const void* context = nullptr) {
        cairnlib::renderer::g_view.zoom = 2;
        auto drawn = draw(context);
        cairnlib::renderer::g_view.zoom = 1;
        return drawn;
    }
};

}  // namespace test_support
