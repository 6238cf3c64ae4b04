// The faces of Pack, Unpack, Count and Sum, built and refreshed without a window.
#include <gtest/gtest.h>

#include <string>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/pack4.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

using nodes::lists::pack4::ChannelCounts;

// Builds one node of a given type and lays out its face with the setup function registered for
// that type, so a test can read ports, size and components directly. A test then changes the
// node's data or cable counts and calls refresh() to see the face follow. The pool fixture and the
// arena are declared before the node and the face, so they are destroyed after both.
struct Face {
    test_support::PoolFixture fx;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    // The checks here are EXPECT because gtest's fatal ASSERT macros cannot be used in a
    // constructor. num_channels is ignored for types other than Pack4 and Unpack4.
    explicit Face(NodeType type, uint32_t num_channels = 2) {
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        node = *made;
        // The count has to be in the node before the setup below runs, since the setup sizes the
        // face from it: a Pack given 5 has height 5 without any refresh.
        if (type == NodeType::Pack4 || type == NodeType::Unpack4) node.data<ChannelCounts>().num_channels = num_channels;  // as loaded
        EXPECT_TRUE(nodeSetupGUI(type)(memory, face, node));
    }
    void refresh() { node.refreshGUI(face, node); }
    // Which channel ports are shown, as a string of 0 and 1.
    std::string shown(size_t first) const {
        // `first` skips the ports that are not channels: Pack's 16 inputs start at face port 0,
        // while Unpack's outputs start at 1, after its list input.
        std::string s;
        for (size_t k = first; k < first + 16; ++k) s += face.ports[k].visible ? '1' : '0';
        return s;
    }
};

TEST(ListFaces, PackShowsItsChannelsAndGrowsWithItsHighestCable) {
    Face f(NodeType::Pack4, 5);
    // All 16 channel inputs and the output exist whatever the count is; the count only decides
    // which are visible.
    ASSERT_EQ(f.face.ports.size(), 17u);
    EXPECT_EQ(f.face.width, 2);
    EXPECT_EQ(f.face.height, 5);
    EXPECT_EQ(f.shown(0), "1111100000000000");
    // Input k sits at k + 0.5, and the output at half the height: 5 / 2 = 2.5 here, 16 / 2 = 8
    // once all inputs are shown.
    EXPECT_EQ(f.face.ports[3].position, 3.5f);
    EXPECT_EQ(f.face.ports[3].side, side_left);
    const gui::GUIPort& out = f.face.ports[16];
    EXPECT_EQ(out.is_output, 1);
    EXPECT_EQ(out.side, side_right);
    EXPECT_EQ(out.position, 2.5f);

    // Inputs 0 and 3 have cables: the refresh keeps one free input below input 3.
    f.node.inputs[0].connection_count = 1;
    // The connection counts are set by hand, with no cable behind them. The highest is input 3,
    // which asks for 3 + 2 = 5 channels, the number the face already had.
    f.node.inputs[3].connection_count = 1;
    f.refresh();
    EXPECT_EQ(f.node.data<ChannelCounts>().num_channels, 5u);
    // Input 15 would ask for 17 channels, so this also checks the cap at 16.
    f.node.inputs[15].connection_count = 1;
    f.refresh();
    EXPECT_EQ(f.shown(0), "1111111111111111");
    EXPECT_EQ(f.face.height, 16);
    EXPECT_EQ(f.face.ports[16].position, 8);
    EXPECT_EQ(f.node.data<ChannelCounts>().max_channels, 16u);
    for (uint32_t k : {0u, 3u, 15u}) f.node.inputs[k].connection_count = 0;
    f.refresh();  // nothing connected: two inputs
    EXPECT_EQ(f.shown(0), "1100000000000000");
    EXPECT_EQ(f.face.height, 2);
}

