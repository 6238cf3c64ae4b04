// The Mixer tab: the solo state the engine reads, the strips a patch shows, adding a
// group bus as one undo step, the splitter's limits and the send knobs.
#include "gui/mixer/mixer_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <string>
#include <vector>

#include "graph/core/graph.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/registry/node_type.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/panels/topbar.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace {

namespace bus = graph::nodes::mixers::bus_nodes;
namespace cs = gui::command_system;
using graph::NodeType;
using test_support::GuiHarness;

class MixerTabTest : public ::testing::Test {
protected:
    explicit MixerTabTest(uint32_t max_nodes = 64) : fx(max_nodes, 2000) {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        GuiHarness::wall_now = 1'000'000'000'000;
    }
    ~MixerTabTest() override { cs::deinit(); }

    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }
    gui::mixer::MixerTab& tab() { return gui().mixer_tab; }
    const gui::panel_wm::ContentRect content{0, 0, 1000, 400};

    uint16_t add(NodeType type) {
        const uint16_t id = fx.graph_fx.addReal(type);
        fx.place(id, {0, 0});
        return id;
    }
    uint16_t tap(int32_t bus_id, bool solo = false) {
        const uint16_t id = add(NodeType::BusTap);
        auto& data = fx.graph_fx.node(id).data<bus::TapData>();
        data.bus_id = bus_id;
        data.solo.value = solo ? 1 : 0;
        return id;
    }
    bus::SendData& send(uint16_t id) { return fx.graph_fx.node(id).data<bus::SendData>(); }
    void settle() {
        fx.graph().drainCommandQueue();
        gui().drainResponses();
    }
    // One frame of the tab with the mouse at (x, y) and the left button held or not;
    // returns the texts it drew.
    std::vector<std::string> frame(float x, float y, bool held) {
        fx.harness.moveTo(x, y);
        if (held) fx.harness.buttons.insert(0);
        else fx.harness.buttons.erase(0);
        fx.harness.recorder.clear();
        fx.harness.poll();
        cs::frameUpdate(gui().left_down != 0);
        tab().update(gui());
        tab().draw(gui(), content);
        fx.harness.flush();
        GuiHarness::wall_now += 16'000'000;
        return textsOf(fx.harness.recorder);
    }
    // A frame with the right button pressed, then one with it released.
    void rightClick(float x, float y) {
        fx.harness.buttons.insert(1);
        frame(x, y, false);
        fx.harness.buttons.erase(1);
        frame(x, y, false);
    }
    std::vector<std::string> click(float x, float y) {
        auto texts = frame(x, y, true);
        frame(x, y, false);
        return texts;
    }
    static std::vector<std::string> textsOf(const test_support::FrameRecorder& recorder) {
        std::vector<std::string> out;
        for (const auto& c : recorder.commands)
            if (!c.text.empty()) out.push_back(c.text);
        return out;
    }
    static size_t count(const std::vector<std::string>& texts, std::string_view text) {
        return size_t(std::count(texts.begin(), texts.end(), text));
    }
};

TEST_F(MixerTabTest, SoloStateFollowsTapsOnGroupBusesAndChannels) {
    struct Case {
        const char* name;
        int32_t tap_bus;  // -1: no tap
        bool tap_solo, channel_solo;
        uint32_t mask;
        uint8_t any;
    };
    const Case cases[] = {
        {"a soloed tap on bus 5", 5, true, false, 1u << 5, 1},
        {"a tap beyond bus 16 counts as 16", 20, true, false, 1u << 16, 1},
        {"a master tap never counts", 0, true, false, 0, 0},
        {"a soloed channel sets the flag only", -1, false, true, 0, 1},
        {"nothing soloed", 3, false, false, 0, 0},
    };
    const uint16_t t = tap(0), channel = add(NodeType::BusSend);
    add(NodeType::BusReturn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& tap_data = fx.graph_fx.node(t).data<bus::TapData>();
        tap_data.bus_id = std::max(c.tap_bus, 0);
        tap_data.solo.value = c.tap_bus >= 0 && c.tap_solo ? 1 : 0;
        send(channel).solo.value = c.channel_solo ? 1 : 0;
        tab().update(gui());
        EXPECT_EQ(bus::solo_bus_mask.load(), c.mask);
        EXPECT_EQ(bus::any_solo.load(), c.any);
    }
}

TEST_F(MixerTabTest, TheDefaultPatchShowsOneCompactMasterStripAndBothAddButtons) {
    EXPECT_EQ(count(frame(500, 500, false), "+"), 2u) << "an empty patch";
    tap(0);
    const auto texts = frame(500, 500, false);
    EXPECT_EQ(count(texts, "Master"), 1u);
    EXPECT_EQ(count(texts, "+"), 2u);
    EXPECT_EQ(count(texts, "M"), 0u) << "compact: no mute/solo";
}

