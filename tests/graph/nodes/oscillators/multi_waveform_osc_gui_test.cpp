// The canvas record of the waveform oscillators: one selector bound to the waveform and
// the two ports with their default flags.
#include <gtest/gtest.h>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::oscillators::multi_waveform_osc {
namespace {

// Builds a mono and a poly oscillator straight from their init functions, runs the GUI setup
// registered for each type and checks the resulting record. A failed ASSERT leaves the whole test,
// so the poly case then does not run.
TEST(WaveformOscGUI, SelectorEditsTheWaveformAndPortsCopyTheirDefinitions) {
    gui::registerAllNodeGUIs();
    struct Case {
        NodeType type;
        NodeInitFn init;
    };
    // Type and init must belong together: the init builds the node, while the type picks the setup
    // function and the data struct read below.
    for (const Case& c : {Case{NodeType::WaveformOsc, Mono::init}, Case{NodeType::PolyOsc, Poly::init}}) {
        test_support::PoolFixture fixture;
        Node node = *Node::initWith(1, c.init, fixture.arena(), fixture.pool);
        // Declared before gui_node, so it is destroyed after it.
        allocators::ArenaMemorySource memory;
        gui::GUINode gui_node;
        const SetupGUIFn setup = nodeSetupGUI(c.type);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup(memory, gui_node, node));

        // Exact float comparison works here because 4, 1.5, 1.25 and 0.25 all have exact binary
        // forms.
        EXPECT_EQ(gui_node.width, 4.0f);
        EXPECT_EQ(gui_node.height, 1.5f);
        ASSERT_EQ(gui_node.components.size(), 1u);
        const gui::NodeComponent& selector = gui_node.components[0];
        EXPECT_EQ(selector.kind, gui::ComponentKind::drag_select);
        EXPECT_EQ(selector.binding.tag, gui::BindingTag::u32_field);
        // The selector must point at the waveform inside this very node. Mono and poly keep it in
        // different structs, hence the two casts to a common pointer type.
        EXPECT_EQ(selector.binding.target, c.type == NodeType::WaveformOsc
                                               ? static_cast<void*>(&node.data<Data>().waveform)
                                               : static_cast<void*>(&node.data<PolyData>().waveform));
        EXPECT_EQ(selector.config.options.size(), 4u);
        EXPECT_EQ(selector.rect.y, 0.25f);

        ASSERT_EQ(gui_node.ports.size(), 2u);
        EXPECT_EQ(gui_node.ports[0].name, "Freq");
        EXPECT_EQ(gui_node.ports[0].side, side_left);
        EXPECT_EQ(gui_node.ports[0].is_output, 0);
        EXPECT_EQ(gui_node.ports[1].name, "Out");
        EXPECT_EQ(gui_node.ports[1].side, side_right);
        EXPECT_EQ(gui_node.ports[1].is_output, 1);
        for (const gui::GUIPort& port : gui_node.ports) {
            EXPECT_EQ(port.position, 1.25f);
            EXPECT_EQ(port.visible, 1);
            EXPECT_EQ(port.is_default, 0);
        }
        // The definition lists waveform as a param, but on the canvas it appears only as the
        // selector component.
        EXPECT_TRUE(gui_node.params.empty());
        // For the poly node this hands the voice buffers back, so it must run while the fixture's
        // pool still exists.
        if (node.deinit) node.deinit(node);
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::multi_waveform_osc
