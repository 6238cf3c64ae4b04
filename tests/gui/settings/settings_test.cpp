/*
 * Checks how the GUI settings record is read from JSON, clamped, merged back into its file and
 * recovered when that file is damaged. The tests that touch disk create a TempDataFolder first,
 * plant or read program/settings.json through it, and then call the load and save functions. The
 * parsing tests pass text straight in, either to the strict reader, which returns one error, or to
 * the tolerant one, which returns a usable record plus a list of problems. The expected strings
 * are compared exactly, so key order, spacing and number format are part of what is fixed here.
 */
#include "gui/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "support/temp_data_folder.h"

namespace {

using gui::settings::Problem;
using gui::settings::Settings;
using test_support::TempDataFolder;

// The exact compact text of a default record, with keys in the order toJson emits them. Adding,
// reordering or re-defaulting a setting means changing this string too, since several tests
// compare whole files with it.
const std::string defaults_json =
    R"({"sample_rate":44100,"buffer_size":256,"channels":2,"input_channels":2,"api":"auto",)"
    R"("device_id":null,"input_device_id":null,"osc_port":9000,"ui_scale":1,"show_hidden_nodes":false,)"
    R"("autosave_enabled":true,"autosave_restore":true,"autosave_keep":50,"window_floating":false,)"
    R"("window_maximized":false,"max_nodes":5000,"max_audio_buffers":5000,"max_control_buffers":5000,)"
    R"("max_gate_buffers":5000,"max_integer_buffers":5000,"max_note_buffers":1000,"max_list_buffers":1000})";

// A missing file counts as success with defaults, not as an error, so the result is asserted
// before it is dereferenced.
TEST(Settings, MissingFileGivesDefaultsAndAFreshSaveWritesEveryKeyInOrder) {
    TempDataFolder folder;
    auto settings = Settings::loadFromFile();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->toJson(), defaults_json);
    ASSERT_TRUE(settings->saveToFile());
    EXPECT_EQ(folder.read("program/settings.json"), defaults_json);
}

// A save merges into what is on disk: keys already there keep their position, whether the record
// knows them or not, and record keys that were absent are appended after them. Here buffer_size
// stays second, while sample_rate and the rest follow zzz.
TEST(Settings, SavingKeepsUnknownKeysInPlace) {
    TempDataFolder folder;
    folder.write("program/settings.json",
                 R"({"future":{"a":[1, 2]},"buffer_size":64,"theme_name":"dark","zzz":"x\u00e9"})");
    Settings settings = *Settings::loadFromFile();
    EXPECT_EQ(settings.buffer_size, 64u);
    settings.buffer_size = 512;
    settings.ui_scale = 1.25f;
    // Zero is a real device id, so it has to be written as 0 and not be confused with the null
    // that means no value.
    settings.device_id = 0;
    ASSERT_TRUE(settings.saveToFile());
    ASSERT_TRUE(Settings::saveThemeName("light"));
    // The record holds no theme name. This second save can only end up with "light" if it reads
    // the file again when saving, so it shows that a record loaded earlier does not bring back the
    // old theme.
    ASSERT_TRUE(settings.saveToFile());
    const std::string text = folder.read("program/settings.json");
    // The inner array loses its space because the text is rewritten compactly. The match stops
    // just before the escaped character, leaving open how that character is written.
    EXPECT_TRUE(text.starts_with(R"({"future":{"a":[1,2]},"buffer_size":512,"theme_name":"light","zzz":"x)"))
        << text;
    EXPECT_NE(text.find(R"("sample_rate":44100,)"), std::string::npos);
    EXPECT_NE(text.find(R"("device_id":0,"input_device_id":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("ui_scale":1.25,)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("max_list_buffers":1000})"));
    auto back = Settings::loadFromFile();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), settings.toJson());
    EXPECT_EQ(gui::settings::loadThemeName(), "light");
}