TEST(ListFaces, UnpackShowsAsManyOutputsAsItsListHadAndAtLeastTwo) {
    // Unpack mirrors Pack: port 0 is the list input, centred on the left, and output k is face
    // port k + 1.
    Face f(NodeType::Unpack4, 5);
    ASSERT_EQ(f.face.ports.size(), 17u);
    EXPECT_EQ(f.face.ports[0].is_output, 0);
    EXPECT_EQ(f.face.ports[0].position, 2.5f);
    EXPECT_EQ(f.shown(1), "1111100000000000");
    EXPECT_EQ(f.face.ports[5].side, side_right);
    // Face port 5 is output 4, so it sits at 4 + 0.5.
    EXPECT_EQ(f.face.ports[5].position, 4.5f);
    EXPECT_EQ(f.face.height, 5);
    // A count below two is raised to two by the refresh, which also brings max_channels to the
    // number shown.
    f.node.data<ChannelCounts>().num_channels = 1;  // as Unpack's process could not write, but a file may
    f.refresh();
    EXPECT_EQ(f.shown(1), "1100000000000000");
    EXPECT_EQ(f.face.height, 2);
    EXPECT_EQ(f.node.data<ChannelCounts>().max_channels, 2u);
}

TEST(ListFaces, CountAndSumAreTwoByOneWithInputLeftAndOutputRight) {
    for (NodeType type : {NodeType::ListCount, NodeType::ListSum}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        Face f(type);
        EXPECT_EQ(f.face.width, 2);
        EXPECT_EQ(f.face.height, 1);
        EXPECT_TRUE(f.face.components.empty());
        ASSERT_EQ(f.face.ports.size(), 2u);
        EXPECT_EQ(f.face.ports[0].side, side_left);
        EXPECT_EQ(f.face.ports[1].side, side_right);
        EXPECT_EQ(f.face.ports[1].position, 1.0f);
    }
}

