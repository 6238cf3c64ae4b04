// The sidebar's search: the matching rule, hits over a file index in name and time
// order, the sort button, the hits drawn and clicked, and the scans asked of the index.
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/panels/sidebar_new.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/gui_harness.h"
#include "support/temp_data_folder.h"
#include "base/worker.h"

namespace {

namespace fs = std::filesystem;
namespace sb = gui::sidebar_new;
namespace fi = file_index;
using sb::SidebarCategory;
using sb::SidebarSortMode;

// Creates missing parent folders first, since fopen makes no folders. An existing file is emptied
// by "wb". A failed ASSERT returns from this helper only, so the calling test runs on.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fclose(f);
}

// Writes the search buffer directly, without the field or its keyboard handling. Zeros go in first
// so that a shorter text leaves no tail of the one before. No search runs here: the caller sets
// search_active where it matters and calls runSearch. The text must fit the buffer, as nothing
// checks its length.
void setText(sb::Sidebar& s, std::string_view text) {
    s.search_text.fill('\0');
    std::copy(text.begin(), text.end(), s.search_text.begin());
}

// An index of one folder "/f" holding `files` (name, modification time, kind).
fi::IndexRef indexOf(const std::vector<std::tuple<std::string, int64_t, sb::SidebarFileKind>>& files,
                     std::string folder = "/f") {
    fi::Builder b;
    const uint32_t dir = *b.beginDir(folder, fi::none, 1);
    // Each file gets the same value for both of its times, so an index built here gives one order
    // for "modified" and "created".
    for (const auto& [name, time, kind] : files) EXPECT_TRUE(b.addFile(dir, name, uint8_t(kind), time, time));
    b.dirs[dir].file_count = uint32_t(files.size());
    const std::vector<std::string> roots{folder};
    return fi::IndexRef(*b.finish(roots));
}

std::vector<std::string> hitNames(const sb::Sidebar& s) {
    std::vector<std::string> out;
    // The shown category must have an index, as the pointer is followed unchecked. A hit is a
    // position in name_order, not a file number, so a name takes two lookups: hit to name_order,
    // then file number to name.
    const fi::Index& index = *s.indexes[size_t(s.category)];
    for (const uint32_t p : s.hits) out.emplace_back(index.fileName(index.name_order[p]));
    return out;
}

constexpr auto wav = sb::SidebarFileKind::wav;

