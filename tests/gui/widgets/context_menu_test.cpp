// The one context menu: size and placement, row hits, dismissal, the wheel, and the
// GUI update keeping the frame's input while it is open.
#include "gui/widgets/context_menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "gui/gui.h"
#include "gui/widgets/screen_draw.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/theme.h"

namespace {

namespace menu = gui::context_menu;
using cairnlib::input::g_input;
using menu::MenuItem;
using test_support::GuiHarness;

// Tests open the single global menu with showScrollable, feed it input through the GUI harness,
// and read the outcome from menu::g_menu, the returned row or the recorded draw commands. The
// expected numbers rest on a margin of 4 above and below the rows, 22 per row, 9 per separator and
// at most 8 list rows shown at once. The press helper and the wheel and drawing tests call
// menu::update directly, so panels play no part, while the Escape test runs whole GUI frames.
constexpr int key_escape = 256;

class ContextMenuTest : public ::testing::Test {
protected:
    GuiHarness h;
    // The menu is global state, so one left open would carry over into the next test.
    void SetUp() override { menu::close(); }
    void TearDown() override { menu::close(); }

    // The press still untaken after the menu's update of that frame.
    bool left_untaken = false, right_untaken = false;

    // One frame of the menu's own input (no panels), then the release frame.
    std::optional<uint32_t> press(double x, double y, int button = 0) {
        h.moveTo(x, y);
        h.buttons.insert(button);
        h.poll();
        const auto row = menu::update(h.gui());
        // Both flags are read before the release is polled, because that poll begins another
        // frame's input.
        left_untaken = h.gui().left_pressed;
        right_untaken = h.gui().right_pressed;
        // Without the release the button would stay held, and a later call could not produce a
        // fresh press.
        h.buttons.erase(button);
        h.poll();
        return row;
    }
};

TEST_F(ContextMenuTest, ASingleShortRowMakesTheSmallestMenu) {
    const MenuItem header[] = {{"Delete Track"}};
    menu::showScrollable(header, {}, 100, 100);
    EXPECT_TRUE(menu::isOpen());
    // 130 is the minimum width; the height of 30 is 8 for the margins plus one row of 22.
    EXPECT_EQ(menu::g_menu.width, 130);
    EXPECT_EQ(menu::g_menu.height, 30);
}

TEST_F(ContextMenuTest, WidthFollowsTheWidestLabelAndRoomForTheScrollThumb) {
    const std::string wide(40, 'W');
    const float label = gui::measureTextFixed(wide, 14).width;
    // With a narrower label the 130 minimum would decide the width, and the checks below would say
    // nothing about labels.
    ASSERT_GT(label + 20, 130) << "the label must be the widest thing";
    std::vector<MenuItem> list(9, MenuItem{"x"});
    list[3].label = wide;
    const MenuItem header[] = {{"Save Preset"}};
    menu::showScrollable(header, list, 10, 10);
    // Nine list rows are one more than the 8 shown, so 5 for the thumb joins the usual 20 of
    // padding. The ninth row adds no height.
    EXPECT_FLOAT_EQ(menu::g_menu.width, label + 25);
    EXPECT_EQ(menu::g_menu.height, 8 + 22 + 22 * 8);
    // The wide label at index 3 survives the cut to 8 rows, so the thumb's 5 is all that goes
    // away.
    list.resize(8);
    menu::showScrollable(header, list, 10, 10);
    EXPECT_FLOAT_EQ(menu::g_menu.width, label + 20);
}

TEST_F(ContextMenuTest, PlacementKeepsTheMenuInsideTheWindow) {
    const MenuItem header[] = {{"Delete Track"}};
    menu::showScrollable(header, {}, 1600, 1200);
    EXPECT_EQ(menu::g_menu.x + menu::g_menu.width, 1600);
    EXPECT_EQ(menu::g_menu.y + menu::g_menu.height, 1200);
    std::vector<MenuItem> tall(8, MenuItem{"row"});
    cairnlib::renderer::g_view.viewport_height = 100;  // shorter than the menu
    menu::showScrollable(header, tall, 50, 40);
    // The menu needs 8 + 22 + 176 = 206 of the 100 available. Aligning its bottom edge would put y
    // at -106, so the top edge wins and y stops at 0.
    EXPECT_EQ(menu::g_menu.y, 0);
}

TEST_F(ContextMenuTest, RowIndicesCountHeaderRowsThenListRowsFromTheScroll) {
    const MenuItem header[] = {{"Save Preset"}, {"Randomise"}, {.separator = 1}};
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("preset " + std::to_string(i));
    std::vector<MenuItem> list;
    for (const auto& n : names) list.push_back({n});
    menu::showScrollable(header, list, 100, 100);
    // With scroll 1 the visible list rows start at y 157 with list index 1. The press at y 190
    // falls in the second of them (179 to 201), list index 2, and the 3 header entries, separator
    // included, make it 5.
    menu::g_menu.scroll = 1;
    // Rows from y 104: two of 22, a separator of 9, then list rows of 22.
    EXPECT_EQ(press(150, 104 + 44 + 9 + 22 + 11), std::optional<uint32_t>(5));
    EXPECT_FALSE(menu::isOpen());
}

TEST_F(ContextMenuTest, PressesThatChooseNothingCloseTheMenuAndAreTaken) {
    // The first row spans y 104 to 126, the separator 126 to 135, the disabled row 135 to 157 and
    // the bottom margin 157 to 161.
    const MenuItem header[] = {{"Save Preset"}, {.separator = 1}, {"No presets", 0}};
    struct Case {
        const char* what;
        double y;
    };
    for (const Case c : {Case{"separator", 130}, Case{"disabled row", 140}, Case{"bottom margin", 159},
                         Case{"outside", 400}}) {
        // Opened again for each case, since the previous press closed it.
        menu::showScrollable(header, {}, 100, 100);
        EXPECT_EQ(press(150, c.y), std::nullopt) << c.what;
        EXPECT_FALSE(menu::isOpen()) << c.what;
        EXPECT_FALSE(left_untaken) << c.what << ": the canvas below gets no press";
    }
}

TEST_F(ContextMenuTest, RightPressClosesOnlyOutsideAndIsLeftForTheNextMenu) {
    const MenuItem header[] = {{"Disconnect"}};
    menu::showScrollable(header, {}, 100, 100);
    // The menu covers x 100 to 230 and y 100 to 130, so this point is inside.
    press(120, 110, 1);
    EXPECT_TRUE(menu::isOpen()) << "inside: ignored";
    press(600, 600, 1);
    EXPECT_FALSE(menu::isOpen());
    EXPECT_TRUE(right_untaken) << "not taken";
}

TEST_F(ContextMenuTest, WheelScrollsOneRowPerFrameWithinTheList) {
    const MenuItem header[] = {{"Save Preset"}};
    // Nine rows with 8 visible leave 0 and 1 as the possible scroll values.
    const std::vector<MenuItem> list(9, MenuItem{"p"});
    menu::showScrollable(header, list, 100, 100);
    const auto wheel = [&](float amount) {
        h.moveTo(150, 150);
        h.wheel = amount;
        h.poll();
        menu::update(h.gui());
        EXPECT_EQ(h.gui().scroll, 0) << "the wheel is taken";
        return menu::g_menu.scroll;
    };
    EXPECT_EQ(wheel(-3), 1u) << "towards the user scrolls down, one row whatever the amount";
    EXPECT_EQ(wheel(-1), 1u) << "at most count - 8";
    EXPECT_EQ(wheel(1), 0u);
    EXPECT_EQ(wheel(1), 0u);
}

TEST_F(ContextMenuTest, KeepsTheFramesInputWhileOpenAndTakesEscape) {
    // Through the GUI update: Escape closes the menu and is neither a key press for
    // anyone else nor the escape action.
    static int go_up_calls = 0;
    // The counter is static because the shortcut lambda captures nothing, and a static keeps its
    // value if the test runs again.
    go_up_calls = 0;
    h.gui().shortcuts.go_up = [](gui::GUI&) { ++go_up_calls; };
    const MenuItem header[] = {{"Delete Track"}};
    menu::showScrollable(header, {}, 100, 100);
    h.keys.insert(key_escape);
    h.frame();
    EXPECT_FALSE(menu::isOpen());
    EXPECT_TRUE(g_input.keys_consumed[key_escape]);
    EXPECT_EQ(go_up_calls, 0);
    // A frame with the key up comes first, so that the chord counts as a new press.
    h.keys.erase(key_escape);
    h.frame();
    h.chord({key_escape});
    EXPECT_EQ(go_up_calls, 1) << "with the menu closed Escape is the action again";

    // A chosen row reaches the installed action.
    static std::optional<uint32_t> chosen;
    h.gui().context_menu_action = [](gui::GUI&, uint32_t row) { chosen = row; };
    menu::showScrollable(header, {}, 100, 100);
    h.click(150, 115);
    EXPECT_EQ(chosen, std::optional<uint32_t>(0));
}

TEST_F(ContextMenuTest, DrawsHoveredRowsLitDisabledOnesInMgAndAThumbForLongLists) {
    const MenuItem header[] = {{"Save Preset"}, {"Gone", 0}};
    const std::vector<MenuItem> list(9, MenuItem{"p"});
    menu::showScrollable(header, list, 100, 100);
    // The pointer is over the first row, and update has to see it there before draw can light that
    // row.
    h.moveTo(150, 110);
    h.poll();
    menu::update(h.gui());
    menu::draw();
    h.flush();
    const auto drawnIn = [&](const char* text, const cairnlib::Color& c) {
        const auto& color = h.recorder.texts(text).at(0)->command.color;
        return color.r == c.r && color.g == c.g && color.b == c.b;
    };
    EXPECT_TRUE(drawnIn("Save Preset", gui::theme::fg_hi));
    EXPECT_TRUE(drawnIn("Gone", gui::theme::mg));
    // The thumb: 3 wide at x + width - 6, height 22 x 8 x 8 / 9.
    bool thumb = false;
    for (const auto* r : h.recorder.ofKind(cairnlib::renderer::DrawKind::rounded_rect)) {
        // The thumb is recognised by its width alone. Its height is the visible 176 scaled by 8 of
        // 9 rows, about 156.4.
        if (r->command.rounded_rect.w == 3) {
            thumb = true;
            EXPECT_NEAR(r->command.rounded_rect.h, 22.0f * 8 * 8 / 9, 1.0f);
        }
    }
    EXPECT_TRUE(thumb);
}

}  // namespace
