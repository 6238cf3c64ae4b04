// The LFO's canvas record: bindings into the node data and modulation ports tied to
// their components.
#include <gtest/gtest.h>

#include <cmath>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/lfo.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::envelopes::lfo {
namespace {

TEST(LfoGUI, ModulationPortsBelongToTheirControlsAndBindingsReachTheRecord) {
    gui::registerAllNodeGUIs();
    test_support::PoolFixture fixture;
    Node node = *Node::initWith(1, init, fixture.arena(), fixture.pool);
    Data& data = node.data<Data>();
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    ASSERT_TRUE(nodeSetupGUI(NodeType::LFO)(memory, gui_node, node));

    EXPECT_EQ(gui_node.width, 7.0f);
    EXPECT_EQ(gui_node.height, 7.0f);
    ASSERT_EQ(gui_node.components.size(), 8u);
    ASSERT_EQ(gui_node.ports.size(), 6u);
    ASSERT_EQ(gui_node.params.size(), 4u);

    // Each parameter's modulation port is hidden, drives the parameter's component and
    // feeds the node input that the parameter listens to.
    const ModParam* params[] = {&data.frequency, &data.amplitude, &data.skew, &data.phase_offset};
    const char* names[] = {"Rate Mod", "Amt Mod", "Skew Mod", "Phase Mod"};
    const float positions[] = {3.0f, 3.5f, 4.0f, 4.5f};
    for (size_t i = 0; i < 4; ++i) {
        const gui::ParamDescriptor& d = gui_node.params[i];
        EXPECT_EQ(d.param, params[i]);
        const gui::GUIPort& port = gui_node.ports[d.mod_port];
        EXPECT_EQ(port.name, names[i]);
        EXPECT_EQ(port.position, positions[i]);
        EXPECT_EQ(port.is_mod_port, 1);
        EXPECT_EQ(port.visible, 0);
        EXPECT_EQ(port.index, params[i]->mod_port);
        EXPECT_EQ(gui_node.components[port.component].binding.target,
                  i == 0 ? static_cast<void*>(&data.sync_knob_binding) : static_cast<const void*>(params[i]));
    }
    EXPECT_EQ(gui_node.ports[0].name, "Reset");
    EXPECT_EQ(gui_node.ports[0].position, 1.0f);
    EXPECT_EQ(gui_node.ports[1].name, "Out");
    EXPECT_EQ(gui_node.ports[1].is_output, 1);

    // The sync knob and the shape display read the live record.
    EXPECT_EQ(data.sync_knob_binding.value, &data.frequency);
    EXPECT_EQ(data.sync_knob_binding.division, &data.division);
    EXPECT_EQ(data.sync_knob_binding.division_options.size(), 19u);
    EXPECT_EQ(data.sync_knob_binding.division_options[18], "64 Bar");
    ASSERT_EQ(gui_node.components[0].binding.target, &data.shape_binding);
    data.waveform = OscWaveform::Saw;
    EXPECT_NEAR(data.shape_binding.preview(data.shape_binding.context, 0.75f), 0.5f, 1e-6f);
    EXPECT_EQ(data.shape_binding.phase, &data.phase);
}

}  // namespace
}  // namespace graph::nodes::envelopes::lfo
