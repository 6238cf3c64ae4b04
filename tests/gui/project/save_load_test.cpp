#include "gui/project/save_load.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "graph/services/message_log.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/step_sequences.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/support/canvas_fixture.h"
#include "base/paths.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "base/worker.h"
#include "base/wyhash.h"

namespace {

namespace fs = std::filesystem;
namespace save_load = gui::save_load;
using test_support::CanvasFixture;
using test_support::TempDataFolder;
using K = graph::SignalKind;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

struct ConsoleCapture {
    ConsoleCapture() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
    }
    ~ConsoleCapture() { graph::message_log::setConsoleSink(nullptr); }
    bool has(std::string_view line) const {
        for (const auto& l : console_lines)
            if (l == line) return true;
        return false;
    }
};

// The snapshot files in "autosaves", by name.
std::vector<std::string> snapshots(const TempDataFolder& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder.data() / "autosaves")) return names;
    for (const auto& entry : fs::directory_iterator(folder.data() / "autosaves"))
        if (entry.is_regular_file() && entry.path().extension() == ".patch")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void waitForSaves() { worker::save_worker.waitIdle(); }

// The ORCA grids change as they run: a document that differs only there is not an edit,
// a difference anywhere before them is.
TEST(SaveLoad, TheOrcaGridsRunningAreNoEditButEveryOtherChangeIs) {
    const std::string base = R"({"version":1,"bpm":120,"orca_patches":[{"index":0,"glyphs":"C8.."}]})";
    const std::string ran = R"({"version":1,"bpm":120,"orca_patches":[{"index":0,"glyphs":"C8.3"}]})";
    const std::string edited = R"({"version":1,"bpm":121,"orca_patches":[{"index":0,"glyphs":"C8.."}]})";
    EXPECT_EQ(save_load::editHash(base), save_load::editHash(ran));
    EXPECT_NE(save_load::editHash(base), save_load::editHash(edited));
    EXPECT_NE(save_load::textHash(base), save_load::textHash(ran));  // the snapshot still follows the grids
    EXPECT_NE(save_load::editHash(R"({"bpm":120})"), save_load::editHash(R"({"bpm":121})"));  // no grids at all
}

// Plugins' states alone leave the hash without them as it was (the ORCA grids too);
// anything else, a parameter value beside a state or a text that only looks like a state's
// key inside a string, changes it.
TEST(SaveLoad, TheHashWithoutPluginStatesSeesEverythingButTheStates) {
    const auto doc = [](std::string_view clap, std::string_view vst3, std::string_view rest) {
        return std::string(R"({"nodes":[{"CLAPNode":{"param_values":[0.5],"clap_state":")") + std::string(clap) +
               R"("}},{"VST3Node":{"param_values":[0.25],"vst3_state":")" + std::string(vst3) +
               R"(","vst3_ctrl_state":"QUJD"}}],"note":")" + std::string(rest) + R"("})";
    };
    const std::string base = doc("AAAA", "BBBB", "x");
    const struct {
        std::string text;
        bool same;
    } cases[] = {
        {doc("AAAAAAAA", "CCCC", "x"), true},
        {doc("", "", "x"), true},
        {base + R"(,"orca_patches":[{"glyphs":"C8"}])", true},
        {doc("AAAA", "BBBB", "y"), false},
        {doc("AAAA", "BBBB", R"(\"clap_state\":\"AAAA)"), false},
        {R"({"nodes":[{"CLAPNode":{"param_values":[0.7],"clap_state":"AAAA"}},{"VST3Node":{"param_values":[0.25],"vst3_state":"BBBB","vst3_ctrl_state":"QUJD"}}],"note":"x"})",
         false},
    };
    const uint64_t hash = save_load::hashWithoutPluginStates(base);
    for (const auto& c : cases) EXPECT_EQ(save_load::hashWithoutPluginStates(c.text) == hash, c.same) << c.text;
}

TEST(SaveLoad, SnapshotNames) {
    const std::string long_name(150, 'n');
    const struct {
        std::optional<std::string> project;
        std::string expected;
    } cases[] = {
        {"/a/b/my.patch", "1700000000123_my.patch"},
        {"/a/b/sketch", "1700000000123_sketch.patch"},
        {"/a/b/live.patch/", "1700000000123_live.patch"},  // trailing "/" ignored
        {"song.patch.patch", "1700000000123_song.patch.patch"},  // one ".patch" taken off
        {"/a/" + long_name + ".patch", "1700000000123_" + std::string(100, 'n') + ".patch"},
        {std::nullopt, "1700000000123_unsaved.patch"},
    };
    for (const auto& c : cases) {
        auto name = save_load::snapshotName(1700000000123, c.project);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, c.expected) << c.project.value_or("untitled");
    }
}

