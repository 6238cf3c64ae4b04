// GUI set-up of the level, pan, mixer and stereo nodes, checked without a window.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/mixers/mixer.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/graph_fixture.h"

namespace graph::nodes::mixers::mixer {
namespace {

struct GUIRig {
    test_support::GraphFixture fx;
    // Members are destroyed in reverse order, so the GUI node goes first, while the arena it was
    // set up with still exists.
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;

    Status setup(NodeType type) {
        // The set-up function is looked up by type below, so registration has to come first. It
        // runs for each rig and must therefore tolerate being repeated within one process.
        gui::registerAllNodeGUIs();
        const uint16_t id = fx.addReal(type);
        return nodeSetupGUI(type)(memory, gui_node, fx.node(id));
    }
};

TEST(MixerGUI, ChannelStripsUnderAMasterSliderAndNinePorts) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::Mixer).has_value());
    const gui::GUINode& g = rig.gui_node;
    EXPECT_EQ(g.width, 6.0f);
    EXPECT_EQ(g.height, 21.5f);
    // One master slider plus eight strips of four controls make 33.
    ASSERT_EQ(g.components.size(), 33u);
    EXPECT_EQ(g.components[0].kind, gui::ComponentKind::slider);
    EXPECT_EQ(g.components[0].config.max, 1.2f);
    // setup does not pass the id on, so this relies on the first node added to a fresh graph
    // having id 1.
    const Data& data = rig.fx.node(1).data<Data>();
    EXPECT_EQ(g.components[0].binding.target, &data.master_volume);
    for (size_t i = 0; i < mixer_channels; ++i) {
        SCOPED_TRACE(i);
        // Component 0 is the master, so strip i starts at 1 + 4i. Channel index 2 owns components
        // 9 to 12 at a height of 1.5 + 5 = 6.5.
        const gui::NodeComponent* strip = &g.components[1 + 4 * i];
        const float y = 1.5f + 2.5f * float(i);
        EXPECT_EQ(strip[0].label, "Vol");
        EXPECT_EQ(strip[0].binding.target, &data.volumes[i]);
        EXPECT_EQ(strip[1].label, "Pan");
        EXPECT_TRUE(strip[1].config.centered);
        EXPECT_EQ(strip[2].label, "M");
        EXPECT_EQ(strip[2].binding.tag, gui::BindingTag::bool_param);
        EXPECT_EQ(strip[2].binding.target, &data.mutes[i]);
        EXPECT_EQ(strip[3].label, "S");
        EXPECT_EQ(strip[3].binding.target, &data.solos[i]);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(strip[c].rect.y, y);
        EXPECT_EQ(strip[3].rect.x, 5.0f);
    }
    ASSERT_EQ(g.ports.size(), 9u);
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_EQ(g.ports[i].name, "In");
        EXPECT_EQ(g.ports[i].index, i);
        // The ports share the 2.5 spacing of the strips and sit 1.5 below the top of their own
        // strip, so both must change together.
        EXPECT_EQ(g.ports[i].position, 3.0f + 2.5f * float(i));
    }
    EXPECT_EQ(g.ports[8].name, "Out");
    EXPECT_EQ(g.ports[8].is_output, 1);
    EXPECT_TRUE(g.params.empty());
}

TEST(MixerGUI, MiniMixerFieldsResetTo0_8) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::MiniMixer).has_value());
    const gui::GUINode& g = rig.gui_node;
    ASSERT_EQ(g.components.size(), 5u);
    EXPECT_EQ(g.components[0].kind, gui::ComponentKind::knob);
    // Component 0 is the master knob, so the channel fields run from 1 to 4, which is also the
    // text of their labels.
    for (size_t i = 1; i <= mini_mixer_channels; ++i) {
        EXPECT_EQ(g.components[i].kind, gui::ComponentKind::drag_float);
        EXPECT_EQ(g.components[i].label, std::to_string(i));
        EXPECT_EQ(g.components[i].rect.y, 1.0f + float(i));
        // This is the value a field returns to on reset, which is separate from the value the node
        // holds.
        EXPECT_EQ(g.components[i].config.default_value, 0.8f);
    }
    ASSERT_EQ(g.ports.size(), 5u);
    EXPECT_EQ(g.ports[3].name, "In");
    EXPECT_EQ(g.ports[3].position, 6.0f);
}

TEST(LevelNodeGUI, KnobWithHiddenModPortAndDescriptor) {
    for (auto [type, label, position, centered] : {std::tuple{NodeType::Gain, "level", 2.0f, false},
                                                   std::tuple{NodeType::GainPoly, "level", 2.0f, false},
                                                   std::tuple{NodeType::Panner, "pan", 1.5f, true}}) {
        SCOPED_TRACE(label);
        GUIRig rig;
        ASSERT_TRUE(rig.setup(type).has_value());
        const gui::GUINode& g = rig.gui_node;
        ASSERT_EQ(g.components.size(), 1u);
        EXPECT_EQ(g.components[0].config.centered, centered);
        ASSERT_EQ(g.ports.size(), 3u);
        EXPECT_EQ(g.ports[0].position, position);
        EXPECT_EQ(g.ports[2].name, " Mod");
        // The index is the number of the node's input, while mod_port below is a position in the
        // ports list. The same port is therefore 1 here and 2 there.
        EXPECT_EQ(g.ports[2].index, 1);
        EXPECT_EQ(g.ports[2].is_mod_port, 1);
        ASSERT_EQ(g.params.size(), 1u);
        EXPECT_EQ(g.params[0].label, label);
        EXPECT_EQ(g.params[0].mod_port, 2);
        // The descriptor and the knob must point at the same parameter, or the two would control
        // different values.
        EXPECT_EQ(g.params[0].param, g.components[0].binding.target);
    }
}

TEST(LevelNodeGUI, StereoUtilitiesHavePortsOnly) {
    for (NodeType type : {NodeType::StereoMerge, NodeType::StereoSplit, NodeType::MSEncode, NodeType::MSDecode}) {
        GUIRig rig;
        ASSERT_TRUE(rig.setup(type).has_value());
        EXPECT_TRUE(rig.gui_node.components.empty());
        EXPECT_EQ(rig.gui_node.ports.size(), 3u);
    }
}

TEST(LevelNodeGUI, FailedAllocationReportsOutOfMemory) {
    for (NodeType type : {NodeType::Gain, NodeType::GainPoly, NodeType::Panner, NodeType::Mixer, NodeType::MiniMixer,
                          NodeType::StereoMerge}) {
        GUIRig rig;
        // The limit is set before setup, so the first request to this arena fails. The node itself
        // is added through the fixture, so the error comes from building the GUI. StereoMerge
        // shows that a node with ports and no controls needs memory too.
        rig.memory.failAfter(0);
        const Status made = rig.setup(type);
        ASSERT_FALSE(made.has_value()) << int(type);
        EXPECT_EQ(made.error(), Error::OutOfMemory);
    }
}

}  // namespace
}  // namespace graph::nodes::mixers::mixer