// The theme name shares the file with the record but is saved separately, so a file may hold that
// key alone. Loading such a file still yields plain defaults.
TEST(Settings, ThemeNameFirstThenTheRecordKeys) {
    TempDataFolder folder;
    ASSERT_TRUE(Settings::saveThemeName("ochre"));
    EXPECT_EQ(folder.read("program/settings.json"), R"({"theme_name":"ochre"})");
    EXPECT_EQ(Settings::loadFromFile()->toJson(), defaults_json);
    ASSERT_TRUE(Settings{}.saveToFile());
    // substr(1) drops the opening brace of the defaults so that they continue the object begun by
    // theme_name.
    EXPECT_EQ(folder.read("program/settings.json"), R"({"theme_name":"ochre",)" + defaults_json.substr(1));

    // Names with a path separator, a leading dot or no characters are refused, and the check after
    // the loop shows that the refusals left the stored name alone.
    for (const char* bad : {"../ochre", "a/b", ".hidden", ""}) {
        EXPECT_FALSE(Settings::saveThemeName(bad)) << bad;
    }
    EXPECT_EQ(gui::settings::loadThemeName(), "ochre");
}

// Covers input the strict reader accepts although it is not in the form it would write: quoted
// numbers, whole numbers with a fraction of zero, enum values given by number, and values outside
// the allowed range, which are clamped and not rejected.
TEST(Settings, ValuesAreReadByTheirRules) {
    struct Case {
        std::string text;
        std::string expected_fragment;
    };
    // Clamping happens after the value has fitted its type: 4294967295 still fits 32 bits and
    // becomes 10000, whereas one more is an Overflow error in the next test. The comma that ends
    // the ui_scale fragments keeps "1," from also matching a value such as 1.25.
    const std::vector<Case> cases = {
        {R"({"sample_rate":"48000"})", R"("sample_rate":48000)"},
        {R"({"sample_rate":48000.0})", R"("sample_rate":48000)"},
        {R"({"api":"core_audio"})", R"("api":"core_audio")"},
        {R"({"api":4})", R"("api":"core_audio")"},
        {R"({"device_id":3,"input_device_id":null})", R"("device_id":3,"input_device_id":null)"},
        {R"({"osc_port":65535})", R"("osc_port":65535)"},
        // clamped to what the settings dialog offers
        {R"({"buffer_size":3})", R"("buffer_size":32)"},
        {R"({"buffer_size":100000})", R"("buffer_size":1024)"},
        {R"({"sample_rate":1})", R"("sample_rate":22050)"},
        {R"({"ui_scale":0})", R"("ui_scale":1,)"},
        {R"({"ui_scale":"9.5"})", R"("ui_scale":2,)"},
        {R"({"channels":0,"input_channels":99})", R"("channels":1,"input_channels":16)"},
        {R"({"max_nodes":4294967295,"max_list_buffers":0})", R"("max_nodes":10000)"},
        {R"({"autosave_keep":1000})", R"("autosave_keep":250)"},
        {" {\n \"theme_name\" : [1,{\"x\":2}] ,\"window_floating\":true}\n", R"("window_floating":true)"},
    };
    for (const auto& c : cases) {
        auto settings = Settings::parse(c.text);
        ASSERT_TRUE(settings) << c.text << ": " << errorName(settings.error());
        EXPECT_NE(settings->toJson().find(c.expected_fragment), std::string::npos)
            << c.text << " gave " << settings->toJson();
    }
}