// Pruning counts the snapshots of the project just snapshotted, by the name in their
// file names: another project's snapshots, older ones too, and files the program does not
// name as snapshots stay.
TEST(SaveLoad, PruningKeepsEachProjectsNewestSnapshotsAndTouchesNothingElse) {
    TempDataFolder folder;
    const std::vector<std::string> others = {"notes.txt", "x.patch.bak", ".1700_a.patch.tmp", "session.json",
                                             "1_a.patch.tmp-1-2", "x.patch", "_s.patch", "12s.patch",
                                             "100_other_s.patch", "50_other.patch", "60_other.patch"};
    const auto arrange = [&] {
        fs::remove_all(folder.data() / "autosaves");
        // Six snapshots of "s", the first the oldest; file names do not follow their age.
        for (int i = 0; i < 6; ++i) {
            const std::string name = std::to_string(9 - i) + "00_s.patch";
            folder.write("autosaves/" + name, "{}");
            const timespec times[2] = {{1'000'000 + i * 10, 0}, {1'000'000 + i * 10, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (folder.data() / "autosaves" / name).c_str(), times, 0), 0);
        }
        for (const auto& name : others) folder.write("autosaves/" + name, "keep");  // older than all six
        fs::create_directories(folder.data() / "autosaves" / "1_s.patch");  // not a regular file
    };
    const struct {
        uint32_t keep;
        std::vector<std::string> left;
    } cases[] = {
        {3, {"400_s.patch", "500_s.patch", "600_s.patch"}},
        {0, {"400_s.patch"}},  // at least one
        {10, {"400_s.patch", "500_s.patch", "600_s.patch", "700_s.patch", "800_s.patch", "900_s.patch"}},
    };
    for (const auto& c : cases) {
        arrange();
        save_load::pruneSnapshots(c.keep, "400_s.patch");
        std::vector<std::string> left;
        for (const auto& name : snapshots(folder))
            if (name.ends_with("00_s.patch")) left.push_back(name);
        EXPECT_EQ(left, c.left) << "keep " << c.keep;
        for (const auto& name : others) EXPECT_TRUE(folder.exists("autosaves/" + name)) << name;
        EXPECT_TRUE(fs::is_directory(folder.data() / "autosaves" / "1_s.patch"));
    }
    EXPECT_EQ(save_load::snapshotProject("1700_my_song.patch"), "my_song");
    EXPECT_EQ(save_load::snapshotProject("1700_.patch"), std::nullopt);
    EXPECT_EQ(save_load::snapshotProject("a1_x.patch"), std::nullopt);
}

// Snapshot writes killed part-way leave their hidden temporaries: the next start removes
// those of processes no longer running, and nothing it does not name so.
TEST(SaveLoad, StaleSnapshotTemporariesGoAtStart) {
    TempDataFolder folder;
    const std::string gone = paths::temporaryName("1700_song.patch", 999'999'999, 3);  // no such process
    const std::string running = paths::temporaryName("1701_song.patch", long(getppid()), 1);
    const std::vector<std::string> kept = {running, ".1700_a.patch.tmp", ".braidwell-save-notes", "1700_song.patch"};
    folder.write("autosaves/" + gone, "{\"version\":1,");
    for (const auto& name : kept) folder.write("autosaves/" + name, "keep");
    save_load::removeStaleSnapshotTemporaries();
    EXPECT_FALSE(folder.exists("autosaves/" + gone));
    for (const auto& name : kept) EXPECT_TRUE(folder.exists("autosaves/" + name)) << name;
}

TEST(SaveLoad, SessionRecordText) {
    EXPECT_EQ(*save_load::encodeSession("/h/autosaves/1_song.patch", "/p/song.patch"),
              R"({"file":"/h/autosaves/1_song.patch","project_path":"/p/song.patch"})");
    EXPECT_EQ(*save_load::encodeSession(std::nullopt, std::nullopt), R"({"file":null,"project_path":null})");
    EXPECT_EQ(*save_load::encodeSession("/a \"b\"\\c", std::nullopt), R"({"file":"/a \"b\"\\c","project_path":null})");
}

