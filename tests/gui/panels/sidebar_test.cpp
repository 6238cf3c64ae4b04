// The sidebar: file kinds, listing and sorting, folder trees and their refresh, the
// extra sample folders, what a row click does, library subpatches, and the panel's
// layout and search field.
#include "gui/panels/sidebar_new.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/serialization.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/gui.h"
#include "gui/widgets/screen_draw.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/copy_paste.h"
#include "gui/project/subpatch_library.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "device/sample_preview.h"
#include "support/catalogue_plugins.h"
#include "support/clap_plugins.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "support/user_plugins.h"
#include "support/wav_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sb = gui::sidebar_new;
namespace cs = gui::command_system;
namespace sm = gui::subpatch_manager;
using graph::NodeType;
using sb::SidebarCategory;
using sb::SidebarFileKind;
using sb::SidebarSortMode;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }
// Compares whole lines, so the text must include the level in front, such as "warning: ". A part
// of a line is not found.
bool logged(std::string_view text) {
    return std::find(console_lines.begin(), console_lines.end(), std::string(text)) != console_lines.end();
}

// Gives a file or folder a modification time (seconds since the epoch).
void setTime(const fs::path& path, int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
// Makes the parent folders and replaces what the file held. The default text gives it one byte, so
// it isn't empty.
void touch(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::vector<std::string> names(const sb::FileList& rows) {
    std::vector<std::string> out;
    // Encodes a row as one string: a space per level of depth, the name, and "/" if it is open. An
    // open "Sub" one level down is " Sub/". A closed folder has no mark and reads like a file.
    for (const sb::FileEntry& r : rows) out.push_back(std::string(r.depth, ' ') + r.name + (r.expanded ? "/" : ""));
    return out;
}

TEST(SidebarFiles, KindsFollowTheExactEndingOfTheName) {
    const struct {
        const char* name;
        SidebarFileKind kind;
        bool sample;
    } cases[] = {
        {"Loop.WAV", SidebarFileKind::other, false},   {"Loop.wav", SidebarFileKind::wav, true},
        {"a.b", SidebarFileKind::other, false},        {"x.node", SidebarFileKind::node_shortcut, false},
        {"k.sf2", SidebarFileKind::soundfont, true},   {"p.patch", SidebarFileKind::project, false},
        {"p.json", SidebarFileKind::project, false},   {"v.subpatch", SidebarFileKind::library_subpatch, false},
        {".sf2", SidebarFileKind::soundfont, true},
    };
    for (const auto& c : cases) {
        // Endings are compared with their case, so "Loop.WAV" is no sample. The name may be
        // nothing but the ending, as in ".sf2". classifySample gives a value just for the wav and
        // sf2 rows of the table.
        EXPECT_EQ(sb::classifyAny(c.name), c.kind) << c.name;
        EXPECT_EQ(sb::classifySample(c.name).has_value(), c.sample) << c.name;
    }
}

TEST(SidebarFiles, FoldersComeFirstInEveryModeAndNamesFoldOnlyAsciiCapitals) {
    test_support::TempDir dir;
    // The two names starting with a dot must be missing from every listing below, even ".node",
    // whose ending is otherwise a known kind.
    for (const char* n : {"b", "B2", "abc", "abcd", ".node", ".hidden"}) touch(dir / n);
    fs::create_directories(dir / "Zdir");
    // The times are set after all entries exist, because adding an entry changes its folder's
    // time. "Zdir" gets the oldest one, so being first in the time modes can come only from being
    // a folder; "abc" and "abcd" share 200 and fall back to name order.
    setTime(dir / "b", 300);
    setTime(dir / "B2", 100);
    setTime(dir / "abc", 200);
    setTime(dir / "abcd", 200);
    setTime(dir / "Zdir", 50);

    sb::Sidebar s;
    s.category = SidebarCategory::saves;
    const struct {
        SidebarSortMode mode;
        std::vector<std::string> order;
    } cases[] = {
        {SidebarSortMode::a_z, {"Zdir", "abc", "abcd", "b", "B2"}},
        {SidebarSortMode::modified, {"Zdir", "b", "abc", "abcd", "B2"}},
        {SidebarSortMode::created, {"Zdir", "b", "abc", "abcd", "B2"}},
    };
    for (const auto& c : cases) {
        s.sort_mode[size_t(SidebarCategory::saves)] = c.mode;
        sb::FileList rows;
        // A fresh list goes in for each mode, so an order left over from the previous mode can't
        // pass. Both time modes are expected to follow the times set above.
        ASSERT_TRUE(s.loadDirectory(dir.path().string(), rows));
        EXPECT_EQ(names(rows), c.order) << sb::sortModeName(c.mode);
        EXPECT_EQ(rows.front().kind, SidebarFileKind::folder);
        // Times are held in nanoseconds: the 50 seconds set on the folder become 50,000,000,000.
        EXPECT_EQ(rows.front().modified, int64_t(50) * 1'000'000'000);
        EXPECT_EQ(rows.back().path, (dir / "B2").string());
    }
    sb::FileList rows;
    EXPECT_EQ(s.loadDirectory((dir / "missing").string(), rows).error(), Error::FileNotFound);
    // A path of 1024 bytes is already too long and is refused with its own error, not shortened to
    // some other folder. Both failures leave the caller's list empty.
    EXPECT_EQ(s.loadDirectory(std::string(1024, 'a'), rows).error(), Error::NameTooLong);
    EXPECT_TRUE(rows.empty());
}

// Clicks rows of a sidebar that stands apart from the GUI's own: the GUI is passed in to receive
// drags, pending nodes and dialogs, while the tree and selection are read from s. Each test lists
// the tree itself before its first click.
class SidebarTree : public ::testing::Test {
protected:
    SidebarTree() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        s.category = SidebarCategory::samples;
    }
    ~SidebarTree() override { graph::message_log::setConsoleSink(nullptr); }
    fs::path samples() const { return folder.data() / "samples"; }
    void click(std::string_view name) {
        const auto& tree = s.currentTree();
        // Takes the first row with that name among those now listed, so a file inside a folder can
        // be clicked only after the folder was opened, and a name used twice finds the upper row.
        const auto row = std::find_if(tree.begin(), tree.end(), [&](const sb::FileEntry& e) { return e.name == name; });
        ASSERT_NE(row, tree.end()) << name;
        ASSERT_TRUE(s.handleFileClick(fx.gui(), *row));
    }

    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    sb::Sidebar s;
};

TEST_F(SidebarTree, AnOpenedSamplesFolderListsOnlyWavAndSoundFontFiles) {
    for (const char* n : {"Loop.WAV", "Loop.wav", "k.sf2", "notes.txt"}) touch(samples() / "Drums" / n);
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    click("Drums");
    // "k.sf2" comes before "Loop.wav" because capitals are folded; by raw bytes 'L' would be
    // first.
    EXPECT_EQ(names(s.currentTree()), (std::vector<std::string>{"Drums/", " k.sf2", " Loop.wav"}));
}

TEST_F(SidebarTree, ClosingAFolderKeepsItsNamesakeAndARefreshReopensWhatStillExists) {
    // "Drums" is a prefix of "Drums 2". Closing a folder by comparing the start of paths without
    // the separator would also take away the rows of "Drums 2".
    touch(samples() / "Drums" / "a.wav");
    touch(samples() / "Drums" / "Sub" / "b.wav");
    touch(samples() / "Drums 2" / "c.wav");
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    click("Drums 2");
    click("Drums");
    click("Sub");
    const std::vector<std::string> all{"Drums/", " Sub/", "  b.wav", " a.wav", "Drums 2/", " c.wav"};
    EXPECT_EQ(names(s.currentTree()), all);

    click("Drums");
    EXPECT_EQ(names(s.currentTree()), (std::vector<std::string>{"Drums", "Drums 2/", " c.wav"}));
    click("Drums");
    // "Sub" needs a click of its own, since closing "Drums" forgot that it was open. Had it come
    // back open, this click would close it and the list after the refresh would lack "b.wav".
    click("Sub");
    s.refreshCurrentCategory();
    EXPECT_EQ(names(s.currentTree()), all) << "open folders and their open subfolders come back";

    fs::remove_all(samples() / "Drums" / "Sub");
    fs::remove_all(samples() / "Drums 2");
    // The folder has to be removed first, as a file can't be created under a name a folder holds.
    // The refresh remembers "Drums 2" as open, but must now show a plain row and not try to list
    // it.
    touch(samples() / "Drums 2");  // a file of that name now
    s.refreshCurrentCategory();
    EXPECT_EQ(names(s.currentTree()), (std::vector<std::string>{"Drums/", " a.wav", "Drums 2"}));
}

TEST_F(SidebarTree, ExtraSampleFoldersComeFromTheirFileLineByLine) {
    test_support::TempDir loops;
    fs::create_directories(loops / "Loops");
    const std::string with_slash = (loops / "Loops").string() + "/";
    // One good line with spaces and a carriage return around it, then an empty line, a folder that
    // doesn't exist and a line with just a tab. One row must come of it.
    folder.write("program/sample_paths.txt", "  " + with_slash + "  \r\n\n/no/such/folder\n\t\n");
    touch(samples() / "a.wav");
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    // The extra folder is added below the tree's own rows, so it follows a file although folders
    // otherwise come first. Its name is "Loops" despite the slash at the end of the path.
    ASSERT_EQ(names(s.currentTree()), (std::vector<std::string>{"a.wav", "Loops"}));
    EXPECT_EQ(s.currentTree().back().path, with_slash) << "kept as written";
    EXPECT_TRUE(s.currentTree().back().is_dir);

    // The spaces fill the file to exactly 65,537 bytes, one over the limit: the path, its newline,
    // and the rest. The path is still valid and comes first, so its absence shows that the whole
    // file is dropped, not just the part past the limit.
    folder.write("program/sample_paths.txt", with_slash + "\n" + std::string(65537 - with_slash.size() - 1, ' '));
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    EXPECT_EQ(names(s.currentTree()), (std::vector<std::string>{"a.wav"})) << "a file over 65,536 bytes adds nothing";
}

TEST_F(SidebarTree, TheSavesTreeStartsWithAutosavesEvenWithoutItsFolder) {
    ASSERT_FALSE(fs::exists(folder.data() / "saves"));
    ASSERT_TRUE(s.listTree(SidebarCategory::saves));
    ASSERT_EQ(names(s.trees[size_t(SidebarCategory::saves)]), (std::vector<std::string>{"autosaves"}));
    // The row leads to the autosaves folder beside "saves", not to one inside it. That is why it
    // can be shown while "saves" itself is missing, which must not make the listing fail.
    EXPECT_EQ(s.trees[size_t(SidebarCategory::saves)][0].path, (folder.data() / "autosaves").string());
}

TEST_F(SidebarTree, NodeShortcutsCreateKnownTypesOnlyWhileACanvasIsShown) {
    // A frame lays out the panels and so sets the number of canvases, which the shortcut depends
    // on.
    fx.harness.frame();
    ASSERT_GT(fx.gui().panels.canvas_rect_count, 0);
    // The file name carries the type: the part before ".node" is looked up as a tag name. The
    // files' contents play no part here.
    const std::string gain = std::string(graph::nodeTypeTagName(NodeType::Gain)) + ".node";
    for (const char* n : {"x.node", ".node"}) touch(samples() / n);
    touch(samples() / gain);
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    // The samples tab lists ".node" files at its top level; the hidden one is not there.
    EXPECT_EQ(names(s.currentTree()), (std::vector<std::string>{gain, "x.node"}));

    click("x.node");
    EXPECT_TRUE(logged("warning: Unknown node type 'x' - this node may have been renamed or removed"));
    EXPECT_TRUE(fx.gui().pending_nodes.empty());

    // Stands in for a layout without a canvas. The click itself still succeeds, as the helper
    // asserts, but queues no node.
    fx.gui().panels.canvas_rect_count = 0;
    click(gain);
    EXPECT_TRUE(fx.gui().pending_nodes.empty()) << "no canvas shown: nothing";

    fx.gui().panels.canvas_rect_count = 1;
    click(gain);
    ASSERT_EQ(fx.gui().pending_nodes.size(), 1u);
    EXPECT_EQ(fx.gui().pending_nodes[0].node_type, uint16_t(NodeType::Gain));
    // The click reserves an id and queues the node instead of building it at once. The placement
    // holds the same id, which ties the carried node to the queued one.
    EXPECT_NE(fx.gui().pending_nodes[0].node_id, 0);
    EXPECT_EQ(fx.gui().placement.request_id, fx.gui().pending_nodes[0].node_id);
    EXPECT_NE(s.last_click_time, 0);
}

std::vector<std::string> load_calls;
// Notes the path and reports a failure, so a test can count the attempts and see how a failed load
// is told, without a project file on disk.
Status fakeLoad(gui::GUI&, std::string_view path) {
    load_calls.emplace_back(path);
    return std::unexpected(Error::FileNotFound);
}

TEST_F(SidebarTree, AProjectOpensAtOnceOrAfterTheConfirmationAndALongPathIsNeverCut) {
    load_calls.clear();
    fx.gui().project_files.load = fakeLoad;
    sb::FileEntry row{.name = "first.patch", .path = "/p/first.patch", .kind = SidebarFileKind::project};
    s.category = SidebarCategory::saves;

    ASSERT_TRUE(s.handleFileClick(fx.gui(), row));
    EXPECT_EQ(load_calls, (std::vector<std::string>{"/p/first.patch"}));
    // The error goes to the console and not to the caller: handleFileClick still returns success.
    EXPECT_TRUE(logged("error: Load error: FileNotFound")) << "a failed open is said, the click succeeds";

    // With unsaved changes the path is kept in pending_load_path and the question is opened. The
    // count of load calls staying at 1 proves that this second click loaded nothing.
    fx.gui().unsaved_changes = 1;
    ASSERT_TRUE(s.handleFileClick(fx.gui(), row));
    EXPECT_EQ(load_calls.size(), 1u) << "nothing opens before the answer";
    EXPECT_EQ(fx.gui().confirm_open, 1);
    EXPECT_EQ(fx.gui().confirm_kind, gui::topbar::confirm_load);
    EXPECT_EQ(fx.gui().pending_load_path, "/p/first.patch");

    fx.gui().confirm_open = 0;
    fx.gui().pending_load_path.clear();
    // The path is 1 + 600 + 6 = 607 bytes. unsaved_changes is still 1, so a path that fitted would
    // open the question again; its staying closed, with nothing pending, shows that the path was
    // refused and no shortened one was kept.
    row.path = "/" + std::string(600, 'p') + ".patch";
    ASSERT_TRUE(s.handleFileClick(fx.gui(), row));
    EXPECT_EQ(fx.gui().confirm_open, 0);
    EXPECT_TRUE(fx.gui().pending_load_path.empty());
}

TEST_F(SidebarTree, AWavRowArmsADragAndPlaysThroughThePreview) {
    ASSERT_TRUE(assets::asset_manager.init().has_value());
    // A constant signal, so the first output sample can be predicted wherever resampling or
    // interpolation might read.
    std::vector<float> tone(2000, 0.5f);
    fs::create_directories(samples());
    test_support::writeWavFloat(samples() / "tone.wav", 1, 44100, tone);
    ASSERT_TRUE(s.listTree(SidebarCategory::samples));
    click("tone.wav");
    EXPECT_EQ(s.selected_path, (samples() / "tone.wav").string());
    EXPECT_TRUE(fx.gui().sample_drag.pending);
    EXPECT_EQ(fx.gui().sample_drag.nameView(), "tone.wav");
    // The file is loaded in the background. Mixing before that is done could give silence and fail
    // the check by chance.
    assets::asset_manager.waitIdle();
    float left[16] = {}, right[16] = {};
    sample_preview::mixIntoOutputChannels(left, right, 16);
    // The preview plays at half level here: 0.5 in the file comes out as 0.25.
    EXPECT_FLOAT_EQ(left[0], 0.25f);
    s.togglePreviewPause();
    EXPECT_FALSE(sample_preview::state().playing);
    sample_preview::deinit();
    assets::asset_manager.deinit();
}

// A row that names no readable regular file says so on the status line, names the file,
// and neither plays, drags nor loads anything.
TEST_F(SidebarTree, AFifoOrAFileThatCannotBeReadSaysItCouldNotBeOpened) {
    fs::create_directories(samples());
    fs::create_directories(folder.data() / "subpatches");
    // Opening a pipe for reading normally waits until someone writes to it, so a click that simply
    // opened the row would hang the test here.
    ASSERT_EQ(::mkfifo((samples() / "pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((samples() / "pipe.sf2").c_str(), 0600), 0);
    // A link to nothing is still an entry of its folder and gets a row. The failure shows up only
    // when the target is looked for.
    fs::create_symlink(samples() / "nowhere.wav", samples() / "gone.wav");
    ASSERT_EQ(::mkfifo((folder.data() / "subpatches" / "pipe.patch").c_str(), 0600), 0);
    const struct {
        SidebarCategory category;
        const char* name;
    } cases[] = {
        {SidebarCategory::samples, "pipe.wav"},
        {SidebarCategory::samples, "pipe.sf2"},
        {SidebarCategory::samples, "gone.wav"},
        {SidebarCategory::subpatches, "pipe.patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the message of the case before, so that each row has to produce its own.
        graph::message_log::resetForTesting();
        console_lines.clear();
        s.category = c.category;
        ASSERT_TRUE(s.listTree(c.category));
        click(c.name);
        EXPECT_EQ(graph::message_log::statusMessage().view(), std::string("Couldn't open ") + c.name);
        EXPECT_FALSE(fx.gui().sample_drag.pending);
        EXPECT_TRUE(s.selected_path.empty());
        // The streamed front() is evaluated only when the check fails, which means the list has a
        // line, so it is never called on an empty one.
        EXPECT_TRUE(console_lines.empty()) << console_lines.front();
        EXPECT_TRUE(fx.gui().gui_nodes.empty());
    }
    graph::message_log::resetForTesting();
}

// --- Library subpatches ----------------------------------------------------------------

class SidebarLibrary : public ::testing::Test {
protected:
    // The node limit is a parameter so that a derived fixture can run the same steps in a graph
    // that fills up.
    explicit SidebarLibrary(uint32_t max_nodes = 64) : fx(max_nodes) {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        gui::registerAllNodeGUIs();
        // The undo history is global and reaches the GUI and the node group operations through
        // what is set here. All three are needed before a test creates, deletes or loads nodes.
        cs::initHistory();
        cs::setGUI(&fx.gui());
        cs::setNodeGroupOps(&gui::copy_paste::nodeGroupOps());
    }
    ~SidebarLibrary() override {
        // The destructor's body runs before the members are destroyed, so the global history lets
        // go while the GUI it points to still exists.
        cs::deinit();
        graph::message_log::setConsoleSink(nullptr);
    }
    gui::GUI& gui() { return fx.gui(); }
    sb::Sidebar& sidebar() { return gui().sidebar; }
    // Makes the node in the graph and then gives it a place on the canvas. Tests that want a node
    // without a record call addReal alone.
    uint16_t real(NodeType type, std::array<float, 2> at) {
        const uint16_t id = fx.graph_fx.addReal(type);
        fx.place(id, at);
        return id;
    }
    size_t liveNodes() {
        size_t n = 0;
        // Counts the graph's nodes, not the GUI's records, so a node left without a record is
        // noticed. Id 0 stands for no node and is skipped.
        for (uint32_t id = 1; id < fx.graph().maxNodes(); ++id) n += fx.graph().findNode(uint16_t(id)) != nullptr;
        return n;
    }
    // "Voice": two Gains, the second inside a nested subpatch (3 nodes, 2 subpatches); saved, then deleted.
    sb::FileEntry saveVoice() {
        const uint16_t a = real(NodeType::Gain, {0, 0});
        const uint16_t b = real(NodeType::Gain, {10, 0});
        gui().selection.clear();
        EXPECT_TRUE(gui().selection.add(a));
        EXPECT_TRUE(gui().selection.add(b));
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui()));
        // Creating a subpatch also enters it, so container is now the new view. That is what lets
        // the second call put b into a subpatch nested in the first.
        const uint16_t outer = gui().container;
        gui().selection.clear();
        EXPECT_TRUE(gui().selection.add(b));
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui()));
        gui().subpatches.at(outer).setName("Voice");
        EXPECT_TRUE(gui::subpatch_library::saveSubpatchById(gui(), outer));
        // The outer container node sits in the top view, so the test goes back there before
        // deleting it.
        sm::navigateToView(gui(), 0);
        const uint16_t container = *sm::findContainer(gui(), outer);
        // Deleting the container takes its contents with it. The file stays on disk, and a test
        // starts with an empty canvas to load into.
        gui::copy_paste::deleteTopLevel(gui(), std::span<const uint16_t>(&container, 1));
        return {.name = "Voice.subpatch", .path = (folder.data() / "subpatches" / "Voice.subpatch").string(),
                .kind = SidebarFileKind::library_subpatch};
    }
    // The node ids inside view `view` and every view below it.
    std::vector<uint16_t> inside(uint16_t view) {
        std::vector<uint16_t> ids;
        for (const auto& [id, record] : gui().gui_nodes) {
            // Climbs from the node's own view through the parents until it meets the wanted one or
            // reaches 0, the top. The break adds a node once, and a node in the top view is never
            // added.
            for (uint16_t v = record.subpatch_id; v != 0; v = gui().subpatches.at(v).parent_id) {
                if (v == view) {
                    ids.push_back(id);
                    break;
                }
            }
        }
        return ids;
    }

    // A library file "subpatches/<name>" of the live nodes `ids` as their records stand,
    // without views or layout; its row.
    sb::FileEntry writeLibraryFile(std::string_view name, std::span<const uint16_t> ids) {
        // The nodes must still be alive here, as the file is made from them. Callers remove them
        // afterwards.
        auto sub = graph::serialization::serializeSubgraph(fx.graph(), ids);
        EXPECT_TRUE(sub);
        graph::serialization::SerializedGraphState state;
        state.version = 0;
        // EXPECT doesn't stop the helper, so value_or keeps a failed step from being read as a
        // result.
        state.graph = sub.value_or(graph::serialization::SerializedSubgraph{});
        state.stores = graph::serialization::StoreSections::empty;
        auto text = graph::serialization::encodeDocument(state);
        EXPECT_TRUE(text);
        const std::string relative = "subpatches/" + std::string(name);
        folder.write(relative, text.value_or(""));
        // No kind is given, since this row is passed straight to loadSubpatch and not through a
        // click that would choose by kind.
        return {.name = std::string(name), .path = (folder.data() / relative).string()};
    }

    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
};

TEST_F(SidebarLibrary, EachLoadIsAContainerOfItsOwnCarriedUntilPlacedAndOneUndoStep) {
    const sb::FileEntry voice = saveVoice();
    ASSERT_TRUE(gui().subpatches.empty());
    ASSERT_EQ(liveNodes(), 0u);
    fx.harness.moveTo(800, 500);
    fx.harness.frame();
    // saveVoice has left steps of its own in the history, so the loads are counted from here.
    const size_t steps = cs::history().undo_stack.size();

    std::vector<uint16_t> containers, outer_views;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sidebar().loadSubpatch(gui(), voice));
        EXPECT_TRUE(gui().placement.group);
        EXPECT_EQ(gui().interaction_mode, gui::InteractionMode::placing_node);
        const uint16_t container = gui().placement.request_id;
        // The load only asks for a placement; the next frame makes it active, and the click then
        // puts the container down. Without the frame in between, there would be nothing to place.
        fx.harness.frame(false);
        ASSERT_TRUE(gui().placement.active);
        fx.harness.click(800, 500);
        fx.harness.frame(false);
        EXPECT_EQ(gui().interaction_mode, gui::InteractionMode::idle);
        ASSERT_TRUE(gui().gui_nodes.contains(container));
        containers.push_back(container);
        const auto* face = sm::containerData(gui(), container);
        ASSERT_TRUE(face);
        outer_views.push_back(face->subpatch_id);
    }
    EXPECT_TRUE(logged("info: Loaded subpatch from " + voice.path + ": 3 nodes, 2 subpatches"));
    ASSERT_NE(outer_views[0], outer_views[1]);
    const auto first = inside(outer_views[0]), second = inside(outer_views[1]);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 3u);
    // The same file loaded twice must give two separate sets of nodes: one shared id would mean
    // that editing one copy changes the other.
    for (uint16_t id : first) EXPECT_EQ(std::count(second.begin(), second.end(), id), 0) << id;
    uint16_t highest_first = 0, lowest_second = UINT16_MAX;
    for (const auto& [id, entry] : gui().subpatches) {
        // Asking for the parent once is enough, because the file has just two levels: the outer
        // view and one nested in it. What fits neither belongs to the second load.
        const bool in_first = id == outer_views[0] || entry.parent_id == outer_views[0];
        if (in_first) highest_first = std::max(highest_first, id);
        else lowest_second = std::min(lowest_second, id);
    }
    EXPECT_LT(highest_first, lowest_second) << "the second load's subpatches come after the first's";
    // Two more steps for two loads: loading and placing together make one step, however many nodes
    // and subpatches came in.
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 2);
    EXPECT_EQ(gui().unsaved_changes, 1);

    // One undo takes back the whole second load, its container and its three inner nodes, and
    // leaves the first load alone.
    cs::undo();
    EXPECT_FALSE(gui().gui_nodes.contains(containers[1]));
    EXPECT_TRUE(inside(outer_views[1]).empty());
    EXPECT_EQ(inside(outer_views[0]).size(), 3u);
}

