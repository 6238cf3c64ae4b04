// The Parameters tab: its column layout, the rows' sliders, switches and value texts,
// the modulation and output buttons, and undo of an edit on any row of a large node.
#include "gui/inspector/params_tab.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/glyph_atlas.h"
#include "graph/core/mod_param.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"

namespace {

namespace cs = gui::command_system;
using gui::ParamKind;
using gui::inspector::ParamsLayout;
using gui::inspector::RowRect;
using gui::panel_wm::ContentRect;
using K = graph::SignalKind;
using test_support::CanvasFixture;
using test_support::GuiHarness;

TEST(ParamsLayoutTest, RowsFillColumnsByThePanelsHeight) {
    struct Case {
        const char* name;
        float width, height;
        uint32_t rows;
        uint32_t per_column, columns;
        std::vector<uint32_t> column_rows;
        float most_scroll = 0;
    };
    const Case cases[] = {
        {"content height 100 gives 2 rows per column", 2000, 100, 3, 2, 2, {2, 1}},
        {"a panel lower than 62 still lays out one", 2000, 50, 3, 1, 3, {1, 1, 1}, 12},
        {"12 rows at 5 per column", 2000, 38 + 24 * 5, 12, 5, 3, {5, 5, 2}},
        {"no rows: one empty column", 2000, 300, 0, 10, 1, {0}},
        // Columns 360 wide, 5 apart, from 5 in: two fit 730 units, three 1095.
        {"three columns in a panel for two: two of six rows, scrolled", 1094, 38 + 24 * 5, 12, 6, 2, {6, 6}, 24},
        {"narrower than one column: one column of all rows", 200, 38 + 24 * 5, 12, 12, 1, {12}, 168},
        {"as wide as the three", 1095, 38 + 24 * 5, 12, 5, 3, {5, 5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParamsLayout l = ParamsLayout::make({10, 20, c.width, c.height}, c.rows);
        EXPECT_EQ(l.rows_per_column, c.per_column);
        EXPECT_EQ(l.columns, c.columns);
        for (uint32_t k = 0; k < c.column_rows.size(); ++k) {
            EXPECT_EQ(l.rowsInColumn(k), c.column_rows[k]);
            EXPECT_EQ(l.columnHeight(k), 22 + 24 * float(c.column_rows[k]));
        }
        // The content runs 11 + 22 + 24 a row + 5 below the panel's top.
        EXPECT_EQ(l.maxScroll(), c.most_scroll);
        EXPECT_EQ(ParamsLayout::make({10, 20, c.width, c.height}, c.rows, 1e9f).scroll, c.most_scroll);
    }
    // Row 7 at 5 per column: second column, third row.
    const RowRect r = RowRect::of(ParamsLayout::make({10, 20, 2000, 38 + 24 * 5}, 12), 7);
    EXPECT_EQ(r.column_x, 10 + 5 + 365);
    EXPECT_EQ(r.slider_x, r.column_x + 97);
    EXPECT_EQ(r.top, 20 + 11 + 22 + 24 * 2);
}

TEST(ParamsTextTest, ValuesAndSignalKindsReadAsTheColumnsShowThem) {
    std::array<char, 17> buffer{};
    EXPECT_EQ(gui::inspector::floatValueText(1234.5f, buffer), "1234.50");
    EXPECT_EQ(gui::inspector::floatValueText(-0.125f, buffer), "-0.12");
    EXPECT_EQ(gui::inspector::floatValueText(1e20f, buffer), "?");
    const std::pair<uint8_t, std::string_view> kinds[] = {
        {0, "—"}, {1, "—"}, {2, "Audio"}, {3, "Control"}, {7, "Audio[]"}, {11, "Note[]"}, {0x12, "Audio"}};
    for (const auto& [kind, text] : kinds) EXPECT_EQ(gui::inspector::signalText(kind), text) << int(kind);
}

class ParamsTabTest : public ::testing::Test {
protected:
    ParamsTabTest() {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        GuiHarness::wall_now = 1'000'000'000'000;
        graph::message_log::resetForTesting();
    }
    ~ParamsTabTest() override { cs::deinit(); }

    gui::GUI& gui() { return fx.gui(); }
    gui::inspector::ParamsTab& tab() { return gui().params_tab; }

    // A node whose parameter records live in its arena (where edits can be undone),
    // one descriptor each; the records are placed from the arena's middle.
    template <typename P>
    std::vector<P*> nodeWithParams(uint16_t id, const std::vector<std::pair<P, ParamKind>>& params) {
        gui::GUINode& record = *gui().gui_nodes.find(id);
        auto* base = static_cast<std::byte*>(fx.graph().arena(id)) + fx.graph().arenaSize(id) / 2;
        EXPECT_LE(fx.graph().arenaSize(id) / 2 + params.size() * sizeof(P), fx.graph().arenaSize(id));
        auto* descriptors = allocators::general_memory_source.allocateArray<gui::ParamDescriptor>(params.size());
        std::vector<P*> out;
        // Bytes the node did not take: the address sanitizer keeps them poisoned until
        // someone does, as these records do.
        ASAN_UNPOISON_MEMORY_REGION(base, params.size() * sizeof(P));
        for (size_t i = 0; i < params.size(); ++i) {
            P* p = new (base + i * sizeof(P)) P(params[i].first);
            out.push_back(p);
            new (&descriptors[i]) gui::ParamDescriptor{labels[i % labels.size()], p, params[i].second, 0, 0};
        }
        record.params = std::span<gui::ParamDescriptor>(descriptors, params.size());
        return out;
    }
    void select(uint16_t id) {
        gui().selection.clear();
        ASSERT_TRUE(gui().selection.add(id));
    }
    // One frame of the tab: input snapshot, the edit tracking, update and input pass.
    void frame(float x, float y, bool held) {
        fx.harness.moveTo(x, y);
        if (held) fx.harness.buttons.insert(0);
        else fx.harness.buttons.erase(0);
        fx.harness.poll();
        cs::frameUpdate(gui().left_down != 0);
        tab().update(gui());
        tab().input(gui(), panel);
        GuiHarness::wall_now += 16'000'000;
    }
    void press(float x, float y) {
        frame(x, y, true);
        frame(x, y, false);
    }
    // The slider of row `row` at position t, on its control band.
    std::array<float, 2> sliderAt(uint32_t row, float t, uint32_t rows) const {
        const RowRect r = RowRect::of(ParamsLayout::make(panel, rows), row);
        return {r.slider_x + t * r.slider_width, r.top + 12};
    }
    std::array<float, 2> buttonOf(uint32_t row, uint32_t rows) const {
        const RowRect r = RowRect::of(ParamsLayout::make(panel, rows), row);
        return {r.buttonX() + 9, r.buttonY() + 9};
    }
    std::vector<std::string> drawnTexts() {
        fx.harness.poll();
        tab().draw(gui(), panel);
        fx.harness.flush();
        std::vector<std::string> out;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) out.push_back(c.text);
        return out;
    }

    static inline const std::vector<std::string_view> labels = {"Cutoff", "Steps", "Bypass", "Gain"};
    ContentRect panel{0, 600, 1200, 400};
    CanvasFixture fx;
};

TEST_F(ParamsTabTest, SlidersSwitchesAndDoubleClicksSetTheValue) {
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    const auto floats = nodeWithParams<graph::ModParam>(id, {{graph::ModParam::make(0.9f, 0, 1, 2), ParamKind::Float}});
    select(id);

    // Float with skew 2: the middle is 0.25; held at the right end it approaches 1.
    auto p = sliderAt(0, 0.5f, 1);
    frame(p[0], p[1], true);
    EXPECT_FLOAT_EQ(floats[0]->value, 0.25f);
    EXPECT_TRUE(tab().dragging);
    p = sliderAt(0, 1.2f, 1);  // past the end counts as the end
    for (float expected : {0.4f, 0.52f, 0.616f}) {
        frame(p[0], p[1] + 300, true);  // the drag goes on outside the panel
        EXPECT_NEAR(floats[0]->value, expected, 1e-6f);
    }
    frame(p[0], p[1], false);
    EXPECT_FALSE(tab().dragging);

    // A double click: the first press sets from the mouse, the second the default.
    p = sliderAt(0, 0.0f, 1);
    press(p[0], p[1]);
    EXPECT_FLOAT_EQ(floats[0]->value, 0.0f);
    press(p[0], p[1]);
    EXPECT_FLOAT_EQ(floats[0]->value, 0.9f);
}

// A plugin's stepped parameter (whole values 0..3) and an enumerated one (four steps of
// a 0..1 value): the slider sets whole steps only, also while held, and the value column
// shows the whole value or the step.
TEST_F(ParamsTabTest, SteppedParametersTakeWholeStepsOnly) {
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    gui::GUINode& record = *gui().gui_nodes.find(id);
    const auto params = nodeWithParams<graph::ModParam>(
        id, {{graph::ModParam::make(0, 0, 3), ParamKind::Float}, {graph::ModParam::make(0, 0, 1), ParamKind::Float}});
    record.params[0].steps = 3;
    record.params[1].steps = 4;
    select(id);
    struct Case {
        uint32_t row;
        float t;
        float value;
        std::string_view text;
    };
    const Case cases[] = {
        {0, 0.45f, 1.0f, "1"}, {0, 0.55f, 2.0f, "2"}, {0, 0.99f, 3.0f, "3"},
        {1, 0.30f, 0.25f, "1"}, {1, 0.40f, 0.5f, "2"}, {1, 0.05f, 0.0f, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << " at " << c.t);
        GuiHarness::wall_now += 1'000'000'000;  // no double click
        const auto p = sliderAt(c.row, c.t, 2);
        frame(p[0], p[1], true);
        for (int held = 0; held < 3; ++held) frame(p[0], p[1], true);  // held: no fraction of a step
        EXPECT_EQ(params[c.row]->value, c.value);
        frame(p[0], p[1], false);
        const auto texts = drawnTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end());
    }
}

TEST_F(ParamsTabTest, IntegersFollowAtOnceAndSwitchesFlip) {
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    gui::GUINode& record = *gui().gui_nodes.find(id);
    auto ints = nodeWithParams<graph::ModIntParam>(id, {{graph::ModIntParam::make(2, 0, 10), ParamKind::Integer}});
    select(id);
    auto p = sliderAt(0, 0.45f, 1);
    frame(p[0], p[1], true);
    EXPECT_EQ(ints[0]->value, 5);  // 4.5 rounds away from zero
    p = sliderAt(0, 0.92f, 1);
    frame(p[0], p[1], true);
    EXPECT_EQ(ints[0]->value, 9);
    frame(p[0], p[1], false);

    // A switch on a second node: each press flips it; the value column follows.
    const uint16_t other = fx.addPlaced({}, {}, {20, 0});
    auto toggles = nodeWithParams<graph::ModToggle>(other, {{graph::ModToggle::make(false), ParamKind::Bool}});
    select(other);
    p = sliderAt(0, 0.1f, 1);
    press(p[0], p[1]);
    EXPECT_EQ(toggles[0]->value, 1);
    auto texts = drawnTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "On"), texts.end());
    GuiHarness::wall_now += 1'000'000'000;  // no double click
    press(p[0], p[1]);
    EXPECT_EQ(toggles[0]->value, 0);
    texts = drawnTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Off"), texts.end());
    (void)record;
}

