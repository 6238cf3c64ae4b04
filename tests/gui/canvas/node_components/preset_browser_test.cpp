// The in-node preset browser on a Lowpass Filter node over a temporary data folder: the
// list it reads, the wrapping arrows, the list above the strip, what a failed load
// leaves, and what the strip draws.
#include "gui/canvas/node_components/preset_browser.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/theme.h"
#include "support/temp_data_folder.h"

namespace gui::canvas::node_components::preset_browser {
namespace {

using cairnlib::renderer::DrawKind;
using graph::NodeType;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

constexpr std::string_view folder_of_type = "presets/LowpassFilter/";

// A Lowpass Filter at grid (0, 0), its canvas record holding one browser at
// (0, 12, 10 x 2) over a record the test owns; frames run its update with the input as set.
class PresetBrowser : public ::testing::Test {
protected:
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    std::unique_ptr<graph::PresetBrowserState> state = std::make_unique<graph::PresetBrowserState>();
    uint16_t id = fx.graph_fx.addReal(NodeType::LowpassFilter);
    GUINode* record = nullptr;

    PresetBrowser() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        registerAllComponentKinds();
        record = &fx.place(id, {0, 0}, {}, 10, 14);
        fx.setComponents(*record, {component(*state, {0, 12, 10, 2})});
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 200};  // the list above the strip stays in view
        fx.gui().mouse_world = {-1000, -1000};
    }
    ~PresetBrowser() override { graph::message_log::setConsoleSink(nullptr); }

    NodeComponent& browser() { return record->components[0]; }
    graph::PresetBrowserState& st() { return *state; }
    float cutoff() { return fx.graph_fx.node(id).data<graph::nodes::filters::lowpass::Data>().cutoff.value; }
    std::string status() { return std::string(graph::message_log::statusMessage().view()); }

    // A preset of the type whose cutoff is `hz`.
    void save(std::string_view name, float hz) {
        folder.write(std::string(folder_of_type) + std::string(name) + ".json",
                     fmt::format(R"({{"LowpassFilter":{{"cutoff":{}}}}})", hz));
    }
    void frame() {
        GUI& gui = fx.gui();
        updateComponent(gui, browser(), canvasRect(*record, browser()), id, 0);
        gui.left_pressed = 0;
    }
    // A press at grid (x, y); returns whether the press was left for what lies under it.
    bool press(float x, float y) {
        fx.gui().mouse_world = {x * 10, y * 10};
        fx.gui().left_pressed = 1;
        GUI& gui = fx.gui();
        updateComponent(gui, browser(), canvasRect(*record, browser()), id, 0);
        const bool left = gui.left_pressed != 0;
        gui.left_pressed = 0;
        return left;
    }
    void previous() { press(0.5f, 13); }
    void next() { press(9.5f, 13); }
    void clickName() { press(5, 13); }
    std::string shown() { return current() < 0 ? std::string("Presets") : std::string(st().name(size_t(current()))); }
    int32_t current() { return st().current; }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (size_t i = 0; i < st().count; ++i) out.emplace_back(st().name(i));
        return out;
    }
    std::vector<cairnlib::renderer::DrawCommand> draw() {
        cairnlib::renderer::beginFrameCommands();
        drawComponent(nullptr, browser(), canvasRect(*record, browser()), 1);
        return {cairnlib::renderer::g_commands.begin(),
                cairnlib::renderer::g_commands.begin() + long(cairnlib::renderer::g_command_count)};
    }
    // The text commands drawn, in order, as "text@layer".
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& c : draw()) {
            if (c.kind != DrawKind::text) continue;
            out.push_back(fmt::format("{}@{}", std::string_view(c.text.bytes, c.text.length), int((c.z - 10) / 20)));
        }
        return out;
    }
};