TEST_F(SidebarLibrary, TheNodeSearchListsTheLibraryAndCancellingACarriedLoadRemovesIt) {
    const sb::FileEntry voice = saveVoice();
    auto& library = gui::node_search::g_catalogues.library;
    // The hook is tested before the call because it may be unset. Loading reads the folder, so it
    // has to come before count and name.
    ASSERT_TRUE(library.load && library.load());
    ASSERT_EQ(library.count(), 1u);
    EXPECT_EQ(library.name(0), std::optional<std::string_view>("Voice.subpatch"));
    ASSERT_TRUE(library.create(gui(), 0, {}));
    EXPECT_GT(liveNodes(), 0u);
    // The nodes exist as soon as the load is made, while the container is still carried. Giving up
    // the placement therefore has to delete them, the subpatches and the records, and not just end
    // the mode.
    gui::node_placement::cancelPlacement(gui());
    EXPECT_EQ(liveNodes(), 0u);
    EXPECT_TRUE(gui().subpatches.empty());
    EXPECT_TRUE(gui().gui_nodes.empty());
    (void)voice;
}

TEST_F(SidebarLibrary, AFileWithoutSubpatchEntriesGivesAnEmptyFaceAndNodesWithoutLayoutSitAtTheOrigin) {
    const uint16_t gain = fx.graph_fx.addReal(NodeType::Gain);
    const sb::FileEntry bare = writeLibraryFile("Bare.subpatch", std::span<const uint16_t>(&gain, 1));
    // Removes the source node, so that a Gain found later can only come from the file. It never
    // had a GUI record, so there is none to clean up.
    fx.graph().removeNode(gain);
    gui().container = 0;

    ASSERT_TRUE(sidebar().loadSubpatch(gui(), bare));
    const uint16_t container = gui().placement.request_id;
    const auto* face = sm::containerData(gui(), container);
    ASSERT_TRUE(face);
    // With no subpatch in the file the container belongs to no view: its subpatch_id is 0, and it
    // has no ports or exposed controls.
    EXPECT_EQ(face->subpatch_id, 0);
    EXPECT_EQ(face->num_inputs + face->num_outputs, 0);
    EXPECT_EQ(face->num_exposed, 0);
    size_t gains = 0;
    for (const auto& [id, record] : gui().gui_nodes) {
        // The container has a record too, so records of other types are passed over.
        if (fx.graph().findNode(id)->nodeType() != NodeType::Gain) continue;
        ++gains;
        EXPECT_EQ(record.position, (std::array<float, 2>{0, 0}));
        // Without a view to go into, the node lands in the top one, the view shown when the file
        // was loaded.
        EXPECT_EQ(record.subpatch_id, 0);
    }
    EXPECT_EQ(gains, 1u);
}

