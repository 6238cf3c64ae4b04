// The settings dialog: Save and the audio re-open (through a stand-in audio layer),
// the device lists, the folder settings, the rows, the theme editor, and the dialog
// opened from the menu, driven headless.
#include "gui/settings/settings_dialog.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/screen_draw.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"
#include "support/graph_fixture.h"
#include "support/temp_data_folder.h"

namespace {

namespace audio = cairnlib::audio;
namespace log = graph::message_log;
namespace st = gui::settings;
using test_support::GuiHarness;
using test_support::TempDataFolder;

// --- A stand-in audio layer -------------------------------------------------------

struct FakeAudio {
    // What fakeRunning() hands out as the open stream's settings. fakeReinit() changes it on
    // success or on a fallback and leaves it alone on Failed.
    audio::AudioConfig running{};
    std::vector<audio::DeviceInfo> devices;
    // The DeviceInfo names point into these strings, so this vector must live as long as devices
    // and keep the same order.
    std::vector<std::string> names;  // backing the device names
    bool enumeration_fails = false;
    audio::ReinitResult result = audio::ReinitResult::Reopened;
    int reinits = 0;
    audio::AudioConfig requested{};
    // What the engine held when the hook had run, before the new stream "opened".
    uint64_t block_after_hook = 0;
    float rate_after_hook = 0;
    // Read before the hook runs, so it shows the lock the caller holds and not one the hook might
    // take.
    uint32_t lock_depth_in_reinit = 0;
};
// The audio layer is a set of plain functions with nowhere to keep state, so what they share lives
// in this global. SetUp replaces it whole, which keeps one test's devices and counts out of the
// next.
FakeAudio fake;

// The same devices are given for every api, so a test can load a list for Jack without setting up
// anything of its own for it.
Result<audio::DeviceList> fakeEnumerate(audio::AudioApi, bool) {
    if (fake.enumeration_fails) return std::unexpected(Error::AudioInitFailed);
    return audio::DeviceList(nullptr, fake.devices.data(), fake.devices.size());
}
// Follows the order the tests rely on: note the request and the lock depth, run the hook, note
// what the engine holds, and only then change the running config. A block length or rate that the
// caller sets after this returns does not show in the *_after_hook fields.
audio::ReinitResult fakeReinit(const audio::AudioConfig& config, void* context, audio::ReinitHook hook) {
    ++fake.reinits;
    fake.requested = config;
    fake.lock_depth_in_reinit = graph::graphLockDepth();
    if (hook) hook(context);
    fake.block_after_hook = graph::blockLength();
    fake.rate_after_hook = graph::sampleRate();
    // Failed matches neither line, so running keeps the old config.
    if (fake.result == audio::ReinitResult::Reopened) fake.running = config;
    if (fake.result == audio::ReinitResult::FellBackToDefaults) fake.running = audio::default_audio_config;
    return fake.result;
}
const audio::AudioConfig& fakeRunning() { return fake.running; }

void addDevice(std::string name, uint32_t id, uint32_t out, uint32_t in, bool is_default = false) {
    fake.names.push_back(std::move(name));
    fake.devices.push_back({{}, id, out, in, 48000, uint8_t(is_default ? 1 : 0), audio::AudioApi::Auto});
    // Every name is pointed again, not just the new one: a growing names vector moves its strings,
    // and a short string keeps its characters inside itself, so older pointers would dangle.
    for (size_t i = 0; i < fake.devices.size(); ++i) fake.devices[i].name = fake.names[i];
}

// Lines logged since SetUp. It is a global because the console sink is a plain function that
// cannot capture the fixture.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

std::string status() { return std::string(log::statusMessage().view()); }

// Runs the dialog against the fake audio functions and a temporary data folder. SetUp and TearDown
// bring the process-wide state (audio layer, engine block and rate, console sink, open dropdown,
// focus, theme) to known values, since a change left there would reach the next test.
class SettingsDialogTest : public ::testing::Test {
protected:
    // Declared before the harness, so the folder is there before the GUI is built and goes away
    // only after the GUI is destroyed.
    TempDataFolder folder;
    GuiHarness h;
    // g and d refer into h, so they must stay declared after it.
    gui::GUI& g = h.gui();
    st::SettingsDialog& d = h.gui().settings_dialog;

