// Scanning plugin folders: which files load, every refusal with its lines, bundles, the
// private copies, the search path and the start-up marker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "graph/services/message_log.h"
#include "graph/plugins/plugin_registry.h"
#include "support/temp_dir.h"
#include "support/user_plugins.h"

namespace {

namespace reg = graph::plugin_registry;
using test_support::ConsoleCapture;
using test_support::PluginFolder;
using test_support::TarMember;

struct ScanCase {
    const char* label;
    const char* variant;
    std::vector<std::string> lines;  // in order; "<p>" stands for the file's path
    bool loads = false;
};

std::string expand(std::string line, const std::string& path) {
    const size_t at = line.find("<p>");
    if (at != std::string::npos) line.replace(at, 3, path);
    return line;
}

void expectLines(const ConsoleCapture& console, const std::vector<std::string>& expected, const std::string& path) {
    std::vector<std::string> wanted;
    for (const std::string& line : expected) wanted.push_back(expand(line, path));
    EXPECT_EQ(console.lines(), wanted);
}

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, LoadsOrRefusesWithItsLines) {
    const ScanCase& c = GetParam();
    PluginFolder folder;
    const std::string path = folder.put(c.variant, std::string(c.variant) + ".so");
    ConsoleCapture console;
    reg::scanDirectory(folder.scan.string());
    expectLines(console, c.lines, path);
    EXPECT_EQ(reg::count(), c.loads ? 1 : 0);
    const auto cached = test_support::cacheFiles(folder.data);
    if (!c.loads) {
        EXPECT_TRUE(cached.empty()) << cached.front();
        return;
    }
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_TRUE(std::regex_match(cached[0], std::regex("^[0-9a-f]{16}-" + std::string(c.variant) + "\\.so$")))
        << cached[0];
    const reg::UserPluginEntry* entry = reg::entry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, path);
    EXPECT_EQ(entry->temp_path, (folder.data.data() / "plugins" / ".cache" / cached[0]).string());
}

const std::string failed = "warning: Failed to load plugin '<p>': error.";

INSTANTIATE_TEST_SUITE_P(
    UserPlugins, ScanTable,
    testing::Values(
        ScanCase{"success", "test_gain", {"info: Loaded plugin: 'Test Gain' (id: test.gain) from <p>"}, true},
        ScanCase{"abi5",
                 "tg_abi5",
                 {"warning: Plugin '<p>' has incompatible ABI version 5 (expected 6)", failed + "IncompatibleVersion"}},
        ScanCase{"abi7",
                 "tg_abi7",
                 {"warning: Plugin '<p>' has incompatible ABI version 7 (expected 6)", failed + "IncompatibleVersion"}},
        ScanCase{"params65",
                 "tg_params65",
                 {"warning: Plugin '<p>' declares too many params/ports/components", failed + "MalformedDescriptor"}},
        ScanCase{"nullTable",
                 "tg_null_table",
                 {"warning: Plugin '<p>' has a nonzero table count with a null pointer", failed + "MalformedDescriptor"}},
        ScanCase{"align32",
                 "tg_align32",
                 {"warning: Plugin '<p>' requires data_align 32 > 16 (unsupported)", failed + "MalformedDescriptor"}},
        ScanCase{"componentOutOfRange",
                 "tg_bad_component",
                 {"warning: Plugin '<p>' component 5 references param 9 out of range", failed + "MalformedDescriptor"}},
        ScanCase{"nullId", "tg_null_id", {failed + "NoPluginId"}},
        ScanCase{"missingSymbol",
                 "tg_no_entry",
                 {"warning: Plugin '<p>' missing 'plugin_get_descriptor' symbol", failed + "MissingSymbol"}},
        ScanCase{"idOver128",
                 "tg_long_id",
                 {"warning: Plugin '<p>' has an id longer than 128 bytes", failed + "MalformedDescriptor"}},
        ScanCase{"paramNameOver40",
                 "tg_long_name",
                 {"warning: Plugin '<p>' parameter 0 has a name longer than 40 bytes", failed + "MalformedDescriptor"}},
        ScanCase{"minEqualsMax",
                 "tg_flat_range",
                 {"warning: Plugin '<p>' parameter 0 needs finite bounds with min below max",
                  failed + "MalformedDescriptor"}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.label); });