// A library subpatch's plugin nodes are made like any node: with their plugin, its state
// restored; without it, as placeholders that keep the record.
TEST_F(SidebarLibrary, PluginNodesOfALibrarySubpatchAreKeptWithTheirStateOrAsPlaceholders) {
    namespace cn = graph::nodes::clap_node;
    test_support::CatalogueFolder catalogues;
    // Held by a pointer so that the plugin can be unloaded in the middle of the test.
    auto clap = std::make_unique<test_support::ClapPluginLoaded>();
    const uint16_t id = fx.graph().reserveNodeId(NodeType::CLAPNode);
    ASSERT_TRUE(graph::addClapNodeMainThread(fx.graph(), clap->gain, id));
    // This is a variable inside the loaded plugin, holding the length of its state. With 2 there
    // is something to save, which the search for "clap_state" confirms.
    clap->global<uint32_t>("test_clap_blob_len") = 2;
    // Written while the node holds its plugin's state.
    const sb::FileEntry row = writeLibraryFile("Clap.subpatch", std::span<const uint16_t>(&id, 1));
    ASSERT_NE(test_support::readFile(row.path).find("clap_state"), std::string::npos);
    fx.graph().removeNode(id);
    const auto clapNodes = [&] {
        std::vector<const graph::Node*> found;
        for (const auto& [node_id, record] : gui().gui_nodes)
            if (const graph::Node* n = fx.graph().findNode(node_id); n && n->nodeType() == NodeType::CLAPNode)
                found.push_back(n);
        return found;
    };

    // Set back to 0, so that the 2 read after the load can come only from the state in the file
    // and isn't left over from before.
    clap->global<uint32_t>("test_clap_blob_len") = 0;
    ASSERT_TRUE(sidebar().loadSubpatch(gui(), row));
    auto made = clapNodes();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(cn::isPlaceholder(*made[0]));
    EXPECT_EQ(clap->global<uint32_t>("test_clap_blob_len"), 2u) << "the plugin's state came back";
    gui::node_placement::cancelPlacement(gui());
    // Cancelling took away the container but not this node, so the pointer is still good here. The
    // id is copied first because the delete takes a span of ids and the node is gone afterwards.
    const uint16_t made_id = made[0]->id;  // the file has no views: the node sits in the shown one
    gui::copy_paste::deleteTopLevel(gui(), std::span<const uint16_t>(&made_id, 1));
    ASSERT_TRUE(clapNodes().empty());

    // The asserted empty list just above matters: a node still using the plugin would be left with
    // code that is no longer loaded.
    clap.reset();  // the plugin is gone
    ASSERT_TRUE(sidebar().loadSubpatch(gui(), row));
    made = clapNodes();
    ASSERT_EQ(made.size(), 1u);
    // The node is kept although its plugin can't be found, and a warning names the missing plugin.
    // The load as a whole succeeds.
    EXPECT_TRUE(cn::isPlaceholder(*made[0]));
    EXPECT_TRUE(logged("warning: CLAP plugin 'test.clap.gain' is not installed, keeping the node as a placeholder"));
    gui::node_placement::cancelPlacement(gui());
    const uint16_t kept_id = made[0]->id;
    gui::copy_paste::deleteTopLevel(gui(), std::span<const uint16_t>(&kept_id, 1));
}

