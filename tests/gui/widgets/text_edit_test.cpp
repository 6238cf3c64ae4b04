// Single-line text editing and the text field widget, driven through the input
// snapshot and the character ring.
#include "gui/widgets/text_edit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/ui.h"

namespace {

using cairnlib::input::g_input;
using gui::text_edit::TextEdit;
using test_support::GuiHarness;
namespace keys = gui::text_edit::keys;
namespace ui = gui::ui;

// The edit works on the fixture's storage through a pointer, so both live as long as the test. Key
// tests call handle(), which needs no drawing; widget tests call field(), which also flushes the
// frame.
class TextEditTest : public ::testing::Test {
protected:
    GuiHarness h;
    std::array<char, 64> storage{};
    TextEdit edit;

    void SetUp() override { setText("", 64); }
    // Building a new TextEdit also drops any key repeat still running. The text and the capacity
    // must both fit the 64 bytes of storage; a smaller capacity makes the buffer count as full
    // early. Filling with zeros first puts the NUL after the text.
    void setText(std::string_view text, uint32_t capacity) {
        storage.fill(0);
        text.copy(storage.data(), text.size());
        edit = TextEdit{.buffer = storage.data(), .capacity = capacity, .len = uint32_t(text.size()),
                        .cursor = uint32_t(text.size())};
    }
    // Characters go straight to the input callback and wait in the ring until a later handle() or
    // field() reads them.
    static void type(std::u32string_view text) {
        for (const char32_t c : text) cairnlib::input::charCallback(nullptr, unsigned(c));
    }
    bool handle() {
        h.poll();
        return edit.handleInput(h.gui());
    }
    // The field at (100, 100, 200, 30) for one frame.
    ui::TextInputResult field() {
        h.poll();
        const auto result = ui::textInputOpts(h.gui(), edit, 20, {.placeholder = "Search..."}, 100, 100, 200, 30);
        h.flush();
        return result;
    }
    // The second frame, with the button up, ends the click, so that a later press counts as a new
    // one.
    void focusByClick() {
        h.moveTo(150, 115);
        h.buttons.insert(0);
        field();
        h.buttons.erase(0);
        field();
    }
};

TEST_F(TextEditTest, HeldKeysRepeatAfterADelayAtMostOncePerFrame) {
    struct Case {
        double frame_seconds, duration;
        std::vector<double> deletions;  // seconds after the press, each within one frame
    };
    // The first deletion comes with the press, the next after 0.4 s and then one every 0.04 s.
    // With frames of 0.125 s the first frame past the delay is at 0.5 s, and from there one letter
    // goes per frame although about three intervals have passed.
    const Case cases[] = {
        {0.005, 0.53, {0, 0.4, 0.44, 0.48, 0.52}},
        {0.125, 0.8, {0, 0.5, 0.625, 0.75}},  // frames longer than the interval: one step per frame
    };
    for (const Case& c : cases) {
        setText("abcdefghijklmnopqrstuvwxyz", 64);
        h.frame_seconds = c.frame_seconds;
        h.keys.insert(keys::backspace);
        std::vector<double> seen;
        for (double t = 0; t < c.duration; t += c.frame_seconds) {
            const uint32_t before = edit.len;
            handle();
            if (edit.len < before) seen.push_back(t);
        }
        h.keys.erase(keys::backspace);
        // A frame with the key up ends the repeat, so the next case begins with a fresh press.
        handle();
        EXPECT_FALSE(edit.repeat_active);
        ASSERT_EQ(seen.size(), c.deletions.size()) << "frames of " << c.frame_seconds << " s";
        for (size_t i = 0; i < seen.size(); ++i) {
            // A repeat can be seen only when a frame comes round, so it may be up to one frame
            // late but not early. The 1e-6 covers the rounding that builds up in t.
            EXPECT_GE(seen[i], c.deletions[i] - 1e-6) << i;
            EXPECT_LT(seen[i], c.deletions[i] + c.frame_seconds + 1e-6) << i;
        }
    }
}

TEST_F(TextEditTest, TheLastPressedKeyTakesOverTheRepeat) {
    setText("abcdef", 64);
    h.keys.insert(keys::backspace);
    // The press and the repeats after 0.4 s remove only some of the six letters, so there is still
    // text to move through when Left goes down. Backspace stays held to the end.
    for (int i = 0; i < 30; ++i) handle();  // 0.5 s: deleting
    const uint32_t len = edit.len;
    h.keys.insert(keys::left);
    handle();
    for (int i = 0; i < 30; ++i) handle();
    EXPECT_LE(edit.len, len);
    EXPECT_GE(edit.len + 1, len) << "at most the step of the frame Left went down";
    EXPECT_EQ(edit.cursor, 0u) << "Left repeats";
}

TEST_F(TextEditTest, CharactersAreInsertedAtTheCursorAndOnlyPrintableAsciiFits) {
    struct Case {
        std::string start;
        uint32_t cursor, capacity;
        std::u32string typed;
        std::string expected;
        bool changed;
    };
    // The buffer must keep one byte for the NUL: capacity 8 holds seven letters and capacity 1
    // holds none. A printable letter that finds no room still reports a change, while a character
    // outside printable ASCII does not.
    const Case cases[] = {
        {"ac", 1, 64, U"b", "abc", true},
        {"abcdefg", 7, 8, U"h", "abcdefg", true},  // full: dropped, still a change
        {"", 0, 1, U"a", "", true},                // room for the NUL only
        {"x", 1, 64, U"\u00e9\t", "x", false},     // an accented letter and a tab
        {"", 0, 64, std::u32string(U"a\0b", 3), "a", true},  // a 0 ends the reading
    };
    for (const Case& c : cases) {
        setText(c.start, c.capacity);
        // This has to follow setText, which puts the cursor at the end.
        edit.cursor = c.cursor;
        // Moving the read position up to the write position empties the ring, so nothing left by
        // an earlier case is read in this one.
        g_input.char_read = g_input.char_write;
        type(c.typed);
        EXPECT_EQ(handle(), c.changed) << c.start;
        EXPECT_EQ(edit.text(), c.expected);
        EXPECT_EQ(storage[edit.len], 0);
    }
    // This relies on the row with the 0 being the last one, since another case would empty the
    // ring first.
    EXPECT_EQ(cairnlib::input::takeChar(), std::optional<uint32_t>('b')) << "what followed the 0 waits";
}

TEST_F(TextEditTest, DeleteHomeAndEnd) {
    setText("hello", 64);
    // The result is that of the press frame. The release frame after it lets the same key be
    // tapped again as a new press, as Delete is below.
    const auto tap = [&](int key) {
        h.keys.insert(key);
        const bool changed = handle();
        h.keys.erase(key);
        handle();
        return changed;
    };
    EXPECT_FALSE(tap(keys::home)) << "motion alone is no change";
    EXPECT_EQ(edit.cursor, 0u);
    EXPECT_TRUE(tap(keys::del));
    EXPECT_EQ(edit.text(), "ello");
    EXPECT_EQ(edit.cursor, 0u);
    EXPECT_FALSE(tap(keys::end));
    EXPECT_EQ(edit.cursor, 4u);
    EXPECT_FALSE(tap(keys::del)) << "nothing after the cursor";
}

TEST_F(TextEditTest, FieldFocusEnterAndEscape) {
    type(U"zz");  // typed before the field had the keyboard
    focusByClick();
    EXPECT_EQ(ui::g_focused_text, &edit);
    EXPECT_TRUE(g_input.text_focus);
    EXPECT_EQ(edit.len, 0u) << "the focusing click edits nothing";
    type(U"ab");
    EXPECT_TRUE(field().changed);
    EXPECT_EQ(edit.text(), "ab") << "earlier keys do not arrive";

    type(U"c");  // reaches the field in the same frame as the Enter
    // The characters have to be taken in before Enter is acted on, or the submitted text would
    // lack the c.
    h.keys.insert(keys::enter);
    const auto submitted = field();
    // Enter must be up before Escape goes down, so that the next frame shows Escape alone.
    h.keys.clear();
    EXPECT_TRUE(submitted.submitted);
    EXPECT_EQ(edit.text(), "abc") << "what was typed before the Enter is in the submitted text";
    EXPECT_EQ(ui::g_focused_text, &edit) << "Enter keeps the focus";

    h.keys.insert(keys::escape);
    const auto escaped = field();
    EXPECT_FALSE(escaped.submitted || escaped.changed);
    EXPECT_EQ(ui::g_focused_text, nullptr);
    EXPECT_FALSE(g_input.text_focus);
    EXPECT_TRUE(g_input.keys_consumed[keys::escape]);
    h.keys.clear();

    focusByClick();
    // The field covers x 100 to 300 and y 100 to 130, so this point is well outside it.
    h.moveTo(600, 600);
    h.buttons.insert(0);
    field();
    EXPECT_EQ(ui::g_focused_text, nullptr) << "a press outside unfocuses";
    EXPECT_EQ(h.gui().left_pressed, 1) << "and is left for others";
}

TEST_F(TextEditTest, FieldDrawsPlaceholderWhenEmptyAndTheCaretAfterTheCursorsPrefix) {
    field();
    ASSERT_EQ(h.recorder.texts("Search...").size(), 1u);
    setText("abc", 64);
    edit.cursor = 1;
    // Focus is set directly, which spares the click frames and leaves the cursor at 1.
    ui::setFocusedText(&edit);
    field();
    EXPECT_TRUE(h.recorder.texts("Search...").empty());
    const auto texts = h.recorder.texts("abc");
    ASSERT_EQ(texts.size(), 1u);
    // The caret must be the only line drawn in the frame, so carets[0] needs no further search.
    const auto carets = h.recorder.ofKind(cairnlib::renderer::DrawKind::line);
    ASSERT_EQ(carets.size(), 1u);
    // The text starts 8 units inside the field's left edge at 100, and the caret follows the width
    // of the one letter before the cursor. The tolerance of 1 leaves room for rounding to pixels.
    const float expected = 108 + gui::measureTextFixed("a", 14).width;
    EXPECT_NEAR(carets[0]->command.line.x1, expected, 1.0f);
}

TEST_F(TextEditTest, ShortcutsLeaveTheKeyboardAloneWhileAFieldIsFocused) {
    // A static can be used by a lambda without captures. It keeps its value if the test runs again
    // in the same process, hence the reset on the next line.
    static int undo_calls = 0;
    undo_calls = 0;
    h.gui().shortcuts.canvas_undo = [](gui::GUI&) { ++undo_calls; };
    ui::setFocusedText(&edit);
    h.chord({341, 90});  // Ctrl+Z
    EXPECT_EQ(undo_calls, 0);
    // The same chord without focus proves that the handler is wired up, so the 0 above comes from
    // the focus and not from a missing shortcut.
    ui::setFocusedText(nullptr);
    h.chord({341, 90});
    EXPECT_EQ(undo_calls, 1);
}

}  // namespace
