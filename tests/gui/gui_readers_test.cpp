// A FIFO where the GUI expects a file it reads (the settings, the session record, a
// theme, a preset, the sample folder list, a project): refused at once, never waited on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "graph/core/graph.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/nodes/preset_manager.h"
#include "gui/panels/sidebar_new.h"
#include "gui/project/save_load.h"
#include "gui/settings/settings.h"
#include "gui/settings/settings_dialog.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/theme.h"
#include "support/fifo.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace save_load = gui::save_load;

// Runs a table of readers against a FIFO, one row at a time. The loop makes a FIFO at the row's
// path, runs its read under a check that it returns without waiting, and removes the FIFO before
// the next row. Each read holds its own expectations on how the failure is reported. All rows
// share one GUI and one graph with a single oscillator node, so a read that damaged the open
// project would also upset the rows after it.
struct Case {
    const char* label;
    // A leading slash marks the path as absolute; without one the loop joins it to the data
    // folder.
    std::string fifo;  // under the data folder, or absolute
    std::function<void()> read;
};

TEST(GuiReaders, AFifoAtAFileTheGUIReadsIsRefusedWithoutWaiting) {
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    test_support::TempDir files;
    gui::registerAllNodeGUIs();
    gui::GUI& g = fx.gui();
    ASSERT_TRUE(save_load::newProject(g));
    // The preset and project rows look the node up by this id, so it has to stay in the graph
    // through every row.
    const uint16_t node = g.graph->reserveNodeId(graph::NodeType::WaveformOsc);
    ASSERT_TRUE(g.graph->createNode(node, graph::NodeType::WaveformOsc));
    const std::string preset_folder =
        std::string(gui::preset_manager::presets_folder) + "/" +
        std::string(graph::nodeTypeTagName(graph::NodeType::WaveformOsc));
    const std::string project = (files.path() / "pipe.patch").string();

    const Case cases[] = {
        {"the settings at start-up", "program/settings.json",
         [] {
             const auto read = gui::settings::Settings::readTolerantly();
             ASSERT_EQ(read.problems.size(), 1u);
             EXPECT_EQ(read.problems[0].error, Error::ReadFailed);
         }},
        {"the session record", "program/session.json",
         [&] {
             g.settings.autosave_restore = true;
             save_load::restoreSession(g, 0);
             EXPECT_TRUE(g.project_path.empty());
         }},
        {"a theme", "themes/pipe.json",
         [] { EXPECT_EQ(gui::theme::loadThemeFromFile("pipe").error(), Error::ReadFailed); }},
        {"a preset", preset_folder + "/pipe.json",
         [&] {
             const auto loaded = gui::preset_manager::loadPreset(*g.graph, *g.graph->findNode(node), "pipe");
             EXPECT_EQ(loaded.error(), Error::ReadFailed);
         }},
        {"the sample folders in the settings dialog", std::string(gui::settings::sample_paths_file),
         [] {
             gui::settings::SettingsDialog dialog;
             dialog.loadSamplePaths();
             EXPECT_TRUE(dialog.sample_paths_unreadable) << "a list it could not read is never written over";
         }},
        {"the sample folders in the sidebar", std::string(gui::settings::sample_paths_file),
         [&] {
             // This row uses the same path as the one before, which works because the loop removes
             // each FIFO once its read is done.
             gui::sidebar_new::FileList list;
             g.sidebar.loadExternalSamplePaths(list);
             EXPECT_TRUE(list.empty());
         }},
        {"a project", project,
         [&] {
             // A failed load has to leave the open graph alone: the node made at the start is
             // still found under its id.
             EXPECT_EQ(save_load::loadProject(g, project).error(), Error::ReadFailed);
             EXPECT_EQ(g.graph->findNode(node)->nodeType(), graph::NodeType::WaveformOsc) << "the project plays on";
         }},
    };
    for (const Case& c : cases) {
        const fs::path fifo = c.fifo.starts_with('/') ? fs::path(c.fifo) : folder.data() / c.fifo;
        test_support::makeFifo(fifo);
        EXPECT_TRUE(test_support::returnsWithoutWaiting(c.read, {fifo})) << c.label << " waited on its FIFO";
        fs::remove(fifo);
    }
    // The canvas records go first, then the engine graphs, and the GUI's graph pointer is cleared
    // last, so the GUI is not left pointing at a graph already shut down when the fixture is
    // destroyed.
    g.gui_nodes.clear();
    save_load::deinitEngineGraphs(fx.graph());
    g.graph = nullptr;
}

}  // namespace