class SidebarLibraryAtTheNodeLimit : public SidebarLibrary {
protected:
    SidebarLibraryAtTheNodeLimit() : SidebarLibrary(8) {}
};

TEST_F(SidebarLibraryAtTheNodeLimit, ALoadThatRunsOutOfIdsLeavesNothingBehind) {
    const sb::FileEntry voice = saveVoice();  // 3 nodes in the file
    // Counted after saveVoice and before the load, so the checks below compare the state just
    // before the failure with the state just after it.
    const size_t live = liveNodes(), records = gui().gui_nodes.size();
    const auto result = sidebar().loadSubpatch(gui(), voice);
    ASSERT_FALSE(result);
    // The load stops partway when no id is free. Nodes, records and subpatches already made must
    // be taken back, and no placement may begin, or half a subpatch would stay on the canvas.
    EXPECT_EQ(result.error(), Error::TooManyNodes);
    EXPECT_EQ(liveNodes(), live);
    EXPECT_EQ(gui().gui_nodes.size(), records);
    EXPECT_TRUE(gui().subpatches.empty());
    EXPECT_EQ(gui().interaction_mode, gui::InteractionMode::idle);
}

// --- Layout, tabs and the search field ---------------------------------------------------

TEST(SidebarLayout, DescriptionsWrapAtSpacesOnly) {
    const auto width = [](std::string_view t) { return float(t.size()); };  // one unit per byte
    const struct {
        std::string_view text;
        float limit;
        std::vector<std::string_view> lines;
    } cases[] = {
        {std::string_view("abcdefghijklmnopqrstuvwxyz"), 5, {"abcdefghijklmnopqrstuvwxyz"}},
        {"aa bb cc dd", 5, {"aa bb", "cc dd"}},
        {"aa bbbbbbbb cc", 5, {"aa", "bbbbbbbb", "cc"}},
        {"short", 50, {"short"}},
    };
    // With one unit per byte, "aa bb" is exactly 5 and still fits, while another word would make
    // it 8. A word wider than the limit gets a line to itself and sticks out, so the 26 letters
    // stay in one piece.
    for (const auto& c : cases) EXPECT_EQ(sb::wrapDescription(c.text, c.limit, width), c.lines) << c.text;
    EXPECT_EQ(sb::tagLine(graph::getNodeDef(NodeType::LowpassFilter).flags), "Audio, AudioEffect, Filter");
}