TEST_F(ParamsTabTest, DrawsHeadersOnlyForRowsAndAskForASelection) {
    EXPECT_EQ(drawnTexts(), std::vector<std::string>{"Select a node"});
    const uint16_t bare = fx.addPlaced({}, {}, {0, 0});
    select(bare);
    tab().update(gui());
    EXPECT_TRUE(drawnTexts().empty());

    const uint16_t id = fx.addPlaced({}, {}, {20, 0});
    nodeWithParams<graph::ModParam>(id, {{graph::ModParam::make(1234.5f, 0, 2000), ParamKind::Float},
                                         {graph::ModParam::make(1e20f, 0, 1e21f), ParamKind::Float}});
    select(id);
    tab().update(gui());
    const auto texts = drawnTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Parameter"), 1);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "1234.50"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "?"), texts.end());
}

TEST_F(ParamsTabTest, ValuesStandBetweenTheirSliderAndTheModPortColumn) {
    struct Case {
        float value, min, max;
    };
    // Cutoff at 20 kHz first, then wider, negative and huge values.
    const Case floats[] = {{20000, 20, 20000}, {-12345.67f, -20000, 20000}, {123456.7f, 0, 1e6f},
                           {1e12f, 0, 1e13f},  {0.5f, 0, 1},                 {-0.004f, -1, 1}};
    const int32_t integers[] = {7, -100000000, 2147483647};
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    std::vector<std::pair<graph::ModParam, ParamKind>> rows;
    for (const Case& c : floats) rows.push_back({graph::ModParam::make(c.value, c.min, c.max), ParamKind::Float});
    nodeWithParams<graph::ModParam>(id, rows);
    const uint16_t ints = fx.addPlaced({}, {}, {20, 0});
    std::vector<std::pair<graph::ModIntParam, ParamKind>> int_rows;
    for (const int32_t v : integers)
        int_rows.push_back({graph::ModIntParam::make(v, INT32_MIN, INT32_MAX), ParamKind::Integer});
    nodeWithParams<graph::ModIntParam>(ints, int_rows);

    // The value text of each row: what lies right of the slider on the row's band, and
    // the number it reads as.
    const auto values = [&](uint16_t node, size_t count) {
        select(node);
        tab().update(gui());
        drawnTexts();
        std::vector<std::pair<std::string, double>> found;
        const ParamsLayout layout = ParamsLayout::make(panel, uint32_t(count));
        for (uint32_t row = 0; row < count; ++row) {
            SCOPED_TRACE(row);
            const RowRect r = RowRect::of(layout, row);
            const auto* text = [&]() -> const test_support::RecordedCommand* {
                for (const auto& c : fx.harness.recorder.commands) {
                    if (!c.text.empty() && c.command.text.x > r.slider_x && c.command.text.y > r.top &&
                        c.command.text.y < r.top + ParamsLayout::row_height)
                        return &c;
                }
                return nullptr;
            }();
            if (!text) {
                ADD_FAILURE() << "no value text";
                continue;
            }
            const float width = cairnlib::renderer::measureText(text->text, text->command.text.size).width;
            EXPECT_GE(text->command.text.x, r.slider_x + r.slider_width + 4) << text->text << " clear of the slider";
            EXPECT_LE(text->command.text.x + width, r.value_right + 0.5f) << text->text;
            found.emplace_back(text->text, std::strtod(text->text.c_str(), nullptr));
        }
        return found;
    };
    const auto float_texts = values(id, std::size(floats));
    ASSERT_EQ(float_texts.size(), std::size(floats));
    for (size_t i = 0; i < std::size(floats); ++i) {
        const double v = floats[i].value;
        EXPECT_NEAR(float_texts[i].second, v, std::max(std::fabs(v) * 0.01, 0.005)) << float_texts[i].first;
    }
    EXPECT_EQ(float_texts[4].first, "0.50") << "what fits keeps two digits after the point";
    const auto int_texts = values(ints, std::size(integers));
    ASSERT_EQ(int_texts.size(), std::size(integers));
    for (size_t i = 0; i < std::size(integers); ++i) {
        EXPECT_NEAR(int_texts[i].second, integers[i], std::fabs(double(integers[i])) * 0.01) << int_texts[i].first;
    }
}