TEST(UserPluginScan, FirstFileWithAnIdKeepsItAndRescansLoadNothingTwice) {
    PluginFolder folder;
    folder.put("test_gain", "a.so");
    folder.put("test_gain", "b.so");
    ConsoleCapture console;
    reg::scanDirectory(folder.scan.string());
    ASSERT_EQ(reg::count(), 1);
    const std::string winner = reg::entry(0)->path;
    const std::string other = winner.ends_with("/a.so") ? (folder.scan / "b.so").string() : (folder.scan / "a.so").string();
    EXPECT_EQ(console.matching("already loaded"),
              std::vector<std::string>{"info: Plugin '" + other + "': id 'test.gain' already loaded from '" + winner +
                                       "', skipping"});
    EXPECT_EQ(test_support::cacheFiles(folder.data).size(), 1u);
    EXPECT_EQ(reg::findById("test.gain"), std::optional<uint16_t>(0));

    console.clear();
    reg::scanDirectory(folder.scan.string());  // the loaded file is not loaded again
    EXPECT_TRUE(console.matching("Loaded plugin").empty());
    EXPECT_EQ(reg::count(), 1);
}

TEST(UserPluginScan, ItsLinesAreInTheSessionLogToo) {
    namespace message_log = graph::message_log;
    PluginFolder folder;
    const std::string good = folder.put("test_gain", "a.so");
    const std::string bad = folder.put("tg_abi5", "b.so");
    message_log::resetForTesting();
    message_log::setDataFolder(folder.data.data());
    ConsoleCapture console;
    reg::scanDirectory(folder.scan.string());
    const std::string log = test_support::readFile(message_log::sessionLogPath());
    message_log::resetForTesting();
    message_log::setDataFolder({});
    EXPECT_NE(log.find("] info: Loaded plugin: 'Test Gain' (id: test.gain) from " + good + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] warning: Plugin '" + bad + "' has incompatible ABI version 5"), std::string::npos) << log;
}

TEST(UserPluginScan, CandidatesByNameAndMissingFolder) {
    PluginFolder folder;
    folder.put("test_gain", ".so");          // a name that is only the extension counts
    folder.putFile("x.BWPLUG", "not read");  // case matters
    folder.putFile("notes.txt", "not read");
    std::filesystem::create_directories(folder.scan / "sub.so");  // folders are not candidates
    ConsoleCapture console;
    reg::scanDirectory(folder.scan.string());
    EXPECT_EQ(reg::count(), 1);
    EXPECT_EQ(console.lines().size(), 1u);
    const auto cached = test_support::cacheFiles(folder.data);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_TRUE(std::regex_match(cached[0], std::regex("^[0-9a-f]{16}-\\.so\\.so$"))) << cached[0];

    console.clear();
    const std::string missing = (folder.scan / "nowhere").string();
    reg::scanDirectory(missing);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"info: Plugin directory '" + missing + "' not found, skipping"});
}

