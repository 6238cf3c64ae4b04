// The Subpatching tab: binding to the selected container, the face's size buttons, the
// port rows and their nudges, the exposed controls' editor, and the Shift- and Alt-drags
// of a control on the face.
#include "gui/inspector/subpatch_tab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/ui.h"

namespace {

namespace sm = gui::subpatch_manager;
namespace cs = gui::command_system;
using graph::NodeType;
using graph::nodes::subpatch::BoundaryData;
using graph::nodes::subpatch::ContainerData;
using gui::panel_wm::ContentRect;
using test_support::CanvasFixture;

// Each test builds a real subpatch in a canvas fixture, then checks the container's stored data,
// its face or the texts the tab drew. makeSubpatch must run first, since it sets the two ids
// through which data() and face() look things up. Mouse tests go through frame(), which polls,
// updates, draws and flushes in that order; other steps call the tab or the subpatch manager
// directly. The history and the canvas view are global, so they are set up again for each test.
class SubpatchTabTest : public ::testing::Test {
protected:
    // A zoom of 1 with no camera offset fixes the scale at 10 pixels a grid unit, which the drag
    // test's world() relies on.
    SubpatchTabTest() {
        gui::registerAllNodeGUIs();
        cs::initHistory();
        cs::setGUI(&gui());
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        gui().panels.active_canvas_rect = {0, 0, 1600, 1200};
    }
    // This body runs before fx is destroyed, so the text focus is dropped and the history closed
    // while the GUI still exists.
    ~SubpatchTabTest() override {
        gui::ui::setFocusedText(nullptr);
        cs::deinit();
    }

    gui::GUI& gui() { return fx.gui(); }
    gui::inspector::SubpatchTab& tab() { return gui().subpatch_tab; }

    // A subpatch made of one plain node, shown at the top level with its container
    // selected; `inputs` and `outputs` boundary nodes are added inside it.
    uint16_t makeSubpatch(int inputs = 0, int outputs = 0) {
        const uint16_t inner = fx.addPlaced({}, {}, {0, 40});
        gui().container = 0;
        select(inner);
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui()));
        // Creating the subpatch leaves the view inside it, so the current container is the new
        // subpatch's id.
        subpatch = gui().container;
        for (int k = 0; k < inputs + outputs; ++k) {
            const uint16_t id = fx.graph_fx.addReal(k < inputs ? NodeType::SubpatchInput : NodeType::SubpatchOutput);
            auto record = gui::createGUINode(*fx.graph().findNode(id), {0, float(5 * k)});
            EXPECT_TRUE(record);
            record->subpatch_id = subpatch;
            gui().gui_nodes.insert(std::move(*record));
        }
        // The boundary nodes went straight into the node map, so the container is marked dirty and
        // its face rebuilt by hand. Only then is the top level shown and the container selected,
        // which lets the closing update bind the tab to it.
        data().dirty = true;
        sm::rebuildContainerGUI(gui(), subpatch);
        sm::navigateToView(gui(), 0);
        container = *sm::findContainer(gui(), subpatch);
        select(container);
        tab().update(gui());
        return inner;
    }
    void select(uint16_t id) {
        gui().selection.clear();
        ASSERT_TRUE(gui().selection.add(id));
    }
    // Both lookups dereference without a check, so they hold only while the subpatch exists.
    // data() searches for the container on each call; face() uses the id stored by makeSubpatch.
    ContainerData& data() { return *sm::containerData(gui(), *sm::findContainer(gui(), subpatch)); }
    gui::GUINode& face() { return *gui().gui_nodes.find(container); }

    // One frame of the tab's own steps: update, then the cards (which take their clicks).
    std::vector<std::string> frame(float x, float y, bool held, bool shift = false, bool alt = false) {
        fx.harness.moveTo(x, y);
        if (held) fx.harness.buttons.insert(0);
        else fx.harness.buttons.erase(0);
        // A modifier lasts one frame unless the next call passes it again.
        fx.harness.keys.clear();
        if (shift) fx.harness.keys.insert(gui::keys::left_shift);
        if (alt) fx.harness.keys.insert(gui::keys::left_alt);
        fx.harness.poll();
        tab().update(gui());
        tab().draw(gui(), panel);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    void click(float x, float y) {
        frame(x, y, true);
        frame(x, y, false);
    }
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The General card's size buttons in the wide layout of `panel`: W-, W+, H-, H+.
    std::array<float, 2> sizeButton(int k) {
        // Buttons are 24 apart and the first starts 102 left of the card's right edge; 11 more
        // reaches inside one. W- (k = 0) is pressed 91 from that edge, H+ (k = 3) 102 - 72 - 11 =
        // 19 from it.
        const auto l = tab().cardLayout(panel);
        return {l.general_x + l.general_w - 102 + 24 * float(k) + 11, l.general_y + 22 + 6 + 30 + 6 + 8};
    }

    ContentRect panel{0, 700, 1200, 300};
    CanvasFixture fx;
    uint16_t subpatch = 0, container = 0;
};

