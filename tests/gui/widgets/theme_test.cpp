// Theme files: the loader's number rules, its failures, and the starter themes.
#include "gui/widgets/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/paths.h"
#include "base/starter_content.h"
#include "support/temp_data_folder.h"

namespace gui::theme {
namespace {

using cairnlib::Color;

// A copy of the theme's global state: the nine editable colours, the three highlights derived from
// them, and the name. Comparing two copies shows whether a call changed any of it.
struct Snapshot {
    std::array<Color, 12> colors;
    // The name is held as an owned string, so a later load cannot alter a snapshot already taken.
    std::string name;
    static Snapshot take() {
        return {{bg, mg, fg, accent, mg_hi, fg_hi, accent_hi, port_audio, port_control, port_gate, port_note,
                 port_integer},
                std::string(currentThemeName())};
    }
    bool operator==(const Snapshot&) const = default;
};

// Colours and theme name are globals shared by the whole test program, so they are put back both
// before a test and after it. The ThemeColorTest cases have no fixture and call resetToBuiltIn
// themselves where they change or rely on colours.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { resetToBuiltIn(); }
    void TearDown() override { resetToBuiltIn(); }
    test_support::TempDataFolder folder;
};

TEST(ThemeColorTest, HighlightLiftsEachChannelTowardsWhite) {
    // Each channel gains 0.15 of its distance to 255 and the fraction is cut off: 98 + 0.15 x 157
    // = 121.55 gives 121. A channel at 255 stays there, and alpha is passed through unchanged.
    EXPECT_EQ(highlight({98, 222, 148, 77}), (Color{121, 226, 164, 77}));
    EXPECT_EQ(highlight({0, 255, 10, 255}), (Color{38, 255, 46, 255}));
}

TEST(ThemeColorTest, ColorNumberRules) {
    struct Case {
        const char* json;
        std::optional<Color> expected;
    };
    // Numbers are limited to 0 to 255 and lose their fraction, so 12.9 becomes 12 and the
    // overflowing 1e999 becomes 255. The first three elements must be numbers. The fourth is
    // optional: if it is absent or no number, alpha is 255, and anything after it is ignored. Of
    // two equal keys the last counts, and a key inside a nested object does not count. Text that
    // breaks off gives no colour, even when its three numbers could be read.
    const Case cases[] = {
        {R"({"bg": [300, -4, 12.9]})", Color{255, 0, 12, 255}},
        {R"({"bg": [10, 20, 30, 128]})", Color{10, 20, 30, 128}},
        {R"({"bg": [10, 20, 30, "x"]})", Color{10, 20, 30, 255}},
        {R"({"bg": [10, 20, 30, 40, "more", [1]]})", Color{10, 20, 30, 40}},
        {R"({"bg": [1e999, 2, 3]})", Color{255, 2, 3, 255}},
        {R"({"bg": [10, 20]})", std::nullopt},
        {R"({"bg": "red"})", std::nullopt},
        {R"({"bg": [10, null, 30]})", std::nullopt},
        {R"({"fg": [1, 2, 3]})", std::nullopt},
        {R"({"bg": [1, 2, 3], "bg": [4, 5, 6]})", Color{4, 5, 6, 255}},
        {R"({"other": {"bg": [9, 9, 9]}, "list": [[1], {}], "bg": [7, 8, 9]})", Color{7, 8, 9, 255}},
        {R"([1, 2, 3])", std::nullopt},
        {R"({"bg": [1, 2, 3)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(getColorFromObj(c.json, "bg"), c.expected) << c.json;
}

TEST(ThemeColorTest, EditableColorsSetTheirHighlights) {
    resetToBuiltIn();
    // Index 3 is accent, in the order bg, mg, fg, accent and then the five port kinds. Its
    // highlight changes in the same call: a channel of 0 rises to 0.15 x 255 = 38.
    setEditableColor(3, {0, 0, 255, 255});
    EXPECT_EQ(accent, (Color{0, 0, 255, 255}));
    EXPECT_EQ(accent_hi, (Color{38, 38, 255, 255}));
    setEditableColor(7, {1, 2, 3, 255});
    EXPECT_EQ(port_note, (Color{1, 2, 3, 255}));
    const Snapshot before = Snapshot::take();
    // Valid indices run from 0 to 8. The values just outside on both sides must leave colours and
    // name as they were.
    setEditableColor(9, {9, 9, 9, 255});
    setEditableColor(-1, {9, 9, 9, 255});
    EXPECT_EQ(Snapshot::take(), before);
    // With no fixture to do it, the test puts the built-in colours back for whatever runs next.
    resetToBuiltIn();
}

TEST(ThemeColorTest, ListKindsTakeTheirElementColour) {
    resetToBuiltIn();
    // A list kind has no colour of its own and shows that of its element; Generic falls back to
    // the foreground colour.
    EXPECT_EQ(portColor(graph::SignalKind::AudioList), port_audio);
    EXPECT_EQ(portColor(graph::SignalKind::Gate), port_gate);
    EXPECT_EQ(portColor(graph::SignalKind::Generic), fg);
}

TEST_F(ThemeTest, AFileAppliesItsKeysOverTheBuiltInSet) {
    // The file mixes a colour without alpha, one with alpha and one bad value. The bad value costs
    // only its own key; the load as a whole still succeeds.
    folder.write("themes/red.json", R"({"bg": [255, 0, 0], "port_gate": [1, 2, 3, 4], "mg": "x"})");
    // Index 1 is mg, which the file gets wrong, and index 8 is port_integer, which it leaves out.
    // Both must come back as built-in colours, so a load has to start from the built-in set and
    // not from what was showing.
    setEditableColor(1, {1, 1, 1, 255});  // a previous theme's colour
    setEditableColor(8, {1, 1, 1, 255});
    ASSERT_TRUE(loadThemeFromFile("red"));
    EXPECT_EQ(bg, (Color{255, 0, 0, 255}));
    EXPECT_EQ(port_gate, (Color{1, 2, 3, 4}));
    EXPECT_EQ(mg, (Color{98, 76, 32, 255}));  // bad value: built-in, not the previous one
    EXPECT_EQ(port_integer, (Color{175, 138, 215, 255}));
    // Highlights are not in the file; they have to be worked out again after the load, here from
    // the built-in mg.
    EXPECT_EQ(mg_hi, highlight(mg));
    EXPECT_EQ(accent_hi, (Color{164, 130, 181, 255}));
    EXPECT_EQ(currentThemeName(), "red");
}

TEST_F(ThemeTest, AFailedLoadKeepsColoursAndName) {
    folder.write("themes/good.json", R"({"bg": [1, 2, 3]})");
    // A successful load first makes the state differ from the built-in set. A failing load that
    // fell back to the built-in colours would then show up as a difference.
    ASSERT_TRUE(loadThemeFromFile("good"));
    // The text breaks off after a valid bg, so a loader that applied colours while still reading
    // would turn the background red before it failed.
    folder.write("themes/broken.json", R"({"bg": [255, 0, 0], "fg": )");
    folder.write("themes/array.json", "[1, 2, 3]");
    folder.write("themes/text.json", "not json at all");
    // One byte over the limit, and nothing but spaces: the expected error is the size, so the size
    // has to be judged before the content.
    folder.write("themes/big.json", std::string(max_theme_file_bytes + 1, ' '));
    const Snapshot before = Snapshot::take();
    struct Case {
        std::string name;
        Error error;
    };
    // The name with the path leads to the good file written above, so its error must come from the
    // name itself and not from a missing file. The name of 245 letters is one longer than the
    // longest accepted in LimitsOfSizeAndNameLength.
    const Case cases[] = {
        {"broken", Error::UnexpectedEndOfInput},
        {"array", Error::UnexpectedToken},
        {"text", Error::SyntaxError},
        {"big", Error::FileTooBig},
        {"missing", Error::FileNotFound},
        {"../themes/good", Error::InvalidName},
        {std::string(245, 'n'), Error::NameTooLong},
    };
    for (const auto& c : cases) {
        const auto result = loadThemeFromFile(c.name);
        // The assertion has to come before error() is read, since only a failed result holds an
        // error.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name << ": " << errorName(result.error());
        EXPECT_EQ(Snapshot::take(), before) << c.name;
    }
}

TEST_F(ThemeTest, LimitsOfSizeAndNameLength) {
    std::string padded = R"({"bg": [9, 8, 7]})";
    // Spaces after the closing brace are valid JSON, so the file reaches exactly the largest size
    // allowed and still parses.
    padded.resize(max_theme_file_bytes, ' ');
    folder.write("themes/exact.json", padded);
    EXPECT_TRUE(loadThemeFromFile("exact"));
    EXPECT_EQ(bg, (Color{9, 8, 7, 255}));
    // 244 letters is the longest name accepted. The file is found by the full name, but the
    // current theme name keeps just the first 64 letters.
    const std::string long_name(244, 'n');
    folder.write("themes/" + long_name + ".json", "{}");
    EXPECT_TRUE(loadThemeFromFile(long_name));
    EXPECT_EQ(currentThemeName(), long_name.substr(0, 64));
}

struct StarterTheme {
    const char* name;
    // The order must match both the pointer list in AllStarterThemesLoadWithTheirColours and
    // color_keys, because the test pairs them by index.
    std::array<std::array<uint8_t, 3>, 9> rgb;  // bg, mg, fg, accent, five port kinds
};
// Alpha is left out because the starter themes are expected to load with 255. The mg and
// port_integer of ochre equal the built-in values that AFileAppliesItsKeysOverTheBuiltInSet
// checks.
const StarterTheme starter_themes[] = {
    {"amethyst", {{{15, 15, 15}, {78, 50, 100}, {196, 158, 224}, {218, 180, 75}, {75, 165, 175}, {210, 95, 85}, {215, 185, 65}, {125, 185, 110}, {175, 138, 215}}}},
    {"apollo", {{{24, 20, 36}, {88, 66, 108}, {240, 210, 225}, {232, 108, 148}, {108, 188, 210}, {232, 108, 148}, {238, 195, 108}, {128, 198, 128}, {178, 128, 215}}}},
    {"aurora", {{{44, 30, 116}, {80, 50, 140}, {218, 211, 175}, {194, 58, 115}, {80, 190, 200}, {194, 58, 115}, {213, 136, 99}, {100, 200, 120}, {180, 120, 220}}}},
    {"bordeaux", {{{0, 0, 0}, {65, 60, 58}, {232, 214, 192}, {161, 40, 28}, {70, 175, 185}, {161, 40, 28}, {240, 200, 65}, {110, 185, 100}, {185, 115, 165}}}},
    {"cobalt", {{{16, 17, 22}, {70, 80, 112}, {156, 184, 232}, {232, 176, 92}, {80, 175, 190}, {220, 95, 85}, {225, 195, 80}, {120, 195, 115}, {170, 145, 220}}}},
    {"crimson", {{{18, 10, 25}, {94, 64, 105}, {245, 210, 195}, {196, 24, 31}, {80, 180, 185}, {196, 24, 31}, {255, 195, 65}, {110, 185, 100}, {185, 120, 200}}}},
    {"dark", {{{40, 40, 40}, {80, 73, 69}, {235, 219, 178}, {254, 128, 25}, {69, 133, 136}, {251, 73, 52}, {250, 189, 47}, {142, 192, 124}, {211, 134, 155}}}},
    {"demo", {{{16, 16, 20}, {125, 79, 65}, {255, 198, 138}, {235, 111, 66}, {80, 175, 185}, {200, 85, 75}, {220, 190, 70}, {115, 185, 100}, {175, 115, 160}}}},
    {"dracula", {{{40, 42, 54}, {98, 114, 164}, {248, 248, 242}, {255, 121, 198}, {139, 233, 253}, {255, 85, 85}, {241, 250, 140}, {80, 250, 123}, {189, 147, 249}}}},
    {"ember", {{{28, 18, 12}, {105, 58, 30}, {255, 212, 162}, {255, 148, 28}, {255, 148, 28}, {222, 58, 28}, {252, 195, 48}, {128, 185, 78}, {195, 108, 172}}}},
    {"forge", {{{30, 22, 15}, {49, 43, 36}, {202, 154, 87}, {233, 111, 27}, {80, 170, 175}, {220, 85, 55}, {255, 205, 60}, {115, 185, 95}, {185, 115, 160}}}},
    {"garnet", {{{39, 29, 44}, {123, 105, 96}, {255, 248, 237}, {224, 31, 63}, {80, 185, 190}, {224, 31, 63}, {250, 210, 70}, {110, 195, 105}, {185, 115, 175}}}},
    {"lagoon", {{{13, 20, 20}, {60, 92, 90}, {142, 216, 206}, {240, 142, 108}, {80, 180, 190}, {222, 95, 85}, {228, 198, 85}, {120, 198, 115}, {172, 148, 220}}}},
    {"light", {{{214, 204, 188}, {158, 144, 128}, {36, 26, 16}, {200, 82, 0}, {32, 112, 118}, {195, 48, 28}, {168, 130, 8}, {72, 140, 54}, {160, 82, 114}}}},
    {"manifesto", {{{6, 6, 8}, {47, 37, 107}, {255, 255, 255}, {244, 46, 31}, {60, 180, 220}, {244, 46, 31}, {255, 210, 60}, {90, 200, 110}, {200, 130, 220}}}},
    {"matrix", {{{6, 10, 6}, {22, 60, 30}, {120, 230, 120}, {60, 255, 90}, {40, 200, 140}, {180, 240, 90}, {90, 255, 110}, {60, 220, 70}, {120, 235, 160}}}},
    {"modern", {{{15, 15, 15}, {110, 109, 128}, {169, 166, 197}, {222, 151, 148}, {100, 180, 200}, {222, 100, 90}, {220, 190, 90}, {130, 190, 120}, {180, 140, 220}}}},
    {"monokai", {{{39, 40, 34}, {117, 113, 94}, {248, 248, 242}, {253, 151, 31}, {102, 217, 232}, {249, 38, 114}, {230, 219, 116}, {166, 226, 46}, {174, 129, 255}}}},
    {"nautical", {{{7, 23, 33}, {48, 69, 92}, {248, 234, 207}, {192, 126, 83}, {75, 175, 185}, {220, 95, 75}, {240, 200, 65}, {115, 190, 100}, {185, 120, 165}}}},
    {"nebula", {{{30, 15, 40}, {98, 46, 76}, {139, 229, 255}, {117, 80, 232}, {96, 143, 207}, {232, 100, 110}, {255, 210, 80}, {100, 210, 140}, {200, 140, 240}}}},
    {"neon", {{{11, 6, 48}, {107, 31, 177}, {248, 227, 196}, {204, 52, 149}, {60, 200, 210}, {204, 52, 149}, {255, 215, 80}, {100, 210, 130}, {180, 120, 230}}}},
    {"obsidian", {{{12, 12, 13}, {63, 61, 71}, {205, 178, 123}, {139, 125, 115}, {80, 175, 185}, {200, 85, 75}, {220, 190, 70}, {115, 185, 100}, {175, 115, 160}}}},
    {"ochre", {{{15, 15, 15}, {98, 76, 32}, {222, 194, 105}, {148, 108, 168}, {75, 165, 175}, {210, 95, 85}, {215, 185, 65}, {125, 185, 110}, {175, 138, 215}}}},
    {"orang", {{{15, 15, 15}, {128, 69, 33}, {247, 153, 45}, {217, 49, 37}, {75, 165, 175}, {210, 95, 85}, {215, 185, 65}, {125, 185, 110}, {175, 138, 215}}}},
    {"rosewood", {{{26, 20, 22}, {100, 70, 78}, {234, 176, 186}, {110, 198, 162}, {78, 170, 180}, {220, 95, 88}, {228, 195, 90}, {120, 195, 115}, {180, 145, 218}}}},
    {"sage", {{{34, 35, 35}, {72, 88, 78}, {240, 246, 240}, {105, 200, 125}, {80, 165, 175}, {210, 95, 85}, {225, 195, 80}, {115, 195, 110}, {165, 150, 215}}}},
    {"sorbet", {{{12, 35, 65}, {33, 118, 204}, {232, 231, 203}, {255, 125, 110}, {100, 210, 200}, {255, 125, 110}, {255, 210, 80}, {110, 195, 115}, {252, 166, 172}}}},
    {"tangerine", {{{33, 30, 32}, {102, 96, 92}, {255, 209, 145}, {255, 146, 79}, {75, 185, 190}, {220, 80, 70}, {255, 210, 70}, {110, 195, 110}, {195, 120, 175}}}},
    {"tropics", {{{0, 48, 59}, {0, 72, 88}, {241, 242, 218}, {255, 119, 119}, {70, 190, 180}, {255, 119, 119}, {255, 206, 150}, {120, 195, 105}, {200, 130, 180}}}},
    {"woodland", {{{59, 37, 46}, {89, 58, 95}, {209, 173, 161}, {77, 125, 101}, {77, 125, 101}, {210, 90, 85}, {225, 200, 80}, {100, 190, 110}, {175, 115, 165}}}},
};

TEST_F(ThemeTest, AllStarterThemesLoadWithTheirColours) {
    // The fixture's fresh data folder makes this count as a first run, so the themes are written
    // there. Without them the loads below would find no files.
    ASSERT_TRUE(starter_content::unpackIfFirstRun());
    for (const auto& theme : starter_themes) {
        // The trace adds the theme's name to a failure inside the loop, where the colour key alone
        // would not tell which theme is wrong.
        SCOPED_TRACE(theme.name);
        ASSERT_TRUE(loadThemeFromFile(theme.name));
        // Pointers to the globals are enough, as they are read after the load of this turn.
        const Color* colors[9] = {&bg, &mg, &fg, &accent, &port_audio, &port_control, &port_gate, &port_note,
                                  &port_integer};
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ(*colors[i], (Color{theme.rgb[i][0], theme.rgb[i][1], theme.rgb[i][2], 255})) << color_keys[i];
        EXPECT_EQ(fg_hi, highlight(fg));
    }
}

TEST_F(ThemeTest, WrittenThemeReadsBackTheSame) {
    // Indices 0 and 8 are the first and last keys written, so the two text checks below cover both
    // ends of the file.
    setEditableColor(0, {1, 2, 3, 255});
    setEditableColor(8, {250, 128, 0, 255});
    const std::string text = formatThemeFile();
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix. An alpha of 255 is not written, and reading three numbers brings it back.
    EXPECT_EQ(text.rfind("{\n    \"bg\": [1, 2, 3],\n    \"mg\": [98, 76, 32],\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(",\n    \"port_integer\": [250, 128, 0]\n}\n")) << text;
    // Only the colours are kept, because the name will differ once the file is loaded as "mine".
    const auto written = Snapshot::take().colors;
    folder.write("themes/mine.json", text);
    // Without this reset the comparison would pass even if the load changed nothing.
    resetToBuiltIn();
    ASSERT_TRUE(loadThemeFromFile("mine"));
    EXPECT_EQ(Snapshot::take().colors, written);
}

}  // namespace
}  // namespace gui::theme