TEST(SaveLoad, SessionWriteFailureIsReportedAndKeepsNothingHalfWritten) {
    TempDataFolder folder;
    ConsoleCapture console;
    fs::create_directories(folder.data() / "program" / "session.json");
    save_load::SessionJob{.file = "/x.patch", .project_path = std::nullopt}.run();
    EXPECT_TRUE(console.has("error: Session write failed: error.WriteFailed")) << console_lines.size();
    EXPECT_TRUE(fs::is_directory(folder.data() / "program" / "session.json"));

    fs::remove(folder.data() / "program" / "session.json");
    ASSERT_TRUE(save_load::writeSession("/old.patch", "/old.patch"));
    paths::failNextRenameForTesting();
    EXPECT_FALSE(save_load::writeSession("/new.patch", std::nullopt));
    EXPECT_EQ(folder.read("program/session.json"), R"({"file":"/old.patch","project_path":"/old.patch"})");
}

struct Project {
    TempDataFolder folder;
    CanvasFixture fx;
    Project() { graph::step_sequences::resetStore(); }
    gui::GUI& gui() { return fx.gui(); }
};

TEST(SaveLoad, AnUnchangedProjectIsSnapshottedOnceAndTheSessionPointsAtIt) {
    Project p;
    const uint16_t osc = p.fx.addPlaced({}, {K::Audio}, {3, 4}, graph::NodeType::WaveformOsc);
    p.gui().autosave_pending = 1;
    save_load::finalAutosave(p.gui());
    waitForSaves();
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), true));  // the same text again
    waitForSaves();

    const auto names = snapshots(p.folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]+_unsaved\\.patch"))) << names[0];
    EXPECT_EQ(p.gui().unsaved_changes, 1);
    EXPECT_EQ(p.gui().autosave_pending, 0);
    const std::string text = p.folder.read("autosaves/" + names[0]);
    EXPECT_EQ(text, *save_load::serializeGraphState(p.gui()));
    EXPECT_NE(text.find(fmt::format(R"({{"id":{},"node_type":"WaveformOsc")", osc)), std::string::npos);
    EXPECT_NE(text.find(fmt::format(R"({{"node_id":{},"position":{{"x":3,"y":4}})", osc)), std::string::npos);

    const std::string absolute = fs::canonical(p.folder.data() / "autosaves" / names[0]).string();
    EXPECT_EQ(p.folder.read("program/session.json"), R"({"file":")" + absolute + R"(","project_path":null})");

    // A change is snapshotted (a millisecond later, so under a new name).
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    p.gui().gui_nodes.find(osc)->position = {6, 4};
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), false));
    waitForSaves();
    ASSERT_EQ(snapshots(p.folder).size(), 2u);
    EXPECT_NE(p.folder.read("autosaves/" + snapshots(p.folder).back()).find(R"("x":6)"), std::string::npos);
}

// The ORCA grids change as they run while the transport plays. Their running alone
// writes no snapshot, whichever pass asks (an autosave after a click, the minute's pass,
// the exit), and leaves the session record and the unsaved mark alone, after a save and
// on a fresh start's default patch alike; an edit of a grid is snapshotted.
TEST(SaveLoad, RunningOrcaGridsWriteNoSnapshotButTheirEditsDo) {
    namespace orca = graph::orca_store;
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "after a save" : "a fresh start");
        Project p;
        gui::command_system::initHistory();
        gui::command_system::setGUI(&p.gui());
        test_support::TempDir projects;
        orca::resetStore();
        orca::patches[0].loadText("C8..\n....\n....\n....\n");
        p.fx.addPlaced({}, {K::Audio}, {1, 1}, graph::NodeType::WaveformOsc);
        const std::string song = (projects.path() / "song.patch").string();
        if (saved) {
            ASSERT_TRUE(save_load::saveProject(p.gui(), song));
        } else {
            save_load::restoreSession(p.gui(), 100);  // no session record: the start-up patch is the baseline
            save_load::autosaveStep(p.gui(), 100.1, false, false);
        }
        waitForSaves();
        const std::string session = saved ? p.folder.read("program/session.json") : "";
        const auto run = [](char glyph) { orca::patches[0].cells[3] = glyph; };

        run('1');
        save_load::autosaveStep(p.gui(), 101, true, false);  // a click
        save_load::autosaveStep(p.gui(), 102.5, false, false);
        run('2');
        save_load::autosaveStep(p.gui(), 170, false, false);  // the minute's pass
        run('3');
        save_load::finalAutosave(p.gui());
        waitForSaves();
        EXPECT_EQ(p.gui().save_load.autosave_runs, 2u);
        EXPECT_TRUE(snapshots(p.folder).empty());
        EXPECT_EQ(p.gui().unsaved_changes, 0);
        if (saved) {
            EXPECT_EQ(p.folder.read("program/session.json"), session);
        } else {
            EXPECT_FALSE(p.folder.exists("program/session.json"));
        }

        run('4');
        gui::command_system::markDirty();  // as the Orca tab's edits do
        save_load::finalAutosave(p.gui());
        waitForSaves();
        const auto names = snapshots(p.folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(p.folder.read("autosaves/" + names[0]).find(R"("glyphs":"C8.4)"), std::string::npos);
        gui::command_system::deinit();
    }
    orca::resetStore();
}