TEST_F(PresetBrowser, ListsTheTypesJsonFilesSortedAndLeavesOutWhatCannotBeLoaded) {
    save("Bass", 100);
    save("bass 2", 200);
    save("Lead", 300);
    folder.write(std::string(folder_of_type) + "notes.txt", "{}");
    std::filesystem::create_directories(folder.data() / "presets/LowpassFilter/x.json");
    frame();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Bass", "Lead", "bass 2"}));
    EXPECT_FALSE(st().needs_refresh);

    // A name of 127 bytes is listed; one of 128 would be cut into another file's name.
    save(std::string(127, 'k'), 400);
    save(std::string(128, 'k'), 500);
    save("", 600);  // ".json": the empty name
    clickName();
    EXPECT_TRUE(st().list_open);
    frame();
    EXPECT_EQ(listed(), (std::vector<std::string>{"", "Bass", "Lead", "bass 2", std::string(127, 'k')}));

    // No folder for the type: nothing listed, the arrows do nothing.
    std::filesystem::remove_all(folder.data() / "presets");
    st().list_open = false;
    st().needs_refresh = true;
    frame();
    EXPECT_EQ(st().count, 0u);
    const float before = cutoff();
    EXPECT_FALSE(press(9.5f, 13)) << "the arrow takes the press";
    EXPECT_EQ(cutoff(), before);
    EXPECT_EQ(current(), -1);
}

TEST_F(PresetBrowser, ArrowsWrapAndLoadAtOnce) {
    save("A", 100);
    save("B", 200);
    save("C", 300);
    frame();
    previous();  // no current preset: the last
    EXPECT_EQ(shown(), "C");
    EXPECT_EQ(cutoff(), 300);
    EXPECT_EQ(status(), "Loaded preset 'C'");
    next();  // on the last: wraps to the first
    EXPECT_EQ(shown(), "A");
    EXPECT_EQ(cutoff(), 100);
    previous();  // on the first: wraps to the last
    EXPECT_EQ(shown(), "C");

    st().current = st().chosen = -1;
    next();  // no current preset: the first
    EXPECT_EQ(shown(), "A");
    next();
    EXPECT_EQ(shown(), "B");
    EXPECT_EQ(cutoff(), 200);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(PresetBrowser, AFailedLoadLeavesNodeAndNameAndIsReported) {
    save("A", 100);
    folder.write(std::string(folder_of_type) + "B.json", R"({"LowpassFilter":{"cutoff":)");
    folder.write(std::string(folder_of_type) + "C.json", R"({"HighpassFilter":{"cutoff":300}})");
    save("D", 400);
    frame();
    next();
    ASSERT_EQ(shown(), "A");

    struct Step {
        const char* console;  // the console line of a failed load; empty when it loads
        float cutoff;
        const char* shown;
    } steps[] = {
        {"error: Failed to load preset 'B': error.UnexpectedEndOfInput", 100, "A"},
        {"error: Failed to load preset 'C': error.NodeTypeMismatch", 100, "A"},
        {"", 400, "D"},  // the arrows step on past the files that failed
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.shown);
        console_lines.clear();
        next();
        EXPECT_EQ(cutoff(), k.cutoff);
        EXPECT_EQ(shown(), k.shown);
        if (*k.console) {
            ASSERT_EQ(console_lines.size(), 1u);
            EXPECT_EQ(console_lines[0], k.console);
            EXPECT_EQ(status(), "Failed to load preset");
        } else {
            EXPECT_TRUE(console_lines.empty());
            EXPECT_EQ(status(), "Loaded preset 'D'");
        }
    }
    previous();  // from D back to the broken C: D stays
    EXPECT_EQ(shown(), "D");
    EXPECT_EQ(cutoff(), 400);

    EXPECT_FALSE(loadCurrentPreset(fx.graph(), graph::PresetBrowserState{}, fx.graph_fx.node(id)))
        << "no current preset";
}