TEST(SidebarSearch, TheMatchingRuleFoldsOnlyAsciiCapitalsAndReportsEachNameOnce) {
    sb::Sidebar s;
    s.category = SidebarCategory::samples;
    // The names are picked to pull the rules apart. "DRUM" finds "drums" before "Kick_drum.wav"
    // because capitals are folded in the order too; by raw bytes 'K' would come before 'd'. The
    // two-byte lower-case u-umlaut must not find its capital, and "loop", which is twice in one
    // name, must give one hit.
    s.indexes[1] = indexOf({{"Kick_drum.wav", 1, wav}, {"drums", 2, wav}, {"snare.wav", 3, wav},
                            {"\xC3\xBC" "ber.wav", 4, wav}, {"\xC3\x9C" "ber.wav", 5, wav}, {"loop loop.wav", 6, wav}});
    const struct {
        std::string_view text;
        std::vector<std::string> hits;
    } cases[] = {
        {"DRUM", {"drums", "Kick_drum.wav"}},
        {"\xC3\xBC", {"\xC3\xBC" "ber.wav"}},
        {"loop", {"loop loop.wav"}},
        {"nothing", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        setText(s, c.text);
        s.runSearch();
        EXPECT_EQ(hitNames(s), c.hits) << c.text;
        // The node list uses the same rule, name by name.
        for (const std::string& name : {std::string("Kick_drum.wav"), std::string("\xC3\x9C" "ber.wav")}) {
            const bool listed = std::find(c.hits.begin(), c.hits.end(), name) != c.hits.end();
            // The two searches part on an empty text: the index search gives no hits, while
            // matchesSearch with length 0 accepts every name, so the unfiltered node list stays
            // whole.
            EXPECT_EQ(s.matchesSearch(name, c.text.size()), listed || c.text.empty()) << c.text << " in " << name;
        }
    }
    // The last case left no hits, but samples still has its index. With "drum", which matched
    // there, the nodes category must still give none.
    s.category = SidebarCategory::nodes;
    setText(s, "drum");
    s.runSearch();
    EXPECT_TRUE(s.hits.empty()) << "the nodes tab has no file hits";
}

TEST(SidebarSearch, HitsComeInNameOrderOrNewestFirstWithEqualTimesByName) {
    sb::Sidebar s;
    s.category = SidebarCategory::saves;
    // "x.txt" has the newest time but lacks ".wav", so it would head the time orders if the filter
    // were skipped. "b.wav" and "a.wav" share time 10 and are added in reverse, so a tie left in
    // insertion order would show.
    s.indexes[2] = indexOf({{"b.wav", 10, wav}, {"a.wav", 10, wav}, {"c.wav", 30, wav}, {"x.txt", 99, wav}});
    setText(s, ".wav");
    const struct {
        SidebarSortMode mode;
        std::vector<std::string> hits;
    } cases[] = {
        {SidebarSortMode::a_z, {"a.wav", "b.wav", "c.wav"}},
        {SidebarSortMode::modified, {"c.wav", "a.wav", "b.wav"}},
        {SidebarSortMode::created, {"c.wav", "a.wav", "b.wav"}},
    };
    for (const auto& c : cases) {
        s.sort_mode[2] = c.mode;
        s.runSearch();
        EXPECT_EQ(hitNames(s), c.hits) << sb::sortModeName(c.mode);
    }

    // The sort button while searching reorders the hits and goes back to the top.
    s.sort_mode[2] = SidebarSortMode::a_z;
    s.search_active = true;
    s.runSearch();
    // A scroll other than 0 is needed to see that the button resets it.
    s.scroll = 40;
    s.cycleSortMode();
    EXPECT_EQ(s.sort_mode[2], SidebarSortMode::modified);
    EXPECT_EQ(hitNames(s), cases[1].hits);
    EXPECT_EQ(s.scroll, 0);
}

TEST(SidebarSearch, WithoutASearchTheSortButtonListsTheTreeAgain) {
    test_support::TempDataFolder folder;
    touch(folder.data() / "saves" / "old.patch");
    touch(folder.data() / "saves" / "new.patch");
    // utimensat takes the access time first and the modification time second. Both are set to 100
    // seconds after the epoch, far older than the file just written beside it.
    const timespec old_time[2] = {{100, 0}, {100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder.data() / "saves" / "old.patch").c_str(), old_time, 0), 0);
    sb::Sidebar s;
    s.category = SidebarCategory::saves;
    ASSERT_TRUE(s.listTree(SidebarCategory::saves));
    s.tree_loaded[2] = true;
    const auto order = [&] {
        std::vector<std::string> names;
        for (const sb::FileEntry& e : s.currentTree()) names.push_back(e.name);
        return names;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"autosaves", "new.patch", "old.patch"}));
    s.cycleSortMode();  // "Modified": still newest first here, so go on to a name order that differs
    // The file is made between two presses of the button, so it can appear in the list only if the
    // press reads the folder again and doesn't merely sort the rows it has.
    touch(folder.data() / "saves" / "mid.patch");
    s.cycleSortMode();  // "Created"
    EXPECT_EQ(order(), (std::vector<std::string>{"autosaves", "mid.patch", "new.patch", "old.patch"}))
        << "listed again (the new file is there) and sorted by the time";
    EXPECT_TRUE(s.hits.empty());
}