TEST(SaveLoad, AProjectWritesEachSubpatchAsItsPlaceInTheViewTree) {
    Project p;
    gui::SubpatchEntry outer{.id = 1, .parent_id = 0};
    outer.setName("Drums");
    gui::SubpatchEntry inner{.id = 2, .parent_id = 1};
    inner.setName("Kick");
    p.gui().subpatches[1] = outer;
    p.gui().subpatches[2] = inner;
    auto text = save_load::serializeGraphState(p.gui());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("subpatch_entries":[{"id":1,"parent_id":0,"name":"Drums","override_width":-1,)"
                         R"("override_height":-1,"exposed_params":[{"source_node_id":0,)"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find(R"("num_exposed":0},{"id":2,"parent_id":1,"name":"Kick",)"), std::string::npos);
    EXPECT_NE(text->find(R"("num_exposed":0}],"bpm":)"), std::string::npos);
}

TEST(SaveLoad, AFailedSnapshotIsTriedAgain) {
    Project p;
    ConsoleCapture console;
    p.fx.addPlaced({}, {K::Audio}, {1, 1});
    fs::remove_all(p.folder.data() / "autosaves");
    p.folder.write("autosaves", "a file where the folder belongs");
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), false));
    waitForSaves();
    ASSERT_FALSE(console_lines.empty());
    EXPECT_TRUE(console_lines[0].starts_with("error: Autosave write failed: error.")) << console_lines[0];
    EXPECT_FALSE(p.gui().save_load.last_hash_valid);

    fs::remove(p.folder.data() / "autosaves");
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), false));  // the same text, tried again
    waitForSaves();
    EXPECT_EQ(snapshots(p.folder).size(), 1u);
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), false));  // and now it counts as on disk
    EXPECT_TRUE(p.gui().save_load.last_hash_valid);
    waitForSaves();
    EXPECT_EQ(snapshots(p.folder).size(), 1u);
}

TEST(SaveLoad, SavingWritesTheProjectAndMakesItTheBaseline) {
    Project p;
    test_support::TempDir projects;
    const uint16_t a = p.fx.addPlaced({}, {K::Audio}, {1, 1});
    const uint16_t b = p.fx.addPlaced({K::Audio}, {}, {9, 1});
    p.fx.connect(a, 0, b, 0);
    p.gui().unsaved_changes = 1;
    const std::string song = (projects.path() / "song.patch").string();

    ASSERT_TRUE(save_load::saveProject(p.gui(), song));
    waitForSaves();
    EXPECT_EQ(test_support::readFile(song), *save_load::serializeGraphState(p.gui()));
    EXPECT_NE(test_support::readFile(song).find(R"("connection_count":1)"), std::string::npos);
    EXPECT_EQ(p.gui().project_path, song);
    EXPECT_EQ(p.gui().unsaved_changes, 0);
    const std::string absolute = fs::canonical(song).string();
    EXPECT_EQ(p.folder.read("program/session.json"),
              R"({"file":")" + absolute + R"(","project_path":")" + absolute + R"("})");

    // Autosaving the saved content writes nothing; a change then gives a snapshot named
    // after the project, and the session record names both.
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), true));
    waitForSaves();
    EXPECT_TRUE(snapshots(p.folder).empty());
    EXPECT_EQ(p.gui().unsaved_changes, 0);
    p.gui().gui_nodes.find(b)->hidden = true;
    ASSERT_TRUE(save_load::autosaveNow(p.gui(), true));
    waitForSaves();
    const auto names = snapshots(p.folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("_song.patch")) << names[0];
    const std::string snapshot = fs::canonical(p.folder.data() / "autosaves" / names[0]).string();
    EXPECT_EQ(p.folder.read("program/session.json"),
              R"({"file":")" + snapshot + R"(","project_path":")" + absolute + R"("})");

    // A save that fails leaves the project, its path and the file as they were.
    const std::string saved = test_support::readFile(song);
    paths::failNextRenameForTesting();
    EXPECT_FALSE(save_load::saveProject(p.gui(), song));
    EXPECT_EQ(test_support::readFile(song), saved);
    EXPECT_FALSE(save_load::saveProject(p.gui(), (projects.path() / "missing" / "x.patch").string()));
    EXPECT_EQ(p.gui().project_path, song);
}

}  // namespace