// The counterpart of the clamping cases: a value that cannot be held by the field's type, has the
// wrong kind or names no known enum entry fails the whole strict parse. A port of 70000 exceeds
// 65535 and overflows, and a repeated key is refused even when both values agree.
TEST(Settings, ParseErrorsByName) {
    const std::vector<std::pair<std::string, Error>> cases = {
        {R"({"channels":2,"channels":2})", Error::DuplicateField},
        {R"({"sample_rate":44100.5})", Error::InvalidNumber},
        {R"({"osc_port":70000})", Error::Overflow},
        {R"({"max_nodes":4294967296})", Error::Overflow},
        {R"({"buffer_size":-1})", Error::Overflow},
        {R"({"api":"coreaudio"})", Error::InvalidEnumTag},
        {R"({"api":8})", Error::InvalidEnumTag},
        {R"({"autosave_enabled":1})", Error::UnexpectedToken},
        {R"({"device_id":true})", Error::UnexpectedToken},
        {R"([1,2])", Error::UnexpectedToken},
        {R"({"channels":2,})", Error::SyntaxError},
        {R"({} {})", Error::SyntaxError},
        {R"({"channels":2)", Error::UnexpectedEndOfInput},
        {"", Error::UnexpectedEndOfInput},
    };
    for (const auto& [text, expected] : cases) {
        auto settings = Settings::parse(text);
        ASSERT_FALSE(settings) << "accepted: " << text;
        // Comparing names instead of enum values makes a failure print readable text.
        EXPECT_EQ(errorName(settings.error()), errorName(expected)) << text;
    }
}

TEST(Settings, FileSizeLimitIsTheSameForReaderAndWriter) {
    TempDataFolder folder;
    const std::string head = R"({"pad":")";
    const std::string tail = R"("})";
    // The padding is computed so that the file is exactly 4096 bytes: head takes 8 and tail 2,
    // leaving 4086 for the filler. That is the largest size accepted, and the next file is one
    // byte longer.
    folder.write("program/settings.json", head + std::string(4096 - head.size() - tail.size(), 'x') + tail);
    EXPECT_TRUE(Settings::loadFromFile());
    const std::string over = head + std::string(4097 - head.size() - tail.size(), 'x') + tail;
    folder.write("program/settings.json", over);
    EXPECT_EQ(Settings::loadFromFile().error(), Error::FileTooBig);

    // A save whose merged text would be unreadable writes nothing.
    const std::string big = head + std::string(3900, 'x') + tail;
    // This file is 3910 bytes and readable by itself, but only 186 bytes remain below the limit,
    // fewer than the record's keys need. The save must therefore fail before touching the file.
    folder.write("program/settings.json", big);
    auto status = Settings{}.saveToFile();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::FileTooBig);
    EXPECT_EQ(folder.read("program/settings.json"), big);
}

// The text lacks its closing brace, so nothing can be merged from it. Loading only reports the
// error; it is the next save that moves the old bytes to the set-aside name and writes a file of
// defaults, without the theme name.
TEST(Settings, AnUnreadableFileIsNeverLost) {
    TempDataFolder folder;
    const std::string broken = R"({"sample_rate":48000,"theme_name":"dark")";
    folder.write("program/settings.json", broken);
    EXPECT_EQ(Settings::loadFromFile().error(), Error::UnexpectedEndOfInput);
    EXPECT_EQ(folder.read("program/settings.json"), broken);  // reading never rewrites it

    ASSERT_TRUE(Settings{}.saveToFile());
    EXPECT_EQ(folder.read("program/settings.json"), defaults_json);
    EXPECT_EQ(folder.read(gui::settings::unreadable_settings_file), broken);
}

TEST(Settings, AnInterruptedSaveLeavesTheOldFile) {
    TempDataFolder folder;
    Settings settings;
    settings.sample_rate = 48000;
    ASSERT_TRUE(settings.saveToFile());
    const std::string before = folder.read("program/settings.json");
    settings.sample_rate = 96000;
    // Armed after the first save, which has to succeed to provide an old file. The differing
    // rates, 48000 and 96000, then tell which version is on disk.
    paths::failNextRenameForTesting();
    EXPECT_FALSE(settings.saveToFile());
    EXPECT_EQ(folder.read("program/settings.json"), before);
    EXPECT_EQ(Settings::loadFromFile()->sample_rate, 48000u);
}