std::string library() {
    std::ifstream file(test_support::testPlugin("test_gain"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct BundleCase {
    const char* label;
    std::vector<TarMember> members;
    std::vector<std::string> lines;
    bool loads = false;
};

class BundleTable : public testing::TestWithParam<BundleCase> {};

TEST_P(BundleTable, ReadsOnlyWhatItShould) {
    const BundleCase& c = GetParam();
    PluginFolder folder;
    std::vector<TarMember> members = c.members;
    for (TarMember& m : members)
        if (m.content == "<lib>") m.content = library();
    const std::string path = folder.putFile("pack.bwplug", test_support::ustar(members));
    ConsoleCapture console;
    reg::scanDirectory(folder.scan.string());
    expectLines(console, c.lines, path);
    EXPECT_EQ(reg::count(), c.loads ? 1 : 0);
    const auto cached = test_support::cacheFiles(folder.data);
    EXPECT_EQ(cached.size(), c.loads ? 1u : 0u);
    if (c.loads) EXPECT_TRUE(std::regex_match(cached[0], std::regex("^[0-9a-f]{16}-pack\\.so$"))) << cached[0];
    // Member names never become paths.
    EXPECT_FALSE(std::filesystem::exists(folder.data.data() / "plugins" / "x86_64-linux.so"));
}

const std::string loaded = "info: Loaded plugin: 'Test Gain' (id: test.gain) from <p>";
const std::string bundle_failed = "warning: Failed to load plugin '<p>': error.";

INSTANTIATE_TEST_SUITE_P(
    UserPlugins, BundleTable,
    testing::Values(
        BundleCase{"format1", {{"manifest.json", R"({"format": 1, "name": "x"})"}, {"x86_64-linux.so", "<lib>"}}, {loaded}, true},
        BundleCase{"noManifest", {{"readme", "hi"}, {"x86_64-linux.so", "<lib>"}}, {loaded}, true},
        BundleCase{"manifestAfterLibrary", {{"x86_64-linux.so", "<lib>"}, {"manifest.json", R"({"format": 9})"}}, {loaded}, true},
        BundleCase{"format2",
                   {{"manifest.json", R"({"format": 2})"}, {"x86_64-linux.so", "<lib>"}},
                   {"warning: Plugin bundle '<p>' uses format 2; this Braidwell reads up to 1 — update Braidwell",
                    bundle_failed + "UnsupportedBundle"}},
        BundleCase{"repeatedFormat",
                   {{"manifest.json", R"({"format": 1, "format": 1})"}, {"x86_64-linux.so", "<lib>"}},
                   {bundle_failed + "MalformedBundle"}},
        BundleCase{"formatNotInteger",
                   {{"manifest.json", R"({"format": "1"})"}, {"x86_64-linux.so", "<lib>"}},
                   {bundle_failed + "MalformedBundle"}},
        BundleCase{"libraryInFolder",
                   {{"linux/x86_64-linux.so", "<lib>"}},
                   {"warning: Plugin bundle '<p>' has no 'x86_64-linux.so' build for this platform",
                    bundle_failed + "NoBuildForPlatform"}},
        BundleCase{"escapingName",
                   {{"../x86_64-linux.so", "<lib>"}},
                   {"warning: Plugin bundle '<p>' has no 'x86_64-linux.so' build for this platform",
                    bundle_failed + "NoBuildForPlatform"}},
        BundleCase{"libraryAsLink",
                   {{"x86_64-linux.so", "", '2'}},
                   {"warning: Plugin bundle '<p>' has no 'x86_64-linux.so' build for this platform",
                    bundle_failed + "NoBuildForPlatform"}}),
    [](const testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.label); });

// A member's size field rewritten, with the header's checksum made right again.
void setSize(std::string& tar, unsigned long long size) {
    std::snprintf(tar.data() + 124, 12, "%011llo", size);
    std::memset(tar.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
    std::snprintf(tar.data() + 148, 8, "%06o", sum);
}

// Headers that lie: a wrong checksum, a size past the end of the file, a library too
// large to take.
TEST(UserPluginBundle, DamagedHeadersAreRefused) {
    const std::string good = test_support::ustar({{"x86_64-linux.so", library()}});
    std::string bad_sum = good;
    bad_sum[0] = 'y';
    std::string past_end = good;
    setSize(past_end, 07777777777ull);
    std::string big = test_support::ustar({{"x86_64-linux.so", ""}});
    setSize(big, (256ull << 20) + 1);
    for (const std::string* each : {&bad_sum, &past_end, &big}) {
        const std::string& bytes = *each;
        PluginFolder folder;
        const std::string path = folder.putFile("pack.bwplug", bytes);
        // The data is there (a sparse file); the size alone is refused.
        if (&bytes == &big) std::filesystem::resize_file(path, bytes.size() + (256ull << 20) + 512);
        ConsoleCapture console;
        reg::scanDirectory(folder.scan.string());
        EXPECT_EQ(console.lines(), std::vector<std::string>{"warning: Failed to load plugin '" + path +
                                                           "': error.MalformedBundle"});
        EXPECT_TRUE(test_support::cacheFiles(folder.data).empty());
    }
}

TEST(UserPluginScan, SearchPathThenTheDataFolders) {
    PluginFolder folder;
    std::filesystem::remove_all(folder.data.data() / "plugins" / "user");
    const std::string a = (folder.scan / "a").string(), b = (folder.scan / "b").string();
    ::setenv("BRAIDWELL_PLUGIN_PATH", ("::" + a + "::" + b + ":").c_str(), 1);
    ConsoleCapture console;
    reg::scanAll();
    ::unsetenv("BRAIDWELL_PLUGIN_PATH");
    const std::string data = folder.data.data().string();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "info: Plugin directory '" + a + "' not found, skipping",
                                   "info: Plugin directory '" + b + "' not found, skipping",
                                   "info: Plugin directory '" + data + "/plugins/user' not found, skipping",
                                   "info: Plugin directory '" + data + "/plugins/braidwell' not found, skipping",
                               }));
}

