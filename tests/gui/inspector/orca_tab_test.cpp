// The Orca tab driven headless: typing, erasing and the clipboard on the grid, its own
// undo rings, the status line, Escape's steps, and loading and saving ".orca" files.
#include "gui/inspector/orca_tab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "graph/stores/orca_store.h"
#include "gui/gui.h"
#include "gui/inspector/tab_toolbar.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/theme.h"
#include "base/paths.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "support/without_permission_override.h"

namespace {

namespace store = graph::orca_store;
namespace cs = gui::command_system;
using gui::Action;
using gui::inspector::OrcaTab;
using gui::native_dialog::DialogKind;
using gui::panel_wm::ContentRect;
using cairnlib::input::g_input;
using cairnlib::renderer::DrawKind;

constexpr ContentRect panel{0, 0, 1000, 600};
constexpr int shift = gui::keys::left_shift, ctrl = gui::keys::left_control;
constexpr int key_left = 263, key_backspace = 259, key_delete = 261, key_f1 = 290;

std::string g_clipboard;
bool g_clipboard_has_text = true;

class OrcaTabTest : public ::testing::Test {
public:  // the case tables below drive the fixture through plain functions
    OrcaTabTest() {
        store::resetStore();
        cs::initHistory();
        cs::setGUI(&gui());
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        saved_clipboard = gui::inspector::orca_clipboard;
        gui::inspector::orca_clipboard = {
            [] { return g_clipboard_has_text ? g_clipboard.c_str() : nullptr; },
            [](const char* text) { g_clipboard = text; },
        };
        g_clipboard.clear();
        g_clipboard_has_text = true;
        focusTab();
        frame();  // takes the focus: keys typed before it are dropped
    }
    ~OrcaTabTest() override {
        gui::inspector::orca_clipboard = saved_clipboard;
        cs::deinit();
        store::applySaved({});  // the store as the program starts: the demo in patch 0
    }

    gui::GUI& gui() { return fx.gui(); }
    OrcaTab& tab() { return gui().orca_tab; }
    store::Patch& patch(size_t i = 0) { return store::patches[i]; }
    char cell(uint64_t x, uint64_t y, size_t i = 0) { return patch(i).cells[y * patch(i).width + x]; }

    void focusTab() {
        auto& wm = gui().panels;
        for (uint8_t i = 0; i < gui::panel_wm::pool_size; ++i) {
            if (!wm.nodes[i].isLeaf()) continue;
            wm.nodes[i].tabs[0].kind = gui::panel_wm::ContentKind::Orca;
            wm.nodes[i].active_tab = 0;
            wm.focused = i;
            return;
        }
    }

    // One frame of the tab's own steps; `typed` goes through the ring of typed characters.
    std::vector<std::string> frame(std::initializer_list<int> keys = {}, uint64_t actions = 0,
                                   std::u32string_view typed = {}, float wheel = 0, float x = 2000, float y = 2000,
                                   std::initializer_list<int> buttons = {}) {
        fx.harness.moveTo(x, y);
        fx.harness.buttons = buttons;
        fx.harness.keys = keys;
        fx.harness.wheel = wheel;
        fx.harness.poll();
        for (const char32_t c : typed) {
            g_input.char_ring[g_input.char_write] = uint32_t(c);
            g_input.char_write = (g_input.char_write + 1) % cairnlib::input::char_ring_size;
        }
        gui().actions = actions;
        tab().update(gui());
        tab().handleInput(gui(), rect);
        tab().draw(gui(), rect);
        fx.harness.flush();
        std::vector<std::string> texts;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) texts.push_back(c.text);
        return texts;
    }
    void action(Action a) {
        frame({}, gui::actionBit(a));
        frame();
    }
    void type(std::u32string_view text) { frame({}, 0, text); }
    void press(std::initializer_list<int> keys) {
        frame(keys);
        frame();
    }
    void at(uint64_t x, uint64_t y) {
        tab().cursor_x = x, tab().cursor_y = y;
        tab().selection_active = false;
    }
    void select(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
        tab().anchor_x = x0, tab().anchor_y = y0;
        tab().cursor_x = x1, tab().cursor_y = y1;
        tab().selection_active = true;
    }
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Presses the toolbar button labelled `label` for one frame.
    void clickLabel(std::string_view label) {
        const auto drawn = fx.harness.recorder.texts(label);
        ASSERT_FALSE(drawn.empty()) << label;
        const float x = drawn[0]->command.text.x + 2, y = drawn[0]->command.text.y + 2;
        frame({}, 0, {}, 0, x, y, {0});
        frame({}, 0, {}, 0, x, y);
    }
    // The screen point inside cell (x, y) of the grid.
    std::array<float, 2> cellPoint(uint64_t x, uint64_t y) {
        return {5 + (float(x) + 0.5f) * tab().cell_w - tab().scroll_x, 26 + (float(y) + 0.5f) * tab().cell_h - tab().scroll_y};
    }

