// The catalogue caches: the exact text written, every way a file is refused, atomic
// replacement; start-up from the caches and the rescan of each kind.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_catalogues.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/vst3_registry.h"
#include "support/catalogue_plugins.h"
#include "support/user_plugins.h"

namespace {

namespace cache = graph::plugin_cache;
namespace catalogues = graph::plugin_catalogues;
using test_support::CatalogueFolder;
using test_support::ConsoleCapture;
using test_support::EnvValue;

// Temporary folders in memory where the machine has it: big files and flushes to disk
// would make these tests slow, not stronger.
void inMemory(std::optional<EnvValue>& tmpdir) {
    // The optional belongs to the caller, so the variable stays set until the test ends. Callers
    // fill it before they make their TempDataFolder; without /dev/shm it stays empty and TMPDIR is
    // left as it was.
    if (std::filesystem::is_directory("/dev/shm")) tmpdir.emplace("TMPDIR", "/dev/shm");
}

// The whole text is compared, so key order, indentation, escaped quotes and the final newline are
// all part of the format. An empty list is written as [] on one line.
TEST(PluginCache, WritesTheKeysInOrderWithTwoSpaceIndentation) {
    const std::vector<cache::CacheEntry> entries = {
        {"test.clap.gain", "Test \"Gain\"", "/p/gain.clap", ""},
        {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "Sine", "/p/S.vst3", "Instrument|Synth"},
    };
    EXPECT_EQ(cache::format(entries), R"({
  "version": 1,
  "plugins": [
    {
      "id": "test.clap.gain",
      "name": "Test \"Gain\"",
      "path": "/p/gain.clap",
      "sub_categories": ""
    },
    {
      "id": "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
      "name": "Sine",
      "path": "/p/S.vst3",
      "sub_categories": "Instrument|Synth"
    }
  ]
}
)");
    EXPECT_EQ(cache::format({}), "{\n  \"version\": 1,\n  \"plugins\": []\n}\n");
}

// Each row is written as the CLAP cache of a fresh folder and loaded. There are three outcomes:
// the file loads, whatever its key order and unknown keys; it is refused without a word because
// its version is not 1; or it is refused with a warning that names the parse error.
TEST(PluginCache, ReadingRefusesBadFilesWithTheRightWord) {
    const std::string entry = R"({"id": "a", "name": "A", "path": "/a"})";
    struct Case {
        const char* label;
        std::string text;
        size_t entries;      // when it loads
        const char* error;   // the parse warning's error; null: none
        bool loads;
    };
    // An entry may leave out sub_categories, as "plain" does, but not its path. In
    // "version2Strange" the plugins value has the wrong type, yet no parse error is expected: the
    // version settles the matter first.
    for (const Case& c : {
             Case{"plain", R"({"version": 1, "plugins": [)" + entry + "]}", 1, nullptr, true},
             Case{"anyOrder", R"({"plugins": [{"path": "/a", "sub_categories": "Fx", "name": "A", "id": "a"}], "version": 1})", 1, nullptr, true},
             Case{"unknownKeys", R"({"version": 1, "extra": {"x": [1]}, "plugins": [{"id": "a", "name": "A", "path": "/a", "more": 2}]})", 1, nullptr, true},
             Case{"version2", R"({"version": 2, "plugins": [)" + entry + "]}", 0, nullptr, false},
             Case{"version2Strange", R"({"version": 2, "plugins": 7})", 0, nullptr, false},
             Case{"noPath", R"({"version": 1, "plugins": [{"id": "a", "name": "A"}]})", 0, "MissingField", false},
             Case{"noVersion", R"({"plugins": []})", 0, "MissingField", false},
             Case{"repeatedKey", R"({"version": 1, "plugins": [{"id": "a", "id": "b", "name": "A", "path": "/a"}]})", 0, "DuplicateField", false},
             Case{"wrongType", R"({"version": 1, "plugins": [{"id": 5, "name": "A", "path": "/a"}]})", 0, "UnexpectedToken", false},
             Case{"versionText", R"({"version": "1", "plugins": []})", 0, "UnexpectedToken", false},
             Case{"truncated", R"({"version": 1, "plugins": [)", 0, "UnexpectedEndOfInput", false},
         }) {
        test_support::TempDataFolder data;
        data.write(cache::clap_cache, c.text);
        ConsoleCapture console;
        const auto loaded = cache::load(cache::clap_cache);
        EXPECT_EQ(loaded.has_value(), c.loads) << c.label;
        if (loaded) {
            EXPECT_EQ(loaded->entries.size(), c.entries) << c.label;
        }
        std::vector<std::string> expected;
        if (c.error)
            expected.push_back(fmt::format("warning: plugin cache: failed to parse '{}': error.{} — rescanning",
                                           cache::clap_cache, c.error));
        // Comparing the full list of lines also shows that files that load and files of another
        // version log nothing.
        EXPECT_EQ(console.lines(), expected) << c.label;
    }
}