TEST_F(MixerTabTest, AGroupBusTakesTheLowestFreeBusAndIsOneUndoStep) {
    tap(0), tap(1), tap(3);
    const size_t steps = cs::history().undo_stack.size();
    const size_t before = gui().gui_nodes.size();
    // Master section [908, 992]; the add-bus button 26 wide ends 14 left of it.
    click(894 - 13, 6 + (382 - 6 - 26) / 2.0f + 13);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1);
    settle();
    frame(500, 500, false);
    ASSERT_EQ(gui().gui_nodes.size(), before + 2);
    uint16_t new_tap = 0, new_return = 0;
    for (const auto& [id, n] : gui().gui_nodes) {
        const auto type = fx.graph().findNode(id)->nodeType();
        if (type == NodeType::BusReturn) new_return = id;
        if (type == NodeType::BusTap && id > new_tap) new_tap = id;
    }
    ASSERT_NE(new_return, 0);
    EXPECT_EQ(fx.graph_fx.node(new_tap).data<bus::TapData>().bus_id, 2);
    EXPECT_EQ(tab().pending_count, 0u);
    EXPECT_TRUE(std::any_of(gui().edges.begin(), gui().edges.end(), [&](const graph::Edge& e) {
        return e.source == new_tap && e.target == new_return;
    }));
    cs::undo();
    settle();
    EXPECT_EQ(gui().gui_nodes.size(), before);
    EXPECT_FALSE(fx.graph().findNode(new_return));
}

// The strips' mute and solo toggles clicked, and a new group bus's tap given its bus, while
// an audio thread runs the strips' nodes, which read the toggles and the bus as they play.
// Under ThreadSanitizer this fails on any field the two threads do not agree on. (The
// new bus's nodes are made before the thread starts: making nodes while the tab's scans
// run is another test's.)
using MixerThreads = MixerTabTest;
TEST_F(MixerThreads, TogglesAndANewBusWhileTheStripsPlay) {
    const uint16_t osc = add(NodeType::WaveformOsc);
    const uint16_t channel = add(NodeType::BusSend);
    fx.connect(osc, 0, channel, 0);
    const uint16_t group = tap(1);
    tap(0);
    settle();
    frame(500, 500, false);
    // The toggles' letters, where the strips drew them.
    std::vector<std::array<float, 2>> toggles;
    for (const auto& c : fx.harness.recorder.commands) {
        if (c.text == "M" || c.text == "S") toggles.push_back({c.command.text.x + 3, c.command.text.y + 6});
    }
    ASSERT_GE(toggles.size(), 4u) << "the channel's and the group's mute and solo";
    const uint8_t mute_before = send(channel).mute.value;
    // A group bus: its nodes are made now; its tap takes bus 2 at the tab's next update.
    click(894 - 13, 6 + (382 - 6 - 26) / 2.0f + 13);
    fx.graph().drainCommandQueue();
    gui().drainResponses();
    ASSERT_EQ(tab().pending_count, 1u);
    graph::Graph& g = fx.graph();
    g.paused.store(0);
    {
        test_support::AudioThread audio(g);
        const auto blocks = [&](uint64_t n) {
            const uint64_t seen = audio.blocks();
            while (audio.blocks() < seen + n) std::this_thread::yield();
        };
        blocks(2);
        frame(500, 500, false);  // the new tap takes its bus as it plays
        EXPECT_EQ(tab().pending_count, 0u);
        for (int round = 0; round < 6; ++round) {
            for (const auto& at : toggles) click(at[0], at[1]);
            blocks(2);
        }
        blocks(2);
    }
    EXPECT_EQ(send(channel).mute.value, mute_before) << "toggled an even number of times";
    EXPECT_EQ(fx.graph_fx.node(group).data<bus::TapData>().bus_id, 1);
    uint16_t new_tap = 0;
    for (const auto& [id, n] : gui().gui_nodes)
        if (fx.graph().findNode(id)->nodeType() == NodeType::BusTap && id > new_tap) new_tap = id;
    EXPECT_EQ(fx.graph_fx.node(new_tap).data<bus::TapData>().bus_id, 2);
}

TEST_F(MixerTabTest, AnAddTheEngineRefusedLeavesNoPendingEntry) {
    tab().pending[0] = {4, 60};  // a tap that was asked for and never came
    tab().pending_count = 1;
    tap(0);
    tab().update(gui());
    EXPECT_EQ(tab().pending_count, 0u);
}

TEST_F(MixerTabTest, TheSplitterStopsAtItsLimits) {
    tap(0);
    for (int32_t b = 1; b <= 5; ++b) tap(b);
    frame(500, 500, false);
    // Bus section: 5 strips = 420 > 0.4 x 1000, so 400 wide; R2 = 894 - 32 = 862.
    const float sx = 862 - 400 - 7;
    frame(sx, 100, true);
    ASSERT_TRUE(tab().splitter_drag);
    frame(990, 100, true);
    EXPECT_FLOAT_EQ(tab().bus_width, 84);
    frame(0, 100, true);
    EXPECT_FLOAT_EQ(862 - tab().bus_width, 8 + 160);
    frame(0, 100, false);
    EXPECT_FALSE(tab().splitter_drag);
}

