// The node component framework: the draw table's slots, the Ctrl-click that shows and
// hides a control's modulation port, and a captured drag that ends on the release.
#include "gui/canvas/node_components/framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/canvas/node_manager.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"

namespace gui::canvas::node_components {
namespace {

using graph::SignalKind;

// The slot test compares only the addresses of these empty draw functions, so three separate ones
// are enough to tell its table entries apart.
void drawA(const void*, const NodeComponent&, const ComponentRect&, float) {}
void drawB(const void*, const NodeComponent&, const ComponentRect&, float) {}
void drawC(const void*, const NodeComponent&, const ComponentRect&, float) {}

// Slots are found by flipping bit 6 of the kind: kind 0 reads table[64], and kind 77 (64 + 13)
// reads table[13]. Kinds 13 and 14 both have to give drawB, although the midi kind is registered
// with drawA.
TEST(ComponentFramework, DrawEntriesSitAtKindXor64) {
    resetComponentKinds();
    registerComponentKind(ComponentKind::knob, nullptr, drawA);
    registerComponentKind(ComponentKind::chain_dropdown_menu, nullptr, drawB);
    registerComponentKind(ComponentKind::waveform_shape_display, nullptr, drawC);
    registerComponentKind(ComponentKind::midi_dropdown_menu, nullptr, drawA);  // keeps the chain list's look
    EXPECT_EQ(component_draw_table[64], &drawA);
    EXPECT_EQ(component_draw_table[13], &drawC);
    EXPECT_EQ(drawFunctionOf(0), &drawA);
    EXPECT_EQ(drawFunctionOf(77), &drawC);
    EXPECT_EQ(drawFunctionOf(13), &drawB);
    EXPECT_EQ(drawFunctionOf(14), &drawB);
    // No kind from 78 up was registered, so a lookup has to give null rather than a neighbour's
    // function. Kind 200 would map to index 136 and must give null too.
    for (uint8_t kind = 78; kind < 128; ++kind) EXPECT_EQ(drawFunctionOf(kind), nullptr) << int(kind);
    EXPECT_EQ(drawFunctionOf(200), nullptr);
    resetComponentKinds();
}

// One row of the gesture table: the port's state before the click, then the port, recorded edits,
// status line and console line expected after it.
struct GestureCase {
    std::string name;
    bool has_mod_port;
    bool shown;
    bool connected;
    // Handed to the recording commands; empty lets the disconnect succeed.
    std::optional<Error> disconnect_error;
    // Length of the side the port must fit on. With the In port at 0.5, a height of 5 leaves room
    // at 4.5, while 0.75 leaves none.
    float node_height;
    bool expect_visible;
    float expect_position;  // of a port shown
    std::string expect_edits;
    std::string expect_status;  // "" none
    std::string expect_console;
};

// Filled by keepConsole, which has no object of its own to write to. Each case clears it, so a
// line seen there belongs to that case.
std::vector<std::string> console_lines;
void keepConsole(std::string_view line) { console_lines.emplace_back(line); }

TEST(ComponentFramework, CtrlClickShowsOrHidesTheModulationPort) {
    const GestureCase cases[] = {
        {"no modulation port", false, false, false, {}, 5, false, 0, "", "", ""},
        // The In port sits at 0.5 on the same side: the widest gap is at the far end.
        {"hidden port is shown", true, false, false, {}, 5, true, 4.5f, "", "", ""},
        {"shown port is hidden", true, true, false, {}, 5, false, 0, "", "", ""},
        {"shown and cabled: undoable disconnect", true, true, true, {}, 5, false, 0, "disconnect 1:0 -> 2:1", "",
         ""},
        {"disconnect fails: hidden anyway", true, true, true, Error::NotInitialized, 5, false, 0,
         "disconnect 1:0 -> 2:1", "", "error: Failed to disconnect mod port: error.NotInitialized"},
        {"no free place", true, false, false, {}, 0.75f, false, 0, "", std::string(no_free_mod_port_text), ""},
    };
    graph::message_log::setConsoleSink(keepConsole);
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Status text outlives a case, so without this reset a row expecting "" could read the
        // message of the row before.
        graph::message_log::resetForTesting();
        console_lines.clear();
        test_support::CanvasFixture fx;
        // The gesture is never handed this object, yet its edits are read back from it, so it has
        // to be alive during the call.
        test_support::RecordingCommands commands;
        commands.disconnect_error = c.disconnect_error;
        GUI& gui = fx.gui();
        // The order of adding matters: the expected text "disconnect 1:0 -> 2:1" needs the source
        // to be node 1 and the target node 2.
        const uint16_t source = fx.addPlaced({}, {SignalKind::Control}, {0, 0});
        const uint16_t target = fx.graph_fx.add({SignalKind::Audio, SignalKind::Control}, {});
        std::vector<test_support::PortSpec> ports = {{false, 0.5f}};
        // Pushed second, so the modulation port is input 1, the index used by the cable and by the
        // record checks.
        if (c.has_mod_port) ports.push_back({false, 0, graph::side_left, c.shown});
        GUINode& record = fx.place(target, {10, 0}, ports, 3, c.node_height);
        if (c.has_mod_port) {
            record.ports[1].is_mod_port = 1;
            // Ties the port to control 0, the component index passed to the gesture below.
            record.ports[1].component = 0;
        }
        if (c.connected) fx.connect(source, 0, target, 1);

        gui.ctrl = 1;
        gui.left_pressed = 1;
        // Set together with the press, so the test can show that the gesture clears both and
        // nothing later in the frame acts on either.
        gui.double_click = 1;
        // True even for a control without a modulation port: a Ctrl-click on a control is used up
        // whether or not there is something to toggle.
        EXPECT_TRUE(modPortGesture(gui, target, 0, true, ModPortRoute::node));
        EXPECT_EQ(gui.left_pressed, 0) << "the press is taken";
        EXPECT_EQ(gui.double_click, 0);
        if (c.has_mod_port) {
            EXPECT_EQ(record.ports[1].visible != 0, c.expect_visible);
            if (c.expect_visible) {
                EXPECT_EQ(record.ports[1].position, c.expect_position);
            }
        }
        EXPECT_EQ(commands.edits(), c.expect_edits);
        EXPECT_EQ(std::string(graph::message_log::statusMessage().view()), c.expect_status);
        EXPECT_EQ(console_lines.empty() ? "" : console_lines.back(), c.expect_console);
    }
    graph::message_log::setConsoleSink(nullptr);
    graph::message_log::resetForTesting();

