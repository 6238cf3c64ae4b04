/*
 * Exercises the path helpers against real files in a temporary home folder. A TempDataFolder comes
 * first in the tests that touch the disk, because the data folder, its descriptor and the projects
 * folder are state shared by all functions in paths. Files are then prepared or inspected through
 * the fixture, while the calls under test take names relative to the data folder.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_data_folder.h"

namespace {

using test_support::TempDataFolder;

TEST(Paths, DataFolderIsCreatedUnderHomeAndJoinChecksLength) {
    TempDataFolder folder;
    EXPECT_EQ(paths::dataFolder(), folder.data().string());
    EXPECT_TRUE(std::filesystem::is_directory(folder.data()));
    EXPECT_GE(paths::dataFolderDescriptor(), 0);

    paths::PathBuffer buffer;
    auto joined = paths::join(buffer, "program/settings.json");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, folder.data().string() + "/program/settings.json");

    // The longest name that still fits. With a capacity of 100 and a folder of 20 bytes it would
    // be 78, since 20 + 1 + 78 + 1 = 100; one byte more must fail.
    const size_t room = paths::path_capacity - paths::dataFolder().size() - 2;  // "/" and the NUL
    EXPECT_TRUE(paths::join(buffer, std::string(room, 'a')));
    auto too_long = paths::join(buffer, std::string(room + 1, 'a'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), Error::NameTooLong);
}

TEST(Paths, OverlongOrMissingHomeCreatesNothing) {
    TempDataFolder folder;
    // Each part stays below the usual limit of 255 bytes for one name, so it is the length of the
    // whole path that gets refused.
    const std::string part(200, 'h');
    const std::string home = (folder.home() / part / part / part / part / part).string();
    auto status = paths::openDataFolder(home);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::NameTooLong);
    // The first part would exist if folders were created one by one before the full length was
    // checked.
    EXPECT_FALSE(std::filesystem::exists(folder.home() / part));
    EXPECT_EQ(paths::openDataFolder("").error(), Error::NoHomeDirectory);
    // The fixture had a data folder open, so a failed opening must also give up the earlier
    // descriptor.
    EXPECT_EQ(paths::dataFolderDescriptor(), -1);
}

TEST(Paths, PlainFileNames) {
    // The name with a NUL is built with an explicit length; otherwise it would end at "a" and
    // count as plain.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ochre", true},       {"my theme 2", true}, {"caf\xC3\xA9", true},  {"", false},
        {".", false},          {"..", false},        {".hidden", false},     {"a/b", false},
        {"../x", false},       {"/etc", false},      {std::string("a\0b", 3), false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(paths::isPlainFileName(name), plain) << name;
    EXPECT_TRUE(paths::isPlainRelativePath("themes/ochre.json"));
    // Each part between slashes is checked, so "..", an empty part or a leading slash makes the
    // whole path fail.
    EXPECT_FALSE(paths::isPlainRelativePath("themes/../../x"));
    EXPECT_FALSE(paths::isPlainRelativePath("themes//x"));
    EXPECT_FALSE(paths::isPlainRelativePath("/themes/x"));
}

TEST(Paths, StandardFoldersExist) {
    TempDataFolder folder;
    paths::createStandardFolders();
    for (const char* name : {"saves", "logs", "autosaves", "program", "samples/loops", "plugins/user", "plugins/.cache"})
        EXPECT_TRUE(std::filesystem::is_directory(folder.data() / name)) << name;
}

TEST(Paths, ProjectsFolderOverride) {
    TempDataFolder folder;
    const auto projects = folder.home() / "my projects";
    // The folder has to exist, because an override that names a missing folder is ignored.
    std::filesystem::create_directories(projects);
    struct Case {
        std::string text;
        std::string expected;
    };
    // Blanks around the path are trimmed, but the one inside "my projects" must stay.
    const std::vector<Case> cases = {
        {" \t" + projects.string() + "\r\n", projects.string()},
        {projects.string(), projects.string()},
        {"  \n\t ", ""},
        {(folder.home() / "missing").string(), ""},
        {std::string(2000, ' ') + projects.string(), ""},  // the path lies past the first 1,024 bytes
        {projects.string() + std::string("\0x", 2), ""},
    };
    for (const auto& c : cases) {
        folder.write(paths::projects_dir_file, c.text);
        // Each read replaces the earlier result. The blank text follows two valid paths and must
        // clear the folder instead of keeping the last one.
        paths::readProjectsFolder();
        EXPECT_EQ(paths::projectsFolder(), c.expected) << c.text.substr(0, 80);
    }
    std::filesystem::remove(folder.data() / paths::projects_dir_file);
    paths::readProjectsFolder();
    EXPECT_EQ(paths::projectsFolder(), "");
}

TEST(Paths, ReadFileLimitsAndErrors) {
    TempDataFolder folder;
    // The limit is inclusive: 4096 bytes are read and 4097 are refused, not cut short.
    folder.write("program/exact", std::string(4096, 'x'));
    folder.write("program/over", std::string(4097, 'x'));
    EXPECT_EQ(paths::readFile("program/exact", 4096)->size(), 4096u);
    EXPECT_EQ(paths::readFile("program/over", 4096).error(), Error::FileTooBig);
    EXPECT_EQ(paths::readFile("program/none", 4096).error(), Error::FileNotFound);
    // "program" exists as a folder, so this is a failed read and not a missing file.
    EXPECT_EQ(paths::readFile("program", 4096).error(), Error::ReadFailed);
    EXPECT_EQ(paths::readFile("../outside", 4096).error(), Error::InvalidName);
}

TEST(Paths, AtomicWriteReplacesOrLeavesTheOldFile) {
    TempDataFolder folder;
    ASSERT_TRUE(paths::writeFileAtomic("program/a.json", "first"));
    EXPECT_EQ(folder.read("program/a.json"), "first");
    ASSERT_TRUE(paths::writeFileAtomic("program/a.json", "second"));
    EXPECT_EQ(folder.read("program/a.json"), "second");

    // Makes the replacing step fail after the new content has been prepared, which is when the old
    // file must still be whole.
    paths::failNextRenameForTesting();
    EXPECT_FALSE(paths::writeFileAtomic("program/a.json", "third, cut short"));
    EXPECT_EQ(folder.read("program/a.json"), "second");
    // No temporary file is left behind.
    size_t entries = 0;
    // Only a.json was written to this folder, so a temporary file left beside it would raise the
    // count to 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.data() / "program")) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