TEST_F(ParamsTabTest, ColumnsANarrowPanelCannotHoldScrollIntoView) {
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    std::vector<std::pair<graph::ModParam, ParamKind>> rows;
    for (int i = 0; i < 12; ++i) rows.push_back({graph::ModParam::make(float(i) + 0.25f, 0, 20), ParamKind::Float});
    const auto params = nodeWithParams<graph::ModParam>(id, rows);
    select(id);
    panel = {0, 600, 700, 38 + 24 * 5};  // five rows high, one column wide: three columns' worth of rows
    const auto shown = [&](std::string_view text) {
        for (const auto& c : fx.harness.recorder.commands) {
            if (c.text == text) return c.command.text.y >= panel.y && c.command.text.y + 12 <= panel.y + panel.h;
        }
        return false;
    };
    tab().update(gui());
    drawnTexts();
    EXPECT_TRUE(shown("0.25"));
    EXPECT_FALSE(shown("11.25"));
    for (int k = 0; k < 12; ++k) {
        fx.harness.wheel = -1;  // towards the user
        frame(300, 700, false);
    }
    drawnTexts();
    EXPECT_TRUE(shown("11.25"));
    EXPECT_FALSE(shown("0.25"));

    // The last row's slider takes a press where it is drawn.
    const RowRect last = RowRect::of(ParamsLayout::make(panel, 12, tab().scroll), 11);
    press(last.slider_x + 0.5f * last.slider_width, last.top + 12);
    EXPECT_NEAR(params[11]->value, 10, 0.5);

    // The scrollbar's thumb, dragged to its top, goes back to the first row.
    frame(panel.w - 5, panel.y + panel.h - 2, true);
    frame(panel.w - 5, panel.y - 400, true);
    frame(panel.w - 5, panel.y - 400, false);
    EXPECT_EQ(tab().scroll, 0);
}