TEST(SidebarRefresh, ATreeIsListedAgainOnlyWhenAFolderItShowsChanged) {
    test_support::TempDataFolder folder;
    const fs::path samples = folder.data() / "samples";
    touch(samples / "a.wav");
    touch(samples / "sub" / "x.wav");
    // Folder times are set by hand because two writes close together could leave the same time on
    // a coarse clock, and a change would then go unseen.
    const auto stamp = [](const fs::path& p, int64_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    };
    stamp(samples, 100);
    stamp(samples / "sub", 100);
    sb::Sidebar s;
    s.category = SidebarCategory::samples;
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    EXPECT_FALSE(s.treeChanged(SidebarCategory::samples));

    touch(samples / "sub" / "y.wav");  // inside a folder row, open or not
    // The stamp has to follow the touch: adding a file sets the folder's time to now, which would
    // overwrite an earlier stamp. "sub" was never opened here, yet its change from 100 to 300 must
    // count.
    stamp(samples / "sub", 300);
    EXPECT_TRUE(s.treeChanged(SidebarCategory::samples));
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    EXPECT_FALSE(s.treeChanged(SidebarCategory::samples));

    touch(samples / "b.wav");
    stamp(samples, 200);
    EXPECT_TRUE(s.treeChanged(SidebarCategory::samples));
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    // No sample folder is touched this time. The list of extra folders is watched as well, since
    // it adds rows to the same tree.
    folder.write("program/sample_paths.txt", "/nowhere\n");
    EXPECT_TRUE(s.treeChanged(SidebarCategory::samples)) << "the extra sample folders changed";
}

// --- The panel ------------------------------------------------------------------------

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// Drives the sidebar inside a whole GUI, by clicks and typed characters placed relative to its
// rectangle. The console sink is global, so the destructor takes it back before another test runs.
class SidebarSearchPanel : public ::testing::Test {
protected:
    SidebarSearchPanel() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        (void)graph::initCategoryNodeLists();
        // The first frame lays out the panels. Before it sidebar_rect has no useful value, and
        // each click below is measured from r.
        fx.harness.frame();
        r = gui().panels.sidebar_rect;
    }
    ~SidebarSearchPanel() override { graph::message_log::setConsoleSink(nullptr); }
    gui::GUI& gui() { return fx.gui(); }
    sb::Sidebar& s() { return gui().sidebar; }
    test_support::GuiHarness& h() { return fx.harness; }
    void tab(SidebarCategory c) {
        // The tabs stand in another order than the category numbers: subpatches is the third tab
        // but slot 3, saves the fourth tab but slot 2. The click goes to the middle of one of four
        // equal tabs, so in a sidebar 200 wide samples is hit at 200 * 1.5 / 4 = 75. The helper is
        // for the file tabs: nodes would land on saves.
        const int i = c == SidebarCategory::samples ? 1 : c == SidebarCategory::subpatches ? 2 : 3;
        h().click(r.x + float(r.w) * (float(i) + 0.5f) / 4, r.y + 15);
    }
    // Runs a frame per character, so each letter is handled as a separate keystroke. Plain ASCII
    // only: a byte above 127 can be negative as a char and would become a huge code point.
    void type(std::string_view text) {
        for (const char c : text) {
            cairnlib::input::charCallback(nullptr, uint32_t(c));
            h().frame();
        }
    }
    void focusField() { h().click(r.x + 60, r.y + 55); }
    void escape() {
        // The key is down for one frame and up for the next, so a later call counts as a new
        // press.
        h().keys.insert(gui::text_edit::keys::escape);
        h().frame();
        h().keys.erase(gui::text_edit::keys::escape);
        h().frame();
    }
    // The index worker's walks done, and their indexes taken over by a frame.
    void settle() {
        // Waiting alone is not enough: a finished walk reaches the sidebar only when a frame takes
        // its index over.
        worker::file_index_worker.waitIdle();
        h().frame();
    }
    // Declared before fx, so the temporary data folder exists before the GUI is built and outlives
    // it.
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    gui::panel_wm::Rect r;
};