    void SetUp() override {
        fake = FakeAudio{};
        // Room for more names than any test adds (40 at most), so the strings stay put while
        // devices are added.
        fake.names.reserve(64);
        // Matches the engine block of 256 set below, so a test that changes no selection asks for
        // no re-open.
        fake.running.buffer_size = 256;
        st::g_audio_layer = {fakeEnumerate, fakeReinit, fakeRunning};
        graph::engine_block_length.store(256);
        graph::engine_sample_rate.store(44100);
        console_lines.clear();
        log::setConsoleSink(captureConsole);
        g.settings_dialog.settings = &g.settings;
    }
    void TearDown() override {
        log::setConsoleSink(nullptr);
        st::g_audio_layer = st::realAudioLayer();
        // This points at the selection of the open dropdown, which may be a test's local variable,
        // so it must not outlive the test.
        st::g_open_dropdown = nullptr;
        gui::ui::setFocusedText(nullptr);
        graph::engine_block_length.store(256);
        graph::engine_sample_rate.store(44100);
        gui::theme::resetToBuiltIn();
    }
    // Returns the first dump logged in the test, or an empty string if there was none. A test that
    // applies twice would still see the first one.
    std::string dump() const {
        for (const std::string& line : console_lines)
            if (line.find("AUDIO CONFIG DUMP") != std::string::npos) return line;
        return {};
    }
    // The frame after opening draws the panel once, so the recorder has its texts.
    void openDialog() {
        st::openSettings(g);
        h.frame();
    }
    // The dialog's top-left corner.
    std::array<float, 2> origin() const { return st::panelOrigin(); }
};

// --- Save ----------------------------------------------------------------------------

TEST_F(SettingsDialogTest, SaveWithUnchangedAudioWritesTheFileAndReopensNothing) {
    // The key "mine" is unknown to the program. Saving must keep it and its place, with the
    // program's own new keys following those already in the file.
    folder.write("program/settings.json", R"({"ui_scale":1.5,"mine":true})");
    // The lists are loaded first because syncing turns the running device ids into positions in
    // those lists.
    d.loadDevices(audio::AudioApi::Auto);
    d.syncSelectionsFromConfig();
    d.pool_index[0] = 6;  // pool sizes alone never re-open the stream
    d.applySettings(g);
    EXPECT_EQ(fake.reinits, 0);
    EXPECT_EQ(d.status_text, "Settings saved");
    EXPECT_FLOAT_EQ(d.status_timer, 3);
    const std::string text = folder.read("program/settings.json");
    EXPECT_TRUE(text.starts_with(R"({"ui_scale":1.5,"mine":true,"sample_rate":44100,)")) << text;
    EXPECT_NE(text.find(R"("max_nodes":10000)"), std::string::npos) << text;
    const std::string out = dump();
    EXPECT_TRUE(out.starts_with("\n========== AUDIO CONFIG DUMP (Apply pressed) ==========\n-- Requested --\n"
                                "  (no audio-related change)\n-- Running (actual) --\n  api            : auto\n"))
        << out;
    EXPECT_NE(out.find("  engine block   : 256 frames (Audio.buffer_size)\n"), std::string::npos) << out;
    const std::string rule(55, '=');
    // The rule has 55 characters and starts 56 before the end, so exactly one character follows
    // it, the closing line break.
    EXPECT_EQ(out.rfind(rule), out.size() - 56) << out;
}

TEST_F(SettingsDialogTest, BufferChangeResizesTheBlockWhileNoStreamExistsAndReportsIt) {
    test_support::GraphFixture fx;
    // The graph belongs to this test while g lives on in the fixture, so the pointer is cleared
    // again before fx is destroyed.
    g.graph = &fx.graph;
    d.loadDevices(audio::AudioApi::Auto);
    d.syncSelectionsFromConfig();
    d.buffer_size_index = 4;  // 512
    d.applySettings(g);
    g.graph = nullptr;
    EXPECT_EQ(fake.reinits, 1);
    // Depth 1 inside the re-open and 0 after applySettings returns show that the lock is taken
    // once and given back.
    EXPECT_EQ(fake.lock_depth_in_reinit, 1u) << "the engine is paused around the re-open";
    EXPECT_EQ(fake.requested.buffer_size, 512u);
    // The block is already 512 when the hook returns. Were it resized only after the re-open, the
    // new stream could ask for 512 frames from an engine still working in 256.
    EXPECT_EQ(fake.block_after_hook, 512u);
    EXPECT_EQ(graph::blockLength(), 512u);
    EXPECT_EQ(graph::graphLockDepth(), 0u);
    EXPECT_EQ(d.status_text, "Audio settings applied");
    EXPECT_EQ(status(), "Audio reconfigured: Auto @ 44100 Hz, engine block 512");
    EXPECT_NE(dump().find("-- Requested --\n  api            : auto\n  sample_rate    : 44100 Hz\n"
                          "  buffer_size    : 512 frames\n"),
              std::string::npos)
        << dump();
}

TEST_F(SettingsDialogTest, RateChangeReachesTheEngineBeforeTheNewStreamAndFallbacksAreSaid) {
    struct Case {
        audio::ReinitResult result;
        std::string dialog, line;
        // The hook has set 48000 in all three cases. A fallback then brings the engine to the
        // 44100 of the default config, while a failure leaves 48000 because no stream is open to
        // dictate another rate.
        float rate_after;  // the engine's rate afterwards
    };
    const Case cases[] = {
        {audio::ReinitResult::Reopened, "Audio settings applied", "Audio reconfigured: Auto @ 48000 Hz, engine block 256",
         48000},
        {audio::ReinitResult::FellBackToDefaults, "Config unavailable - using defaults",
         "Audio reconfigure failed; fell back to defaults", 44100},
        {audio::ReinitResult::Failed, "Audio reconfigure failed", "Audio reconfigure failed; no stream open", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        test_support::GraphFixture fx;
        g.graph = &fx.graph;
        // The case before may have left the stream at 48000. Without this reset, choosing 48000
        // again would be no change and nothing would re-open.
        fake.running = {};
        fake.running.buffer_size = 256;
        fake.result = c.result;
        graph::engine_sample_rate.store(44100);
        d.loadDevices(audio::AudioApi::Auto);
        d.syncSelectionsFromConfig();
        // Syncing selected index 1 for 44100, so index 2 is a real change of rate.
        d.sample_rate_index = 2;  // 48000
        d.applySettings(g);
        g.graph = nullptr;
        EXPECT_EQ(fake.rate_after_hook, 48000.0f) << "no block of the new stream runs at the old rate";
        EXPECT_EQ(graph::sampleRate(), c.rate_after);
        EXPECT_EQ(d.status_text, c.dialog);
        EXPECT_EQ(status(), c.line);
        EXPECT_EQ(graph::graphLockDepth(), 0u);
    }
}

TEST_F(SettingsDialogTest, FailedSaveIsReportedAndLeavesTheDeviceAlone) {
    d.loadDevices(audio::AudioApi::Auto);
    d.syncSelectionsFromConfig();
    d.buffer_size_index = 4;
    // Only the next rename fails. Settings reach their file through a rename, so the save fails
    // and no settings.json appears.
    paths::failNextRenameForTesting();
    d.applySettings(g);
    EXPECT_EQ(d.status_text, "Failed to save settings");
    EXPECT_FLOAT_EQ(d.status_timer, 4);
    // The save comes first: when it fails, neither the re-open nor the dump is reached.
    EXPECT_EQ(fake.reinits, 0);
    EXPECT_TRUE(dump().empty());
    EXPECT_FALSE(folder.exists("program/settings.json"));

    // An immediate option whose write fails says so too.
    d.page = uint8_t(st::SettingsPage::data);
    openDialog();
    // The page is chosen again once the dialog is open, then drawn, so the click below meets the
    // Data page's rows.
    d.page = uint8_t(st::SettingsPage::data);
    h.frame();
    const auto toggles = h.recorder.texts("Show Hidden Nodes");
    ASSERT_FALSE(toggles.empty());
    const auto [px, py] = origin();
    // Set just before the click, so that the toggle's own write is the one to fail.
    paths::failNextRenameForTesting();
    // With the panel at (480, 300) this is (1078, 435): 18 units in from the right edge of the
    // 592-unit wide area, in the first row under the section header.
    h.click(px + 24 + 592 - 18, py + 90 + 22 + 23);
    // The option stays on for this session although it could not be stored.
    EXPECT_TRUE(g.settings.show_hidden_nodes);
    EXPECT_EQ(d.status_text, "Failed to save settings");
}

// --- Device lists --------------------------------------------------------------------

TEST_F(SettingsDialogTest, DeviceListsStartWithSystemDefaultAndHoldAtMost32) {
    fake.enumeration_fails = true;
    d.loadDevices(audio::AudioApi::Auto);
    // A failed enumeration still leaves one entry in each list, so index 0 can be selected in any
    // case.
    ASSERT_EQ(d.output_devices.size(), 1u);
    EXPECT_EQ(d.output_devices[0].name, "System Default");
    EXPECT_EQ(d.input_devices.size(), 1u);

    fake.enumeration_fails = false;
    addDevice("Main", 1, 6, 0, true);
    // With "Main" this makes 40 devices. System Default takes index 0, "Main" index 1 and "Dev i"
    // index i, so a list of 32 ends with "Dev 31" at index 31.
    for (uint32_t i = 2; i <= 40; ++i) addDevice("Dev " + std::to_string(i), i, 2, 2);
    d.loadDevices(audio::AudioApi::Jack);
    ASSERT_EQ(d.output_devices.size(), 32u);
    EXPECT_EQ(d.output_devices[0].output_channels, 6u) << "the default device's channels";
    EXPECT_EQ(d.output_devices[0].input_channels, 2u) << "a default with no inputs keeps 2";
    EXPECT_EQ(d.output_devices[1].name, "Main (default)");
    EXPECT_EQ(d.output_devices[31].name, "Dev 31") << "the first 31 devices";
    // "Main" has no inputs, which leaves 39 devices that do, still more than the 31 places after
    // System Default.
    EXPECT_EQ(d.input_devices.size(), 32u);
    EXPECT_EQ(d.devices_api, audio::AudioApi::Jack);
}

TEST_F(SettingsDialogTest, SelectionsFollowTheRunningStreamAndTheEngineBlock) {
    addDevice("A", 1, 2, 2, true);
    addDevice("B", 7, 2, 2);
    d.loadDevices(audio::AudioApi::Auto);
    fake.running.sample_rate = 44100;
    fake.running.buffer_size = 512;  // the device's buffer does not count
    fake.running.output_channels = 24;
    fake.running.input_device_id = 7;
    // Differs from the stream's 512 on purpose: index 5 (1024) rather than 4 (512) shows that the
    // engine's block decides the selection.
    graph::engine_block_length.store(1024);
    d.syncSelectionsFromConfig();
    EXPECT_EQ(d.sample_rate_index, 1);
    EXPECT_EQ(d.buffer_size_index, 5);
    EXPECT_EQ(d.output_device_index, 0) << "no device named: System Default even with a default device";
    // Id 7 is "B", which comes after System Default (0) and "A" (1). The selection is a list
    // position, not the device's id.
    EXPECT_EQ(d.input_device_index, 2);
    // 24 channels end up at index 15 and do not run past it.
    EXPECT_EQ(d.output_channel_index, 15);
    fake.running.sample_rate = 12345;
    d.syncSelectionsFromConfig();
    EXPECT_EQ(d.sample_rate_index, 1) << "an unknown rate keeps the selection";
}

// --- Folders -------------------------------------------------------------------------

TEST_F(SettingsDialogTest, ProjectsFolderIsStoredAloneOrRemoved) {
    ASSERT_TRUE(paths::setProjectsPath("/a/b"));
    // The file holds the path and nothing else, not even a line break.
    EXPECT_EQ(folder.read("program/projects_dir.txt"), "/a/b");
    EXPECT_EQ(paths::projectsFolder(), "/a/b");
    // A path of 1024 bytes is refused whole, and the stored folder stays as it was.
    EXPECT_EQ(paths::setProjectsPath(std::string(1024, 'x')).error(), Error::NameTooLong);
    EXPECT_EQ(paths::projectsFolder(), "/a/b") << "never cut";
    // An empty path means no chosen folder: the file is removed, not written empty.
    ASSERT_TRUE(paths::setProjectsPath(""));
    EXPECT_FALSE(folder.exists("program/projects_dir.txt"));
    EXPECT_EQ(paths::projectsFolder(), "");

    // The chosen folder is said as updated only once it is stored.
    paths::failNextRenameForTesting();
    // The failed store must leave the folder in memory unset too, or the program would use a
    // folder that is forgotten at the next start.
    st::takeFolderAnswer(g, true, "/c");
    EXPECT_EQ(d.status_text, "Failed to save projects folder");
    EXPECT_EQ(paths::projectsFolder(), "");
    st::takeFolderAnswer(g, true, "/c");
    EXPECT_EQ(d.status_text, "Projects folder updated");
    EXPECT_EQ(g.sidebar_rescan_requested, 1);
}

TEST_F(SettingsDialogTest, SampleFoldersLoadTrimmedAndAddOnlyWhatCanBeStored) {
    // Covers a Windows line ending, an empty line and one of spaces only: the first loses its
    // carriage return, the other two are dropped.
    folder.write("program/sample_paths.txt", "a\r\n\n   \nb\n");
    d.loadSamplePaths();
    EXPECT_EQ(d.sample_paths, (std::vector<std::string>{"a", "b"}));

    EXPECT_FALSE(d.addSamplePathStr("a"));
    EXPECT_EQ(d.status_text, "Path already added");
    // A refused duplicate writes nothing, so even the untidy line endings are still there.
    EXPECT_EQ(folder.read("program/sample_paths.txt"), "a\r\n\n   \nb\n");

    paths::failNextRenameForTesting();
    EXPECT_FALSE(d.addSamplePathStr("c"));
    EXPECT_EQ(d.status_text, "Failed to save sample paths");
    // The path that could not be stored is taken out of the list again, so list and file agree.
    EXPECT_EQ(d.sample_paths.size(), 2u);

    // Two folders are already listed, so these 14 fill the list to its limit of 16 and the next
    // one is refused.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(d.addSamplePathStr("/s/" + std::to_string(i)));
    EXPECT_EQ(d.status_text, "Sample path added");
    EXPECT_FALSE(d.addSamplePathStr("/s/17"));
    EXPECT_EQ(d.status_text, "Maximum sample paths reached");
    const std::string text = folder.read("program/sample_paths.txt");
    // The first successful add rewrote the file from the list, which is why the blank lines and
    // carriage return are gone.
    EXPECT_TRUE(text.starts_with("a\nb\n/s/0\n")) << text;
    EXPECT_TRUE(text.ends_with("/s/13\n")) << text;

    d.removeSamplePath(0);
    EXPECT_EQ(d.status_text, "Sample path removed");
    EXPECT_TRUE(folder.read("program/sample_paths.txt").starts_with("b\n/s/0\n"));
}

// A hand-edited list longer than the dialog shows, with a path longer than its field:
// a change in the dialog writes every other line back whole.
TEST_F(SettingsDialogTest, SampleFoldersTheDialogDoesNotShowAndLongPathsAreWrittenBackWhole) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) lines.push_back("/f/" + std::to_string(i));
    // 706 bytes, to show that a path is neither cut when loaded nor when written back.
    lines[2] = "/long/" + std::string(700, 'x');
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    folder.write("program/sample_paths.txt", text);
    d.loadSamplePaths();
    // All 20 folders are kept although only 16 may be added through the dialog. Cutting the list
    // here would lose four of them at the next write.
    EXPECT_EQ(d.sample_paths, lines);
    EXPECT_FALSE(d.addSamplePathStr("/new"));
    EXPECT_EQ(d.status_text, "Maximum sample paths reached");