TEST_F(SubpatchTabTest, TheTabKeepsItsContainerUntilItIsGone) {
    const uint16_t inner = makeSubpatch();
    ASSERT_TRUE(tab().bound);
    EXPECT_EQ(tab().node_id, container);
    EXPECT_EQ(tab().name_editor.text(), "Subpatch");
    const uint16_t plain = fx.addPlaced({}, {}, {40, 0});
    select(plain);
    EXPECT_TRUE(has(frame(0, 0, false), "General"));
    EXPECT_EQ(tab().node_id, container);

    sm::deleteSubpatch(gui(), subpatch);
    const auto texts = frame(0, 0, false);
    EXPECT_FALSE(tab().bound);
    EXPECT_TRUE(has(texts, "Select a subpatch container"));
    (void)inner;
}

TEST_F(SubpatchTabTest, SizeButtonsStepTheOverrideWithinItsByte) {
    makeSubpatch();
    struct Step {
        int button;  // 0 W-, 1 W+
        int8_t before;
        float width;  // the face's width before the press
        int8_t after;
    };
    // An override of -1 means none is set, so the step starts from the face's own width: 9.0 gives
    // 8, and 9.4 counts as 9 and gives 10. Results are held between 5 and 127, the largest int8_t,
    // so a face 300 wide gives 127 instead of wrapping.
    const Step steps[] = {
        {0, -1, 9.0f, 8}, {0, 8, 8, 7}, {0, 6, 6, 5}, {0, 5, 5, 5},
        {1, -1, 9.4f, 10}, {1, 126, 126, 127}, {1, 127, 127, 127}, {1, -1, 300, 127},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "button " << s.button << " from " << int(s.before));
        data().override_width = s.before;
        face().width = s.width;
        // Cleared for each row, so the count shows this press alone: one stopped at a limit, as 5
        // to 5, must not mark the project changed.
        gui().unsaved_changes = 0;
        const auto p = sizeButton(s.button);
        click(p[0], p[1]);
        EXPECT_EQ(data().override_width, s.after);
        EXPECT_EQ(gui().unsaved_changes, s.after != s.before ? 1 : 0);
    }
    // H+ does the same for the height.
    data().override_height = -1;
    face().height = 9;
    const auto p = sizeButton(3);
    click(p[0], p[1]);
    EXPECT_EQ(data().override_height, 10);
    EXPECT_EQ(face().height, 10);
}

TEST_F(SubpatchTabTest, PortRowsNumberOutputsAfterInputsAndNudgeWithinTheFace) {
    makeSubpatch(2, 1);
    ASSERT_EQ(tab().port_item_count, 3u);
    const auto texts = frame(0, 0, false);
    for (std::string_view t : {"Inputs", "Input 0", "Input 1", "Outputs", "Output 2"}) EXPECT_TRUE(has(texts, t)) << t;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "auto"), 3);

    const auto item = [&](uint32_t i) { return tab().port_items[i]; };
    const auto place = [&](uint32_t i) {
        return fx.graph().findNode(item(i).node_id)->data<BoundaryData>().container_grid_pos;
    };
    // The numbers below depend on this height: the lowest place allowed is 9 - 2 = 7.
    ASSERT_EQ(face().height, 9);
    // A port still on auto is nudged from its automatic place, here 4.5, and the result is stored
    // in its boundary node.
    tab().nudgePort(gui(), item(1), 0.5f);
    EXPECT_EQ(place(1), 5.0f);  // 1.5 + 3.0 + 0.5
    tab().nudgePort(gui(), item(2), 0.5f);
    EXPECT_EQ(place(2), 6.5f);  // outputs count on from the inputs: 1.5 x 2 + 3.0 + 0.5
    tab().nudgePort(gui(), item(2), 5.0f);
    EXPECT_EQ(place(2), 7.0f);  // held at the height - 2
    // The automatic place of input 0 is 1.5, so this would reach -3.5; places stop at 0.
    tab().nudgePort(gui(), item(0), -5.0f);
    EXPECT_EQ(place(0), 0.0f);
}