// Works on a GUI from the plain harness and its own sidebar. As in the constructor, a frame has to
// run before r is read, because the layout sets it.
class SidebarPanel : public ::testing::Test {
protected:
    SidebarPanel() {
        (void)graph::initCategoryNodeLists();
        h.frame();
        r = h.gui().panels.sidebar_rect;
    }
    sb::Sidebar& s() { return h.gui().sidebar; }
    // Types into the focused field, one frame per character.
    void type(std::string_view text) {
        for (const char c : text) {
            cairnlib::input::charCallback(nullptr, uint32_t(c));
            h.frame();
        }
    }
    void press(int key) {
        h.keys.insert(key);
        h.frame();
        h.keys.erase(key);
        h.frame();
    }
    test_support::TempDataFolder folder;
    test_support::GuiHarness h;
    gui::panel_wm::Rect r;
};

TEST_F(SidebarPanel, CategoriesOpenFromTheirHeaderAndAPanelTooLowShowsNoRows) {
    ASSERT_GT(r.w, 0u);
    EXPECT_FALSE(h.recorder.texts(graph::node_categories[0].name).empty());
    // The list starts 70 below the panel's top and a row is 22 high, so 70 + 11 is the middle of
    // the first one, the first category's header.
    h.click(r.x + 40, r.y + 70 + 11);
    h.frame();
    EXPECT_TRUE(s().category_open[0]);
    const NodeType first = graph::categoryNodeList(0)[0];
    EXPECT_FALSE(h.recorder.texts(graph::getNodeDisplayName(first)).empty());

    // Directly, with a panel 140 high: 70 + the 80 of the description do not fit.
    gui::GUI& g = h.gui();
    g.scroll = 3;
    g.mouse = {float(r.x) + 20, float(r.y) + 100};
    // The mouse lies inside the panel and the wheel has moved, so the low height is what keeps the
    // list from scrolling: 70 + 80 = 150 is more than 140.
    s().input(g, float(r.x), float(r.y), float(r.w), 140);
    EXPECT_EQ(s().scroll, 0);
    EXPECT_EQ(g.scroll, 3) << "the wheel is left alone";
    h.recorder.clear();
    s().draw(g, float(r.x), float(r.y), float(r.w), 140);
    cairnlib::renderer::flushCommands();
    EXPECT_TRUE(h.recorder.texts(graph::node_categories[0].name).empty());
    // The field at the top is still drawn, so the empty list comes from the lack of room and not
    // from a panel that drew nothing.
    EXPECT_FALSE(h.recorder.texts("Search...").empty());
}