// What start-up makes of a settings file: what it could use, and for the rest the key,
// the place and the error it reports.
TEST(Settings, StartupReadingUsesWhatItCanAndSaysWhereTheRestIs) {
    struct Case {
        std::string text;
        std::string expected_fragment;  // in the record start-up runs with
        std::string key;                // of the one problem; "" for the whole file
        // Both count from 1. For a problem with one key they point at the key's opening quote, and
        // for a broken file at the spot where parsing stopped.
        uint32_t line, column;
        // Empty when the value was readable and merely clamped, so a problem can be reported
        // without an error.
        std::optional<Error> error;
    };
    // Numbers too large or too small go to the nearest end of the range, so -64 gives 32, while
    // values that cannot be used at all fall back to the default. With a repeated key the last
    // value wins, but the place reported is the first occurrence. A syntax error gives up the
    // whole file: the 48000 read before the missing colon is dropped and 44100 is used.
    const std::vector<Case> cases = {
        {R"({"buffer_size":-64,"sample_rate":48000})", R"("sample_rate":48000,"buffer_size":32,)", "buffer_size", 1, 2,
         Error::Overflow},
        {R"({"buffer_size":99999999999})", R"("buffer_size":1024,)", "buffer_size", 1, 2, Error::Overflow},
        {R"({"buffer_size":3})", R"("buffer_size":32,)", "buffer_size", 1, 2, std::nullopt},
        {"{\n  \"channels\": 2,\n  \"osc_port\": 70000\n}", R"("osc_port":65535,)", "osc_port", 3, 3, Error::Overflow},
        {R"({"ui_scale":"9.5"})", R"("ui_scale":2,)", "ui_scale", 1, 2, std::nullopt},
        {R"({"channels":4, "autosave_enabled":1})", R"("channels":4,)", "autosave_enabled", 1, 16,
         Error::UnexpectedToken},
        {R"({"sample_rate":44100.5})", R"("sample_rate":44100,)", "sample_rate", 1, 2, Error::InvalidNumber},
        {R"({"sample_rate":"fast"})", R"("sample_rate":44100,)", "sample_rate", 1, 2, Error::InvalidCharacter},
        {R"({"api":"coreaudio","device_id":2})", R"("api":"auto","device_id":2,)", "api", 1, 2, Error::InvalidEnumTag},
        {R"({"device_id":-3})", R"("device_id":null,)", "device_id", 1, 2, Error::Overflow},
        {R"({"channels":3,"channels":5})", R"("channels":5,)", "channels", 1, 2, Error::DuplicateField},
        {"{\"sample_rate\":48000,\n  \"buffer_size\" 256}", R"("sample_rate":44100,"buffer_size":256,)", "", 2, 17,
         Error::SyntaxError},
        {R"({"channels":2)", R"("channels":2,)", "", 1, 14, Error::UnexpectedEndOfInput},
        {R"([1,2])", R"("channels":2,)", "", 1, 1, Error::UnexpectedToken},
    };
    for (const auto& c : cases) {
        const auto read = Settings::parseTolerantly(c.text);
        EXPECT_NE(read.settings.toJson().find(c.expected_fragment), std::string::npos)
            << c.text << " gave " << read.settings.toJson();
        // Has to be an ASSERT, because the next line indexes the list.
        ASSERT_EQ(read.problems.size(), 1u) << c.text;
        const Problem& problem = read.problems[0];
        EXPECT_EQ(problem.key, c.key) << c.text;
        EXPECT_EQ(problem.line, c.line) << c.text;
        EXPECT_EQ(problem.column, c.column) << c.text;
        EXPECT_EQ(problem.error, c.error) << c.text << ": " << (problem.error ? errorName(*problem.error) : "none");
        EXPECT_FALSE(problem.what.empty());
    }
    // Good files and keys the record does not know say nothing.
    for (const char* good : {"{}", R"({"theme_name":"dark","future":[1],"buffer_size":512})"})
        EXPECT_TRUE(Settings::parseTolerantly(good).problems.empty()) << good;
}

