// The settings dialog's Plugins page: the rows' counts and a rescan shown as
// "Scanning..." for one frame, then its result; the node search lists what it found.
#include <gtest/gtest.h>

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

TEST(PluginsPage, RescanShowsScanningForAFrameThenTheCountAndStatus) {
    CatalogueFolder folder;
    const EnvValue home("HOME", folder.data.home().string());
    const EnvValue clap_path("CLAP_PATH", folder.scan.string());
    folder.put("test_clap", "gain.clap");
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
    int scanning_frames = 0;
    h.buttons.insert(0);
    for (int i = 0; i < 4; ++i) {
        const bool scanned = !d.status_text.empty();
        h.frame();
        h.buttons.clear();
        scanning_frames += h.recorder.texts("Scanning...").empty() ? 0 : 1;
        // The scan blocks the window: the frame after it comes 5 s later.
        if (!scanned && !d.status_text.empty()) GuiHarness::timer_now += 5.0;
    }
    EXPECT_EQ(scanning_frames, 1);
    EXPECT_EQ(h.recorder.texts("2 plugins found").size(), 1u);
    EXPECT_EQ(d.status_text, "CLAP: found 2 plugin(s)");
    EXPECT_EQ(h.recorder.texts("CLAP: found 2 plugin(s)").size(), 1u) << "the scan's 5 s used up the status line's 3 s";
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