// The node list ends with the plugin sections, each shown while its registry holds
// anything; an open section lists its plugins, a user plugin also shows in the
// categories its tags name, and a click on a plugin row makes its node to be placed.
// The node list over a small canvas after one frame, with the plugins loaded before it:
// the row under each place and the category headers above the plugin sections.
struct PluginRows {
    PluginRows() {
        gui::registerAllNodeGUIs();
        (void)graph::initCategoryNodeLists();
        fx.harness.frame();
        r = fx.gui().panels.sidebar_rect;
        // A category without nodes has no header. The number of the others is therefore also the
        // row of the first plugin section while all categories are closed.
        for (size_t c = 0; c < sb::node_category_count; ++c) headers += graph::categoryNodeList(c).empty() ? 0 : 1;
    }
    ~PluginRows() { fx.graph().deinit(); }  // the nodes go before the plugins
    // The middle of a row, counted from 0 and without scrolling: row 0 is 81 below the panel's top
    // and row 2 is 70 + 44 + 11 = 125.
    double rowY(size_t row) const { return double(r.y) + 70 + 22 * double(row) + 11; }
    test_support::CanvasFixture fx{64, 400};
    gui::panel_wm::Rect r;
    size_t headers = 0;
};

TEST(SidebarPlugins, TheSectionsListThePluginsAndARowMakesTheNode) {
    test_support::CatalogueFolder catalogues;
    test_support::TestGainLoaded user_plugins;
    test_support::ClapPluginLoaded clap;
    // Declared after the plugins, so they are registered before its first frame and still loaded
    // while its graph is taken down: locals are destroyed in reverse order.
    PluginRows rows;
    test_support::CanvasFixture& fx = rows.fx;
    gui::GUI& g = fx.gui();
    sb::Sidebar& s = g.sidebar;
    const auto r = rows.r;
    const size_t headers = rows.headers;
    const auto rowY = [&](size_t row) { return rows.rowY(row); };
    EXPECT_FALSE(fx.harness.recorder.texts("Plugins").empty());
    EXPECT_FALSE(fx.harness.recorder.texts("CLAP").empty());
    EXPECT_TRUE(fx.harness.recorder.texts("VST3").empty()) << "an empty catalogue has no section";

    fx.harness.click(r.x + 40, rowY(headers));  // "Plugins"
    fx.harness.frame();
    EXPECT_TRUE(s.plugins_open);
    // Opening "Plugins" pushed the rest down: its header is row headers, the one user plugin
    // headers + 1, and "CLAP" headers + 2. The first CLAP plugin then follows at headers + 3.
    fx.harness.click(r.x + 40, rowY(headers + 2));  // "CLAP", below the one user plugin
    fx.harness.frame();
    EXPECT_TRUE(s.clap_open);
    EXPECT_EQ(fx.harness.recorder.texts("Test Gain").size(), 1u + 1u) << "the user plugin and the CLAP one";
    EXPECT_EQ(fx.harness.recorder.texts("Test Sine").size(), 1u);

    // The first CLAP row: a CLAP node made at once and carried under the mouse.
    fx.harness.click(r.x + 40, rowY(headers + 3));
    fx.harness.frame();
    EXPECT_EQ(g.interaction_mode, gui::InteractionMode::placing_node);
    // A plugin node is in the graph straight after the click, unlike a node shortcut, which is
    // queued. The placement's id therefore already finds it.
    const graph::Node* node = fx.graph().findNode(g.placement.request_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->nodeType(), NodeType::CLAPNode);
    gui::node_placement::cancelPlacement(g);

    // A user plugin in the category its tags name (Test Gain: Audio Effects), after its types.
    size_t effects = 0;
    while (graph::node_categories[effects].flag_bit != 19) ++effects;
    ASSERT_TRUE(graph::plugin_registry::hasNodeTag(*graph::plugin_registry::entry(0)->descriptor, 19));
    // Both sections are closed so that the one "Test Gain" expected below can come only from the
    // opened category.
    s.plugins_open = s.clap_open = false;
    s.category_open[effects] = true;
    size_t row = 0;
    for (size_t c = 0; c < effects; ++c) row += graph::categoryNodeList(c).empty() ? 0 : 1;
    // Steps over the category's own header and its built-in types, after which its user plugins
    // begin.
    row += 1 + graph::categoryNodeList(effects).size();
    // Puts the plugin's row 100 below the top of the list. For row 30 the scroll is 30 * 22 - 100
    // = 560, and the row starts at 660.
    s.scroll = float(row) * 22 - 100;
    fx.harness.frame();
    EXPECT_EQ(fx.harness.recorder.texts("Test Gain").size(), 1u);
}