TEST_F(SidebarSearchPanel, TypingInAFileTabListsTheIndexedFilesOfTheWholeTree) {
    touch(folder.data() / "samples" / "drums" / "Kick.wav");
    touch(folder.data() / "samples" / "drums" / "deep" / "kick2.sf2");
    touch(folder.data() / "samples" / "Kick.WAV");
    touch(folder.data() / "saves" / "kick.patch");
    touch(folder.data() / "saves" / "kick.txt");
    fs::create_directories(folder.data() / "samples" / "kick_folder");
    s().requestScan(SidebarCategory::samples, 0);  // the first frame's scan ran before the files
    settle();
    tab(SidebarCategory::samples);
    focusField();
    type("kick");
    // The text may have been typed before the walk ended. The hits are read after the hand-over,
    // which has to search again with the text already in the field.
    settle();
    std::vector<std::string> names = hitNames(s());
    EXPECT_EQ(names, (std::vector<std::string>{"Kick.wav", "kick2.sf2"})) << "no folders, no Kick.WAV";
    EXPECT_FALSE(h().recorder.texts("kick2.sf2").empty());

    tab(SidebarCategory::saves);  // its first scan
    // Changing to another tab has emptied the field. Otherwise this would make "kickkick" and find
    // nothing.
    focusField();
    type("kick");
    settle();
    EXPECT_EQ(hitNames(s()), (std::vector<std::string>{"kick.patch", "kick.txt"})) << "every file of the saves";
    // Empties the field, so that "zzz" stands alone and isn't added to "kick".
    escape();
    focusField();
    type("zzz");
    EXPECT_FALSE(h().recorder.texts("No results").empty());
    EXPECT_TRUE(folder.exists("program/file_index_samples.bin"));
    EXPECT_TRUE(folder.exists("program/file_index_saves.bin"));
}

TEST_F(SidebarSearchPanel, CharactersTypedBeforeTheFieldHadTheKeyboardAreNotSearched) {
    touch(folder.data() / "samples" / "kit" / "deep" / "zebra.wav");
    s().requestScan(SidebarCategory::samples, 0);
    settle();
    tab(SidebarCategory::samples);
    type("  ");  // two spaces for the transport, no field focused
    focusField();
    type("zebra");
    // Had the two spaces been kept for the field, the text would be "  zebra" and match no name.
    // No settle is needed after typing, as the index arrived earlier and each letter searches it
    // at once.
    EXPECT_EQ(s().searchText(), "zebra");
    EXPECT_EQ(hitNames(s()), (std::vector<std::string>{"zebra.wav"}));
}

