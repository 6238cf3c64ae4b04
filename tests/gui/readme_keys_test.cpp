// The README's table of main keys against the program's key bindings: every key it names
// must raise the action it names over the canvas.
#include "gui/gui.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace gui {
namespace {

struct Chord {
    int key;
    bool ctrl;
    bool shift;
    std::string text;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (size_t at; (at = s.find(separator)) != std::string_view::npos; s.remove_prefix(at + separator.size())) {
        parts.push_back(trim(s.substr(0, at)));
    }
    parts.push_back(trim(s));
    return parts;
}

// GLFW's code of a key as the README writes it; nullopt for a name this test does not know.
std::optional<int> keyCode(std::string_view name) {
    static const std::map<std::string_view, int> named = {
        {"Space", 32}, {"-", 45}, {"=", 61}, {"Escape", 256}, {"Backspace", 259}, {"Delete", 261}};
    if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
        return name[0];
    }
    const auto it = named.find(name);
    return it == named.end() ? std::nullopt : std::optional<int>(it->second);
}

std::optional<Chord> parseChord(std::string_view text) {
    Chord chord{0, false, false, std::string(text)};
    // "Ctrl+-" and "Ctrl+=": the key after the last modifier, which may itself be "-" or "=".
    while (true) {
        if (text.starts_with("Ctrl+") && text.size() > 5) {
            chord.ctrl = true;
            text.remove_prefix(5);
        } else if (text.starts_with("Shift+") && text.size() > 6) {
            chord.shift = true;
            text.remove_prefix(6);
        } else {
            break;
        }
    }
    const std::optional<int> key = keyCode(text);
    if (!key) return std::nullopt;
    chord.key = *key;
    return chord;
}

// The actions of a row's action cell (what stands before any bracket), one per chord or
// one for all of them.
std::optional<std::vector<Action>> actionsNamed(std::string_view cell) {
    if (const size_t bracket = cell.find(" ("); bracket != std::string_view::npos) cell = cell.substr(0, bracket);
    static const std::map<std::string_view, std::vector<Action>> actions = {
        {"undo", {Action::undo}},
        {"redo", {Action::redo}},
        {"copy", {Action::copy}},
        {"cut", {Action::cut}},
        {"paste", {Action::paste}},
        {"delete the selected nodes", {Action::delete_nodes}},
        {"select all", {Action::select_all}},
        {"zoom in, zoom out", {Action::zoom_in, Action::zoom_out}},
        {"lay out the nodes", {Action::auto_layout}},
        {"play / pause", {Action::play_pause}},
        {"make the selected nodes a subpatch", {Action::make_subpatch}},
        {"leave the subpatch", {Action::escape}},
        {"save the shown subpatch to the library", {Action::save_subpatch}},
        {"switch to layout 1 … 8",
         {Action(uint8_t(Action::layout_slot_1) + 0), Action(uint8_t(Action::layout_slot_1) + 1),
          Action(uint8_t(Action::layout_slot_1) + 2), Action(uint8_t(Action::layout_slot_1) + 3),
          Action(uint8_t(Action::layout_slot_1) + 4), Action(uint8_t(Action::layout_slot_1) + 5),
          Action(uint8_t(Action::layout_slot_1) + 6), Action(uint8_t(Action::layout_slot_1) + 7)}},
    };
    const auto it = actions.find(cell);
    return it == actions.end() ? std::nullopt : std::optional(it->second);
}

// The chords of a keys cell: "A, B" lists them, "Ctrl+1 … Ctrl+8" is a run of digits.
std::vector<std::string> chordTexts(std::string_view cell) {
    std::vector<std::string> texts;
    const std::vector<std::string_view> run = split(cell, " … ");
    if (run.size() == 2 && run[0].size() >= 1 && run[1].size() >= 1 && run[0].substr(0, run[0].size() - 1) ==
                                                                            run[1].substr(0, run[1].size() - 1)) {
        const std::string_view prefix = run[0].substr(0, run[0].size() - 1);
        for (char digit = run[0].back(); digit <= run[1].back(); ++digit) texts.push_back(std::string(prefix) + digit);
        return texts;
    }
    for (std::string_view part : split(cell, ", ")) texts.emplace_back(part);
    return texts;
}