TEST(Settings, StartupReadingOfAnUnusableFileLeavesItByteForByte) {
    TempDataFolder folder;
    const std::string head = R"({"pad":")";
    const std::string tail = R"("})";
    // One file with a value out of range, one of 5010 bytes and so over the size limit, and one
    // starting with a UTF-8 byte order mark. Start-up must return a usable record for each without
    // rewriting the file or setting it aside; that is left to a save.
    const std::vector<std::string> files = {
        R"({"buffer_size":-64})",
        head + std::string(5000, 'x') + tail,
        "\xEF\xBB\xBF{\"channels\":2}",
    };
    for (const auto& text : files) {
        folder.write("program/settings.json", text);
        const Settings settings = gui::settings::loadForStartup();
        EXPECT_GE(settings.buffer_size, 32u);
        EXPECT_EQ(folder.read("program/settings.json"), text);
        EXPECT_FALSE(folder.exists(gui::settings::unreadable_settings_file));
    }
    // The loop ended with a different file in place, so the oversized one is written again.
    folder.write("program/settings.json", files[1]);
    const auto big = Settings::readTolerantly();
    ASSERT_EQ(big.problems.size(), 1u);
    EXPECT_EQ(big.problems[0].error, Error::FileTooBig);
    EXPECT_EQ(big.problems[0].line, 0u);

    // The warning names the file, the place and the key.
    Problem problem;
    // The problem is filled in by hand, so the wording is tested apart from any parsing.
    problem.key = "buffer_size";
    problem.line = 1;
    problem.column = 2;
    problem.error = Error::Overflow;
    problem.what = R"("buffer_size" is -64, outside 32 to 1024; 32 is used)";
    const std::string line = gui::settings::describeProblem(problem, "/home/u/settings.json");
    for (const char* part : {"'/home/u/settings.json'", "line 1, column 2", "\"buffer_size\" is -64", "(Overflow)",
                             "left as it is"})
        EXPECT_NE(line.find(part), std::string::npos) << line;
}

// Every round overwrites the good file left by the previous save with another broken one. The
// first copy gets the plain suffix and later ones are numbered from 2, so no earlier copy is lost.
// Valid JSON that is not an object, such as the last text, is treated the same way.
TEST(Settings, EachUnreadableFileIsSetAsideWithoutReplacingAnEarlierOne) {
    TempDataFolder folder;
    const std::vector<std::string> broken = {R"({"theme_name":"dark")", "not json", R"([1,2,3])"};
    for (const auto& text : broken) {
        folder.write("program/settings.json", text);
        ASSERT_TRUE(Settings{}.saveToFile());
        EXPECT_EQ(folder.read("program/settings.json"), defaults_json);
    }
    EXPECT_EQ(folder.read("program/settings.json.unreadable"), broken[0]);
    EXPECT_EQ(folder.read("program/settings.json.unreadable-2"), broken[1]);
    EXPECT_EQ(folder.read("program/settings.json.unreadable-3"), broken[2]);
}

TEST(Settings, AReadErrorThatMayPassFailsTheSaveAndTouchesNothing) {
    TempDataFolder folder;
    const std::string text = R"({"theme_name":"dark","buffer_size":64})";
    folder.write("program/settings.json", text);
    // No descriptor left: the read fails as on a busy system.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest unused descriptor number, and closing it at once makes that number
    // free again.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit none = saved;
    // A new descriptor must be below the soft limit. If the lowest free number is 5, a limit of 5
    // leaves only 0 to 4, all in use, so the next open fails. The hard limit stays unchanged,
    // which allows the soft one to be raised again.
    none.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const auto status = Settings{}.saveToFile();
    // Restored before the status is examined: a failing ASSERT leaves the test at once and would
    // keep the limit lowered for the rest of the process, and the file checks below need
    // descriptors themselves.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_FALSE(status);
    // Unlike broken content, a failure to open says nothing about the file, so the save gives up
    // instead of setting a good file aside and replacing it with defaults.
    EXPECT_EQ(status.error(), Error::SystemResources);
    EXPECT_EQ(folder.read("program/settings.json"), text);
    EXPECT_FALSE(folder.exists(gui::settings::unreadable_settings_file));
    // Once it passes, the save keeps the other keys.
    ASSERT_TRUE(Settings{}.saveToFile());
    EXPECT_EQ(gui::settings::loadThemeName(), "dark");
}

}  // namespace
