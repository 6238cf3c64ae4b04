/*
 * Runs the paths functions against real files and folders: choosing and opening the data folder,
 * checking names, reading with a size limit, and replacing files as a whole. A test that needs a
 * disk builds a TempDataFolder first, which opens a data folder for the whole process, and then
 * compares what the paths calls return with what is on disk. The open folder, the console sink,
 * the recorded start-up failure and the armed rename failure are state that outlives a single
 * call, so the order of opening, closing and resetting matters. The crash tests fork children that
 * save in a loop, kill them, and read the file only after the child has been reaped.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graph/services/message_log.h"
#include "base/startup_failure.h"
#include "support/temp_data_folder.h"

namespace {

using test_support::TempDataFolder;

TEST(Paths, DataFolderIsCreatedUnderHomeAndJoinChecksLength) {
    // The fixture has opened its data folder by the time its constructor returns, so the calls
    // below need no openDataFolder first.
    TempDataFolder folder;
    EXPECT_EQ(paths::dataFolder(), folder.data().string());
    EXPECT_TRUE(std::filesystem::is_directory(folder.data()));
    EXPECT_GE(paths::dataFolderDescriptor(), 0);

    paths::PathBuffer buffer;
    auto joined = paths::join(buffer, "program/settings.json");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, folder.data().string() + "/program/settings.json");

    // The longest name that still fits. With a capacity of 1000 and a folder of 40 bytes, say, it
    // would be 1000 - 40 - 2 = 958. This length has to pass and one byte more has to fail, which
    // pins the limit from both sides.
    const size_t room = paths::path_capacity - paths::dataFolder().size() - 2;  // "/" and the NUL
    EXPECT_TRUE(paths::join(buffer, std::string(room, 'a')));
    // Static, so the sink's lambda can use it without a capture. It therefore keeps its lines if
    // the test is repeated in one process, hence the clear().
    static std::vector<std::string> console;
    console.clear();
    graph::message_log::setConsoleSink([](std::string_view line) { console.emplace_back(line); });
    auto too_long = paths::join(buffer, std::string(room + 1, 'a'));
    // The sink is taken off before the ASSERT lines, since a failed ASSERT returns from the test
    // at once and would leave it installed for the tests that follow.
    graph::message_log::setConsoleSink(nullptr);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), Error::NameTooLong);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "error: paths.join: buffer too small for '" + std::string(room + 1, 'a') + "'");
}

TEST(Paths, OverlongOrMissingHomeCreatesNothing) {
    TempDataFolder folder;
    const std::string part(200, 'h');
    // Five parts of 200 bytes with their slashes make 1,005 bytes on top of the temporary home.
    // Each part is short enough to be a valid file name by itself, so it is the length of the
    // whole path that is refused.
    const std::string home = (folder.home() / part / part / part / part / part).string();
    auto status = paths::openDataFolder(home);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::NameTooLong);
    // Even the first part must be absent: the length has to be checked before the first folder is
    // made, or a refused path would leave half a tree behind.
    EXPECT_FALSE(std::filesystem::exists(folder.home() / part));
    EXPECT_EQ(paths::openDataFolder("").error(), Error::AppDataDirUnavailable);
    // The fixture had a folder open, so -1 shows that a failed open does not leave the previous
    // folder in use.
    EXPECT_EQ(paths::dataFolderDescriptor(), -1);
}

// Every failure to make the data folder is described with the path and what to do.
TEST(Paths, DataFolderFailuresNameThePathAndWhatToDo) {
    TempDataFolder folder;
    // A home that is a plain file makes folder creation fail for root too, which a folder without
    // write permission would not.
    std::ofstream(folder.home() / "plain file") << "x";
    const std::string under_a_file = (folder.home() / "plain file").string();
    struct Case {
        std::string home;
        Error error;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"", Error::AppDataDirUnavailable, {"HOME is not set", "HOME set to"}},
        {under_a_file, Error::WriteFailed,
         {"'" + under_a_file + "/.local/share/braidwell'", "'" + under_a_file + "' writable"}},
        {(folder.home() / std::string(1100, 'h')).string(), Error::NameTooLong, {"shorter path"}},
    };
    for (const auto& c : cases) {
        // Clears the failure recorded by the case before, so the words found below can only come
        // from this open.
        startup_failure::clear();
        auto status = paths::openDataFolder(c.home);
        ASSERT_FALSE(status) << c.home;
        EXPECT_EQ(status.error(), c.error) << c.home;
        // The status carries just an error code. The path and the advice are recorded during the
        // open and come back through startup_failure, so the line has to be fetched before the
        // next clear().
        const std::string line = startup_failure::line(status.error());
        EXPECT_TRUE(line.starts_with("error: " + std::string(errorName(c.error)) + ": ")) << line;
        for (const auto& word : c.words) EXPECT_NE(line.find(word), std::string::npos) << line;
    }
    startup_failure::clear();
}

// Where the data folder goes for each HOME and XDG_DATA_HOME, and when the earlier place
// under Library is kept.
TEST(Paths, TheDataFolderFollowsXdgAndKeepsAnEarlierFolderThatHoldsFiles) {
    TempDataFolder scratch;
    // Closes the folder the fixture opened, so the first case starts with none open, as the later
    // ones do after the close at the end of the loop.
    paths::closeDataFolder();
    namespace fs = std::filesystem;
    const fs::path root = scratch.home() / "cases";
    struct Case {
        const char* name;
        std::string home, xdg;                  // "" for unset
        std::vector<std::string> existing;      // folders there before the start, under root
        std::string expected;                   // under root
        bool earlier;
    };
    const std::string h = (root / "h").string(), x = (root / "x").string();
    // An absolute XDG_DATA_HOME wins over HOME, and a relative one is ignored. The Library folder
    // is used only when it exists and the usual place does not, even with XDG_DATA_HOME set: with
    // h/Library/Application Support/braidwell present and x/braidwell absent, the Library one is
    // opened. The folders made for these cases are empty, so it is the folder's presence that
    // decides, and its parent alone does not count.
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME set", h, x, {}, "x/braidwell", false},
        {"XDG_DATA_HOME unset", h, "", {}, "h/.local/share/braidwell", false},
        {"XDG_DATA_HOME relative", h, "rel/data", {}, "h/.local/share/braidwell", false},
        {"XDG_DATA_HOME with a slash at its end", h, x + "/", {}, "x/braidwell", false},
        {"the earlier folder alone", h, "", {"h/Library/Application Support/braidwell"},
         "h/Library/Application Support/braidwell", true},
        {"the earlier folder alone, XDG_DATA_HOME set", h, x, {"h/Library/Application Support/braidwell"},
         "h/Library/Application Support/braidwell", true},
        {"both folders", h, "", {"h/Library/Application Support/braidwell", "h/.local/share/braidwell"},
         "h/.local/share/braidwell", false},
        {"neither folder, only their parents", h, "", {"h/Library/Application Support", "h/.local/share"},
         "h/.local/share/braidwell", false},
        {"HOME unset, XDG_DATA_HOME set", "", x, {}, "x/braidwell", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening creates the chosen folder, so each case needs an empty root. Otherwise
        // h/.local/share/braidwell, made by the second case, would turn "the earlier folder alone"
        // into "both folders".
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& folder : c.existing) fs::create_directories(root / folder);
        auto status = paths::openDataFolder(c.home, c.xdg);
        ASSERT_TRUE(status) << errorName(status.error());
        EXPECT_EQ(paths::dataFolder(), (root / c.expected).string());
        EXPECT_TRUE(fs::is_directory(root / c.expected));
        EXPECT_EQ(paths::dataFolderPlace().earlier, c.earlier);
        // The place a new user gets is named even when the earlier one is kept.
        EXPECT_EQ(paths::dataFolderPlace().usual,
                  (root / (c.xdg.starts_with("/") ? "x/braidwell" : "h/.local/share/braidwell")).string());
        paths::closeDataFolder();
    }

    // A plain file where the earlier folder would be is not a folder that holds files.
    fs::remove_all(root);
    fs::create_directories(root / "h/Library/Application Support");
    std::ofstream(root / "h/Library/Application Support/braidwell") << "x";
    ASSERT_TRUE(paths::openDataFolder(h, ""));
    EXPECT_EQ(paths::dataFolder(), (root / "h/.local/share/braidwell").string());
    paths::closeDataFolder();

    // No place at all, and a place that cannot be made: the start-up failure names the
    // folder tried and the variable to change.
    struct Failure {
        const char* name;
        std::string home, xdg;
        Error error;
        std::vector<std::string> words;
    };
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    const std::string file = (root / "file").string();
    // The message has to name the variable that chose the place. In the third case HOME is usable,
    // yet the open fails with advice about XDG_DATA_HOME instead of quietly falling back to HOME.
    const std::vector<Failure> failures = {
        {"neither", "", "", Error::AppDataDirUnavailable, {"HOME is not set", "HOME/.local/share/braidwell"}},
        {"XDG_DATA_HOME relative, HOME unset", "", "rel", Error::AppDataDirUnavailable, {"HOME is not set"}},
        {"unwritable XDG_DATA_HOME", h, file, Error::WriteFailed,
         {"'" + file + "/braidwell'", "XDG_DATA_HOME set to a folder you can write to"}},
        {"unwritable HOME", file, "", Error::WriteFailed,
         {"'" + file + "/.local/share/braidwell'", "HOME set to a folder you can write to"}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        startup_failure::clear();
        auto status = paths::openDataFolder(f.home, f.xdg);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), f.error);
        const std::string line = startup_failure::line(status.error());
        for (const auto& word : f.words) EXPECT_NE(line.find(word), std::string::npos) << line;
        EXPECT_EQ(paths::dataFolderDescriptor(), -1);
    }
    startup_failure::clear();
    ASSERT_TRUE(paths::openDataFolder(scratch.home().string()));  // for the fixture's end
}

// The console and the session log say which folder is in use, and why an earlier one is.
TEST(Paths, TheFolderInUseIsSaid) {
    TempDataFolder scratch;
    namespace fs = std::filesystem;
    static std::vector<std::string> console;
    graph::message_log::setConsoleSink([](std::string_view line) { console.emplace_back(line); });
    // Each round has a home of its own, so the folder created under "new" cannot affect which
    // place is picked under "old".
    for (bool earlier : {false, true}) {
        paths::closeDataFolder();
        const fs::path home = scratch.home() / (earlier ? "old" : "new");
        if (earlier) fs::create_directories(home / "Library/Application Support/braidwell");
        ASSERT_TRUE(paths::openDataFolder(home.string()));
        // Cleared after the open, so the single line expected below is the one from
        // reportDataFolder and not something printed while opening.
        console.clear();
        paths::reportDataFolder();
        ASSERT_EQ(console.size(), 1u);
        if (earlier)
            EXPECT_EQ(console[0], "info: data folder: " + (home / "Library/Application Support/braidwell").string() +
                                      " (the earlier place, kept because it holds your files and " +
                                      (home / ".local/share/braidwell").string() +
                                      " does not exist; move the folder there to use the usual place)");
        else
            EXPECT_EQ(console[0], "info: data folder: " + (home / ".local/share/braidwell").string());
    }
    graph::message_log::setConsoleSink(nullptr);
    paths::closeDataFolder();
    ASSERT_TRUE(paths::openDataFolder(scratch.home().string()));
}

TEST(Paths, PlainFileNames) {
    // Spaces inside a name and UTF-8 bytes are accepted; an empty name, a leading dot, a slash and
    // a NUL are not. The last entry passes its length of 3 because a string built from the literal
    // alone would stop at the NUL and become "a", which is a plain name.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ochre", true},       {"my theme 2", true}, {"caf\xC3\xA9", true},  {"", false},
        {".", false},          {"..", false},        {".hidden", false},     {"a/b", false},
        {"../x", false},       {"/etc", false},      {std::string("a\0b", 3), false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(paths::isPlainFileName(name), plain) << name;
    // A relative path is held to the same rule part by part: "themes//x" has an empty part in the
    // middle and "/themes/x" an empty one at the start.
    EXPECT_TRUE(paths::isPlainRelativePath("themes/ochre.json"));
    EXPECT_FALSE(paths::isPlainRelativePath("themes/../../x"));
    EXPECT_FALSE(paths::isPlainRelativePath("themes//x"));
    EXPECT_FALSE(paths::isPlainRelativePath("/themes/x"));
}

TEST(Paths, StandardFoldersExist) {
    TempDataFolder folder;
    paths::createStandardFolders();
    // The nested names show that missing parents are created as well.
    for (const char* name : {"saves", "logs", "autosaves", "program", "samples/loops", "plugins/user", "plugins/.cache"})
        EXPECT_TRUE(std::filesystem::is_directory(folder.data() / name)) << name;
}

TEST(Paths, ProjectsFolderOverride) {
    TempDataFolder folder;
    const auto projects = folder.home() / "my projects";
    std::filesystem::create_directories(projects);
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space is trimmed from both ends only, so the space within "my projects" survives. What
    // remains must name an existing folder. In the last case the text up to the NUL is a valid
    // folder, so a check that treated it as a C string would wrongly accept it.
    const std::vector<Case> cases = {
        {" \t" + projects.string() + "\r\n", projects.string()},
        {projects.string(), projects.string()},
        {"  \n\t ", ""},
        {(folder.home() / "missing").string(), ""},
        {std::string(2000, ' ') + projects.string(), ""},  // the path lies past the first 1,024 bytes
        {projects.string() + std::string("\0x", 2), ""},
    };
    // The cases share one process-wide setting. The blank third case follows two good ones and
    // must give "", so a file without a usable path clears the earlier value instead of keeping
    // it.
    for (const auto& c : cases) {
        folder.write(paths::projects_dir_file, c.text);
        paths::readProjectsFolder();
        EXPECT_EQ(paths::projectsFolder(), c.expected) << c.text.substr(0, 80);
    }
    // With the file gone there is no override, and reading it again is not an error.
    std::filesystem::remove(folder.data() / paths::projects_dir_file);
    paths::readProjectsFolder();
    EXPECT_EQ(paths::projectsFolder(), "");
}

TEST(Paths, ReadFileLimitsAndErrors) {
    TempDataFolder folder;
    // The limit is inclusive: 4,096 bytes pass with a limit of 4,096, and 4,097 are refused as a
    // whole, not cut to fit.
    folder.write("program/exact", std::string(4096, 'x'));
    folder.write("program/over", std::string(4097, 'x'));
    EXPECT_EQ(paths::readFile("program/exact", 4096)->size(), 4096u);
    EXPECT_EQ(paths::readFile("program/over", 4096).error(), Error::FileTooBig);
    EXPECT_EQ(paths::readFile("program/none", 4096).error(), Error::FileNotFound);
    // "program" exists, as the folder made for the two files above, so the error is a failed read
    // and not a missing file.
    EXPECT_EQ(paths::readFile("program", 4096).error(), Error::ReadFailed);
    // A name that climbs out of the data folder is refused for its form, which is why the error is
    // not FileNotFound.
    EXPECT_EQ(paths::readFile("../outside", 4096).error(), Error::InvalidName);
}

TEST(Paths, AtomicWriteReplacesOrLeavesTheOldFile) {
    TempDataFolder folder;
    ASSERT_TRUE(paths::writeFileAtomic("program/a.json", "first"));
    EXPECT_EQ(folder.read("program/a.json"), "first");
    ASSERT_TRUE(paths::writeFileAtomic("program/a.json", "second"));
    EXPECT_EQ(folder.read("program/a.json"), "second");

    // Makes the step that would put the new text in place fail. The target must still hold
    // "second", because the new text goes to a temporary file first and reaches the target only by
    // the rename.
    paths::failNextRenameForTesting();
    EXPECT_FALSE(paths::writeFileAtomic("program/a.json", "third, cut short"));
    EXPECT_EQ(folder.read("program/a.json"), "second");
    // No temporary file is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.data() / "program")) ++entries;
    // The one entry is a.json itself, so the failed write has removed its temporary file.
    EXPECT_EQ(entries, 1u);
}

// A pid that belonged to a process which has ended.
pid_t endedProcess() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // which could print the test output twice.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child stays in the process table as a zombie and its pid
    // still counts as existing. Only after this call does the pid belong to no process, and it
    // stays so until the system hands it out again.
    waitpid(child, nullptr, 0);
    return child;
}

TEST(Paths, AWriteRemovesItsOwnTemporariesOfEndedProcessesOnly) {
    TempDataFolder folder;
    const long dead = long(endedProcess());
    const long own = long(getpid());
    const auto temporary = [](std::string_view target, long pid, uint32_t n) {
        return paths::temporaryName(target, pid, n);
    };
    // The flag says whether the file must survive the write below. A temporary goes only if it is
    // for the same target, in the same folder, and from a process that has ended. Pid 1 is always
    // running, but an ordinary user may not signal it, so a refused signal must not be taken to
    // mean that the process is gone.
    const std::vector<std::pair<std::string, bool>> entries = {
        {"program/" + temporary("settings.json", dead, 0), false},  // a save killed part-way
        {"program/" + temporary("settings.json", dead, 17), false},
        {"program/" + temporary("settings.json", own, 99), true},  // this process may be mid-save
        {"program/" + temporary("settings.json", 1, 3), true},     // a process that still runs
        {"program/" + temporary("other.json", dead, 0), true},     // another target
        {"saves/" + temporary("settings.json", dead, 0), true},    // another folder, not written
        // Files of the user's that only look like temporaries.
        {"program/notes.tmp-" + std::to_string(dead) + "-1", true},
        {"program/settings.json.tmp-" + std::to_string(dead) + "-0", true},
        {"program/.tmp-" + std::to_string(dead) + "-1", true},
    };
    for (const auto& [name, kept] : entries) folder.write(name, "partial");
    // This one write does the cleaning as part of its save; no separate call is made for it.
    ASSERT_TRUE(paths::writeFileAtomic("program/settings.json", "{}"));
    for (const auto& [name, kept] : entries) EXPECT_EQ(folder.exists(name), kept) << name;
    EXPECT_EQ(folder.read("program/settings.json"), "{}");

    // The same for a file outside the data folder: a user's file beside the project stays.
    const auto projects = folder.home() / "projects";
    std::filesystem::create_directories(projects);
    const std::string user_file = (projects / ("notes.tmp-" + std::to_string(dead) + "-1")).string();
    const std::string killed_save = (projects / temporary("song.patch", dead, 4)).string();
    for (const std::string& name : {user_file, killed_save}) std::ofstream(name) << "partial";
    ASSERT_TRUE(paths::writeFileAtomicAt((projects / "song.patch").string(), "{}"));
    EXPECT_TRUE(std::filesystem::exists(user_file));
    EXPECT_FALSE(std::filesystem::exists(killed_save));

    long pid = 0;
    EXPECT_TRUE(paths::isTemporaryName(temporary("a.json", 12, 3), &pid));
    EXPECT_EQ(pid, 12);
    // Near misses, in order: no dash and number, no pid, a letter in place of the pid, and text
    // after the number. The last two names have another shape altogether.
    const std::string prefix = paths::temporaryPrefix("a.json");
    for (const std::string& name : {prefix + "12", prefix + "-3", prefix + "x-3", prefix + "1-2x",
                                    std::string("a.json.tmp-1-2"), std::string(".braidwell-save-1-2")})
        EXPECT_FALSE(paths::isTemporaryName(name)) << name;
}

// A name near the file-name limit still saves: the temporary name does not grow with it.
TEST(Paths, ATargetNameNearTheLimitSaves) {
    TempDataFolder folder;
    const auto projects = folder.home() / "projects";
    std::filesystem::create_directories(projects);
    // 255 bytes is the longest file name that common file systems such as ext4 accept, so a
    // temporary name made by adding to the target's name could not be created there. The six bytes
    // of ".patch" are part of the length: 249 + 6 = 255.
    for (size_t length : {size_t(244), size_t(255)}) {
        const std::string name = std::string(length - 6, 'n') + ".patch";
        ASSERT_TRUE(paths::writeFileAtomicAt((projects / name).string(), "{}")) << length;
        EXPECT_TRUE(std::filesystem::exists(projects / name));
        ASSERT_TRUE(paths::writeFileAtomic("saves/" + name, "{}")) << length;
    }
}

// Saves killed part-way, as a user closing a hung program would: the file is always one
// whole version, and the next save leaves no temporary file behind.
TEST(Paths, SavesKilledPartWayLeaveNothingBehindAfterTheNextSave) {
    TempDataFolder folder;
    // One repeated letter makes damage easy to see: a cut-short file has the wrong size, and a
    // mixed one contains a second letter.
    const std::string first(3000, 'a');
    ASSERT_TRUE(paths::writeFileAtomic("program/settings.json", first));
    // The fixed seed repeats the same delays on every run, though where a kill lands within a save
    // still depends on scheduling.
    std::mt19937 random(7);
    for (int kill_count = 0; kill_count < 40; ++kill_count) {
        const pid_t child = fork();
        if (child == 0) {
            // Runs through 'b' to 'u' and never gives the 'a' of the first version, so
            // neighbouring children write different texts: kill 19 has 'u' and kill 20 is back at
            // 'b'.
            const std::string text(3000, char('b' + kill_count % 20));
            while (true) (void)paths::writeFileAtomic("program/settings.json", text);
        }
        // A delay of 0 to 2,999 microseconds, so a kill may land before the child's first save has
        // finished as well as between or during later ones.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        kill(child, SIGKILL);
        // Reading has to wait for this: once the child is reaped it can no longer write, and its
        // pid counts as ended for the next save's cleaning.
        waitpid(child, nullptr, 0);
        const std::string now = folder.read("program/settings.json");
        ASSERT_EQ(now.size(), 3000u);
        ASSERT_EQ(now.find_first_not_of(now[0]), std::string::npos) << "a cut-short or mixed file";
    }
    const auto temporaries = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.data() / "program"))
            count += paths::isTemporaryName(entry.path().filename().string()) ? 1 : 0;
        return count;
    };
    // Printed but not checked, since it depends on timing. It can be far below 40, because each
    // child's own saves also remove what earlier children left.
    std::printf("%zu temporary files left by 40 killed saves\n", temporaries());
    // A single save by the parent has to clear what is left of all the killed children, whichever
    // pid each one had.
    ASSERT_TRUE(paths::writeFileAtomic("program/settings.json", first));
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(folder.read("program/settings.json"), first);
}

TEST(Paths, AtomicWriteOfAPathOutsideTheDataFolder) {
    TempDataFolder folder;
    const auto projects = folder.home() / "projects";
    std::filesystem::create_directories(projects);
    const std::string song = (projects / "song.patch").string();
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    ASSERT_TRUE(paths::writeFileAtomicAt(song, "one"));
    // Replacing a file by rename gives it the mode of the temporary file, so the owner-only mode
    // set here must still be there after the next write.
    std::filesystem::permissions(song, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(paths::writeFileAtomicAt(song, "two"));
    EXPECT_EQ(read(song), "two");
    EXPECT_EQ(std::filesystem::status(song).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    paths::failNextRenameForTesting();
    EXPECT_FALSE(paths::writeFileAtomicAt(song, "three, cut short"));
    EXPECT_EQ(read(song), "two");
    // Counts the folder's entries: song.patch alone, with no temporary file beside it after the
    // failed rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(projects), std::filesystem::directory_iterator()), 1);

    // A link is followed: the file it names is replaced and the link stays.
    const auto link = projects / "current.patch";
    std::filesystem::create_symlink(song, link);
    // This write also shows that the armed failure applied to one rename only. Renaming onto the
    // link itself would put a plain file in its place and leave song.patch with the old text.
    ASSERT_TRUE(paths::writeFileAtomicAt(link.string(), "through the link"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read(song), "through the link");

    // A missing parent folder is reported, not created. A path ending in a slash has no file name
    // after it, so it gets the same error as an empty path, while the folder's own path without
    // the slash fails as a write.
    const struct {
        std::string path;
        Error error;
    } refused[] = {
        {(projects / "missing" / "a.patch").string(), Error::FileNotFound},
        {projects.string(), Error::WriteFailed},  // a folder
        {"", Error::InvalidName},
        {projects.string() + "/", Error::InvalidName},
        {std::string(1100, 'x'), Error::NameTooLong},
    };
    for (const auto& r : refused) {
        auto status = paths::writeFileAtomicAt(r.path, "x");
        ASSERT_FALSE(status) << r.path;
        // Compares the names of the errors, so a mismatch prints readable words.
        EXPECT_EQ(errorName(status.error()), errorName(r.error)) << r.path;
    }
}

// A project saved in a loop and killed at 200 random moments is always one whole
// version, never empty or cut short.
TEST(Paths, ProjectSavesKilledAtRandomMomentsLeaveAWholeFile) {
    TempDataFolder folder;
    const std::string song = (folder.home() / "song.patch").string();
    // The text before the fill is 19 bytes long, so a version has 19 + 20,000 + 1 = 20,020 bytes
    // whatever the fill, and size alone reveals a cut-short file.
    const auto version = [](char fill) { return "{\"version\":1,\"bpm\":" + std::string(20000, fill) + "}"; };
    ASSERT_TRUE(paths::writeFileAtomicAt(song, version('1')));
    std::mt19937 random(37);
    const auto started = std::chrono::steady_clock::now();
    for (int kill_count = 0; kill_count < 200; ++kill_count) {
        const pid_t child = fork();
        if (child == 0) {
            // Gives the digits '2' to '9', never the '1' of the first version. Kill 9, for
            // example, writes '3' (9 % 8 = 1), and the child before it wrote '2'.
            const std::string text = version(char('2' + kill_count % 8));
            while (true) (void)paths::writeFileAtomicAt(song, text);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::ifstream in(song);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must come before the indexing below: on an empty or short file the ASSERT leaves the
        // test here, so position 19 is known to exist.
        ASSERT_EQ(now.size(), version('1').size()) << "after kill " << kill_count;
        // Reads the first fill digit and rebuilds the full version from it. One byte from another
        // version anywhere in the file makes the comparison fail.
        const char fill = now[std::string_view("{\"version\":1,\"bpm\":").size()];
        ASSERT_EQ(now, version(fill)) << "a mixed file after kill " << kill_count;
    }
    std::printf("200 killed saves in %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

TEST(Paths, AWriteNeverFollowsALinkAtItsTemporaryName) {
    TempDataFolder folder;
    const auto outside = folder.home() / "outside.txt";
    std::ofstream(outside) << "keep me";
    // The links need this folder to exist. They carry this process's own pid, so the cleaning that
    // a write does for ended processes leaves them in place.
    std::filesystem::create_directories(folder.data() / "program");
    // Links at every temporary name this process can reach soon.
    for (uint32_t n = 0; n < 4096; ++n)
        std::filesystem::create_symlink(outside,
                                        folder.data() / "program" / paths::temporaryName("settings.json", getpid(), n));
    // The write has to give up when the temporary names it tries are taken. Opening one of them
    // through its link would put the new text into outside.txt. This relies on the process's
    // temporary numbers still being below 4,096 here.
    EXPECT_FALSE(paths::writeFileAtomic("program/settings.json", "through the link?"));
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(folder.exists("program/settings.json"));
}

TEST(Paths, MoveAsideNeverReplacesAnEarlierCopy) {
    TempDataFolder folder;
    // The first copy gets the bare suffix and later ones a number starting at 2, so three rounds
    // give ".old", ".old-2" and ".old-3", oldest first.
    for (const char* text : {"first", "second", "third"}) {
        folder.write("program/x.json", text);
        ASSERT_TRUE(paths::moveAside("program/x.json", ".old"));
    }
    EXPECT_FALSE(folder.exists("program/x.json"));
    EXPECT_EQ(folder.read("program/x.json.old"), "first");
    EXPECT_EQ(folder.read("program/x.json.old-2"), "second");
    EXPECT_EQ(folder.read("program/x.json.old-3"), "third");
    // The last round moved x.json away, so there is nothing left to move, and that is reported as
    // an error.
    EXPECT_EQ(paths::moveAside("program/x.json", ".old").error(), Error::FileNotFound);
}

TEST(Paths, FileErrorsNameTheFile) {
    TempDataFolder folder;
    // The file is never created here: the text is built from the name and the error alone, with
    // the relative name expanded to its full path in the data folder.
    const std::string text = paths::describeFileError("themes/ochre.json", Error::AccessDenied);
    EXPECT_EQ(text, "'" + (folder.data() / "themes/ochre.json").string() +
                        "': permission denied or a read-only disk (AccessDenied)");
    EXPECT_TRUE(paths::checkWritable().unwritable.empty());
}

}  // namespace
