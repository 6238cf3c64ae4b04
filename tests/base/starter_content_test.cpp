/*
 * Checks what the unpacker writes into a data folder on a first start, what a later start leaves
 * alone and which paths it refuses. The calls under test take no folder path here, so each test
 * constructs its TempDataFolder first, may seed it with files, then runs firstStart() and compares
 * the disk with the embedded file table. An existing entry named themes marks the folder as set
 * up, so a test that wants a second unpacking removes it. One test also hands unpack() entries of
 * its own.
 */
#include "base/starter_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/paths.h"
#include "support/temp_data_folder.h"

namespace {

using test_support::TempDataFolder;
namespace fs = std::filesystem;

// Paths come back relative to root, so they compare directly with the embedded paths. Directories
// are left out, so an empty one never shows up here.
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// A failed ASSERT_TRUE returns from this helper only: the standard folders are then not created,
// but the calling test carries on.
void firstStart() {
    auto report = starter_content::unpackIfFirstRun();
    ASSERT_TRUE(report) << errorName(report.error());
    paths::createStandardFolders();
}

TEST(StarterContent, FirstStartUnpacksEveryFileAndASecondStartChangesNothing) {
    TempDataFolder folder;
    firstStart();
    std::set<std::string> expected;
    for (const auto& file : starter_content::embeddedFiles()) expected.insert(std::string(file.path));
    EXPECT_EQ(filesUnder(folder.data()), expected);
    for (const char* theme : {"amethyst", "dark", "light", "ochre", "woodland"})
        EXPECT_TRUE(folder.exists(std::string("themes/") + theme + ".json")) << theme;
    EXPECT_EQ(expected.count("orca/demo.orca"), 1u);
    EXPECT_EQ(expected.count("subpatches/Tavrin.subpatch"), 1u);
    size_t themes = 0;
    // The bool adds 0 or 1, so this counts the names under themes/.
    for (const auto& name : expected) themes += name.starts_with("themes/");
    EXPECT_EQ(themes, 30u);
    // No embedded file lies in this folder, so filesUnder() cannot show it and it needs a check of
    // its own.
    EXPECT_TRUE(fs::is_directory(folder.data() / "plugins/.cache"));

    // The embedded bytes arrive unchanged.
    const std::string ochre = folder.read("themes/ochre.json");
    EXPECT_NE(ochre.find("\"accent\": [148, 108, 168]"), std::string::npos) << ochre;
    const std::string demo = folder.read("orca/demo.orca");
    // The exact length, 12 * 41 - 1 = 491 bytes, would give away a line ending translated or added
    // on the way to disk.
    EXPECT_EQ(demo.size(), 12u * 41u - 1u);
    EXPECT_TRUE(demo.starts_with("#.ORCA.DEMO.#"));

    // One file is edited and another deleted, so the second start must neither revert a change nor
    // bring back what the user removed.
    folder.write("themes/ochre.json", "{\"bg\":[1,2,3]}");
    std::filesystem::remove(folder.data() / "orca/demo.orca");
    firstStart();
    EXPECT_EQ(folder.read("themes/ochre.json"), "{\"bg\":[1,2,3]}");
    EXPECT_FALSE(folder.exists("orca/demo.orca"));  // "themes" exists: nothing is unpacked again
}

// 53 files: 30 themes, 20 CS-80 presets, the two starter subpatches and the ORCA demo,
// in the archive and in a data folder after the first start alike.
TEST(StarterContent, HoldsFiftyThreeFilesInTheirFourFolders) {
    TempDataFolder folder;
    firstStart();
    // A set merges equal paths, so the 53 below counts distinct files.
    std::set<std::string> embedded;
    for (const auto& file : starter_content::embeddedFiles()) embedded.insert(std::string(file.path));
    std::set<std::string> unpacked = filesUnder(folder.data());
    for (const auto* files : {&embedded, &unpacked}) {
        SCOPED_TRACE(files == &embedded ? "the archive" : "the data folder");
        EXPECT_EQ(files->size(), 53u);
        std::map<std::string, size_t> per_folder;
        // The key keeps everything up to the last slash, so a file in presets/CS80/ counts under
        // that whole prefix. A name without a slash would give npos + 1 = 0 and so an empty key,
        // which the expected map lacks.
        for (const std::string& name : *files) ++per_folder[name.substr(0, name.rfind('/') + 1)];
        EXPECT_EQ(per_folder, (std::map<std::string, size_t>{
                                  {"themes/", 30}, {"presets/CS80/", 20}, {"subpatches/", 2}, {"orca/", 1}}));
        EXPECT_EQ(files->count("subpatches/Tavrin.subpatch"), 1u);
        EXPECT_EQ(files->count("subpatches/Sleep Pad 432.subpatch"), 1u);
    }
}

TEST(StarterContent, AThemesFileCountsAsSetUp) {
    TempDataFolder folder;
    // A plain file is enough: the first-run check goes by the name being there, not by it being a
    // folder.
    folder.write("themes", "not a folder");
    firstStart();
    EXPECT_FALSE(folder.exists("orca/demo.orca"));
}

TEST(StarterContent, UnpackingAgainNeverOverwritesUserFiles) {
    TempDataFolder folder;
    firstStart();
    folder.write("orca/demo.orca", "edited");
    // Without themes the next call counts as a first run again, while the edited demo is the one
    // starter file still in place. That gives kept = 1 and written = 53 - 1 = 52.
    fs::remove_all(folder.data() / "themes");
    fs::remove_all(folder.data() / "presets");
    fs::remove_all(folder.data() / "subpatches");
    auto report = starter_content::unpackIfFirstRun();
    ASSERT_TRUE(report);
    EXPECT_EQ(folder.read("orca/demo.orca"), "edited");
    EXPECT_EQ(report->kept, 1u);
    EXPECT_EQ(report->written, starter_content::embeddedFiles().size() - 1);
}

TEST(StarterContent, AUsersOwnSubpatchOfAStarterNameIsKept) {
    TempDataFolder folder;
    // There is no themes entry yet, so this start still unpacks and meets the user's file on the
    // way.
    folder.write("subpatches/Tavrin.subpatch", "mine");
    firstStart();
    EXPECT_EQ(folder.read("subpatches/Tavrin.subpatch"), "mine");
    EXPECT_TRUE(folder.exists("orca/demo.orca"));  // the rest is unpacked beside it
}

TEST(StarterContent, NeverWritesThroughLinksOrOutsideTheFolder) {
    TempDataFolder folder;
    const fs::path outside = folder.home() / "outside";
    fs::create_directories(outside);
    // Following this link would put demo.orca into the outside folder. The link must also survive
    // as a link, not be replaced by a real folder.
    fs::create_directory_symlink(outside, folder.data() / "orca");
    firstStart();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(folder.data() / "orca"));

    static const unsigned char bytes[] = "x";
    // The first five must be refused: two climb out through .., one is absolute, one starts with a
    // dot and one is empty. The good entry comes last, which shows that a refusal does not end the
    // run.
    const starter_content::EmbeddedFile hostile[] = {
        {"../escaped", bytes, 1}, {"/tmp/absolute", bytes, 1}, {"a/../../escaped", bytes, 1},
        {".hidden", bytes, 1},    {"", bytes, 1},               {"ok/file", bytes, 1},
    };
    auto report = starter_content::unpack(paths::dataFolderDescriptor(), hostile);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->refused, 5u);
    EXPECT_EQ(report->written, 1u);
    // Both climbing paths resolve to this same place, so one check covers them.
    EXPECT_FALSE(fs::exists(folder.data().parent_path() / "escaped"));
    EXPECT_EQ(folder.read("ok/file"), "x");
}

}  // namespace
