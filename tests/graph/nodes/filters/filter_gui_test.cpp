// The canvas record of the filters: two knobs bound to the two parameters, "In",
// "Out" and the knobs' hidden modulation ports, and two inspector descriptors.
#include "graph/nodes/filters/filter_gui.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_rig.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::filters {
namespace {

// Builds the canvas record of a filter node through its registered setup function and checks that
// the knobs, ports and inspector descriptors agree with one another and point at the node's own
// parameters. The GUI registration must run before a setup function is looked up. Each node is
// made straight from a pool, without a Graph, and must outlive the record, whose bindings are
// pointers into its data. The second test gives setup too little memory and expects an error in
// return.
TEST(FilterGUI, TwoKnobsDriveTheParametersAndOwnTheirModulationPorts) {
    gui::registerAllNodeGUIs();
    struct Case {
        NodeType type;
        std::string_view first, second;
    };
    const Case cases[] = {
        {NodeType::LowpassFilter, "Cutoff", "Res"},    {NodeType::HighpassFilter, "Cutoff", "Res"},
        {NodeType::PolyFilter, "Cutoff", "Res"},       {NodeType::BandpassFilter, "Freq", "Width"},
        {NodeType::BandrejectFilter, "Freq", "Width"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        test_support::PoolFixture fixture;
        Node node = *Node::init(1, c.type, fixture.arena(), fixture.pool);
        allocators::ArenaMemorySource memory;
        gui::GUINode gui_node;
        const SetupGUIFn setup = nodeSetupGUI(c.type);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup(memory, gui_node, node));

        EXPECT_EQ(gui_node.width, 4.0f);
        EXPECT_EQ(gui_node.height, 2.5f);
        auto [first, second] = test::filterParams(node);
        ModParam* params[] = {first, second};
        const std::string_view labels[] = {c.first, c.second};

        ASSERT_EQ(gui_node.components.size(), 2u);
        ASSERT_EQ(gui_node.ports.size(), 4u);
        ASSERT_EQ(gui_node.params.size(), 2u);
        for (uint8_t k = 0; k < 2; ++k) {
            const gui::NodeComponent& knob = gui_node.components[k];
            EXPECT_EQ(knob.kind, gui::ComponentKind::knob);
            EXPECT_EQ(knob.binding.tag, gui::BindingTag::float_param);
            EXPECT_EQ(knob.binding.target, params[k]);
            EXPECT_EQ(knob.label, labels[k]);
            // The knobs stand side by side without a gap: the first covers 0 to 2 and the second 2
            // to 4, which fills the node's width.
            EXPECT_EQ(knob.rect.x, 2.0f * k);
            EXPECT_EQ(knob.rect.width, 2.0f);
            EXPECT_EQ(knob.rect.height, 2.5f);

            // Even the Poly, which reads its lists itself, marks its ports for the editor.
            EXPECT_EQ(params[k]->mod_port, k + 1);
            EXPECT_EQ(params[k]->has_mod_port, 1);

            const gui::GUIPort& mod = gui_node.ports[2 + k];
            EXPECT_EQ(mod.name, std::string(labels[k]) + " Mod");
            EXPECT_EQ(mod.is_mod_port, 1);
            EXPECT_EQ(mod.component, k);
            // This is the number of the node's input, the same one the parameter keeps in
            // mod_port: 1 for the first knob and 2 for the second.
            EXPECT_EQ(mod.index, k + 1);
            EXPECT_EQ(mod.side, side_left);
            EXPECT_EQ(mod.position, 0.0f);
            EXPECT_EQ(mod.visible, 0) << "hidden until shown";

            const gui::ParamDescriptor& d = gui_node.params[k];
            EXPECT_EQ(d.label, labels[k]);
            EXPECT_EQ(d.param, params[k]);
            EXPECT_EQ(d.kind, gui::ParamKind::Float);
            // Here the number is a position in gui_node.ports, where In and Out come first, so the
            // first knob has 2 although its input number is 1. The two numberings must not be
            // mixed.
            EXPECT_EQ(d.mod_port, 2 + k);
            EXPECT_EQ(d.has_mod_port, 1);
        }
        EXPECT_EQ(gui_node.ports[0].name, "In");
        EXPECT_EQ(gui_node.ports[0].side, side_left);
        EXPECT_EQ(gui_node.ports[1].name, "Out");
        EXPECT_EQ(gui_node.ports[1].side, side_right);
        EXPECT_EQ(gui_node.ports[1].is_output, 1);
        for (int p = 0; p < 2; ++p) EXPECT_EQ(gui_node.ports[p].position, 1.5f);
        // No Graph owns this node, so the test releases what it took, if its type has a deinit at
        // all.
        if (node.deinit) node.deinit(node);
    }
}

TEST(FilterGUI, FailedAllocationIsReported) {
    gui::registerAllNodeGUIs();
    test_support::PoolFixture fixture;
    Node node = *Node::init(1, NodeType::BandpassFilter, fixture.arena(), fixture.pool);
    // Sixteen bytes cannot hold the record's components, ports and descriptors, so an allocation
    // inside setup has to fail.
    alignas(16) std::byte tiny[16];
    allocators::FixedMemorySource memory(tiny, sizeof(tiny));
    gui::GUINode gui_node;
    const Status made = nodeSetupGUI(NodeType::BandpassFilter)(memory, gui_node, node);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace graph::nodes::filters
