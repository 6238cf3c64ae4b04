// The settings dialog's Plugins page: the rows' counts and a rescan that lists its bundles
// while the window draws on, then its result; the node search lists what it found.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "graph/plugins/clap_registry.h"
#include "gui/canvas/node_search.h"
#include "gui/canvas/plugin_catalogue_search.h"
#include "gui/settings/settings_dialog.h"
#include "gui/settings/settings_state.h"
#include "gui/support/gui_harness.h"
#include "support/catalogue_plugins.h"

namespace {

namespace st = gui::settings;
using test_support::CatalogueFolder;
using test_support::EnvValue;
using test_support::GuiHarness;

// A rescan lists its bundles off the window's thread: frames keep coming while a bundle
// that never answers is listed, the row says "Scanning..." and a line below names the
// bundle, then the count and the status line follow.
TEST(PluginsPage, ARescanListsOffTheWindowsThreadWithAProgressLineThenTheCount) {
    CatalogueFolder folder;
    const EnvValue home("HOME", folder.data.home().string());
    const EnvValue clap_path("CLAP_PATH", folder.scan.string());
    folder.put("test_clap", "gain.clap");
    folder.put("tc_hang", "hang.clap");  // silent until the time limit (1.5 s here)
    GuiHarness h;
    gui::GUI& g = h.gui();
    st::SettingsDialog& d = g.settings_dialog;
    st::openSettings(g);
    d.page = uint8_t(st::SettingsPage::plugins);
    h.frame();
    EXPECT_EQ(h.recorder.texts("0 plugins found").size(), 3u);  // CLAP, VST3 and Custom

    // The CLAP row's button: the first row under the section header.
    const auto [px, py] = st::panelOrigin();
    h.moveTo(px + 24 + 592 - 42, py + 90 + 22 + 23);
    h.buttons.insert(0);
    int scanning_frames = 0, hang_frames = 0;
    const auto started = std::chrono::steady_clock::now();
    while (d.status_text.empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        h.frame();
        h.buttons.clear();
        scanning_frames += h.recorder.texts("Scanning...").empty() ? 0 : 1;
        for (const std::string line : {"Listing bundle 1 of 2: hang.clap", "Listing bundle 2 of 2: hang.clap"})
            hang_frames += h.recorder.texts(line).empty() ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%d frames drawn while scanning, %d of them naming the silent bundle\n", scanning_frames, hang_frames);
    EXPECT_GT(hang_frames, 10) << "the window draws on while a bundle is listed";
    h.frame();
    EXPECT_EQ(h.recorder.texts("2 plugins found").size(), 1u);
    EXPECT_EQ(d.status_text, "CLAP: found 2 plugin(s)");
    EXPECT_EQ(h.recorder.texts("CLAP: found 2 plugin(s)").size(), 1u);
    EXPECT_TRUE(folder.data.exists("program/plugin_cache_clap.json"));

    gui::node_search::installPluginCatalogues();
    const auto& listing = gui::node_search::g_catalogues.clap_plugins;
    ASSERT_EQ(listing.count(), 2u);
    EXPECT_EQ(listing.name(0), std::optional<std::string_view>("Test Gain"));
    graph::clap_registry::markAllMissing();  // not found again and not open: no longer listed
    EXPECT_EQ(listing.name(0), std::nullopt);
    gui::node_search::g_catalogues.clap_plugins = {};
    gui::node_search::g_catalogues.vst3_plugins = {};
    st::closeSettings(g);
}

}  // namespace