// Save and Open of the current project hand in the project path itself, which both
// replace: the log line, the session record and the path must still name the file.
TEST(SaveLoad, SavingAndOpeningTheCurrentProjectThroughItsOwnPath) {
    Project p;
    test_support::TempDir projects;
    p.fx.addPlaced({}, {K::Audio}, {1, 1}, graph::NodeType::WaveformOsc);
    const std::string song = (projects.path() / "a_folder_name_longer_than_inline" / "duo.patch").string();
    fs::create_directories(projects.path() / "a_folder_name_longer_than_inline");
    ASSERT_TRUE(save_load::saveProject(p.gui(), song));
    const std::string absolute = fs::canonical(song).string();
    const std::string session = R"({"file":")" + absolute + R"(","project_path":")" + absolute + R"("})";

    for (int round = 0; round < 2; ++round) {
        p.gui().unsaved_changes = 1;
        ASSERT_TRUE(save_load::saveProject(p.gui(), p.gui().project_path));
        waitForSaves();
        EXPECT_EQ(p.gui().project_path, song);
        EXPECT_EQ(graph::message_log::statusMessage().view(), "Saved " + song);
        EXPECT_EQ(p.folder.read("program/session.json"), session);
    }
    ASSERT_TRUE(save_load::loadProject(p.gui(), p.gui().project_path));
    waitForSaves();
    EXPECT_EQ(p.gui().project_path, song);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Loaded " + song);
    EXPECT_EQ(p.folder.read("program/session.json"), session);
}

// Discard at quit: the edits still go to a snapshot (nothing is lost), but the session
// record names the last saved file, or nothing for a project never saved, even when a
// snapshot of the edits was taken earlier in the session.
// A restored session closed cleanly before the restore guard's frames have passed (a
// slow machine, a quick look) is restored again at the next start.
TEST(SaveLoad, AQuickCleanExitAfterARestoreLeavesNoRestoreGuard) {
    Project p;
    test_support::TempDir projects;
    p.fx.addPlaced({}, {K::Audio}, {1, 1}, graph::NodeType::WaveformOsc);
    ASSERT_TRUE(save_load::saveProject(p.gui(), (projects.path() / "song.patch").string()));
    waitForSaves();
    save_load::restoreSession(p.gui(), 100);
    ASSERT_TRUE(p.folder.exists(std::string(save_load::restore_lock_file))) << "the restore is guarded";
    for (int f = 1; f <= 10; ++f) save_load::autosaveStep(p.gui(), 100 + 0.1 * f, false, false);
    ASSERT_TRUE(p.folder.exists(std::string(save_load::restore_lock_file)));
    save_load::finalAutosave(p.gui());
    waitForSaves();
    EXPECT_FALSE(p.folder.exists(std::string(save_load::restore_lock_file)));
}

TEST(SaveLoad, AfterDiscardAtQuitTheSessionNamesTheLastSavedFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        Project p;
        test_support::TempDir projects;
        const uint16_t osc = p.fx.addPlaced({}, {K::Audio}, {1, 1}, graph::NodeType::WaveformOsc);
        const std::string song = (projects.path() / "song.patch").string();
        if (named) { ASSERT_TRUE(save_load::saveProject(p.gui(), song)); }
        p.gui().gui_nodes.find(osc)->position = {5, 5};
        ASSERT_TRUE(save_load::autosaveNow(p.gui(), true));
        waitForSaves();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a snapshot name of its own
        p.gui().gui_nodes.find(osc)->position = {9, 9};
        p.gui().autosave_pending = 1;
        p.gui().save_load.quit_discarded = true;
        save_load::finalAutosave(p.gui());
        waitForSaves();
        EXPECT_EQ(snapshots(p.folder).size(), 2u) << "the discarded edits are kept in a snapshot";
        const std::string absolute = named ? fs::canonical(song).string() : "";
        EXPECT_EQ(p.folder.read("program/session.json"),
                  named ? R"({"file":")" + absolute + R"(","project_path":")" + absolute + R"("})"
                        : std::string(R"({"file":null,"project_path":null})"));
    }
}
