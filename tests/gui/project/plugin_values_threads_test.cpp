// A project whose CLAP and VST3 nodes bring parameter values, opened while an audio thread
// renders: the plugins take the values on that thread while the frames watch for it, and a
// VST3 editor's edit comes from a thread of the plugin's own. Under ThreadSanitizer this
// fails on any field those threads do not agree on; in the plain build it checks that the
// project stays unmarked until the edit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/save_load.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"
#include "support/catalogue_plugins.h"
#include "support/clap_plugins.h"
#include "support/temp_dir.h"
#include "base/worker.h"

namespace gui {
namespace {

namespace save_load = gui::save_load;
using graph::NodeType;

TEST(PluginValuesThreads, PluginsTakeAProjectsValuesOnTheAudioThreadWhileTheFramesWatch) {
    test_support::CatalogueFolder catalogues;
    auto clap = std::make_unique<test_support::ClapPluginLoaded>();
    const std::string vst3_library = test_support::cataloguePlugin("test_vst3").string();
    graph::vst3_registry::tryLoadBundle(vst3_library);
    const uint16_t vst3_index = graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(0);
    test_support::TempDir files;
    {
        test_support::CanvasFixture fx(64, 400);
        GUI& gui = fx.gui();
        registerAllNodeGUIs();
        command_system::initHistory();
        command_system::setGUI(&gui);
        const auto place = [&](NodeType type, std::array<float, 2> at, auto&& add) {
            const uint16_t id = gui.graph->reserveNodeId(type);
            EXPECT_TRUE(add(id));
            auto record = createGUINode(*gui.graph->findNode(id), at);
            EXPECT_TRUE(record);
            gui.gui_nodes.insert(std::move(*record));
            return id;
        };
        const uint16_t clap_node = place(NodeType::CLAPNode, {10, 0}, [&](uint16_t id) {
            return bool(graph::addClapNodeMainThread(*gui.graph, clap->gain, id));
        });
        const uint16_t vst3_node = place(NodeType::VST3Node, {20, 0}, [&](uint16_t id) {
            return bool(gui.graph->addVst3NodeMainThread(vst3_index, id));
        });
        gui.graph->findNode(clap_node)->data<graph::nodes::clap_node::State>().params[0].value = 0.5f;
        graph::nodes::vst3_node::params(*gui.graph->findNode(vst3_node)).records[0].value = 0.25f;
        const std::string path = (files.path() / "values.patch").string();
        ASSERT_TRUE(save_load::saveProject(gui, path));
        // The values alone: the plugins' states change as they take them.
        std::string text = test_support::readFile(path);
        for (const std::string key : {",\"clap_state\":\"", ",\"vst3_state\":\""}) {
            const size_t at = text.find(key);
            ASSERT_NE(at, std::string::npos) << key;
            text.erase(at, text.find('"', at + key.size()) + 1 - at);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        gui.save_load.restore_checked = true;
        gui.settings.autosave_enabled = true;
        ASSERT_TRUE(save_load::loadProject(gui, path));

        {
            test_support::AudioThread audio(*gui.graph);
            test_support::GuiHarness& h = fx.harness;
            const auto started = std::chrono::steady_clock::now();
            int frames = 0;
            // Frames past the autosave after the input, 300 at 60 a second of the fake clock.
            while (frames < 300 && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
                if (frames < 10) h.wheel = 1;  // input, no edit
                h.frame();
                ++frames;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::printf("%d frames, %llu blocks\n", frames, static_cast<unsigned long long>(audio.blocks()));
            EXPECT_TRUE(graph::nodes::saved_plugin_nodes::loadedValuesTaken(*gui.graph));
            EXPECT_GT(gui.save_load.autosave_runs, 0u);
            EXPECT_EQ(gui.unsaved_changes, 0) << "opened and played";

            void* handle = ::dlopen(vst3_library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            ASSERT_NE(handle, nullptr);
            const auto edit = reinterpret_cast<void (*)(uint32_t, double)>(::dlsym(handle, "test_vst3_edit_from_thread"));
            ASSERT_NE(edit, nullptr);
            edit(0, 0.75);
            for (int i = 0; i < 5; ++i) h.frame();
            EXPECT_EQ(gui.unsaved_changes, 1) << "the editor's edit";
            ::dlclose(handle);
        }
        // The loaded project's Graph goes before the plugins' libraries.
        worker::save_worker.waitIdle();
        gui.gui_nodes.clear();
        gui.graph = nullptr;
        save_load::deinitEngineGraphs(fx.graph());
    }
    command_system::deinit();
}

}  // namespace
}  // namespace gui
