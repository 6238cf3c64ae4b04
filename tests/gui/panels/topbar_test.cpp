// The top bar: the menu's hit rules, the confirmation and the Save Project As box,
// the close rule of the frame loop, the transport controls and Space.
#include "gui/panels/topbar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/widgets/native_dialog.h"
#include "gui/support/gui_harness.h"
#include "gui/panels/transport_controls.h"
#include "gui/widgets/ui.h"
#include "support/temp_data_folder.h"

namespace {

namespace gc = graph::global_context;
namespace tc = gui::transport_controls;
namespace topbar = gui::topbar;
using test_support::GuiHarness;

constexpr int key_escape = 256, key_enter = 257;

// What the project hooks were asked to do.
std::vector<std::string> project_calls;
// The sentinel shares the error type, so a test can make fakeSave fail with any error except
// Unexpected itself, which here means no failure.
Error save_result = Error::Unexpected;  // Unexpected: the save succeeds
// The call is recorded before the result is chosen, so a failed save is in project_calls too. A
// test that makes a save fail and then retries it finds two entries.
Status fakeSave(gui::GUI&, std::string_view path) {
    project_calls.push_back("save " + std::string(path));
    if (save_result != Error::Unexpected) return std::unexpected(save_result);
    return {};
}
Status fakeLoad(gui::GUI&, std::string_view path) {
    project_calls.push_back("load " + std::string(path));
    return {};
}
Status fakeNew(gui::GUI&) {
    project_calls.push_back("new");
    return {};
}

// Each test drives a GUIHarness window by clicks, keys and frames, and reads the outcome from the
// GUI fields, the global transport values and project_calls. PATH, the text focus and the
// transport state live outside the harness, so SetUp gives them a known value or TearDown puts
// them back for the next test.
class TopBarTest : public ::testing::Test {
protected:
    // An unset PATH is remembered as an empty string, so TearDown then leaves it set but empty.
    std::string saved_path;
    GuiHarness h;