TEST_F(SidebarSearchPanel, OnlyTheFirstLetterAsksForAScanAndOnlyTenSecondsAfterTheLast) {
    tab(SidebarCategory::subpatches);
    ASSERT_TRUE(s().scan_requested[3]);
    const int64_t first = s().scan_request_ms[3];
    focusField();
    type("ab");
    EXPECT_EQ(s().scan_request_ms[3], first) << "asked less than 10,001 ms before";
    escape();
    // The harness clock counts nanoseconds, so this moves it on by 10,001 ms, just past the ten
    // seconds. The escape before it matters too: it empties the field, which makes the next "a" a
    // first letter again.
    test_support::GuiHarness::wall_now += 10'001'000'000;
    focusField();
    type("a");
    const int64_t second = s().scan_request_ms[3];
    EXPECT_GT(second, first + 10'000);
    type("b");
    EXPECT_EQ(s().scan_request_ms[3], second) << "later letters only search again";
}

TEST_F(SidebarSearchPanel, IndexingIsShownUntilTheIndexArrivesAndTheTextHoldsAtMost255Bytes) {
    gui().stopFileIndex();  // nothing arrives
    tab(SidebarCategory::saves);
    focusField();
    type(std::string(255, 'a'));
    EXPECT_EQ(s().searchText().size(), 255u);
    type("b");
    EXPECT_EQ(s().searchText(), std::string(255, 'a')) << "a 256th byte is not inserted";
    EXPECT_FALSE(h().recorder.texts("Indexing... 0 files").empty());
}

TEST_F(SidebarSearchPanel, OnlyTheHitsInViewAreDrawn) {
    gui().stopFileIndex();
    std::vector<std::tuple<std::string, int64_t, sb::SidebarFileKind>> files;
    // Two digits with a leading zero make name order equal number order, so row i is file i.
    for (int i = 0; i < 40; ++i) files.emplace_back(fmt::format("f{:02}.patch", i), i, sb::SidebarFileKind::project);
    s().category = SidebarCategory::saves;
    s().indexes[2] = indexOf(files);
    setText(s(), "patch");
    s().search_active = true;
    s().runSearch();
    ASSERT_EQ(s().hits.size(), 40u);
    s().scroll = 300;
    h().recorder.clear();
    // The height of 170 less the 70 above the list leaves 100. With rows 22 high and a scroll of
    // 300, the view spans 300 to 400: row 13 (286 to 308) and row 18 (396 to 418) are partly in
    // it, while row 12 ends at 286 and row 19 begins at 418.
    s().draw(gui(), float(r.x), float(r.y), float(r.w), 170);  // a view of 100
    // Drawing only queues commands. The recorder, cleared above of what earlier frames drew, sees
    // them at the flush.
    cairnlib::renderer::flushCommands();
    for (int i = 0; i < 40; ++i) {
        const bool shown = !h().recorder.texts(fmt::format("f{:02}.patch", i)).empty();
        EXPECT_EQ(shown, i >= 13 && i <= 18) << i;
    }
}

TEST_F(SidebarSearchPanel, AHitClickedActsAsItsRowAndAPathTooLongIsRefused) {
    gui().stopFileIndex();
    s().category = SidebarCategory::samples;
    setText(s(), "b.sf2");
    s().search_active = true;
    s().indexes[1] = indexOf({{"b.sf2", 1, sb::SidebarFileKind::soundfont}}, "/" + std::string(1100, 'x'));
    s().runSearch();
    // 70 is the top of the list and 11 half a row, so this is the middle of the first hit.
    h().click(r.x + 60, r.y + 70 + 11);
    EXPECT_TRUE(s().selected_path.empty()) << "nothing dragged";
    EXPECT_NE(graph::message_log::statusMessage().view().find("Cannot open 'b.sf2'"), std::string_view::npos)
        << graph::message_log::statusMessage().view();

    const std::string samples = (folder.data() / "samples").string();
    touch(folder.data() / "samples" / "b.sf2");  // a hit is opened as its row is: a file must be there
    // "a.wav" makes the hit's place in the list (0) differ from its position in the index (1), so
    // a click that mixed up the two would open the wrong file.
    s().indexes[1] = indexOf({{"a.wav", 1, wav}, {"b.sf2", 1, sb::SidebarFileKind::soundfont}}, samples);
    // The hits point into the index just replaced, so they must be found again before the click.
    s().runSearch();
    h().click(r.x + 60, r.y + 70 + 11);
    EXPECT_EQ(s().selected_path, samples + "/b.sf2") << "dragged as its row would be";
}

// Walks run on the index worker while frames hand their indexes over, search them and
// release the ones they replace. Under ThreadSanitizer this test fails on any field the
// two threads do not agree on.
class SidebarSearchThreads : public SidebarSearchPanel {};

TEST_F(SidebarSearchThreads, FramesSearchWhileTheIndexWalks) {
    const fs::path samples = folder.data() / "samples";
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 5; ++f) touch(samples / fmt::format("d{:02}", d) / fmt::format("kick{}.wav", f));
    tab(SidebarCategory::samples);
    focusField();
    type("kick");
    for (int round = 0; round < 4; ++round) {
        touch(samples / fmt::format("d{:02}", round) / fmt::format("kick_new{}.wav", round));
        s().requestScan(SidebarCategory::samples, test_support::GuiHarness::wall_now);
        // Frames run without waiting for the worker, so that taking over and searching an index
        // overlaps the next walk.
        for (int i = 0; i < 10; ++i) h().frame();
    }
    settle();
    // 60 folders of 5 files make 300, and each of the 4 rounds adds one new name: 304.
    EXPECT_EQ(s().hits.size(), 304u);
}

}  // namespace