    // Without Ctrl, or outside the control, the gesture does not run.
    test_support::CanvasFixture fx;
    fx.gui().left_pressed = 1;
    EXPECT_FALSE(modPortGesture(fx.gui(), 1, 0, true, ModPortRoute::node));
    fx.gui().ctrl = 1;
    EXPECT_FALSE(modPortGesture(fx.gui(), 1, 0, false, ModPortRoute::node));
    EXPECT_EQ(fx.gui().left_pressed, 1);
}

// A control that owns a drag from its press to the release, cursor captured.
struct DragLog {
    int presses = 0, drag_frames = 0, releases = 0;
    float last_position = 0;
} drag_log;

// Handles press, hold and release in that order. The active flag is read before beginDrag, so the
// frame of the press counts as neither a hold nor a release.
void dragUpdate(GUI& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const bool hit = hitTest(gui, rect);
    const bool active = isActive(gui, node_id, index);
    // An active drag keeps the control hovered after the mouse has left its rectangle.
    c.state.hovered = hit || active;
    if (hit && gui.left_pressed) {
        ++drag_log.presses;
        beginDrag(gui, node_id, index, storedPosition(0.5f), true);
        takePress(gui);
        return;
    }
    if (active && gui.left_down) {
        ++drag_log.drag_frames;
        drag_log.last_position = verticalDragPosition(gui);
        // Uses up the hold, so nothing updated later in this frame also sees the button as down.
        gui.left_down = 0;
    }
    if (active && gui.left_released) {
        ++drag_log.releases;
        endDrag(gui);
    }
}

TEST(ComponentFramework, ACapturedDragMeasuresTheRawMouseAndEndsOnTheRelease) {
    test_support::CanvasFixture fx;  // its GUI registers the real kinds: replaced below
    resetComponentKinds();
    registerComponentKind(ComponentKind::knob, dragUpdate, nullptr);
    // The log is a global, so counts from an earlier run in the same process would otherwise add
    // to these.
    drag_log = {};
    GUI& gui = fx.gui();
    gui.settings.show_hidden_nodes = false;
    const uint16_t id = fx.graph_fx.add({}, {});
    GUINode& record = fx.place(id, {2, 2}, {{}});
    NodeComponent knob;
    knob.kind = ComponentKind::knob;
    knob.rect = {0, 0, 2, 2.5f};
    fx.setComponents(record, {knob});

    // Find the canvas panel and the knob on screen (zoom 2, world origin at the panel).
    test_support::GuiHarness& h = fx.harness;
    // One frame away from the knob comes first, because the canvas rectangle read next is filled
    // in while the GUI runs.
    h.moveTo(800, 600);
    h.frame();
    const panel_wm::Rect canvas = gui.panels.active_canvas_rect;
    ASSERT_FALSE(canvas.empty());
    // The node is at 2 and the press lands 1 grid unit into the knob; at 10 world units per grid
    // unit and zoom 2, that is 60 pixels from the panel's corner.
    const double knob_x = canvas.x + (2 + 1) * 10 * 2.0, knob_y = canvas.y + (2 + 1) * 10 * 2.0;

    h.moveTo(knob_x, knob_y);
    h.buttons.insert(0);
    h.frame();
    EXPECT_EQ(drag_log.presses, 1);
    EXPECT_TRUE(gui.active_component.active);
    EXPECT_TRUE(cairnlib::input::g_input.cursor_locked);
    // Up by 2.5 grid units of raw movement (50 pixels at zoom 2): 0.5 + 2.5 x 0.2.
    h.moveTo(knob_x, knob_y - 50);
    h.frame();
    EXPECT_FLOAT_EQ(drag_log.last_position, 1.0f);
    // Far outside the canvas and the window, the drag goes on.
    h.moveTo(-300, 2000);
    h.frame();
    EXPECT_EQ(drag_log.drag_frames, 2);
    // The mouse is still at (-300, 2000) here, so the release must reach the control through its
    // active state and not through a hit.
    h.buttons.erase(0);
    h.frame();
    EXPECT_EQ(drag_log.releases, 1);
    EXPECT_FALSE(gui.active_component.active);
    EXPECT_FALSE(cairnlib::input::g_input.cursor_locked);
    EXPECT_EQ(cairnlib::input::g_input.cursor_x, knob_x) << "the cursor is back where the press was";
    EXPECT_EQ(cairnlib::input::g_input.cursor_y, knob_y);
    // Drops dragUpdate from the global registration, so a later test cannot run this control by
    // accident.
    resetComponentKinds();
}

}  // namespace
}  // namespace gui::canvas::node_components