// The limit is inclusive: a file of exactly max_file_bytes loads, and one byte more is refused
// without a line on the console. Padding with spaces keeps the JSON valid, so size alone decides.
TEST(PluginCache, AFileOverSixteenMebibytesIsNoCache) {
    std::optional<EnvValue> in_memory;
    inMemory(in_memory);
    test_support::TempDataFolder data;
    std::string text = R"({"version": 1, "plugins": []})";
    text.resize(cache::max_file_bytes, ' ');
    data.write(cache::vst3_cache, text);
    EXPECT_TRUE(cache::load(cache::vst3_cache));
    data.write(cache::vst3_cache, text + " ");
    ConsoleCapture console;
    EXPECT_FALSE(cache::load(cache::vst3_cache));
    EXPECT_TRUE(console.lines().empty());
}

// A forked child does nothing but save until it is killed at a random moment; then the parent
// loads the file. A partly written file would fail to parse or lack entries, so finding all 100 in
// each round means that save never exposes one.
TEST(PluginCache, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    std::optional<EnvValue> in_memory;
    inMemory(in_memory);
    test_support::TempDataFolder data;
    std::vector<cache::CacheEntry> entries;
    for (int i = 0; i < 100; ++i) entries.push_back({fmt::format("id.{}", i), "Name", "/a/long/path/to/a/bundle.clap", ""});
    // Saved before the first fork, so a complete old file exists even if a child dies before it
    // has written anything.
    cache::save(cache::clap_cache, entries);
    // The fixed seed repeats the same series of waits; where in a save the kill lands still
    // depends on scheduling.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this branch, so the assertions and the removal of the folder stay
        // with the parent.
        if (pid == 0) {
            while (true) cache::save(cache::clap_cache, entries);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 5000)(random));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been waited for by now, so nothing writes while the file is read.
        const auto loaded = cache::load(cache::clap_cache);
        ASSERT_TRUE(loaded) << "round " << round;
        ASSERT_EQ(loaded->entries.size(), entries.size()) << "round " << round;
    }
}

TEST(PluginCatalogues, StartWithoutCachesAsksForARescan) {
    CatalogueFolder folder;
    // The registries outlive a test and may still hold entries, so both are emptied before the
    // start is played through.
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    ConsoleCapture console;
    catalogues::loadCaches();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "info: CLAP: no plugin cache; run Settings → Plugins → Rescan to scan",
                                   "info: VST3: no plugin cache; run Settings → Plugins → Rescan to scan"}));
    EXPECT_EQ(catalogues::foundText(catalogues::shownCount(catalogues::Kind::clap)), "0 plugins found");
    EXPECT_EQ(catalogues::foundText(catalogues::shownCount(catalogues::Kind::vst3)), "0 plugins found");
}

// The first id has 31 digits, the second ends in "g", and the third is valid but in upper case.
// Only the third loads, and it is kept in lower case, so each id has one spelling. The console
// line counts the entries kept, not those in the file.
TEST(PluginCatalogues, Vst3CacheEntriesWithBadIdsAreDroppedAndTheRestLoad) {
    CatalogueFolder folder;
    graph::vst3_registry::deinit();
    folder.data.write(cache::vst3_cache, R"({"version": 1, "plugins": [
        {"id": "000102030405060708090a0b0c0d0e0", "name": "Short", "path": "/a"},
        {"id": "000102030405060708090a0b0c0d0e0g", "name": "G", "path": "/a"},
        {"id": "000102030405060708090A0B0C0D0E0F", "name": "Upper", "path": "/a", "sub_categories": "Fx"}]})");
    ConsoleCapture console;
    catalogues::loadCaches();
    ASSERT_EQ(graph::vst3_registry::count(), 1);
    EXPECT_EQ(graph::vst3_registry::entry(0)->id, "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(graph::vst3_registry::entry(0)->sub_categories, "Fx");
    EXPECT_EQ(console.matching("VST3"), std::vector<std::string>{"info: VST3: 1 plugin(s) from cache"});
}