// A plugin that stopped the program while it loaded is not loaded again at the next
// start until it is moved away or the user rescans; stale copies go at every start.
TEST(UserPluginStartUp, StoppedLoadHoldsPluginsBackUntilMovedOrRescanned) {
    PluginFolder folder;
    reg::deinit();
    const std::string path = (folder.data.data() / "plugins" / "user" / "test_gain.so").string();
    std::filesystem::create_directories(folder.data.data() / "plugins" / "user");
    std::filesystem::copy_file(test_support::testPlugin("test_gain"), path);
    folder.data.write("plugins/.cache/0123456789abcdef-old.so", "stale");
    folder.data.write("plugins/.loading", path);
    {
        ConsoleCapture console;
        reg::startUp();
        EXPECT_EQ(reg::count(), 0);
        EXPECT_EQ(console.matching("User plugins not loaded").size(), 1u);
        EXPECT_NE(console.lines().at(0).find(path), std::string::npos);
        EXPECT_TRUE(test_support::cacheFiles(folder.data).empty());
    }
    reg::rescan();
    EXPECT_EQ(reg::count(), 1);
    EXPECT_FALSE(folder.data.exists("plugins/.loading"));

    reg::deinit();  // the next start after the file was moved away loads as usual
    folder.data.write("plugins/.loading", (folder.scan / "moved.so").string());
    reg::startUp();
    EXPECT_EQ(reg::count(), 1);
    EXPECT_FALSE(folder.data.exists("plugins/.loading"));
}

TEST(UserPluginRegistry, TagsTieToCategories) {
    test_support::TestGainLoaded registry;
    const reg::PluginDescriptor& d = *reg::entry(0)->descriptor;  // Audio Effects and Utility
    EXPECT_TRUE(reg::hasNodeTag(d, 19));
    EXPECT_TRUE(reg::hasNodeTag(d, 13));
    EXPECT_TRUE(reg::hasNodeTag(d, 64 + 19));  // only the low six bits count
    EXPECT_FALSE(reg::hasNodeTag(d, 21));
    EXPECT_FALSE(reg::hasNodeTag(d, 0));
    EXPECT_EQ(reg::entry(1), nullptr);

    const std::string copy = reg::entry(0)->temp_path;
    reg::deinit();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(reg::count(), 0);
}

}  // namespace