// A plugin row too long for the sidebar ends in an ellipsis before the scrollbar's strip;
// hovered, it shows its whole name in a tooltip, drawn after the panels and reaching past
// the sidebar. A name that fits is neither cut nor given a tooltip.
TEST(SidebarPlugins, ALongPluginNameIsCutWithAnEllipsisAndShownWholeInATooltip) {
    test_support::CatalogueFolder catalogues;
    test_support::ClapPluginLoaded clap("tc_synth");
    PluginRows rows;
    test_support::CanvasFixture& fx = rows.fx;
    sb::Sidebar& s = fx.gui().sidebar;
    const auto r = rows.r;
    // No user plugin is loaded, so "Plugins" has no header. "CLAP" is row headers, and its two
    // plugins are the rows headers + 1 and headers + 2.
    s.clap_open = true;
    const std::string name = "Test Expression Synth With Two Envelopes";
    const std::string ellipsis = "\u2026";
    const float width = float(r.w), right = float(r.x) + width - 16;  // where the rows are clipped
    const auto rowY = [&](size_t row) { return float(rows.rowY(row)); };
    // A frame with the mouse at (x, y): the texts of the two CLAP rows, then the tooltip's.
    const auto frame = [&](float x, float y) {
        fx.harness.moveTo(x, y);
        fx.harness.frame();
        // The commands are in drawing order, which puts the tooltip last. The pointers lead into
        // the recorder, so they must be used before another frame draws.
        std::vector<const test_support::RecordedCommand*> found;
        for (const auto& c : fx.harness.recorder.commands)
            if (c.command.kind == cairnlib::renderer::DrawKind::text && c.text.starts_with("Test ")) found.push_back(&c);
        return found;
    };
    for (const bool hovered : {false, true}) {
        // Both rounds use the same height and differ only in x, so the tooltip depends on the
        // mouse being over the row itself.
        const auto texts = frame(hovered ? float(r.x) + 60 : float(r.x) + 600, rowY(rows.headers + 1));
        ASSERT_EQ(texts.size(), hovered ? 3u : 2u) << "the two rows, and the tooltip when hovered";
        const std::string shown = texts[0]->text;
        EXPECT_TRUE(shown.ends_with(ellipsis)) << shown;
        // What remains without the ellipsis must be the start of the name, so the row is cut at
        // its end and not in the middle.
        EXPECT_TRUE(name.starts_with(shown.substr(0, shown.size() - ellipsis.size()))) << shown;
        EXPECT_LE(texts[0]->command.text.x + gui::measureTextFixed(shown, 14).width, right) << shown;
        EXPECT_EQ(texts[1]->text, "Test Sine");
        if (!hovered) continue;
        EXPECT_EQ(texts[2]->text, name);
        // The tooltip isn't clipped to the sidebar: the whole name ends to the right of it.
        EXPECT_GT(texts[2]->command.text.x + gui::measureTextFixed(name, 14).width, float(r.x) + width)
            << "past the sidebar";
    }
    EXPECT_EQ(frame(float(r.x) + 60, rowY(rows.headers + 2)).size(), 2u) << "\"Test Sine\" hovered: no tooltip";

    const auto wide = [](std::string_view text) { return float(text.size()); };  // one unit a byte
    std::string storage;
    const struct {
        std::string_view text;
        float room;
        std::string_view shown;
    } cases[] = {
        {"Delay", 5, "Delay"},
        {"Delay Line", 9, "Delay\u2026"},       // no space before the ellipsis
        {"D\u00e9lay", 5, "D\u2026"},            // never inside a character
        {"Delay", 2, "\u2026"},
    };
    // The ellipsis is 3 bytes and so 3 units. "Delay Line" with room 9 keeps 6 bytes, "Delay ",
    // and then drops the space. The accented name is 6 bytes; room 5 leaves 2, which would split
    // the two-byte letter, so just "D" stays. With room 2 even the ellipsis is too wide, yet it is
    // still shown.
    for (const auto& c : cases) EXPECT_EQ(sb::fitRow(c.text, c.room, wide, storage), c.shown) << c.text;
}