// Goes from a stale cache through a rescan to a fresh start. The good bundles hold two plugins
// each; the crashing one adds none and costs one warning.
TEST(PluginCatalogues, RescanWritesTheCacheAndTheNextStartKnowsThePluginsWithoutOpeningThem) {
    CatalogueFolder folder;
    // Points the home folder into the temporary one, so that the user's own ~/.clap is not
    // searched.
    const EnvValue home("HOME", folder.data.home().string());
    // The colons at both ends make empty elements, which must not turn into search folders: the
    // list below begins with the scan folder itself.
    const EnvValue clap_path("CLAP_PATH", ":" + folder.scan.string() + ":");
    const EnvValue vst3_path("VST3_PATH", folder.scan.string());
    folder.put("test_clap", "gain.clap");
    folder.put("tc_crash", "crash.clap");
    folder.putVst3Bundle("test_vst3", "Test.vst3");
    // A stale entry with an unknown key: kept in memory, gone from the next cache.
    folder.data.write(cache::clap_cache, R"({"version": 1, "plugins": [{"id": "old", "name": "Old", "path": "/gone.clap", "x": 1}]})");
    graph::clap_registry::deinit();
    catalogues::loadCaches();
    // Loading goes by the cache's text alone, so an entry whose bundle is gone still counts until
    // a rescan.
    ASSERT_EQ(graph::clap_registry::count(), 1);

    // The order is part of the check: folders from the environment, the program's data folder, the
    // system's, then the one in the home folder.
    EXPECT_EQ(catalogues::searchFolders(catalogues::Kind::clap),
              (std::vector<std::string>{folder.scan.string(), (folder.data.data() / "plugins/clap/linux").string(),
                                        "/usr/lib/clap", (folder.data.home() / ".clap").string()}));
    ConsoleCapture console;
    EXPECT_EQ(catalogues::rescan(catalogues::Kind::clap), 2);
    EXPECT_EQ(catalogues::rescan(catalogues::Kind::vst3), 2);
    EXPECT_EQ(console.matching("scan found"), (std::vector<std::string>{"info: CLAP: scan found 2 plugin(s)",
                                                                        "info: VST3: scan found 2 plugin(s)"}));
    EXPECT_EQ(console.matching("crashed").size(), 1u);
    EXPECT_EQ(catalogues::shownCount(catalogues::Kind::clap), 2);  // "Old" is missing now
    EXPECT_EQ(catalogues::statusText(catalogues::Kind::clap, 2), "CLAP: found 2 plugin(s)");
    const std::string written = folder.data.read(cache::clap_cache);
    EXPECT_EQ(written.find("\"old\""), std::string::npos);
    EXPECT_NE(written.find("\"test.clap.sine\""), std::string::npos);

    // Emptying both registries stands in for a restart, so whatever loadCaches brings back can
    // only come from the files just written.
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    console.clear();
    catalogues::loadCaches();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"info: CLAP: 2 plugin(s) from cache",
                                                         "info: VST3: 2 plugin(s) from cache"}));
    // The plugins are known by name, but no bundle is open and no file below the scan folder is
    // mapped into this process.
    EXPECT_EQ(graph::clap_registry::bundleCount(), 0);
    EXPECT_EQ(graph::vst3_registry::bundleCount(), 0);
    EXPECT_FALSE(test_support::mapsFileBelow(folder.scan));

    // A rescan that finds nothing leaves an empty list.
    std::filesystem::remove_all(folder.scan);
    EXPECT_EQ(catalogues::rescan(catalogues::Kind::vst3), 0);
    // The cache is overwritten with an empty list and not left as it was, otherwise the removed
    // plugins would be back at the next start.
    EXPECT_EQ(folder.data.read(cache::vst3_cache), cache::format({}));
}

// The fixture provides exactly one user plugin, the count for which the text drops the plural "s".
// A rescan of this kind returns the same count.
TEST(PluginCatalogues, TheCustomRowCountsUserPluginsInTheSingular) {
    test_support::TestGainLoaded loaded;
    EXPECT_EQ(catalogues::foundText(catalogues::shownCount(catalogues::Kind::custom)), "1 plugin found");
    EXPECT_EQ(catalogues::rescan(catalogues::Kind::custom), 1);
}

}  // namespace