    test_support::CanvasFixture fx;
    gui::inspector::OrcaClipboard saved_clipboard;
    ContentRect rect = panel;
};

TEST_F(OrcaTabTest, EditsOfTheGrid) {
    struct Case {
        const char* name;
        void (*setup)(OrcaTabTest&);
        void (*act)(OrcaTabTest&);
        void (*check)(OrcaTabTest&);
    };
    const std::vector<Case> cases = {
        {"a glyph typed in the last column stays there with the cursor",
         [](OrcaTabTest& t) { t.at(255, 3); }, [](OrcaTabTest& t) { t.type(U"A"); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(t.cell(255, 3), 'A');
             EXPECT_EQ(t.tab().cursor_x, 255u);
         }},
        {"typing with a 3 x 2 selection fills it and keeps it",
         [](OrcaTabTest& t) { t.select(2, 1, 4, 2); }, [](OrcaTabTest& t) { t.type(U"7"); },
         [](OrcaTabTest& t) {
             for (uint64_t y = 1; y <= 2; ++y)
                 for (uint64_t x = 2; x <= 4; ++x) EXPECT_EQ(t.cell(x, y), '7');
             EXPECT_EQ(t.cell(5, 1), '.');
             EXPECT_TRUE(t.tab().selection_active);
         }},
        {"backspace in column 0 empties the cell and stays",
         [](OrcaTabTest& t) {
             t.at(0, 2);
             t.type(U"X");
             t.at(0, 2);
         },
         [](OrcaTabTest& t) { t.press({key_backspace}); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(t.cell(0, 2), '.');
             EXPECT_EQ(t.tab().cursor_x, 0u);
         }},
        {"delete empties the cursor cell and stays",
         [](OrcaTabTest& t) {
             t.at(3, 2);
             t.type(U"X");
             t.at(3, 2);
         },
         [](OrcaTabTest& t) { t.press({key_delete}); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(t.cell(3, 2), '.');
             EXPECT_EQ(t.tab().cursor_x, 3u);
         }},
        {"Ctrl+A selects the whole patch, then a glyph fills it", [](OrcaTabTest& t) { t.at(9, 9); },
         [](OrcaTabTest& t) {
             t.action(Action::orca_select_all);
             t.type(U"1");
         },
         [](OrcaTabTest& t) {
             const std::array<uint64_t, 4> corners{t.tab().anchor_x, t.tab().anchor_y, t.tab().cursor_x,
                                                   t.tab().cursor_y};
             EXPECT_EQ(corners, (std::array<uint64_t, 4>{0, 0, 255, 63}));
             EXPECT_EQ(t.cell(0, 0), '1');
             EXPECT_EQ(t.cell(255, 63), '1');
         }},
        {"two pasted lines fill two rows and end up selected",
         [](OrcaTabTest& t) {
             t.at(5, 5);
             g_clipboard = "AB\r\nCD";
         },
         [](OrcaTabTest& t) { t.action(Action::orca_paste); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(std::string({t.cell(5, 5), t.cell(6, 5), t.cell(5, 6), t.cell(6, 6)}), "ABCD");
             EXPECT_EQ(t.cell(7, 5), '.');
             EXPECT_TRUE(t.tab().selection_active);
             const std::array<uint64_t, 4> corners{t.tab().anchor_x, t.tab().anchor_y, t.tab().cursor_x,
                                                   t.tab().cursor_y};
             EXPECT_EQ(corners, (std::array<uint64_t, 4>{5, 5, 6, 6}));
         }},
        {"a pasted tab becomes '.', a final newline does not count as a row",
         [](OrcaTabTest& t) {
             t.at(1, 1);
             g_clipboard = "A\tB\n";
         },
         [](OrcaTabTest& t) { t.action(Action::orca_paste); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(std::string({t.cell(1, 1), t.cell(2, 1), t.cell(3, 1)}), "A.B");
             EXPECT_EQ(t.tab().cursor_y, 1u);
             EXPECT_EQ(t.tab().cursor_x, 3u);
         }},
        {"paste stops at the right and bottom edges",
         [](OrcaTabTest& t) {
             t.at(254, 63);
             g_clipboard = "XYZ\nQQ";
         },
         [](OrcaTabTest& t) { t.action(Action::orca_paste); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(std::string({t.cell(254, 63), t.cell(255, 63)}), "XY");
             EXPECT_EQ(t.tab().cursor_x, 255u);
             EXPECT_EQ(t.tab().cursor_y, 63u);
         }},
        {"a copy without selection is the one glyph", [](OrcaTabTest& t) { t.at(3, 0); },
         [](OrcaTabTest& t) {
             t.type(U"Q");
             t.at(3, 0);
             t.action(Action::orca_copy);
         },
         [](OrcaTabTest&) { EXPECT_EQ(g_clipboard, "Q"); }},
        {"a copied selection is its rows joined by line feeds", [](OrcaTabTest& t) { t.select(0, 0, 1, 1); },
         [](OrcaTabTest& t) {
             t.type(U"1");
             t.action(Action::orca_copy);
         },
         [](OrcaTabTest&) { EXPECT_EQ(g_clipboard, "11\n11"); }},
        {"cut copies and empties", [](OrcaTabTest& t) { t.select(0, 0, 1, 0); },
         [](OrcaTabTest& t) {
             t.type(U"k");
             t.action(Action::orca_cut);
         },
         [](OrcaTabTest& t) {
             EXPECT_EQ(g_clipboard, "kk");
             EXPECT_EQ(t.cell(0, 0), '.');
         }},
        {"a typed character outside the set is dropped", [](OrcaTabTest& t) { t.at(4, 4); },
         [](OrcaTabTest& t) { t.type(U"\u00e9 "); },
         [](OrcaTabTest& t) {
             EXPECT_EQ(t.cell(4, 4), '.');
             EXPECT_EQ(t.tab().cursor_x, 4u);
             EXPECT_EQ(t.tab().undo_ring.count, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::resetStore();
        patch().layOut(256, 64);
        tab().undo_ring.count = tab().redo_ring.count = 0;
        c.setup(*this);
        c.act(*this);
        c.check(*this);
    }
}

TEST_F(OrcaTabTest, FirstEditLaysThePatchOutAt256By64AndMarksTheProjectChanged) {
    std::string text = ".." + std::string("O") + std::string(37, '.') + "\n";
    for (int row = 1; row < 25; ++row) text += std::string(40, '.') + "\n";
    patch().loadText(text);
    frame();
    EXPECT_EQ(patch().width, 40u);  // only looked at: kept as loaded
    EXPECT_FALSE(gui().unsaved_changes);
    at(2, 2);
    type(U"C");
    EXPECT_EQ(patch().width, 256u);
    EXPECT_EQ(patch().height, 64u);
    EXPECT_EQ(cell(2, 2), 'C');
    EXPECT_EQ(cell(2, 0), 'O');  // kept in place
    EXPECT_TRUE(gui().unsaved_changes);
    tab().undo();
    EXPECT_EQ(patch().width, 40u);
    EXPECT_EQ(patch().height, 25u);
}

TEST_F(OrcaTabTest, UndoRingsKeep64AndANewEditEmptiesRedo) {
    patch().layOut(256, 64);
    for (int i = 0; i < 70; ++i) {
        at(uint64_t(i), 0);
        tab().typeGlyph('a' + uint32_t(i % 26));
    }
    int undone = 0;
    while (tab().undo_ring.count > 0) {
        tab().undo();
        ++undone;
    }
    EXPECT_EQ(undone, 64);
    for (int i = 0; i < 6; ++i) EXPECT_NE(cell(uint64_t(i), 0), '.') << i;  // the first six stay
    EXPECT_EQ(cell(6, 0), '.');
    tab().undo();  // empty ring: nothing
    EXPECT_EQ(tab().redo_ring.count, 64u);
    tab().redo();
    EXPECT_EQ(cell(6, 0), 'g');
    tab().typeGlyph('Z');
    EXPECT_EQ(tab().redo_ring.count, 0u);
    tab().redo();
    EXPECT_EQ(tab().undo_ring.count, 2u);
}

TEST_F(OrcaTabTest, UndoOfAnotherPatchShowsItAndDemoIsUndoable) {
    tab().patch = 3;
    patch(3).layOut(256, 64);
    at(0, 0);
    tab().typeGlyph('Q');
    tab().patch = 5;
    ASSERT_TRUE(gui().shortcuts.orca_undo);  // where the root routes Ctrl+Z while the tab is focused
    gui().shortcuts.orca_undo(gui());
    EXPECT_EQ(tab().patch, 3u);
    EXPECT_EQ(cell(0, 0, 3), '.');

    tab().patch = 5;
    patch(5).loadText("A.B.\n");
    const std::string before = *patch(5).toText();
    frame();
    clickLabel("Demo");
    EXPECT_EQ(patch(5).width, 40u);
    EXPECT_EQ(patch(5).cells[0], '#');
    gui().shortcuts.orca_undo(gui());
    EXPECT_EQ(*patch(5).toText(), before);
}

TEST_F(OrcaTabTest, ToolbarClearEmptiesTheGridKeepingItsSizeAndPatchArrowsStayIn0To15) {
    patch().loadText("D8\n.:\n");
    frame();
    clickLabel("Clear");
    EXPECT_EQ(patch().width, 4u);
    EXPECT_EQ(cell(0, 0), '.');
    EXPECT_TRUE(gui().unsaved_changes);
    tab().undo();
    EXPECT_EQ(cell(0, 0), 'D');
    clickLabel("<");
    EXPECT_EQ(tab().patch, 0u);
    tab().patch = 15;
    frame();
    clickLabel(">");
    EXPECT_EQ(tab().patch, 15u);
}

TEST_F(OrcaTabTest, CtrlWheelStepsTheGlyphSizeWithin6And40) {
    const float gx = 100, gy = 100;  // over the grid
    tab().font_size = 39;
    // The harness's wheel is the device's: positive away from the user is a negative amount.
    frame({ctrl}, 0, {}, -3, gx, gy);
    EXPECT_EQ(tab().font_size, 40);
    frame({ctrl}, 0, {}, -1, gx, gy);
    EXPECT_EQ(tab().font_size, 40);
    tab().font_size = 7;
    for (int i = 0; i < 3; ++i) frame({ctrl}, 0, {}, 1, gx, gy);
    EXPECT_EQ(tab().font_size, 6);
}

TEST_F(OrcaTabTest, StatusLineNamesTheOperatorUnlessAFlashOrSelectionShows) {
    std::array<char, 192> buffer{};
    patch().layOut(256, 64);
    at(10, 10);
    tab().typeGlyph('D');
    at(10, 10);
    EXPECT_EQ(tab().statusText(buffer), "D delay(rate mod): Bangs on modulo of frame");
    patch().cells[10 * 256 + 10] = 'd';
    EXPECT_EQ(tab().statusText(buffer), "d delay(rate mod): Bangs on modulo of frame");
    patch().flags[10 * 256 + 10] = 8;  // not an operator where it stands
    EXPECT_EQ(tab().statusText(buffer), "");
    patch().flags[10 * 256 + 10] = 0;
    select(0, 0, 2, 1);
    EXPECT_EQ(tab().statusText(buffer), "sel 3x2");
    tab().flash("Saved x.orca");
    EXPECT_EQ(tab().statusText(buffer), "Saved x.orca");
    fx.harness.frame_seconds = 1.0;
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(tab().statusText(buffer), "sel 3x2");
}

TEST_F(OrcaTabTest, AFlashLongerThanItsBufferIsCutOnAWholeCharacter) {
    // "Couldn't open " and 113 letters fill 127 bytes; the next character takes two.
    const std::string name = std::string(113, 'n') + "\xC3\xA9" + "xyz";
    tab().flash("Couldn't open " + name);
    EXPECT_EQ(tab().flash_len, 127u);
    EXPECT_TRUE(tab().flashView().starts_with("Couldn't open nnn"));
}

TEST_F(OrcaTabTest, APressAndDragInTheGridSelectsFromThePressedCell) {
    patch().layOut(256, 64);
    frame();
    const auto from = cellPoint(2, 1), to = cellPoint(5, 3);
    frame({}, 0, {}, 0, from[0], from[1], {0});
    EXPECT_FALSE(tab().selection_active) << "a press alone selects nothing";
    frame({}, 0, {}, 0, to[0], to[1], {0});
    frame({}, 0, {}, 0, 5000, 5000, {0});  // off the grid: the cursor stays within the patch
    EXPECT_EQ(tab().cursor_x, 255u);
    frame({}, 0, {}, 0, to[0], to[1], {0});
    frame({}, 0, {}, 0, to[0], to[1]);
    const std::array<uint64_t, 4> corners{tab().anchor_x, tab().anchor_y, tab().cursor_x, tab().cursor_y};
    EXPECT_EQ(corners, (std::array<uint64_t, 4>{2, 1, 5, 3}));
    EXPECT_TRUE(tab().selection_active);
    EXPECT_FALSE(tab().mouse_selecting);
    std::array<char, 192> buffer{};
    EXPECT_EQ(tab().statusText(buffer), "sel 4x3");
    frame({}, 0, {}, 0, to[0], to[1]);  // the pointer moving without the button does nothing
    const auto again = cellPoint(7, 7);
    frame({}, 0, {}, 0, again[0], again[1], {0});
    EXPECT_FALSE(tab().selection_active);
    EXPECT_EQ(tab().cursor_x, 7u);
}

TEST_F(OrcaTabTest, CellsAreTintedByTheirFlagsUnderTheCursorAndSelection) {
    namespace th = gui::theme;
    using gui::inspector::tab_toolbar::withAlpha;
    patch().layOut(256, 64);
    struct Case {
        uint64_t column;
        uint8_t flags;
        std::optional<cairnlib::Color> back;
    };
    const std::vector<Case> cases = {
        {0, 4, th::fg},                        // the cursor's cell, whatever its flags
        {2, 2, withAlpha(th::fg, 70)},         // bit 1
        {3, 4, withAlpha(th::accent, 80)},     // bit 2
        {4, 1, withAlpha(th::accent_hi, 70)},  // bit 0
        {5, 7, withAlpha(th::fg, 70)},         // bit 1 before the others
        {6, 0, std::nullopt},
    };
    at(0, 1);
    for (const Case& c : cases) patch().flags[1 * 256 + c.column] = c.flags;
    frame();
    const auto backOf = [&](uint64_t column) -> std::optional<cairnlib::Color> {
        const float x = 5 + float(column) * tab().cell_w, y = 26 + tab().cell_h;
        for (const auto* r : fx.harness.recorder.ofKind(DrawKind::rect)) {
            const auto& d = r->command.rect;
            if (r->command.z != cairnlib::renderer::layerZ(4) || std::abs(d.x - x) > 0.01f || std::abs(d.y - y) > 0.01f)
                continue;
            const auto& k = r->command.color;
            return cairnlib::Color{uint8_t(k.r), uint8_t(k.g), uint8_t(k.b), uint8_t(k.a)};
        }
        return std::nullopt;
    };
    for (const Case& c : cases) EXPECT_EQ(backOf(c.column), c.back) << "column " << c.column;
    select(2, 1, 6, 1);
    frame();
    EXPECT_EQ(backOf(3), withAlpha(th::fg, 70)) << "selected cells before their flags";
}

TEST_F(OrcaTabTest, TheHelpPageFillsColumnsOf520AndScrollsToItsLastLine) {
    rect = {0, 0, 1700, 1400};  // three columns of 18 lines
    press({key_f1});
    auto texts = frame();
    for (const std::string_view line : {"add(a b) Outputs sum of inputs", "osc(path) OSC message (not routed)",
                                        "Keys (click the grid first):"}) {
        EXPECT_TRUE(has(texts, line)) << line;
    }
    const auto keys = fx.harness.recorder.texts("Keys (click the grid first):");
    ASSERT_FALSE(keys.empty());
    EXPECT_FLOAT_EQ(keys[0]->command.text.x, 5 + 10 + 2 * 520);  // line 43 of 53: the third column
    EXPECT_FLOAT_EQ(keys[0]->command.text.y, 26 + 10 + (43 - 36) * 22);

    rect = panel;  // one column: 25 whole lines show, the rest after scrolling
    texts = frame();
    EXPECT_FALSE(has(texts, "Keys (click the grid first):"));
    frame({}, 0, {}, 100, 100, 100);  // towards the user: down the page
    EXPECT_FLOAT_EQ(tab().help_scroll, 53 * 22 + 20 - (600 - 31));
    texts = frame();
    EXPECT_TRUE(has(texts, "Keys (click the grid first):"));
    EXPECT_FALSE(has(texts, "add(a b) Outputs sum of inputs"));
}

TEST_F(OrcaTabTest, EscapeClosesHelpThenSelectionThenLeavesThePanel) {
    press({key_f1});
    EXPECT_TRUE(tab().help_shown);
    select(0, 0, 3, 3);
    action(Action::escape);
    EXPECT_FALSE(tab().help_shown);
    EXPECT_TRUE(tab().selection_active);
    action(Action::escape);
    EXPECT_FALSE(tab().selection_active);
    EXPECT_NE(gui().panels.focused, gui::panel_wm::no_node);
    action(Action::escape);
    EXPECT_EQ(gui().panels.focused, gui::panel_wm::no_node);
    EXPECT_FALSE(gui().orca_grid_focus);
}

TEST_F(OrcaTabTest, ArrowsRepeatAfterAPauseAndShiftSelects) {
    patch().layOut(256, 64);
    at(100, 0);
    fx.harness.frame_seconds = 0.1;
    frame({key_left});
    EXPECT_EQ(tab().cursor_x, 99u);
    for (int i = 0; i < 3; ++i) frame({key_left});  // 0.3 s: still waiting
    EXPECT_EQ(tab().cursor_x, 99u);
    frame({key_left});  // past 0.35 s: one repeat, then one every 0.04 s
    EXPECT_EQ(tab().cursor_x, 98u);
    frame({});
    EXPECT_EQ(tab().repeat_key, 0);
    frame({key_left, shift}, 0);
    EXPECT_TRUE(tab().selection_active);
    EXPECT_EQ(tab().anchor_x, 98u);
    EXPECT_EQ(tab().cursor_x, 97u);
}

TEST_F(OrcaTabTest, DrawnGridShowsPlusMarksAndTheTypedGlyph) {
    patch().layOut(256, 64);
    at(1, 0);
    type(U"D8");
    const auto texts = frame();
    EXPECT_TRUE(has(texts, "D"));
    EXPECT_TRUE(has(texts, "8"));
    EXPECT_TRUE(has(texts, "+"));  // (0, 0), (8, 0), ...
    EXPECT_TRUE(has(texts, "Patch"));
    EXPECT_TRUE(has(texts, "frame 0"));
}

class OrcaTabFilesTest : public OrcaTabTest {
protected:
    OrcaTabFilesTest() { EXPECT_TRUE(paths::openDataFolder(dir.path().string())); }
    ~OrcaTabFilesTest() override { paths::closeDataFolder(); }
    test_support::TempDir dir;
};

TEST_F(OrcaTabFilesTest, SavesAddTheExtensionOnceAndWriteTheWholeGrid) {
    patch().layOut(256, 64);
    tab().typeGlyph('A');
    for (const auto& [chosen, written] : std::vector<std::pair<std::string, std::string>>{
             {"loop", "loop.orca"}, {"x.orca", "x.orca"}}) {
        SCOPED_TRACE(chosen);
        tab().handleNativeDialogResult(DialogKind::save_orca, (dir / chosen).string());
        EXPECT_EQ(tab().flashView(), "Saved " + written);
        const std::string text = test_support::readFile(dir / written);
        ASSERT_EQ(text.size(), 64u * 257u);
        EXPECT_EQ(text.substr(0, 1), "A");
        for (size_t line = 0; line < 64; ++line) EXPECT_EQ(text[line * 257 + 256], '\n');
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.orca.orca"));
}

TEST_F(OrcaTabFilesTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    namespace fs = std::filesystem;
    patch().layOut(256, 64);
    tab().typeGlyph('A');
    struct Case {
        const char* name;
        const char* folder;
        void (*fail)(const fs::path& folder);
    };
    const Case cases[] = {
        {"the write cut short", "cut", [](const fs::path&) { paths::failNextRenameForTesting(); }},
        {"a read-only folder", "read-only",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.folder;
        fs::create_directory(folder);
        { std::ofstream(folder / "loop.orca") << "OLD\n"; }
        c.fail(folder);
        {
            test_support::WithoutPermissionOverride as_a_user;
            tab().handleNativeDialogResult(DialogKind::save_orca, (folder / "loop").string());
        }
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(tab().flashView(), "Couldn't write loop.orca");
        EXPECT_EQ(test_support::readFile(folder / "loop.orca"), "OLD\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no file left behind";
    }
    tab().handleNativeDialogResult(DialogKind::save_orca, (dir / "no" / "such" / "loop").string());
    EXPECT_EQ(tab().flashView(), "Couldn't write loop.orca");
}

TEST_F(OrcaTabFilesTest, LoadsReadTheFirst32898BytesAndAreUndoable) {
    // Beyond the limit a second line would start; within it the file is one empty line.
    { std::ofstream(dir / "big.orca", std::ios::binary) << std::string(39'996, '\r') << "\nABC"; }
    tab().handleNativeDialogResult(DialogKind::load_orca, (dir / "big.orca").string());
    EXPECT_EQ(tab().flashView(), "Loaded big.orca into patch 0");
    EXPECT_EQ(patch().height, 4u);
    EXPECT_EQ(cell(0, 1), '.');
    { std::ofstream(dir / "small.orca") << "D8\n.:\n"; }
    gui().unsaved_changes = false;
    tab().handleNativeDialogResult(DialogKind::load_orca, (dir / "small.orca").string());
    EXPECT_EQ(cell(0, 0), 'D');
    EXPECT_EQ(patch().width, 4u);
    EXPECT_TRUE(gui().unsaved_changes);
    tab().undo();
    EXPECT_EQ(cell(0, 0), '.');
    tab().handleNativeDialogResult(DialogKind::load_orca, (dir / "missing.orca").string());
    EXPECT_EQ(tab().flashView(), "Couldn't open missing.orca");
    tab().handleNativeDialogResult(DialogKind::load_orca, std::nullopt);  // cancelled
    EXPECT_EQ(tab().flashView(), "Couldn't open missing.orca");
}

TEST_F(OrcaTabFilesTest, AFifoOrAFolderIsRefusedWithoutWaitingAndTheGridStays) {
    { std::ofstream(dir / "small.orca") << "D8\n.:\n"; }
    tab().handleNativeDialogResult(DialogKind::load_orca, (dir / "small.orca").string());
    const std::filesystem::path fifo = dir / "pipe.orca";
    test_support::makeFifo(fifo);
    std::filesystem::create_directory(dir / "folder.orca");
    for (const char* name : {"pipe.orca", "folder.orca"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(test_support::returnsWithoutWaiting(
            [&] { tab().handleNativeDialogResult(DialogKind::load_orca, (dir / name).string()); }, {fifo}));
        EXPECT_EQ(tab().flashView(), std::string("Couldn't open ") + name);
        EXPECT_EQ(cell(0, 0), 'D');
    }
}

TEST_F(OrcaTabFilesTest, TheFolderHintIsMadeAndEndsInASlash) {
    std::array<char, gui::inspector::orca_dir_hint_capacity> buffer{};
    const std::string_view hint = OrcaTab::orcaDirHint(buffer);
    EXPECT_TRUE(hint.ends_with("/orca/"));
    EXPECT_TRUE(std::filesystem::is_directory(std::string(hint)));
}

}  // namespace