TEST_F(SidebarPanel, EscapeEmptiesTheFieldAPressElsewhereKeepsItsTextAndTheShownTabChangesNothing) {
    const float field_y = float(r.y) + 55;
    h.click(r.x + 60, field_y);
    ASSERT_TRUE(s().search_focused);
    type("osc");
    EXPECT_EQ(s().searchText(), "osc");
    EXPECT_TRUE(s().search_active);

    h.click(r.x + 60, r.y + 300);  // on no row of the filtered list
    // Losing the keyboard and ending the search are separate: the text and the filtered list stay
    // when the field is left by a click, and escape clears both.
    EXPECT_FALSE(s().search_focused);
    EXPECT_EQ(s().searchText(), "osc");
    EXPECT_TRUE(s().search_active);

    // An eighth of the width is the middle of the first of four tabs. Changing to another tab
    // empties the search, so a click on the tab already shown must not count as a change.
    h.click(r.x + float(r.w) / 8, r.y + 15);  // the nodes tab, already shown
    EXPECT_EQ(s().searchText(), "osc");
    EXPECT_EQ(s().category, SidebarCategory::nodes);

    // The field lost the keyboard above and needs it back, as escape acts on the focused field.
    h.click(r.x + 60, field_y);
    press(gui::text_edit::keys::escape);
    EXPECT_EQ(s().searchText(), "");
    EXPECT_FALSE(s().search_active);
    EXPECT_FALSE(s().search_focused);

    h.click(r.x + float(r.w) * 3 / 8, r.y + 15);  // the samples tab
    EXPECT_EQ(s().category, SidebarCategory::samples);
    // The label of the sort button appears once a file tab is shown, in its starting order by
    // name.
    EXPECT_FALSE(h.recorder.texts("A-Z").empty());
}

}  // namespace