    void SetUp() override {
        // No dialog program: Save As opens the in-app box.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", "/nonexistent", 1);
        // The reset follows the PATH change here and in TearDown, so that an answer found under
        // the other PATH is not used again.
        gui::native_dialog::resetAvailability();
        project_calls.clear();
        save_result = Error::Unexpected;
        // The hooks are filled in by position: load, save, new. Load and save have the same
        // signature, so swapping them would still compile.
        h.gui().project_files = {fakeLoad, fakeSave, fakeNew};
        gc::transport_state.store(gc::transport_play);
        frame();
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        gui::native_dialog::resetAvailability();
        // The focus is set without naming a GUI, so it can outlive the harness. Clearing it keeps
        // the next test from starting with a focus on a field of this test's GUI.
        gui::ui::setFocusedText(nullptr);
        gc::transport_state.store(gc::transport_play);
    }
    void frame() { h.frame(); }
    void press(double x, double y) { h.click(x, y); }
    void typeText(std::string_view text) {
        auto& in = cairnlib::input::g_input;
        // char_write keeps counting up and only the index wraps. Text longer than char_ring_size
        // would overwrite its own first characters before the frame reads them. The cast suits
        // plain ASCII; a negative char would become a huge code.
        for (char c : text) in.char_ring[in.char_write++ % cairnlib::input::char_ring_size] = uint32_t(c);
        frame();
    }
    void key(int code) { h.chord({code}); }
    // The box's top-left corner in a window of the harness's size.
    std::array<float, 2> boxCorner(float w, float hgt) {
        // Half the space left over on each axis: in a window 1280 wide, a box 360 wide starts at x
        // = (1280 - 360) / 2 = 460. The w and hgt passed in must match the box's real size, or the
        // button clicks computed from the corner miss.
        return {(float(h.gui().panel_rect.w) - w) / 2, (float(h.gui().panel_rect.h) - hgt) / 2};
    }
};

TEST_F(TopBarTest, MenuButtonTogglesAndRowsRunOnlyInsideTheirBounds) {
    gui::GUI& g = h.gui();
    press(20, 17);
    EXPECT_EQ(g.top_bar.menu_open, 1);
    press(20, 17);
    EXPECT_EQ(g.top_bar.menu_open, 0);

    // y 59 is row 0's bottom edge: row 0 runs (New without unsaved changes).
    press(20, 17);
    press(50, 59);
    EXPECT_EQ(g.top_bar.menu_open, 0);
    EXPECT_EQ(project_calls, std::vector<std::string>{"new"});

    // Below the sixth row and right of the panel: closes, runs nothing.
    for (const auto& [x, y] : {std::pair{50.0, 180.0}, std::pair{150.0, 40.0}}) {
        press(20, 17);
        ASSERT_EQ(g.top_bar.menu_open, 1);
        // Rows start at y 35 and are 24 high, so the six end at 35 + 6 * 24 = 179 and y 180 is
        // just below them. The second point lies at row 0's height, so only its x keeps it from
        // running New.
        press(x, y);
        EXPECT_EQ(g.top_bar.menu_open, 0) << x << "," << y;
        // The one call is the "new" from the row 0 click above; the list is not cleared in
        // between.
        EXPECT_EQ(project_calls.size(), 1u) << x << "," << y;
        EXPECT_EQ(g.help_open, 0);
    }

    // Escape closes it; Help (row 5) opens the overlay at the top.
    press(20, 17);
    key(key_escape);
    EXPECT_EQ(g.top_bar.menu_open, 0);
    // A scroll other than 0 is set first, so the check below can tell that opening Help resets it.
    g.help_scroll = 300;
    press(20, 17);
    // The middle of row 5: 35 + 120 + 12 = 167.
    press(50, 35 + 24 * 5 + 12);
    EXPECT_EQ(g.help_open, 1);
    EXPECT_EQ(g.help_scroll, 0);
}

TEST_F(TopBarTest, MenuIsDrawnAsSixRowsBelowTheButton) {
    press(20, 17);
    frame();
    for (std::string_view label : topbar::MENU_ITEMS) {
        const auto texts = h.recorder.texts(label);
        ASSERT_FALSE(texts.empty()) << label;
    }
}

TEST_F(TopBarTest, ProjectActionsWithoutTheirOwnerSayTheyAreNotAvailable) {
    gui::GUI& g = h.gui();
    g.project_files = {};
    // With a path set the project is not untitled, so Save goes on to the empty hook instead of
    // asking for a name first.
    g.project_path = "/tmp/x.patch";
    topbar::activateMenuItem(g, topbar::item_save);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Saving a project is not available yet");
    topbar::activateMenuItem(g, topbar::item_new);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Starting a new project is not available yet");
    topbar::activateMenuItem(g, topbar::item_open);
    EXPECT_EQ(graph::message_log::statusMessage().view(),
              "No native file dialog available (install zenity or kdialog); use the Saves tab to open projects");
}

TEST_F(TopBarTest, ConfirmationTextsFollowTheKind) {
    // The kinds are given as plain numbers, which ties each text to its value as well as to its
    // name.
    EXPECT_EQ(topbar::confirmText(0), "Save current project before creating a new one?");
    EXPECT_EQ(topbar::confirmText(1), "Save current project before loading another?");
    EXPECT_EQ(topbar::confirmText(2), "Save current project before quitting?");
}

TEST_F(TopBarTest, CloseRequestWithUnsavedChangesAsksAndDiscardQuits) {
    gui::GUI& g = h.gui();
    // The second argument says whether a close was requested. With unsaved changes a request only
    // opens the confirmation; after Discard the function returns true even without a new request.
    EXPECT_TRUE(topbar::frameLoopShouldEnd(g, true)) << "nothing to lose";
    g.unsaved_changes = 1;
    EXPECT_FALSE(topbar::frameLoopShouldEnd(g, true));
    EXPECT_EQ(g.confirm_open, 1);
    EXPECT_EQ(g.confirm_kind, topbar::confirm_quit);
    EXPECT_FALSE(topbar::frameLoopShouldEnd(g, true)) << "a second request changes nothing";
    frame();
    EXPECT_EQ(h.recorder.texts("Save current project before quitting?").size(), 1u);

    // Buttons at box x + 90, 190, 270, y + 67, 70 x 28.
    const auto [x, y] = boxCorner(360, 110);
    // The middle of a 70 x 28 button is 35 right of and 14 below its corner, here 225 and 81 from
    // the box's corner.
    press(x + 190 + 35, y + 67 + 14);  // Discard
    EXPECT_EQ(g.confirm_open, 0);
    EXPECT_EQ(g.unsaved_changes, 0);
    EXPECT_EQ(g.quit_confirmed, 1);
    EXPECT_TRUE(topbar::frameLoopShouldEnd(g, false));
    EXPECT_TRUE(project_calls.empty());
}

TEST_F(TopBarTest, CancelAndEscapeLeaveEverythingAsItWas) {
    gui::GUI& g = h.gui();
    g.unsaved_changes = 1;
    // With unsaved changes New only opens the confirmation. Without them, as in the menu test, the
    // same item calls the hook at once.
    topbar::activateMenuItem(g, topbar::item_new);
    ASSERT_EQ(g.confirm_open, 1);
    EXPECT_EQ(g.confirm_kind, topbar::confirm_new);
    frame();
    const auto [x, y] = boxCorner(360, 110);
    press(x + 270 + 35, y + 67 + 14);  // Cancel
    EXPECT_EQ(g.confirm_open, 0);
    EXPECT_EQ(g.unsaved_changes, 1);
    topbar::activateMenuItem(g, topbar::item_new);
    key(key_escape);
    EXPECT_EQ(g.confirm_open, 0);
    EXPECT_TRUE(project_calls.empty());
}

TEST_F(TopBarTest, SaveOnAnUntitledProjectQuitsOnlyAfterTheSaveSucceeds) {
    // Projects are saved under this folder while it exists, so it has to be made before the first
    // save builds its path.
    test_support::TempDataFolder data;
    gui::GUI& g = h.gui();
    g.unsaved_changes = 1;
    ASSERT_FALSE(topbar::frameLoopShouldEnd(g, true));
    frame();
    const auto [x, y] = boxCorner(360, 110);
    press(x + 90 + 35, y + 67 + 14);  // Save
    EXPECT_EQ(g.confirm_open, 0);
    ASSERT_EQ(g.save_as_open, 1) << "untitled: the name is asked first";
    EXPECT_EQ(g.quit_confirmed, 0);

    // A failing save keeps the box and the waiting quit.
    save_result = Error::WriteFailed;
    typeText("first");
    key(key_enter);
    EXPECT_EQ(g.save_as_open, 1);
    EXPECT_EQ(g.quit_confirmed, 0);

    save_result = Error::Unexpected;
    // The name is not typed again: the box kept "first" through the failed save, and the quit was
    // still waiting for a save that succeeds.
    key(key_enter);
    EXPECT_EQ(g.save_as_open, 0);
    EXPECT_EQ(g.quit_confirmed, 1);
    const std::string expected = "save " + (data.data() / "saves" / "first.patch").string();
    // Only the last call is compared, because the failed attempt was recorded as well.
    EXPECT_EQ(project_calls.back(), expected);
}

TEST_F(TopBarTest, InAppSaveBuildsThePathAndRefusesNamesThatAreNotPlainFileNames) {
    test_support::TempDataFolder data;
    gui::GUI& g = h.gui();
    const std::string saves = (data.data() / "saves").string();
    EXPECT_EQ(topbar::projectsDirHint(), saves + "/");

    struct Case {
        std::string name;
        std::string expected_call;  // empty: the hook is not called
        bool stays_open;
    };
    // The extension is added even when the name already ends in it, so "song.patch" is saved as
    // song.patch.patch.
    const Case cases[] = {
        {"song", "save " + saves + "/song.patch", false},
        {"song.patch", "save " + saves + "/song.patch.patch", false},
        {"", "", true},
        {"a/b", "", true},
        {"a\\b", "", true},
        {".hidden", "", true},
        {"..", "", true},
        {std::string("a\0b", 3), "", true},
    };
    for (const Case& c : cases) {
        project_calls.clear();
        topbar::showSaveDialog(g);
        ASSERT_EQ(g.save_as_open, 1);
        std::copy(c.name.begin(), c.name.end(), g.top_bar.save_as_name.begin());
        // The length is set by hand because a name may hold a NUL byte: "a\0b" has length 3, and
        // the test needs all three bytes to be seen.
        g.top_bar.save_as_field.len = uint32_t(c.name.size());
        const Status r = topbar::performSave(g);
        // An empty name counts as success although nothing is saved: the box just stays open. A
        // refused name such as "a/b" returns an error.
        EXPECT_EQ(r.has_value(), c.name.empty() || !c.expected_call.empty()) << c.name;
        EXPECT_EQ(g.save_as_open, c.stays_open ? 1 : 0) << c.name;
        if (c.expected_call.empty()) {
            EXPECT_TRUE(project_calls.empty()) << c.name;
        } else {
            EXPECT_EQ(project_calls, std::vector<std::string>{c.expected_call});
        }
        // Refused names leave the box open, so it is closed here for the next case to start alike.
        g.save_as_open = 0;
    }
}

// A name already taken is replaced only at the second Save of that name, after the box
// asked; another name asks again.
TEST_F(TopBarTest, InAppSaveAsksBeforeReplacingAProjectOfTheSameName) {
    test_support::TempDataFolder data;
    gui::GUI& g = h.gui();
    // The name is taken because this file exists on disk. fakeSave writes nothing, so saving
    // "other" does not make that name taken.
    data.write("saves/first.patch", "{}");
    const std::string saves = (data.data() / "saves").string();
    const auto saveAs = [&](std::string_view name) {
        project_calls.clear();
        g.top_bar.save_as_field.len = 0;
        std::copy(name.begin(), name.end(), g.top_bar.save_as_name.begin());
        g.top_bar.save_as_field.len = uint32_t(name.size());
        return topbar::performSave(g);
    };
    topbar::showSaveDialog(g);
    // Asking is not an error: the status is a success, and only the empty call list shows that
    // nothing was saved yet.
    ASSERT_TRUE(saveAs("first"));
    EXPECT_TRUE(project_calls.empty()) << "replaced without asking";
    EXPECT_EQ(std::string(graph::message_log::statusMessage().view()), "Replace first.patch?");
    EXPECT_EQ(g.save_as_open, 1);
    ASSERT_TRUE(saveAs("other"));  // a free name saves at once
    EXPECT_EQ(project_calls, std::vector<std::string>{"save " + saves + "/other.patch"});
    topbar::showSaveDialog(g);
    // "first" was asked about earlier, but the save of "other" came in between, so the question is
    // put again.
    ASSERT_TRUE(saveAs("first"));
    EXPECT_TRUE(project_calls.empty());
    ASSERT_TRUE(saveAs("first"));  // asked: the second Save replaces
    EXPECT_EQ(project_calls, std::vector<std::string>{"save " + saves + "/first.patch"});
    EXPECT_EQ(g.save_as_open, 0);
}

TEST_F(TopBarTest, ValueTextsFollowTheirFormats) {
    tc::ValueText b{};
    // The octave is key / 12 - 1 and the note key % 12: 60 gives 4 and 0, so C4; 127 gives 9 and
    // 7, so G9.
    EXPECT_EQ(tc::keyText(b, 60), "C4");
    EXPECT_EQ(tc::keyText(b, 63), "D#4");
    EXPECT_EQ(tc::keyText(b, 0), "C-1");
    EXPECT_EQ(tc::keyText(b, 11), "B-1");
    EXPECT_EQ(tc::keyText(b, 127), "G9");
    EXPECT_EQ(tc::percentText(b, 0.25f), "25%");
    EXPECT_EQ(tc::percentText(b, 0.8f), "80%");
    EXPECT_EQ(tc::beatText(4), "1/4");
    EXPECT_EQ(tc::beatText(99), "1/16T");
    EXPECT_EQ(tc::bpmText(b, 169.875f), "170");
    // Written out, 1e9 takes ten digits.
    EXPECT_EQ(tc::bpmText(b, 1e9f), "?") << "more than 8 characters";
}

TEST_F(TopBarTest, TransportButtonsAndValueResetsWriteTheGlobals) {
    const float W = float(h.gui().panel_rect.w);
    // The transport buttons are placed from the right edge, 56 apart, so the clicks follow the
    // window's width.
    press(W - 108 + 22, 17);  // PAUSE
    EXPECT_EQ(gc::transport_state.load(), gc::transport_pause);
    press(W - 164 + 22, 17);  // STOP
    EXPECT_EQ(gc::transport_state.load(), gc::transport_stop);
    press(W - 52 + 22, 17);  // PLAY
    EXPECT_EQ(gc::transport_state.load(), gc::transport_play);

    // A double click restores BEAT's "1/4" and VOL's 80%.
    gc::global_clock_division.store(9);
    gc::master_gain.store(0.3f);
    for (const float x : {W - 484 + 44, W - 684 + 44}) {
        press(x, 17);
        press(x, 17);
    }
    EXPECT_EQ(gc::global_clock_division.load(), 4);
    EXPECT_FLOAT_EQ(gc::master_gain.load(), 0.8f);
}

TEST_F(TopBarTest, DraggingBpmUpSweepsItsRangeOverItsTravel) {
    gui::GUI& g = h.gui();
    const float W = float(g.panel_rect.w);
    const float zoom = g.camera.zoom;
    gc::global_bpm.store(1);
    // 1,600 units of travel at zoom 1 sweep 1 -> 400; at the view's zoom it takes 1600 / zoom.
    h.drag(W - 584 + 44, 17, W - 584 + 44, 17 - 1600.0 / zoom, 8);
    EXPECT_FLOAT_EQ(gc::global_bpm.load(), 400);
    gc::global_bpm.store(120);
    // Far enough apart not to make a double click.
    GuiHarness::wall_now += 1'000'000'000;
    GuiHarness::timer_now += 1;
    // With Shift the same travel moves an eighth as far.
    h.keys.insert(gui::keys::left_shift);
    h.drag(W - 584 + 44, 17, W - 584 + 44, 17 - 100.0 / zoom, 4);
    h.keys.clear();
    // 399 * 100 / 1600 is 24.9375, and an eighth of that is about 3.117, so the tempo ends near
    // 123.117.
    EXPECT_NEAR(gc::global_bpm.load(), 120 + 399.0 * 100 / 1600 / 8, 1e-3);
    gc::global_bpm.store(120);
}

TEST_F(TopBarTest, SpaceDoublePressStopsAndAClockStepBackIsAFirstPress) {
    struct Case {
        std::vector<double> presses;  // seconds
        std::vector<uint8_t> states;  // after each press
    };
    const Case cases[] = {
        {{0, 0.4, 0.8}, {gc::transport_pause, gc::transport_stop, gc::transport_play}},
        {{0, 0.6}, {gc::transport_pause, gc::transport_play}},
        // The clock stepped back: no double press, just a toggle.
        {{5, 4.8}, {gc::transport_pause, gc::transport_play}},
    };
    // A gap of 0.4 s makes a double press and 0.6 s does not. In the first case the third press
    // also comes 0.4 s after the second, yet it plays: the stop used up the pair, so the next
    // press counts as a first one.
    for (const Case& c : cases) {
        gc::transport_state.store(gc::transport_play);
        // A fresh state for each case, so no press of the case before can pair with its first one.
        tc::TransportState state;
        for (size_t i = 0; i < c.presses.size(); ++i) {
            tc::spacePressed(state, int64_t(c.presses[i] * 1e9));
            EXPECT_EQ(gc::transport_state.load(), c.states[i]) << "press " << i << " at " << c.presses[i];
        }
    }
    // Through the key binding.
    gc::transport_state.store(gc::transport_play);
    // 32 is the key code of Space.
    key(32);
    EXPECT_EQ(gc::transport_state.load(), gc::transport_pause);
}

}  // namespace