    d.removeSamplePath(0);
    EXPECT_EQ(d.status_text, "Sample path removed");
    // The expected text is the old file without its first line, so the other 19 must come back
    // byte for byte.
    EXPECT_EQ(folder.read("program/sample_paths.txt"), text.substr(text.find('\n') + 1));
}

TEST_F(SettingsDialogTest, SampleFolderFileThatCannotBeReadIsNeverRewritten) {
    // One byte over the limit for this file, so it is not read.
    const std::string big(st::max_sample_paths_file + 1, 'x');
    folder.write("program/sample_paths.txt", big);
    d.loadSamplePaths();
    EXPECT_TRUE(d.sample_paths.empty());
    // The empty list stands for a file that was not read. Storing "/new" would replace the whole
    // file with that one line, so the add has to be refused.
    EXPECT_FALSE(d.addSamplePathStr("/new"));
    EXPECT_EQ(folder.read("program/sample_paths.txt"), big);
}

// --- Rows ----------------------------------------------------------------------------

TEST_F(SettingsDialogTest, UiScalePresetIsWrittenThroughKeepingOtherKeys) {
    folder.write("program/settings.json", R"({"theme_name":"dark","buffer_size":128,"x":[1]})");
    openDialog();
    d.page = uint8_t(st::SettingsPage::themes);
    h.frame();
    const auto [px, py] = origin();
    // "1.50x" is the third preset: area x + 308 + 58 x 2, row top + 5 (after the section header).
    h.click(px + 24 + 308 + 116 + 26, py + 90 + 22 + 5 + 13);
    const std::string text = folder.read("program/settings.json");
    // The theme, the buffer size and the unknown key "x" keep their values and order; the preset's
    // write only adds what was not there.
    EXPECT_TRUE(text.starts_with(R"({"theme_name":"dark","buffer_size":128,"x":[1],)")) << text;
    EXPECT_NE(text.find(R"("ui_scale":1.5,)"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(g.settings.ui_scale, 1.5f);
    // The view's scale is global and TearDown does not reset it. Left at 1.5, it would shift the
    // positions later tests click at.
    cairnlib::renderer::g_view.ui_scale = 1.0f;
}

TEST_F(SettingsDialogTest, DropdownListOpensUpwardNearTheBottomAndPicksAnOption) {
    const st::PageArea area{100, 592, 100, 1100};
    int32_t selection = 0;
    // Draws one frame holding only this row. y is a fresh copy each time because the row takes it
    // as a variable to move on, and each frame must start at the same top.
    const auto row = [&](float top) {
        h.poll();
        float y = top;
        const bool chosen = st::dropdownRow(g, area, y, "Rate", std::nullopt, st::SAMPLE_RATE_OPTIONS, selection);
        h.flush();
        return chosen;
    };
    // Box at y0 = 1100 + 5 near the bottom of the 1,200-unit window: the 182-unit list goes above.
    h.moveTo(500, 1110);
    // The first press only opens the list, so the row reports no choice yet.
    h.buttons = {0};
    EXPECT_FALSE(row(1100));
    // The open dropdown is known by the address of its selection, so the same variable has to be
    // passed in every frame.
    EXPECT_EQ(st::g_open_dropdown, &selection);
    h.buttons.clear();
    // Drops the texts of the opening frame, so that the check below sees only the frame with the
    // list.
    h.recorder.clear();
    row(1100);
    bool upward = false;
    // The list has 7 options of 26 units, 182 in all. Opened downward from 1105 it would pass the
    // window's end at 1200; opened upward it covers 923 to 1105, so its texts lie above the box.
    for (const auto* t : h.recorder.texts("192000")) upward |= t->command.text.y < 1105;
    EXPECT_TRUE(upward);
    // Option 6 ("192000") is the last band above the box: 1105 - 26.
    h.moveTo(500, 1105 - 13);
    // A new press, after a frame without one. It lands at 1092, inside the last option's band from
    // 1079 to 1105.
    h.buttons = {0};
    EXPECT_TRUE(row(1100));
    EXPECT_EQ(selection, 6);
    EXPECT_EQ(st::g_open_dropdown, nullptr);
    h.buttons.clear();
}

TEST_F(SettingsDialogTest, PathsAreShortenedFromTheFront) {
    h.poll();
    const std::string path = "/home/user/.local/share/braidwell/samples";
    EXPECT_EQ(st::fitPathToWidth(path, 10'000), path);
    // Measured from a real shortened form, so at least that much of the path's end is known to
    // fit.
    const float max = gui::measureTextFixed("...braidwell/samples", 10).width;
    const std::string fitted = st::fitPathToWidth(path, max);
    EXPECT_TRUE(fitted.starts_with("...")) << fitted;
    EXPECT_TRUE(path.ends_with(fitted.substr(3))) << fitted;
    EXPECT_LE(gui::measureTextFixed(fitted, 10).width, max);
    // One more byte of the path does not fit.
    const std::string longer = "..." + path.substr(path.size() - fitted.size() + 2);
    EXPECT_GT(gui::measureTextFixed(longer, 10).width, max) << longer;
    // With no room for any useful tail the path comes back whole, so a caller cannot count on the
    // result being within the width.
    EXPECT_EQ(st::fitPathToWidth(path, 1), path) << "not even three bytes fit";
}

// --- Theme editor --------------------------------------------------------------------

TEST(ThemeEditorColors, HsvAndHexConversions) {
    struct Case {
        uint8_t r, g, b;
        float hue, saturation, value;
    };
    // Red, blue and a grey. The grey has no hue or saturation and both must come out as 0; its
    // value of about 50.2 percent has to round back to exactly 128.
    for (const Case& c : {Case{255, 0, 0, 0, 100, 100}, Case{0, 0, 255, 240, 100, 100},
                          Case{128, 128, 128, 0, 0, 128.0f / 255 * 100}}) {
        const st::Hsv hsv = st::rgbToHsv(c.r, c.g, c.b);
        EXPECT_NEAR(hsv.hue, c.hue, 1e-3);
        EXPECT_NEAR(hsv.saturation, c.saturation, 1e-3);
        EXPECT_NEAR(hsv.value, c.value, 1e-3);
        EXPECT_EQ(st::hsvToRgb(hsv.hue, hsv.saturation, hsv.value), (std::array<uint8_t, 3>{c.r, c.g, c.b}));
    }
    using Rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(st::parseHexColor("#00ff80"), (Rgb{0, 255, 128}));
    // The # is optional, either letter case works and whatever follows the sixth digit is ignored.
    // Fewer than six digits or a letter beyond F is refused.
    EXPECT_EQ(st::parseHexColor("00FF80zz"), (Rgb{0, 255, 128}));
    for (std::string_view bad : {"12345", "GG0000", "#", ""}) EXPECT_FALSE(st::parseHexColor(bad)) << bad;
}

TEST_F(SettingsDialogTest, HexFieldAndSlotsEditTheLiveTheme) {
    d.editor_slot = 1;
    d.editorSyncHex();
    EXPECT_TRUE(d.applyHexText("#00ff80"));
    EXPECT_EQ(gui::theme::mg, (cairnlib::Color{0, 255, 128, 255}));
    // The highlight is derived from mg, so it has to be recomputed whenever the slot's colour
    // changes.
    EXPECT_EQ(gui::theme::mg_hi, gui::theme::highlight(gui::theme::mg));
    // The field is rewritten in its own form: upper case and without the #.
    EXPECT_EQ(d.hex_input.text(), "00FF80");
    EXPECT_FALSE(d.applyHexText("12345"));
    EXPECT_EQ(gui::theme::mg, (cairnlib::Color{0, 255, 128, 255}));
}

TEST_F(SettingsDialogTest, SavingAThemeWritesItsFileAndNamesIt) {
    gui::theme::resetToBuiltIn();
    // Slot 0 is written as "bg" in the file. Only red, green and blue are stored, not the alpha of
    // 255.
    gui::theme::setEditableColor(0, {1, 2, 3, 255});
    d.theme_name_input = {d.theme_name_buffer.data(), uint32_t(d.theme_name_buffer.size())};
    // Puts a name in the field as if typed. The buffer is cleared first so that no tail of a
    // longer earlier name remains, and the length is set by hand because the input does not see
    // the copy.
    const auto name = [&](std::string_view text) {
        d.theme_name_buffer.fill(0);
        std::copy(text.begin(), text.end(), d.theme_name_buffer.begin());
        d.theme_name_input.len = uint32_t(text.size());
    };
    name("mine");
    d.saveTheme();
    EXPECT_EQ(d.status_text, "Theme saved");
    EXPECT_EQ(status(), "Theme saved: mine");
    const std::string text = folder.read("themes/mine.json");
    EXPECT_TRUE(text.starts_with("{\n    \"bg\": [1, 2, 3],\n    \"mg\": [")) << text;
    EXPECT_EQ(text, gui::theme::formatThemeFile());
    // One break after the opening brace and one after the closing brace leave nine lines for the
    // colours.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_TRUE(text.ends_with("]\n}\n"));
    EXPECT_EQ(gui::settings::loadThemeName(), "mine");
    EXPECT_EQ(gui::theme::currentThemeName(), "mine");

    // A name becomes a file name under themes/, so one with a slash or a leading dot is refused.
    // "../evil" would otherwise land beside that folder as evil.json, which is checked below.
    for (std::string_view bad : {"../evil", ".hidden", "a/b"}) {
        name(bad);
        d.saveTheme();
        EXPECT_EQ(d.status_text, "Failed to save theme") << bad;
    }
    EXPECT_FALSE(folder.exists("evil.json"));
    EXPECT_EQ(gui::settings::loadThemeName(), "mine");

    // A theme that cannot be loaded stores nothing.
    d.applyTheme("missing");
    EXPECT_EQ(d.status_text, "Failed to load theme");
    EXPECT_EQ(gui::settings::loadThemeName(), "mine");
    d.applyTheme("mine");
    EXPECT_EQ(d.status_text, "Theme applied");
    EXPECT_EQ(status(), "Theme: mine");
}

// --- The dialog in the window ----------------------------------------------------------

TEST_F(SettingsDialogTest, MenuOpensTheDialogAndEscapeOrAnOutsidePressClosesIt) {
    addDevice("JACK Server", 1, 2, 2, true);
    folder.write("themes/ochre.json", "{}");
    h.click(20, 17);                       // the menu button
    // Half way down the fifth row of 24 units: 35 + 96 + 12 = 143.
    h.click(50, 35 + 24 * 4 + 12);         // "Settings"
    ASSERT_EQ(g.settings_open, 1);
    h.frame();
    const auto [px, py] = origin();
    EXPECT_EQ(px, 480);
    EXPECT_EQ(py, 300);
    const auto titles = h.recorder.texts("Settings");
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(d.output_devices.size(), 2u);
    // Theme names are the files' names without their extension.
    EXPECT_EQ(d.theme_names, std::vector<std::string>{"ochre"});
    // Either name is enough; this fails only when neither of them is drawn.
    EXPECT_FALSE(h.recorder.texts("JACK Server (default)").empty() && h.recorder.texts("System Default").empty());

    // 256 is GLFW's code for Escape.
    h.chord({256});
    EXPECT_EQ(g.settings_open, 0);
    st::openSettings(g);
    h.click(px - 10, py);  // outside the panel
    EXPECT_EQ(g.settings_open, 0);
    st::openSettings(g);
    h.click(px + 10, py + 10);  // inside: stays
    EXPECT_EQ(g.settings_open, 1);
    // The quit confirmation shown over the dialog keeps the press from it.
    g.confirm_open = 1;
    // The same point is clicked twice. Only the second click, with the confirmation gone, reaches
    // the Close button.
    h.click(px + 532 + 40, py + 558 + 14);  // Close
    EXPECT_EQ(g.settings_open, 1);
    g.confirm_open = 0;
    h.click(px + 532 + 40, py + 558 + 14);
    EXPECT_EQ(g.settings_open, 0);
}

// --- Reveal folder -------------------------------------------------------------------

// Children of this process that have ended and not been reaped.
int zombies() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no such line, and a process may end during
        // the walk; both are skipped.
        if (!std::getline(stat, line)) continue;
        // The program's name stands in brackets and may itself hold spaces or brackets, so the
        // fields are counted from the last one. In "12 (a b) Z 7" the rest is "Z 7": state, then
        // parent.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (state == "Z" && parent == self) ++count;
    }
    return count;
}

TEST(OpenInFileBrowser, StartsTheProgramWithOneArgumentAndReapsIt) {
    // The process id in the name keeps test runs at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("reveal_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto record = dir / "args";
    {
        // The script prints a bar after each argument, so a path split at its space would show
        // more than one. The block closes the file before it is run, as Linux may refuse to
        // execute a file still open for writing.
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // Copied into a string because setenv may invalidate what getenv returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only this folder is searched, so a real xdg-open cannot start. The script itself names
    // /bin/sh in full and needs no PATH.
    setenv("PATH", dir.c_str(), 1);
    EXPECT_TRUE(st::openInFileBrowser("/tmp/a folder; rm -rf x"));
    std::string args;
    // The program runs on its own, so its record is awaited for up to 4 s (200 times 20 ms).
    for (int i = 0; i < 200 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(record);
        std::getline(in, args);
    }
    EXPECT_EQ(args, "/tmp/a folder; rm -rf x|");
    // The record can appear before the child has ended and been reaped, so that gets up to 2 s of
    // its own.
    int left = zombies();
    for (int i = 0; i < 100 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = zombies();
    }
    EXPECT_EQ(left, 0);

    setenv("PATH", "/nonexistent", 1);
    // Static, because a lambda used as the sink cannot capture. It outlives the test, so it is
    // cleared before use when the test is repeated.
    static std::vector<std::string> lines;
    lines.clear();
    log::setConsoleSink([](std::string_view line) { lines.emplace_back(line); });
    const Status missing = st::openInFileBrowser("/tmp");
    // Sink and PATH are put back before any check, since a failing ASSERT leaves the test at once.
    log::setConsoleSink(nullptr);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(missing);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error: openInFileBrowser: xdg-open failed: error.FileNotFound");
    std::filesystem::remove_all(dir);
}

}  // namespace