bool boundOverCanvas(const Chord& chord, Action action) {
    for (const KeyBinding& b : key_bindings) {
        const bool canvas = b.context == uint8_t(FocusContext::global) || b.context == uint8_t(FocusContext::canvas);
        if (b.key == chord.key && bool(b.ctrl) == chord.ctrl && bool(b.shift) == chord.shift && canvas &&
            b.action == uint8_t(action)) {
            return true;
        }
    }
    return false;
}

// What is wrong with the key table under "## Main keys" of a README's text: one line per
// fault, none when every key it names raises its action over the canvas.
std::vector<std::string> keyTableProblems(std::string_view readme) {
    std::vector<std::string> problems;
    const size_t start = readme.find("\n## Main keys\n");
    if (start == std::string_view::npos) return {"no \"## Main keys\" section"};
    std::string_view section = readme.substr(start + 1);
    section = section.substr(0, section.find("\n## ", 1));
    int rows = 0;
    for (std::string_view line : split(section, "\n")) {
        if (!line.starts_with("|") || line.starts_with("|---") || line.starts_with("| keys ")) continue;
        const std::vector<std::string_view> cells = split(line.substr(1, line.size() - 2), "|");
        if (cells.size() != 2) {
            problems.push_back("a row without two cells: " + std::string(line));
            continue;
        }
        ++rows;
        if (cells[0].starts_with("double click")) continue;  // a mouse gesture, not a key
        const std::optional<std::vector<Action>> actions = actionsNamed(cells[1]);
        if (!actions) {
            problems.push_back("an action this test does not know: " + std::string(cells[1]));
            continue;
        }
        const std::vector<std::string> texts = chordTexts(cells[0]);
        if (actions->size() != 1 && actions->size() != texts.size()) {
            problems.push_back("keys and actions do not pair up: " + std::string(line));
            continue;
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::optional<Chord> chord = parseChord(texts[i]);
            const Action action = (*actions)[actions->size() == 1 ? 0 : i];
            if (!chord) {
                problems.push_back("a key this test does not know: " + texts[i]);
            } else if (!boundOverCanvas(*chord, action)) {
                problems.push_back(texts[i] + " is not bound to " + std::string(cells[1]));
            }
        }
    }
    if (rows == 0) problems.push_back("the key table has no rows");
    return problems;
}

TEST(ReadmeKeysTest, EveryKeyInTheReadmeIsBoundToItsAction) {
    const std::string readme = test_support::readFile(std::string(BRAIDWELL_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(keyTableProblems(readme), std::vector<std::string>{});
}

TEST(ReadmeKeysTest, ATableThatDisagreesWithTheBindingsIsCaught) {
    const std::string_view readme =
        "# X\n\n## Main keys\n\n| keys | action |\n|---|---|\n"
        "| Ctrl+K | undo |\n"              // bound to nothing
        "| Ctrl+Shift+Z | undo |\n"        // bound to redo
        "| Ctrl+1 … Ctrl+3 | switch to layout 1 … 8 |\n"
        "| Ctrl+Tab | copy |\n"            // a key name the test does not know
        "| Ctrl+Q | quit |\n"              // an action the test does not know
        "| double click on empty canvas | node search |\n"
        "| Space | play / pause (twice stops) |\n"
        "\n## Next\n| Ctrl+K | undo |\n";  // outside the section
    EXPECT_EQ(keyTableProblems(readme), (std::vector<std::string>{
                                            "Ctrl+K is not bound to undo",
                                            "Ctrl+Shift+Z is not bound to undo",
                                            "keys and actions do not pair up: | Ctrl+1 … Ctrl+3 | switch to layout 1 … 8 |",
                                            "a key this test does not know: Ctrl+Tab",
                                            "an action this test does not know: quit",
                                        }));
    EXPECT_EQ(keyTableProblems("# X\n\nno table\n"), std::vector<std::string>{"no \"## Main keys\" section"});
}

}  // namespace
}  // namespace gui