TEST_F(MixerTabTest, TheSelectedChannelsSendIsEditedOnEveryBusStrip) {
    tap(0);
    const uint16_t b1 = tap(1);
    (void)b1;
    const uint16_t ch1 = add(NodeType::BusSend), ch2 = add(NodeType::BusSend);
    (void)ch1;
    // Channel strips start at x 8, 84 apart: a press on the second selects it.
    click(8 + 84 + 42, 20);
    ASSERT_EQ(tab().selected_channel, std::optional<uint16_t>(ch2));
    // The bus strip's send knob: bus section [862 - 84, 862], knob at its bottom.
    const float kx = 862 - 84 + 42, ky = 382 - 24;
    frame(kx, ky, true);
    for (int step = 1; step <= 4; ++step) frame(kx, ky - 20 * float(step), true);
    frame(kx, ky - 80, false);
    EXPECT_GT(send(ch2).sends[1], 0.3f);
    EXPECT_FLOAT_EQ(send(ch1).sends[1], 0);
    cs::flushParamEdits(gui());
    cs::undo();
    EXPECT_FLOAT_EQ(send(ch2).sends[1], 0);
    // A press on empty space clears the selection.
    click(500, 395);
    EXPECT_FALSE(tab().selected_channel);
}

TEST_F(MixerTabTest, TheStripMenuDeletesOnItsRowAndLetsAPressElsewhereThrough) {
    tap(0);
    const uint16_t ch1 = add(NodeType::BusSend), ch2 = add(NodeType::BusSend);
    // Channel strips start at x 8, 84 apart.
    const float ch1_x = 8 + 42, ch2_x = 8 + 84 + 42;
    rightClick(ch1_x, 100);
    ASSERT_TRUE(tab().menu_open);
    EXPECT_EQ(tab().menu_node, ch1);
    EXPECT_EQ(count(frame(ch1_x, 100, false), "Delete channel"), 1u);

    // The menu spans (50, 100) to (170, 120): a press on the second strip below it closes
    // the menu and still selects that strip.
    click(ch2_x, 300);
    EXPECT_FALSE(tab().menu_open);
    EXPECT_EQ(tab().selected_channel, std::optional<uint16_t>(ch2));
    EXPECT_TRUE(gui().gui_nodes.contains(ch1)) << "nothing deleted";

    // A press on the row deletes the strip's node.
    rightClick(ch1_x, 100);
    ASSERT_TRUE(tab().menu_open);
    click(ch1_x + 30, 110);
    settle();
    EXPECT_FALSE(tab().menu_open);
    EXPECT_FALSE(gui().gui_nodes.contains(ch1));
}

// The quit confirmation is drawn over the panels; the Mixer tab shown in the panel under
// it (a press on its empty space clears the selection) must leave the box's presses to
// the box, through the whole frame as the program runs it.
TEST_F(MixerTabTest, TheQuitBoxOverTheTabKeepsItsPresses) {
    namespace wm = gui::panel_wm;
    tap(0);
    for (wm::PanelNode& leaf : gui().panels.nodes) {
        const wm::Tab* shown = leaf.isLeaf() ? leaf.activeTab() : nullptr;
        if (!shown || shown->kind != wm::ContentKind::Canvas) continue;
        leaf.tabs[leaf.tab_count] = {wm::ContentKind::Mixer, wm::no_view};
        leaf.active_tab = leaf.tab_count++;
    }
    fx.harness.frame();
    ASSERT_EQ(count(textsOf(fx.harness.recorder), "Master"), 1u) << "the tab is on screen";

    struct Case {
        const char* name;
        float button_x;  // the button's left edge in the box
        uint8_t quit_confirmed, still_open;
    };
    for (const Case& c : {Case{"Cancel", 270, 0, 0}, Case{"Discard", 190, 1, 0}}) {
        SCOPED_TRACE(c.name);
        gui().unsaved_changes = 1;
        EXPECT_FALSE(gui::topbar::frameLoopShouldEnd(gui(), true));
        fx.harness.frame();
        const float x = (float(gui().panel_rect.w) - 360) / 2, y = (float(gui().panel_rect.h) - 110) / 2;
        fx.harness.click(x + c.button_x + 35, y + 67 + 14);
        EXPECT_EQ(gui().confirm_open, c.still_open);
        EXPECT_EQ(gui().quit_confirmed, c.quit_confirmed);
    }
}

class ManyChannelsTest : public MixerTabTest {
protected:
    ManyChannelsTest() : MixerTabTest(400) {}
};

TEST_F(ManyChannelsTest, ThreeHundredChannelsShow256StripsAndNoAddButton) {
    for (int i = 0; i < 300; ++i) add(NodeType::BusSend);
    const auto texts = frame(500, 500, false);
    EXPECT_EQ(count(texts, "+"), 1u) << "only the add-bus button";
    EXPECT_FLOAT_EQ(tab().channel_scroll[0].last_content_size, 256);
}

}  // namespace