TEST_F(SubpatchTabTest, FaceControlsMoveOnHalfUnitsAndResizeWithinTheFace) {
    const uint16_t inner = makeSubpatch();
    gui::GUINode& record = *gui().gui_nodes.find(inner);
    gui::NodeComponent knob;
    knob.kind = gui::ComponentKind::label;
    knob.rect = {0, 0, 2, 2};
    fx.setComponents(record, {knob});
    sm::addExposed(gui(), subpatch, inner, 0, "");
    ASSERT_EQ(data().num_exposed, 1);
    select(container);
    const gui::ExposedParam& e = data().exposed_params[0];
    const float x0 = e.container_x, y0 = e.container_y;
    const float W = face().width, H = face().height;
    const auto world = [&](float gx, float gy) {
        return std::array<float, 2>{(face().position[0] + gx) * 10, (face().position[1] + gy) * 10};
    };
    // Pressed half a unit inside the control's top-left corner.
    const auto dragBy = [&](float dx, float dy, bool alt) {
        const auto from = world(data().exposed_params[0].container_x + 0.5f, data().exposed_params[0].container_y + 0.5f);
        // Shift moves the control and Alt resizes it, so one of them is held for the first two
        // frames. The last frame releases the button with no key down, and the drag must still
        // end.
        frame(from[0], from[1], true, !alt, alt);
        frame(from[0] + dx * 10, from[1] + dy * 10, true, !alt, alt);
        frame(from[0] + dx * 10, from[1] + dy * 10, false);
    };
    // 1.26 units is 12.6 pixels, or 2.52 half units; this rounds to 3, a move of 1.5.
    dragBy(1.26f, 0, false);
    EXPECT_EQ(data().exposed_params[0].container_x, x0 + 1.5f);
    EXPECT_EQ(data().exposed_params[0].container_y, y0);
    EXPECT_FALSE(tab().dragging);

    const float x1 = data().exposed_params[0].container_x;
    dragBy(-30, -30, true);
    EXPECT_EQ(data().exposed_params[0].container_w, 1.0f);
    EXPECT_EQ(data().exposed_params[0].container_h, 1.0f);
    dragBy(300, 300, true);  // from the 1 x 1 corner: the face's right and bottom edges
    EXPECT_EQ(data().exposed_params[0].container_w, W - x1);
    EXPECT_EQ(data().exposed_params[0].container_h, H - y0);

    // Held there for ten frames, the face grows to fit the control once, not every frame.
    const float grown = face().width;
    const auto from = world(x1 + 0.5f, y0 + 0.5f);
    frame(from[0], from[1], true, false, true);
    for (int i = 0; i < 10; ++i) frame(from[0] + 3000, from[1], true, false, true);
    frame(from[0] + 3000, from[1], false);
    // The limit tells one growth from a repeated one: a face gaining a unit on each of the ten
    // held frames would end 10 wider.
    EXPECT_LE(face().width, grown + 1);
}

TEST_F(SubpatchTabTest, TheControlsEditorShowsTheDefaultLabelAndRemovesTheSelected) {
    const uint16_t inner = makeSubpatch();
    gui::NodeComponent knob;
    knob.kind = gui::ComponentKind::label;
    knob.rect = {0, 0, 2, 2};
    knob.label = "Cut";
    // Two equal components give indexes 0 and 1 to expose. The first will show the component's own
    // label, Cut; the second is given Res.
    fx.setComponents(*gui().gui_nodes.find(inner), {knob, knob});
    sm::addExposed(gui(), subpatch, inner, 0, "");
    sm::addExposed(gui(), subpatch, inner, 1, "Res");
    auto texts = frame(0, 0, false);
    EXPECT_TRUE(has(texts, "Select a control to edit"));
    EXPECT_TRUE(has(texts, "Cut"));
    EXPECT_TRUE(has(texts, "Res"));

    tab().selected_control = 0;
    texts = frame(0, 0, false);
    EXPECT_TRUE(has(texts, "(default)"));
    // The "x" of the editor's third row.
    const auto l = tab().cardLayout(panel);
    // Rows are 28 high below a 22 + 6 header, so the third starts at 84 and its middle is 98 below
    // the card's top. The press lands 16 + 10 = 26 left of the card's right edge.
    const float r = l.controls_x + l.controls_w - 16;
    const float row3 = l.controls_y + 22 + 6 + 2 * 28;
    click(r - 10, row3 + 14);
    // Removal must also clear the selection, since the later control moves down: index 0 now names
    // Res.
    EXPECT_FALSE(tab().selected_control);
    ASSERT_EQ(data().num_exposed, 1);
    EXPECT_EQ(std::string_view(data().exposed_params[0].label, data().exposed_params[0].label_len), "Res");
}

}  // namespace
