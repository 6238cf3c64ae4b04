// The CLAP and VST3 catalogues: registering and refreshing entries, opening bundles in
// every way they refuse, the folder walks, and listing through the scan child (crashes,
// hangs and garbage cost one bundle).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <dlfcn.h>
#include <fmt/format.h>

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_scan.h"
#include "graph/plugins/vst3_abi.h"
#include "graph/plugins/vst3_registry.h"
#include "support/catalogue_plugins.h"
#include "support/user_plugins.h"

namespace {

namespace clap = graph::clap_registry;
namespace vst3 = graph::vst3_registry;
namespace scan = graph::plugin_scan;
using graph::BundleError;
using test_support::CatalogueFolder;
using test_support::ConsoleCapture;

// Exercises the CLAP and VST3 registries on their two ways in: opening a bundle in this process,
// and listing it through a child process whose text answer is checked before any of it is used.
// Tests put small libraries into a temporary search folder, then open or walk it and look at the
// entries, the open bundles and the console. A refreshed entry keeps its index, while its link to
// an open bundle follows its path. A bundle that crashes, hangs or fails to load may cost only its
// own plugins.
std::vector<std::string> clapNames() {
    std::vector<std::string> names;
    for (uint16_t i = 0; i < clap::count(); ++i) names.push_back(clap::entry(i)->name);
    return names;
}

std::vector<std::string> vst3Names() {
    std::vector<std::string> names;
    for (uint16_t i = 0; i < vst3::count(); ++i) names.push_back(vst3::entry(i)->name);
    return names;
}

// Makes sixteen consecutive bytes from one number, so that 0xa0 stands for the id a0, a1 up to af
// that the test module uses for its gain plugin.
graph::vst3_abi::ClassId classId(uint8_t first) {
    graph::vst3_abi::ClassId id{};
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(first + i);
    return id;
}

// --- Class ids ----------------------------------------------------------------------

TEST(Vst3ClassIds, TextFormAndBack) {
    // Bytes are written in array order, as two lower-case digits each.
    EXPECT_EQ(graph::vst3_abi::tuidToHex(classId(0x00)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(graph::vst3_abi::tuidToHex(classId(0xf0)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    struct Case {
        std::string text;
        bool valid;
    };
    // Reading accepts both cases but wants exactly 32 hex digits: 31, 33, a stray "g" and the
    // empty text are all refused.
    for (const Case& c : {Case{"000102030405060708090a0b0c0d0e0f", true}, Case{"000102030405060708090A0B0C0D0E0F", true},
                          Case{"000102030405060708090a0b0c0d0e0", false}, Case{"000102030405060708090a0b0c0d0e0f0", false},
                          Case{"g00102030405060708090a0b0c0d0e0f", false}, Case{"", false}}) {
        const auto id = graph::vst3_abi::hexToTuid(c.text);
        EXPECT_EQ(id.has_value(), c.valid) << c.text;
        if (id) {
            EXPECT_EQ(*id, classId(0x00)) << c.text;
        }
    }
}

// The whole text has to match: one letter more, one letter less or another case does not count.
TEST(Vst3ClassIds, OnlyTheExactAudioModuleCategoryCounts) {
    struct Case {
        const char* category;
        bool counts;
    };
    for (const Case& c : {Case{"Audio Module Class", true}, Case{"Audio Module Classy", false},
                          Case{"Audio Module Clas", false}, Case{"audio Module Class", false},
                          Case{"Component Controller Class", false}}) {
        char field[32] = {};
        // strncpy fills the rest of the field with zeros, and each text here is shorter than 32
        // bytes, so the field is always terminated.
        std::strncpy(field, c.category, sizeof field);
        EXPECT_EQ(vst3::isAudioModuleCategory(field), c.counts) << c.category;
    }
}

// --- Registering ----------------------------------------------------------------------

TEST(ClapCatalogue, RefreshKeepsTheIndexAndReResolvesTheBundleForANewPathOnly) {
    CatalogueFolder folder;
    const std::string path = folder.put("test_clap", "gain.clap");
    ASSERT_TRUE(clap::scanBundle(path));  // opens it here: bundle 0, two entries
    ASSERT_EQ(clap::count(), 2);
    EXPECT_EQ(clap::entry(0)->bundle, std::optional<uint16_t>(0));

    // Sets the mark on both entries. Registering an id again clears it for that entry alone, which
    // is why entry 1 is still missing further down.
    clap::markAllMissing();
    ASSERT_EQ(clap::registerPlugin("test.clap.gain", "Renamed", path + "/"), 0);  // a trailing "/" is another text
    EXPECT_FALSE(clap::entry(0)->missing);
    EXPECT_EQ(clap::entry(0)->name, "Renamed");
    // Paths are compared as text with those of the open bundles, so the added "/" costs the entry
    // its link although the file is the same.
    EXPECT_FALSE(clap::entry(0)->bundle.has_value());
    ASSERT_EQ(clap::registerPlugin("test.clap.gain", "Renamed", path), 0);
    // With the old text back, the link to bundle 0 is found again without opening anything.
    EXPECT_EQ(clap::entry(0)->bundle, std::optional<uint16_t>(0));
    ASSERT_EQ(clap::registerPlugin("test.clap.gain", "Test Gain", path), 0);  // same path: the link stays
    EXPECT_EQ(clap::entry(0)->bundle, std::optional<uint16_t>(0));

    // Missing and not open: not available; missing with its bundle open: still available.
    EXPECT_TRUE(clap::entry(1)->missing);
    EXPECT_TRUE(clap::available(1));
    // No open bundle has this path, so the entry loses its link, and once it is marked missing
    // nothing makes it available. value() turns a refused registration into a failed test.
    clap::registerPlugin("test.clap.sine", "Test Sine", "/elsewhere.clap").value();
    clap::markAllMissing();
    EXPECT_FALSE(clap::available(1));
    // Entry 0 is marked missing as well, but its bundle is still open, so it is the one that
    // counts.
    EXPECT_EQ(clap::availableCount(), 1);
}

TEST(Vst3Catalogue, RefreshKeepsTheIndexAndReplacesOnlyWhatChanged) {
    CatalogueFolder folder;
    const std::string path = folder.putVst3Bundle("test_vst3", "Test.vst3");
    vst3::tryLoadBundle(path);
    ASSERT_EQ(vst3Names(), (std::vector<std::string>{"Test Gain", "Test Sine"}));
    // Used across the registrations below, which relies on a known id being refreshed in its place
    // and not moved.
    const vst3::Vst3PluginEntry* gain = vst3::entry(0);
    EXPECT_EQ(gain->id, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(gain->sub_categories, "Fx");
    EXPECT_EQ(gain->bundle, std::optional<uint16_t>(0));

    vst3::markAllMissing();
    const char* kept_name = gain->name.data();
    // The id is known, so index 0 comes back. Path and categories are new and get replaced, and
    // the link goes because no open bundle has this path.
    ASSERT_EQ(vst3::registerPlugin(classId(0xa0), "Test Gain", "Fx|Delay", "/other.vst3"), 0);
    EXPECT_FALSE(gain->missing);
    EXPECT_EQ(gain->name.data(), kept_name);  // unchanged text: kept
    EXPECT_EQ(gain->sub_categories, "Fx|Delay");
    EXPECT_FALSE(gain->bundle.has_value());
    ASSERT_EQ(vst3::registerPlugin(classId(0xa0), "Test Gain", "Fx", path), 0);
    // The path names an open bundle again, so the link returns without a second load.
    EXPECT_EQ(gain->bundle, std::optional<uint16_t>(0));
    EXPECT_EQ(vst3::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"), std::optional<uint16_t>(0));
}

TEST(PluginCatalogues, TheTablesRefuseThe513thIdAndThe129thBundle) {
    CatalogueFolder folder;
    // Fills both tables in step, with the CLAP limit as the bound for the two of them.
    for (uint16_t i = 0; i < clap::max_plugins; ++i) {
        ASSERT_EQ(clap::registerPlugin(fmt::format("id.{}", i), "n", "p"), i);
        graph::vst3_abi::ClassId id{};
        // One byte would repeat after 256 ids, so the high part goes into the next one: 300
        // becomes 44 and 1.
        id[0] = uint8_t(i), id[1] = uint8_t(i >> 8);
        ASSERT_EQ(vst3::registerPlugin(id, "n", "", "p"), i);
    }
    EXPECT_EQ(clap::registerPlugin("one.more", "n", "p").error(), BundleError::TooManyPlugins);
    EXPECT_EQ(vst3::registerPlugin(classId(0x77), "n", "", "p").error(), BundleError::TooManyPlugins);
    EXPECT_EQ(clap::registerPlugin("id.3", "refreshed", "p"), 3);  // known ids still refresh

    // A full table: a bundle registers nothing more and says so once.
    ConsoleCapture console;
    const std::string path = folder.put("test_clap", "gain.clap");
    // The scan succeeds although it can register nothing, and its bundle stays open. The library
    // holds two plugins, yet the warning appears once.
    ASSERT_TRUE(clap::scanBundle(path));
    EXPECT_EQ(console.matching("plugin limit reached"),
              std::vector<std::string>{"warning: CLAP: plugin limit reached, skipping remainder of '" + path + "'"});

    const std::string vst = folder.putVst3Bundle("test_vst3", "T.vst3");
    // Starts at 1 because scanBundle has already taken a CLAP slot. No VST3 bundle is open yet, so
    // that side needs one more after the loop to be full. Opening the same path again takes a new
    // slot each time.
    for (size_t i = 1; i < clap::max_bundles; ++i) {
        ASSERT_TRUE(clap::openBundle(path)) << i;
        ASSERT_TRUE(vst3::openBundle(vst)) << i;
    }
    ASSERT_TRUE(vst3::openBundle(vst));
    EXPECT_EQ(clap::openBundle(path).error(), BundleError::TooManyBundles);
    EXPECT_EQ(vst3::openBundle(vst).error(), BundleError::TooManyBundles);
}

// --- Opening in this process ----------------------------------------------------------------

TEST(ClapCatalogue, RefusingLibrariesGiveTheirErrorAndRunDeinitOnlyAfterInit) {
    struct Case {
        const char* variant;
        BundleError error;
        int deinit_calls;
    };
    // The last number shows how far opening got. A wrong version, a missing entry or a failed init
    // stops before there is anything to undo, so deinit must not run; a missing or empty factory
    // is noticed after init, so deinit runs once.
    for (const Case& c : {Case{"tc_major0", BundleError::IncompatibleVersion, 0},
                          Case{"tc_init_false", BundleError::EntryInitFailed, 0},
                          Case{"tc_no_factory", BundleError::NoFactory, 1},
                          Case{"tc_no_plugins", BundleError::NoPlugins, 1},
                          Case{"tc_no_entry", BundleError::MissingEntry, 0}}) {
        CatalogueFolder folder;
        const std::string path = folder.put(c.variant, "x.clap");
        // Held open here so the counter survives the registry closing the library.
        void* held = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The library must load here, so that the error checked below comes from what it contains
        // and not from the loader.
        ASSERT_NE(held, nullptr) << c.variant;
        const auto opened = clap::openBundle(path);
        ASSERT_FALSE(opened) << c.variant;
        EXPECT_EQ(opened.error(), c.error) << c.variant;
        // A refused bundle leaves no slot in use.
        EXPECT_EQ(clap::bundleCount(), 0);
        // A variant that does not export the counter gives null here and is judged by its error
        // alone.
        if (auto* calls = static_cast<int*>(::dlsym(held, "test_clap_deinit_calls"))) {
            EXPECT_EQ(*calls, c.deinit_calls) << c.variant;
        }
        ::dlclose(held);
    }
}

// The library lies in Contents/MacOS under the name given by CFBundleExecutable. With no
// Info.plist, no such key or an empty value, the bundle's own name without its suffix is used, so
// "Thing.clap" leads to "Thing". White space between key and value does not matter.
TEST(ClapCatalogue, AFolderBundleNamesItsLibraryInInfoPlistOrAfterItself) {
    struct Case {
        const char* plist;  // null: no Info.plist
        const char* library;
    };
    const std::string key = "<key>CFBundleExecutable</key>";
    for (const Case& c : {Case{nullptr, "Thing"}, Case{"<dict></dict>", "Thing"},
                          Case{"<key>CFBundleExecutable</key>\n<string></string>", "Thing"},
                          Case{"<key>CFBundleExecutable</key>\n\t<string>Other Name</string>", "Other Name"}}) {
        CatalogueFolder folder;
        folder.put("test_clap", std::string("Thing.clap/Contents/MacOS/") + c.library);
        if (c.plist) folder.putFile("Thing.clap/Contents/Info.plist", c.plist);
        const std::string bundle = (folder.scan / "Thing.clap").string();
        EXPECT_EQ(clap::libraryPath(bundle), bundle + "/Contents/MacOS/" + c.library);
        // The library was put only where the row expects it, so a wrongly derived name would fail
        // to open.
        EXPECT_TRUE(clap::openBundle(bundle)) << c.library;
    }
}

// The slash and 1023 letters make 1024 bytes. The caller gets the general MissingEntry; that the
// length was the cause is told only on the console.
TEST(ClapCatalogue, ALibraryPathOf1024BytesIsNameTooLong) {
    CatalogueFolder folder;
    ConsoleCapture console;
    const std::string path = "/" + std::string(1023, 'x');
    EXPECT_EQ(clap::openBundle(path).error(), BundleError::MissingEntry);
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"warning: CLAP: dlopen failed for '" + path + "': error.NameTooLong"});
}

TEST(Vst3Catalogue, RefusingModulesGiveTheirErrorAndCallExitAfterEntry) {
    struct Case {
        const char* variant;
        BundleError error;
        int exit_calls;
    };
    // Exit must be called just when the module's entry succeeded: not for tv_entry_false, once for
    // the other two. The factory count must be back at 0 in each row, also where a factory was
    // obtained and then held no audio class.
    for (const Case& c : {Case{"tv_entry_false", BundleError::EntryInitFailed, 0},
                          Case{"tv_no_factory", BundleError::NoFactory, 1},
                          Case{"tv_no_audio", BundleError::NoPlugins, 1}}) {
        CatalogueFolder folder;
        const std::string path = folder.put(c.variant, "x.vst3");  // a file: the library itself
        // This second handle keeps the library loaded after the registry has closed its own, so
        // its counters can still be read.
        void* held = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << c.variant;
        const auto opened = vst3::openBundle(path);
        ASSERT_FALSE(opened) << c.variant;
        EXPECT_EQ(opened.error(), c.error) << c.variant;
        EXPECT_EQ(*static_cast<int*>(::dlsym(held, "test_vst3_exit_calls")), c.exit_calls) << c.variant;
        EXPECT_EQ(*static_cast<int*>(::dlsym(held, "test_vst3_factory_refs")), 0) << c.variant;
        ::dlclose(held);
    }
}

// Opening the same file twice gives the same loaded library, so the handle held here sees the
// counters that the registry's use changes: one factory reference while the bundle is open, then
// none and a single exit call after deinit.
TEST(Vst3Catalogue, DeinitReleasesEachFactoryAndCallsModuleExit) {
    CatalogueFolder folder;
    const std::string path = folder.putVst3Bundle("test_vst3", "Test.vst3");
    void* held = ::dlopen(vst3::libraryPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr);
    vst3::tryLoadBundle(path);
    EXPECT_EQ(*static_cast<int*>(::dlsym(held, "test_vst3_factory_refs")), 1);  // IPluginFactory2 given back
    vst3::deinit();
    EXPECT_EQ(*static_cast<int*>(::dlsym(held, "test_vst3_factory_refs")), 0);
    EXPECT_EQ(*static_cast<int*>(::dlsym(held, "test_vst3_exit_calls")), 1);
    ::dlclose(held);
}

// --- Walking and listing in the scan child ---------------------------------------------

std::string nested(int levels, std::string_view leaf) {
    std::string path;
    // Puts the folders d0/, d1/ and so on in front of the leaf: two levels and "x.clap" give
    // "d0/d1/x.clap".
    for (int i = 0; i < levels; ++i) path += fmt::format("d{}/", i);
    return path + std::string(leaf);
}

// All three copies hold the same two plugins, so the names alone would not tell which copy was
// listed; the path of entry 0 does.
TEST(ClapCatalogue, TheWalkFindsBundlesDownToItsDepthAndNotThroughLinks) {
    CatalogueFolder folder;
    folder.put("test_clap", nested(8, "deep.clap"));    // 9 levels below the search folder
    folder.put("test_clap", nested(9, "deeper.clap"));  // 10 levels: not listed
    // Lies beside the search folder, so the walk could reach it only through the two links, one to
    // the file and one to its folder.
    const std::string outside = folder.put("test_clap", "../outside/linked.clap");
    std::filesystem::create_symlink(outside, folder.scan / "link.clap");
    std::filesystem::create_symlink(std::filesystem::path(outside).parent_path(), folder.scan / "linked_folder");
    ConsoleCapture console;
    clap::scanDirectoryRec(folder.scan.string(), 0);
    ASSERT_EQ(clapNames(), (std::vector<std::string>{"Test Gain", "Test Sine"}));
    EXPECT_EQ(clap::entry(0)->path, (folder.scan / nested(8, "deep.clap")).string());
    EXPECT_FALSE(clap::entry(0)->bundle.has_value());  // listed by the child, not opened here
    EXPECT_EQ(console.matching("found"), (std::vector<std::string>{"info: CLAP: found 'Test Gain' (id: test.clap.gain)",
                                                                   "info: CLAP: found 'Test Sine' (id: test.clap.sine)"}));
    // Exactly one such line means that neither the copy that lies too deep nor the linked one was
    // opened.
    EXPECT_EQ(console.matching("info: CLAP: opened"), std::vector<std::string>{"info: CLAP: opened '" + clap::entry(0)->path + "'"});
    EXPECT_FALSE(test_support::mapsFileBelow(folder.data.home()));
}

// "Foo.VST3" is no bundle because of its capitals, so the walk goes into it and finds Inner.vst3.
// The copy below nine folders is out of reach, and a file named just ".vst3" still counts as a
// bundle.
TEST(Vst3Catalogue, TheWalkTakesExactSuffixesFollowsLinksAndStopsAtItsDepth) {
    CatalogueFolder folder;
    folder.putVst3Bundle("test_vst3", "Foo.VST3/Inner.vst3");  // walked as a folder
    folder.put("test_vst3", nested(9, "deeper.vst3"));
    std::filesystem::create_directories(folder.scan / "d0");
    const std::string dot = folder.put("test_vst3", "d0/.vst3");  // a candidate: the library itself
    ConsoleCapture console;
    vst3::scanDirectoryRec(folder.scan.string(), 0);
    // Both bundles carry the same class ids, so the second one refreshes the entries of the first
    // and the list stays at two, while the console lines below appear twice.
    EXPECT_EQ(vst3Names(), (std::vector<std::string>{"Test Gain", "Test Sine"}));
    EXPECT_EQ(console.matching("info: VST3: loaded").size(), 2u);  // both bundles, each in its child
    EXPECT_EQ(console.matching("info: VST3: found 'Test Sine' (cid: b0b1b2b3b4b5b6b7b8b9babbbcbdbebf, "
                               "subcat: 'Instrument|Synth')")
                  .size(),
              2u);
    EXPECT_FALSE(test_support::mapsFileBelow(folder.data.home()));
}

// One row of the suite: the bad bundle to place and the warning it must cause.
struct ChildCase {
    const char* label;
    scan::Format format;
    const char* variant;  // null: a text file
    std::string line;     // the first warning's start; "<p>" stands for the bundle's path
    // Every row but clapNoLibrary expects a single warning; that one expects two, and only its
    // first is compared with `line`.
    size_t warnings = 1;
};

class ChildScan : public testing::TestWithParam<ChildCase> {};

// Sets a bad bundle beside a good one, walks the folder and expects the bad one's warnings
// together with the good one's two plugins. Whichever of the two the walk meets first, the result
// has to be the same.
TEST_P(ChildScan, ABadBundleCostsItselfOnly) {
    const ChildCase& c = GetParam();
    CatalogueFolder folder;
    const bool is_clap = c.format == scan::Format::clap;
    const std::string name = is_clap ? "bad.clap" : "bad.vst3";
    const std::string path = c.variant ? folder.put(c.variant, name) : folder.putFile(name, "not a library\n");
    if (is_clap) folder.put("test_clap", "good.clap");
    else folder.putVst3Bundle("test_vst3", "Good.vst3");
    ConsoleCapture console;
    if (is_clap) clap::scanDirectoryRec(folder.scan.string(), 0);
    else vst3::scanDirectoryRec(folder.scan.string(), 0);
    std::string expected = c.line;
    // The path is known only now that the folder exists. Each row's line must contain the mark, as
    // the result of find is used directly.
    expected.replace(expected.find("<p>"), 3, path);
    const auto warnings = console.matching("warning:");
    ASSERT_EQ(warnings.size(), c.warnings) << c.label;
    // Compares just the beginning, since a row may stop early: vst3NoLibrary ends at the colon
    // after the path and leaves the reason open.
    EXPECT_EQ(warnings[0].substr(0, expected.size()), expected) << c.label;
    EXPECT_EQ(is_clap ? clap::count() : vst3::count(), 2) << c.label;  // the good bundle's two
    EXPECT_FALSE(test_support::mapsFileBelow(folder.data.home())) << c.label;
}

// Shared start of the load failures; a row adds the error's name, so clapNoFactory expects
// "error.NoFactory" at the end.
const std::string clap_failed = "warning: CLAP: failed to load '<p>': error.";
const std::string vst3_failed = "warning: VST3: failed to load bundle '<p>': error.";

// The rows cover a child that answers with an error, one that dies from a signal and one that does
// not answer in time. The hang rows spell out 1.5 s, which ties them to the time limit in force
// here. Labels become test names, so they have to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    PluginCatalogues, ChildScan,
    testing::Values(
        ChildCase{"clapMajor0", scan::Format::clap, "tc_major0", clap_failed + "IncompatibleVersion"},
        ChildCase{"clapInitFalse", scan::Format::clap, "tc_init_false", clap_failed + "EntryInitFailed"},
        ChildCase{"clapNoFactory", scan::Format::clap, "tc_no_factory", clap_failed + "NoFactory"},
        ChildCase{"clapNoPlugins", scan::Format::clap, "tc_no_plugins", clap_failed + "NoPlugins"},
        ChildCase{"clapNoEntry", scan::Format::clap, "tc_no_entry", clap_failed + "MissingEntry"},
        ChildCase{"clapNoLibrary", scan::Format::clap, nullptr, "warning: CLAP: dlopen failed for '<p>': error.FileNotFound", 2},
        ChildCase{"clapCrash", scan::Format::clap, "tc_crash", "warning: CLAP: scanning '<p>' crashed (SIGILL), skipped"},
        ChildCase{"clapHang", scan::Format::clap, "tc_hang", "warning: CLAP: scanning '<p>' did not answer within 1.5 s, skipped"},
        ChildCase{"vst3EntryFalse", scan::Format::vst3, "tv_entry_false", vst3_failed + "EntryInitFailed"},
        ChildCase{"vst3NoFactory", scan::Format::vst3, "tv_no_factory", vst3_failed + "NoFactory"},
        ChildCase{"vst3NoLibrary", scan::Format::vst3, nullptr, "warning: VST3: skipping '<p>': "},
        ChildCase{"vst3Crash", scan::Format::vst3, "tv_crash", "warning: VST3: scanning '<p>' crashed (SIGILL), skipped"},
        ChildCase{"vst3Hang", scan::Format::vst3, "tv_hang", "warning: VST3: scanning '<p>' did not answer within 1.5 s, skipped"}),
    [](const testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.label); });

// A plugin whose entry starts a helper that keeps the answer's pipe open is listed as soon
// as its answer is complete and the child has ended, not skipped after the time limit.
TEST(PluginCatalogues, AHelperHoldingThePipeDoesNotHoldTheListing) {
    CatalogueFolder folder;
    folder.put("tc_helper", "helper.clap");
    ConsoleCapture console;
    // A steady clock, so that a change of the system time during the walk cannot distort the
    // result.
    const auto started = std::chrono::steady_clock::now();
    clap::scanDirectoryRec(folder.scan.string(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("listed in %.2f s (time limit %.1f s)\n", seconds, double(scan::timeLimit().count()) / 1000);
    EXPECT_EQ(clap::count(), 2);
    EXPECT_TRUE(console.matching("warning:").empty());
    // Waiting for the helper to let go of the pipe would run into the limit, so staying below it
    // is proof enough. The limit counts milliseconds, hence the division.
    EXPECT_LT(seconds, double(scan::timeLimit().count()) / 1000);
}

// Opened directly, such a module gives NoPlugins, but a walk takes it as normal and adds neither
// an entry nor a warning. CLAP differs: its NoPlugins row in the suite above expects a warning.
TEST(PluginCatalogues, AModuleWithoutAudioClassesIsSkippedWithoutAWord) {
    CatalogueFolder folder;
    folder.put("tv_no_audio", "none.vst3");
    ConsoleCapture console;
    vst3::scanDirectoryRec(folder.scan.string(), 0);
    EXPECT_EQ(vst3::count(), 0);
    EXPECT_TRUE(console.matching("warning:").empty());
}

TEST(PluginCatalogues, AMissingScannerSkipsTheBundleWithAWarning) {
    CatalogueFolder folder;
    const std::string path = folder.put("test_clap", "gain.clap");
    // The bundle itself is good; only the program that would list it does not exist, so any
    // failure comes from starting the child.
    scan::setScannerPath((folder.scan / "no-such-scanner").string());
    ConsoleCapture console;
    clap::scanDirectoryRec(folder.scan.string(), 0);
    EXPECT_EQ(clap::count(), 0);
    ASSERT_EQ(console.lines().size(), 1u);
    // rfind from position 0 can match only at the start, so this checks the beginning of the line
    // and leaves the rest open.
    EXPECT_EQ(console.lines()[0].rfind("warning: CLAP: scanning '" + path + "' could not start the scanner", 0), 0u);
}

// --- The child's answer ---------------------------------------------------------------------

TEST(PluginScanAnswer, EveryLineIsCheckedBeforeAnythingIsUsed) {
    const std::string vst_id = "000102030405060708090a0b0c0d0e0f";
    struct Case {
        const char* label;
        scan::Format format;
        std::string text;
        bool usable;
    };
    // One byte past the limit, the shortest name that has to be refused.
    const std::string long_name(scan::max_text_bytes + 1, 'n');
    // An answer is made of lines: L carries a log line, P an id, a name and categories parted by
    // tabs, E the name of an error, and D ends it. D must be there, be last and have its newline.
    // One bad line makes the whole answer unusable, even if good plugins came before it.
    for (const Case& c : {
             Case{"plugins", scan::Format::clap, "L info: CLAP: opened 'x'\nP a.b\tName\t\nP c.d\tOther\t\nD\n", true},
             Case{"error", scan::Format::clap, "E NoFactory\nD\n", true},
             Case{"vst3", scan::Format::vst3, "P " + vst_id + "\tName\tFx\nD\n", true},
             Case{"noDone", scan::Format::clap, "P a.b\tName\t\n", false},
             Case{"afterDone", scan::Format::clap, "D\nP a.b\tName\t\n", false},
             Case{"unterminated", scan::Format::clap, "D", false},
             Case{"unknownKind", scan::Format::clap, "X hello\nD\n", false},
             Case{"unknownError", scan::Format::clap, "E Segfault\nD\n", false},
             Case{"pluginAfterError", scan::Format::clap, "E NoFactory\nP a.b\tName\t\nD\n", false},
             Case{"oneField", scan::Format::clap, "P a.b\nD\n", false},
             Case{"emptyId", scan::Format::clap, "P \tName\t\nD\n", false},
             Case{"longName", scan::Format::clap, "P a.b\t" + long_name + "\t\nD\n", false},
             Case{"controlByte", scan::Format::clap, "P a.b\tNa\x01me\t\nD\n", false},
             Case{"badUtf8", scan::Format::clap, "P a.b\tNa\xffme\t\nD\n", false},
             Case{"vst3ShortId", scan::Format::vst3, "P " + vst_id.substr(1) + "\tName\t\nD\n", false},
             Case{"vst3UpperId", scan::Format::vst3, "P 000102030405060708090A0B0C0D0E0F\tName\t\nD\n", false},
             Case{"strayLog", scan::Format::clap, "L rm -rf\nD\n", false},
         }) {
        // Stricter than hexToTuid: an upper-case class id is refused here, though that function
        // reads it.
        const auto answer = scan::parseAnswer(c.format, c.text);
        EXPECT_EQ(answer.has_value(), c.usable) << c.label;
    }
    const auto answer = scan::parseAnswer(scan::Format::clap, "L info: a\nP a.b\tName\t\nD\n");
    ASSERT_TRUE(answer);
    // The kind letter and its space are taken off, and the rest is kept word for word.
    EXPECT_EQ(answer->log_lines, std::vector<std::string>{"info: a"});
    ASSERT_EQ(answer->plugins.size(), 1u);
    EXPECT_EQ(answer->plugins[0].name, "Name");
    // What a child writes is always readable back.
    const std::string written = scan::encodeListed({"odd\tid", "line\nbreak", ""}) + std::string(scan::done_line);
    EXPECT_TRUE(scan::parseAnswer(scan::Format::clap, written));
}

}  // namespace