TEST_F(PresetBrowser, TheListShowsTenRowsAboveTheStripAndAPressOutsidePassesThrough) {
    for (int i = 0; i < 12; ++i) save(fmt::format("P{:02}", i), float(100 + i));
    frame();
    clickName();
    ASSERT_TRUE(st().list_open);
    fx.gui().mouse_world = {50, 120 - 16 * 3 - 8};  // the fourth row above the strip's top
    frame();
    EXPECT_EQ(st().hovered_row, 3);
    const std::vector<std::string> open = texts();
    // Arrows and the placeholder, then ten rows (P10 and P11 only by the arrows).
    ASSERT_EQ(open.size(), 13u);
    EXPECT_EQ(open[2], "Presets@9");
    EXPECT_EQ(open[3], "P00@9");
    EXPECT_EQ(open[12], "P09@9");

    EXPECT_FALSE(press(5, 12 - 1.6f * 3 - 0.8f)) << "a row takes the press";
    EXPECT_FALSE(st().list_open);
    EXPECT_EQ(shown(), "P03");
    EXPECT_EQ(cutoff(), 103);

    clickName();
    ASSERT_TRUE(st().list_open);
    EXPECT_TRUE(press(30, 30)) << "a press outside closes the list and stays for the canvas";
    EXPECT_FALSE(st().list_open);
    previous();
    previous();
    previous();
    previous();
    EXPECT_EQ(shown(), "P11") << "the arrows reach past the tenth row";
}

TEST_F(PresetBrowser, AReadAgainListKeepsShowingTheAppliedPreset) {
    save("B", 200);
    save("C", 300);
    frame();
    next();
    next();
    ASSERT_EQ(shown(), "C");
    save("A", 100);  // sorts before C
    clickName();
    frame();
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(shown(), "C");
    EXPECT_EQ(cutoff(), 300);
    clickName();

    std::filesystem::remove(folder.data() / "presets/LowpassFilter/C.json");
    clickName();
    frame();
    EXPECT_EQ(current(), -1) << "its file is gone";
    EXPECT_EQ(texts()[2], "Presets@9");
}

TEST_F(PresetBrowser, DrawsTheStripWithTheNameBetweenTheArrows) {
    save("Warm", 100);
    frame();
    fx.gui().mouse_world = {5, 130};  // over the previous arrow
    frame();
    EXPECT_EQ(texts(), (std::vector<std::string>{"<@3", ">@3", "Presets@3"}));
    const auto closed = draw();
    // Box and outline on layer 2, the name in the middle colour while none is applied.
    ASSERT_GE(closed.size(), 2u);
    EXPECT_EQ(closed[0].kind, DrawKind::rounded_rect);
    EXPECT_EQ(closed[1].kind, DrawKind::rounded_rect_outline);
    auto colourOf = [&](std::string_view text) {
        for (const auto& c : draw()) {
            if (c.kind == DrawKind::text && std::string_view(c.text.bytes, c.text.length) == text) return c.color;
        }
        return cairnlib::renderer::ColorF{};
    };
    auto same = [](const cairnlib::renderer::ColorF& a, const cairnlib::Color& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
    };
    EXPECT_TRUE(same(colourOf("<"), theme::fg_hi));
    EXPECT_TRUE(same(colourOf(">"), theme::fg));
    EXPECT_TRUE(same(colourOf("Presets"), theme::mg));
    previous();
    EXPECT_TRUE(same(colourOf("Warm"), theme::fg));
    fx.gui().mouse_world = {50, 130};
    frame();
    EXPECT_TRUE(same(colourOf("Warm"), support::raise15(theme::fg))) << "the name field is under the mouse";

    clickName();
    frame();
    const auto open = draw();
    size_t dots = 0;
    for (const auto& c : open) {
        if (c.kind == DrawKind::circle) ++dots;
        EXPECT_GE(c.z, 10 + 20 * 8) << "an open list lies over the other components";
    }
    EXPECT_EQ(dots, 1u) << "the current row's mark";
}

}  // namespace
}  // namespace gui::canvas::node_components::preset_browser
