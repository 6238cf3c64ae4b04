// The bottom bar's project name and breadcrumbs, the status line's fade and the help
// overlay's text.
#include "gui/panels/overlays.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gui/panels/bottom_bar.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/theme.h"

namespace {

namespace bb = gui::bottom_bar;
using test_support::GuiHarness;

TEST(ProjectName, IsTheFileNameWithoutItsExtension) {
    // Only the last extension goes, a leading dot does not start one, and a trailing slash is
    // ignored.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Untitled"},
        {"/a/b/song.patch", "song"},
        {"/a/b/song.v2.patch", "song.v2"},
        {"/a/b/.patch", ".patch"},
        {"/a/b/plain", "plain"},
        {"/a/b/song.patch/", "song"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(bb::projectName(path), name) << path;
}

TEST(StatusLine, IsOpaqueForTwoSecondsThenFadesOutByThreeAndAHalf) {
    EXPECT_EQ(gui::overlays::statusAlpha(0), 255);
    EXPECT_EQ(gui::overlays::statusAlpha(2.0), 255);
    // Halfway through the fade from 2 to 3.5 seconds: 255 * 0.5 = 127.5, cut down to 127.
    EXPECT_EQ(gui::overlays::statusAlpha(2.75), 127);
    EXPECT_FALSE(gui::overlays::statusAlpha(3.5));
    EXPECT_FALSE(gui::overlays::statusAlpha(10));
}

// Subpatch 1..20 nested in order: n's parent is n - 1, 1's is the top level.
std::map<uint16_t, std::string> subpatch_names;
std::vector<uint16_t> navigated;
// Id 0, the top level, is not in the map, so the empty result ends the walk from parent to parent.
// The cast is needed because id - 1 is an int, which braces would not narrow.
std::optional<bb::SubpatchCrumb> nestedLookup(const gui::GUI&, uint16_t id) {
    const auto it = subpatch_names.find(id);
    if (it == subpatch_names.end()) return std::nullopt;
    return bb::SubpatchCrumb{uint16_t(id - 1), it->second};
}

class BreadcrumbTest : public ::testing::Test {
protected:
    GuiHarness h;
    void SetUp() override {
        for (uint16_t id = 1; id <= 20; ++id) subpatch_names[id] = "sub" + std::to_string(id);
        bb::subpatch_lookup = nestedLookup;
        navigated.clear();
        // Moves the container as well as noting the view, so the next frame draws the path of the
        // view clicked.
        h.gui().subpatch_hooks.navigate_to_view = [](gui::GUI& g, uint16_t view) {
            navigated.push_back(view);
            g.container = view;
        };
        h.frame();
    }
    // The lookup is a global, so it is cleared to keep the nested names out of other tests.
    void TearDown() override {
        bb::subpatch_lookup = nullptr;
        h.gui().container = 0;
    }
    // Gives -1 when the text was not drawn, which the callers' checks against 0 catch.
    float textX(std::string_view text) {
        const auto found = h.recorder.texts(text);
        return found.empty() ? -1 : found[0]->command.text.x;
    }
};

TEST_F(BreadcrumbTest, ChainRunsOutermostFirstAndKeepsTheInnermostSixteen) {
    gui::GUI& g = h.gui();
    EXPECT_EQ(bb::breadcrumbChain(g, 0).count, 0u);
    const auto three = bb::breadcrumbChain(g, 3);
    ASSERT_EQ(three.count, 3u);
    EXPECT_EQ(three.ids[0], 1);
    EXPECT_EQ(three.ids[2], 3);
    const auto deep = bb::breadcrumbChain(g, 20);
    ASSERT_EQ(deep.count, 16u);
    // 20 - 16 + 1 = 5: the four outermost views are dropped and the current one stays last.
    EXPECT_EQ(deep.ids[0], 5);
    EXPECT_EQ(deep.ids[15], 20);
}

TEST_F(BreadcrumbTest, NamesAreJoinedAndClicksGoToTheirViewButNotTheLast) {
    gui::GUI& g = h.gui();
    g.project_path = "/a/b/song.patch";
    g.container = 3;
    h.frame();
    EXPECT_EQ(h.recorder.texts("song").size(), 1u);
    // Four names, song, sub1, sub2 and sub3, have three gaps between them.
    EXPECT_EQ(h.recorder.texts(bb::breadcrumb_separator).size(), 3u);
    const float first = textX("sub1"), last = textX("sub3");
    ASSERT_GT(first, 0);
    ASSERT_GT(last, first);
    const double y = double(g.panel_rect.h) - 17;

    h.click(last + 5, y);
    EXPECT_TRUE(navigated.empty()) << "the current view is not a link";
    h.click(first + 5, y);
    EXPECT_EQ(navigated, std::vector<uint16_t>{1});
    // The click on sub1 moved the view to 1, so the deep view is put back by hand.
    g.container = 3;
    h.click(textX("song") + 5, y);
    EXPECT_EQ(navigated, (std::vector<uint16_t>{1, 0}));
    // At the top level the name is no link.
    h.click(textX("song") + 5, y);
    EXPECT_EQ(navigated.size(), 2u);
}

TEST(HelpOverlay, ShowsHeadingsInAccentAndStopsAtTheAreasEnd) {
    GuiHarness h;
    h.gui().help_open = 1;
    h.frame();
    const auto heading = h.recorder.texts("Navigation");
    ASSERT_EQ(heading.size(), 1u);
    const auto& color = heading[0]->command.color;
    const cairnlib::renderer::ColorF accent = cairnlib::renderer::toColorF(gui::theme::accent);
    EXPECT_TRUE(color.r == accent.r && color.g == accent.g && color.b == accent.b);
    // The "## " mark selects the heading style and is not drawn.
    EXPECT_TRUE(h.recorder.texts("## Navigation").empty());
    // Line 18 is the last that fits at offset 0; line 19 would end below the area.
    EXPECT_EQ(h.recorder.texts(gui::overlays::help_lines[18]).size(), 1u);
    EXPECT_TRUE(h.recorder.texts(gui::overlays::help_lines[19]).empty());
    // Scrolled this far, the closing line is drawn and the first heading has left the area.
    h.gui().help_scroll = 2216;
    h.frame();
    EXPECT_EQ(h.recorder.texts("Work in progress - no help yet.").size(), 1u);
    EXPECT_TRUE(h.recorder.texts("Navigation").empty());
}

}  // namespace