TEST(ListFaces, PortOnlyFacesTakeTheirSizeAndPortsFromTheTable) {
    const struct {
        NodeType type;
        float width, height;
        size_t inputs, outputs;
        // With one output, this is the middle of the inputs: five inputs at 1.0 to 5.0 put it at
        // 3.0. ListSplit has two outputs, and its first is at 1.0.
        float output_position;
    } cases[] = {
        {NodeType::ListReverse, 2, 1, 1, 1, 1.0f},   {NodeType::ListRotate, 2, 2, 2, 1, 1.5f},
        {NodeType::ListSwap, 2, 3, 3, 1, 2.0f},      {NodeType::ListShuffle, 2, 2, 2, 1, 1.5f},
        {NodeType::ListSwap2, 2, 2, 2, 1, 1.5f},     {NodeType::ListMerge, 2, 2, 2, 1, 1.5f},
        {NodeType::ListZip, 2, 2, 2, 1, 1.5f},       {NodeType::ListSplit, 2, 2, 2, 2, 1.0f},
        {NodeType::ListNth, 3, 2, 2, 1, 1.5f},       {NodeType::ListSelect, 2, 2, 2, 1, 1.5f},
        {NodeType::ListRepeat, 2, 2, 2, 1, 1.5f},    {NodeType::ListSeqSwitch, 3, 5, 5, 1, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        Face f(c.type);
        EXPECT_EQ(f.face.width, c.width);
        EXPECT_EQ(f.face.height, c.height);
        EXPECT_TRUE(f.face.components.empty());
        // Inputs come first in the face's port list, so the port at index c.inputs is the first
        // output.
        ASSERT_EQ(f.face.ports.size(), c.inputs + c.outputs);
        for (size_t p = 0; p < c.inputs; ++p) {
            EXPECT_EQ(f.face.ports[p].side, side_left);
            EXPECT_EQ(f.face.ports[p].position, float(p + 1));  // inputs at 1.0, 2.0, ...
        }
        EXPECT_EQ(f.face.ports[c.inputs].is_output, 1);
        EXPECT_EQ(f.face.ports[c.inputs].side, side_right);
        EXPECT_EQ(f.face.ports[c.inputs].position, c.output_position);
    }
}

TEST(ListFaces, ChannelCountAndStepsKnobsCarryTheirHiddenModulationPorts) {
    const struct {
        NodeType type;
        float width, height;
        const char* label;
        // The port's name is the knob's label followed by " Mod", which leaves a leading space
        // when the label is empty.
        const char* mod_port;
        const char* descriptor;
        // This is an index among the node's inputs, unlike face_ports, which counts every port on
        // the face. The Shift Register has inputs 0 to 5, eight outputs and the modulation port:
        // 15 face ports, with modulation on input 6.
        uint8_t mod_input;
        size_t face_ports;
        gui::ComponentRect rect;
    } cases[] = {
        {NodeType::ListInsert, 2.5f, 2.5f, "", " Mod", "num_channels", 2, 4, {0.25f, 0, 2, 2.5f}},
        {NodeType::ListDistribute, 2.5f, 2.5f, "", " Mod", "num_channels", 2, 4, {0.25f, 0, 2, 2.5f}},
        {NodeType::ShiftReg, 3.5f, 8, "Steps", "Steps Mod", "Steps", 6, 15, {0.75f, 2.75f, 2, 2.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        Face f(c.type);
        EXPECT_EQ(f.face.width, c.width);
        EXPECT_EQ(f.face.height, c.height);
        ASSERT_EQ(f.face.components.size(), 1u);
        const gui::NodeComponent& knob = f.face.components[0];
        EXPECT_EQ(knob.kind, gui::ComponentKind::knob_int);
        EXPECT_EQ(knob.label, c.label);
        EXPECT_EQ(knob.rect.x, c.rect.x);
        EXPECT_EQ(knob.rect.y, c.rect.y);
        EXPECT_EQ(knob.rect.height, c.rect.height);
        ASSERT_EQ(f.face.ports.size(), c.face_ports);
        // The modulation port comes after the outputs in the face's list although it is an input,
        // so its `index` and its place in the list differ: 2 and 3 for ListInsert.
        const gui::GUIPort& mod = f.face.ports.back();
        EXPECT_EQ(mod.name, c.mod_port);
        EXPECT_EQ(mod.is_mod_port, 1);
        EXPECT_EQ(mod.visible, 0);  // hidden until shown
        EXPECT_EQ(mod.index, c.mod_input);
        EXPECT_EQ(mod.component, 0);
        ASSERT_EQ(f.face.params.size(), 1u);
        EXPECT_EQ(f.face.params[0].label, c.descriptor);
        EXPECT_EQ(f.face.params[0].kind, gui::ParamKind::Integer);
        // The descriptor refers to the port by its place on the face, not by its node input.
        EXPECT_EQ(f.face.params[0].mod_port, c.face_ports - 1);
        // Knob and descriptor must point at the same parameter, or turning the one would not
        // change what the other describes.
        EXPECT_EQ(f.face.params[0].param, knob.binding.target);
        // The knob's parameter is modulated through that input.
        EXPECT_EQ(f.node.inputs.size(), size_t(c.mod_input) + 1);
        EXPECT_EQ(f.node.inputs[c.mod_input].signalKind(), SignalKind::Integer);
    }
    // The Shift Register's eight outputs sit at 1.0 to 8.0, its list input at 7.0.
    Face shift(NodeType::ShiftReg);
    EXPECT_EQ(shift.face.ports[5].name, "Input");
    EXPECT_EQ(shift.face.ports[5].position, 7.0f);
    // Face ports 6 to 13 are the outputs, and their index starts again at 0: port 13 is output 7,
    // at 8.0.
    for (uint8_t o = 0; o < 8; ++o) {
        EXPECT_EQ(shift.face.ports[6 + o].is_output, 1);
        EXPECT_EQ(shift.face.ports[6 + o].index, o);
        EXPECT_EQ(shift.face.ports[6 + o].position, float(o + 1));
    }
}

}  // namespace
}  // namespace graph