TEST_F(ParamsTabTest, PlainFieldsShowTheLabelTheirNodeGivesThemElseTheirNameAsWords) {
    struct Case {
        graph::NodeType type;
        std::string_view shown, not_shown;
    };
    const Case cases[] = {
        {graph::NodeType::PolySynth, "Osc1 waveform", "osc1_waveform"},  // no label anywhere: the name as words
        {graph::NodeType::PolySynth, "Unison voices", "unison_voices"},
        {graph::NodeType::PolySynth, "Cutoff", "filter_cutoff"},          // the face's caption
        {graph::NodeType::RandomTrigger, "Probability", "probability"},   // the definition's label
    };
    gui::registerAllNodeGUIs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const uint16_t id = fx.graph_fx.addReal(c.type);
        auto made = gui::createGUINode(fx.graph_fx.node(id), {0, 0});
        ASSERT_TRUE(made);
        gui().gui_nodes.insert(std::move(*made));
        select(id);
        tab().update(gui());
        panel = {0, 600, 4000, 400};
        const auto texts = drawnTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.shown), texts.end());
        EXPECT_EQ(std::find(texts.begin(), texts.end(), c.not_shown), texts.end());
    }
}

TEST_F(ParamsTabTest, ModButtonsDisconnectAndHideOrPlaceAndShow) {
    test_support::RecordingCommands commands;
    const uint16_t a = fx.addPlaced({}, {K::Control}, {0, 0});
    const uint16_t b = fx.addPlaced({}, {K::Control}, {0, 10});
    const uint16_t id = fx.graph_fx.add({K::Audio, K::Control}, {K::Audio, K::Audio});
    gui::GUINode& record = fx.place(id, {20, 0},
                                    {{false, 0.5f}, {false, 1.5f}, {true, 0.5f}, {true, 1.5f}});
    record.ports[1].name = "Cutoff Mod";
    record.ports[1].is_mod_port = 1;
    record.ports[3].hideable = 1;
    auto params = nodeWithParams<graph::ModParam>(id, {{graph::ModParam::make(0.5f, 0, 1), ParamKind::Float}});
    record.params[0].has_mod_port = 1;
    record.params[0].mod_port = 1;
    fx.connect(a, 0, id, 1);
    gui().edges.push_back({b, id, 0, 1});  // a second cable to the port, as the list may hold
    const uint16_t sink = fx.addPlaced({K::Audio}, {}, {40, 0});
    fx.connect(id, 1, sink, 0);
    select(id);
    const uint32_t rows = 2;

    auto p = buttonOf(0, rows);
    press(p[0], p[1]);
    EXPECT_EQ(commands.edits(), fmt::format("disconnect {}:0 -> {}:1; disconnect {}:0 -> {}:1", b, id, a, id));
    EXPECT_EQ(record.ports[1].visible, 0);

    press(p[0], p[1]);  // shown again at a free place on its side
    EXPECT_EQ(record.ports[1].visible, 1);
    EXPECT_NE(record.ports[1].position, 0.5f);

    // The optional output: its cable goes and it hides.
    commands.calls.clear();
    p = buttonOf(1, rows);
    press(p[0], p[1]);
    EXPECT_EQ(commands.edits(), fmt::format("disconnect {}:1 -> {}:0", id, sink));
    EXPECT_EQ(record.ports[3].visible, 0);
    press(p[0], p[1]);
    EXPECT_EQ(record.ports[3].visible, 1);
    (void)params;
}

