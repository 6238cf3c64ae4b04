// The order of one frame's update: what the modal boxes keep from the canvas, and the
// help overlay's own input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "gui/canvas/node_components/framework.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/widgets/native_dialog.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace components = gui::canvas::node_components;
using test_support::GuiHarness;

// A canvas control stand-in: a press inside counts up.
void countPress(gui::GUI& gui, gui::NodeComponent& component, const gui::ComponentRect& rect, uint16_t, uint8_t) {
    if (!gui.left_pressed || !components::hitTest(gui, rect)) return;
    components::takePress(gui);
    // The count goes into whatever field the control is bound to, so the test can read the presses
    // straight from the node's own data.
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
    // There is no camera term here, so the point lies on the control only while the view is at its
    // origin.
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
        // The flag is set directly, without the action that would normally open the box, and
        // cleared again below so that each case has exactly one box open.
        g.*c.flag = 1;
        h.click(x, y);
        // The count is not reset between cases, so a zero here also covers the boxes tried before
        // this one.
        EXPECT_EQ(presses, 0) << c.box;
        g.*c.flag = 0;
    }
    // This click proves that the point really hits the control; without it the zeros above could
    // simply mean a missed target.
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
    // Far more than the whole scroll range in one frame, so the result must be the upper limit and
    // not a sum.
    h.wheel = -100;
    h.frame();
    EXPECT_EQ(g.help_scroll, gui::GUI::help_scroll_max);
    h.wheel = 0;
    h.click(cx, cy);
    EXPECT_EQ(g.help_open, 1) << "a click inside keeps it open";

    static int went_up = 0;
    // The shortcut's action is replaced by a counter, which would rise if the Escape were passed
    // on after closing the overlay. The counter is static so that the lambda needs no capture.
    g.shortcuts.go_up = [](gui::GUI&) { ++went_up; };
    h.chord({256});  // Escape
    EXPECT_EQ(g.help_open, 0);
    EXPECT_EQ(went_up, 0) << "the Escape that closed it does nothing else";

    g.help_open = 1;
    h.click(10, 10);
    EXPECT_EQ(g.help_open, 0);
}

TEST(GuiUpdateOrder, ProjectDialogAnswers) {
    GuiHarness h;
    gui::GUI& g = h.gui();
    // Static so that the capture-free handlers below can reach it, and cleared because a repeated
    // run in the same process would find the old entries.
    static std::vector<std::string> calls;
    calls.clear();
    g.project_files.save = [](gui::GUI&, std::string_view path) -> Status {
        calls.push_back("save " + std::string(path));
        return {};
    };
    g.project_files.load = [](gui::GUI&, std::string_view path) -> Status {
        calls.push_back("load " + std::string(path));
        return {};
    };
    using gui::native_dialog::DialogKind;
    const auto answer = [&](DialogKind kind, std::string path) { g.takeDialogAnswer({kind, true, std::move(path)}); };

    answer(DialogKind::save_project_as, "/p/x");
    answer(DialogKind::save_project_as, "/p/x.patch");
    // The path has 1,031 characters and would have 1,037 with the suffix. It leaves no entry in
    // calls, so an over-long name is refused, neither shortened nor saved without its suffix.
    answer(DialogKind::save_project_as, "/" + std::string(1'030, 'a'));  // too long with ".patch"
    EXPECT_EQ(calls, (std::vector<std::string>{"save /p/x.patch", "save /p/x.patch"}));

    // A save that waited for a load runs it afterwards; a cancelled one forgets it.
    g.load_after_save = 1;
    g.pending_load_path = "/p/next.patch";
    answer(DialogKind::save_project_as, "/p/y");
    // The load is the last entry, so it ran after the save of "/p/y.patch" and not before it.
    EXPECT_EQ(calls.back(), "load /p/next.patch");
    EXPECT_TRUE(g.pending_load_path.empty());
    g.quit_after_save = 1;
    // The second field says whether the user accepted. A refused answer must drop the waiting quit
    // without confirming it.
    g.takeDialogAnswer({DialogKind::save_project_as, false, {}});
    EXPECT_EQ(g.quit_after_save, 0);
    EXPECT_EQ(g.quit_confirmed, 0) << "cancelling the save keeps the program running";

    // Opening with unsaved changes asks first; an over-long path is refused, not cut.
    calls.clear();
    g.unsaved_changes = 1;
    // If this loaded at once as well as asking, the list compared at the end would hold the same
    // load twice.
    answer(DialogKind::open_project, "/p/z.patch");
    EXPECT_EQ(g.confirm_open, 1);
    EXPECT_EQ(g.pending_load_path, "/p/z.patch");
    g.confirm_open = 0;
    g.pending_load_path.clear();
    g.unsaved_changes = 0;
    answer(DialogKind::open_project, "/" + std::string(600, 'b'));
    // An ordinary path directly after the refused one of 601 characters shows that the refusal
    // leaves nothing behind that blocks the next load.
    answer(DialogKind::open_project, "/p/z.patch");
    EXPECT_EQ(calls, (std::vector<std::string>{"load /p/z.patch"}));
}

TEST(GuiUpdateOrder, FolderAndOrcaDialogAnswersReachTheirOwnerOrSayTheyAreUnavailable) {
    GuiHarness h;
    gui::GUI& g = h.gui();
    using gui::native_dialog::DialogKind;
    const auto status = [] { return std::string(graph::message_log::statusMessage().view()); };

    // No owner: a chosen path is reported, a cancel is not.
    g.dialog_answer = nullptr;
    // A known text in the status line, so that a cancel which logs nothing can be told from one
    // that does.
    graph::message_log::log("before");
    g.takeDialogAnswer({DialogKind::sample_folder, false, {}});
    EXPECT_EQ(status(), "before");
    g.takeDialogAnswer({DialogKind::load_orca, true, "/grids/song.orca"});
    EXPECT_EQ(status(), "Opening an ORCA file is not available in this build (song.orca)");
    // The message names only the last part of the path, and the trailing slash must not make that
    // part empty.
    g.takeDialogAnswer({DialogKind::projects_folder, true, "/home/u/projects/"});
    EXPECT_EQ(status(), "Choosing the projects folder is not available in this build (projects)");
    EXPECT_EQ(g.sidebar_rescan_requested, 0);

    // With an owner: the ORCA save path gets ".orca" unless present or too long; a new
    // projects folder asks for fresh sidebar listings.
    static std::vector<std::string> paths;
    paths.clear();
    g.dialog_answer = [](gui::GUI&, const gui::native_dialog::Answer& a) { paths.push_back(a.path); };
    // 1,021 characters, or 1,026 with ".orca". Unlike the project save above, the over-long path
    // still reaches the owner, just without the suffix.
    const std::string long_path = "/" + std::string(1'020, 'g');
    for (const std::string& path : {std::string("/g/a"), std::string("/g/a.orca"), long_path}) {
        g.takeDialogAnswer({DialogKind::save_orca, true, path});
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/g/a.orca", "/g/a.orca", long_path}));
    g.takeDialogAnswer({DialogKind::projects_folder, true, "/home/u/p"});
    EXPECT_EQ(g.sidebar_rescan_requested, 1);
    // The request stays set until a frame runs, so the dialog answer itself does not rescan
    // anything.
    h.frame();
    EXPECT_EQ(g.sidebar_rescan_requested, 0) << "the update takes the request";
}

}  // namespace