TEST_F(ParamsTabTest, APortThatCannotBePlacedOrFreedKeepsItsStateAndSaysSo) {
    test_support::RecordingCommands commands;
    const uint16_t src = fx.addPlaced({}, {K::Control}, {0, 0});
    const uint16_t id = fx.graph_fx.add({K::Control}, {});
    gui::GUINode& record = fx.place(id, {20, 0}, {{false, 0.25f, graph::side_left, false}}, 5, 0.5f);
    record.ports[0].is_mod_port = 1;
    nodeWithParams<graph::ModParam>(id, {{graph::ModParam::make(0.5f, 0, 1), ParamKind::Float}});
    record.params[0].has_mod_port = 1;
    select(id);
    const auto p = buttonOf(0, 1);

    // The side is too short for any place: it stays hidden.
    press(p[0], p[1]);
    EXPECT_EQ(record.ports[0].visible, 0);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "No free mod port slot on this node");

    // Shown with a cable the engine will not let go: it stays shown.
    record.ports[0].visible = 1;
    fx.connect(src, 0, id, 0);
    commands.disconnect_error = Error::NodeNotFound;
    press(p[0], p[1]);
    EXPECT_EQ(record.ports[0].visible, 1);
    EXPECT_EQ(graph::message_log::statusMessage().view(), gui::inspector::unremoved_cable_text);
}

TEST_F(ParamsTabTest, AnEditOnRow300OfALargeNodeChangesThatRowAndIsUndone) {
    const uint16_t id = fx.addPlaced({}, {}, {0, 0});
    std::vector<std::pair<graph::ModParam, ParamKind>> many(300, {graph::ModParam::make(0.5f, 0, 1), ParamKind::Float});
    const auto params = nodeWithParams<graph::ModParam>(id, many);
    select(id);
    panel = {0, 0, 12000, 400};  // 15 rows a column: row 300 lies in the twentieth
    const auto p = sliderAt(299, 0.0f, 300);
    frame(p[0], p[1], true);
    frame(p[0], p[1], true);
    frame(p[0], p[1], false);
    cs::frameUpdate(false);
    for (size_t i = 0; i < params.size(); ++i) ASSERT_FLOAT_EQ(params[i]->value, i == 299 ? 0.0f : 0.5f) << i;
    ASSERT_EQ(cs::history().undo_stack.size(), 1u);
    cs::undo();
    EXPECT_FLOAT_EQ(params[299]->value, 0.5f);
}

}  // namespace
