// The canvas records of the dynamics nodes: components at their places bound to their
// parameters, the static ports and the hidden modulation ports tied to their
// components, the inspector descriptors, and the compressor display's view.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/effect_face_check.h"
#include "support/pool_fixture.h"

namespace graph::nodes::compression {
namespace {

using gui::ComponentKind;
using test_support::ExpectedWidget;

// Checks that the canvas faces of the dynamics nodes match their parameters. Expected widgets are
// written as tables of kind, label, parameter key and rectangle, and a shared helper compares them
// with what each node type sets up, along with its size and ports. The compressor's display is not
// in those tables: a second test builds that face by hand and follows the display's binding into
// the node's data.
TEST(DynamicsGUI, ComponentsPortsAndDescriptorsFollowTheTables) {
    using K = ComponentKind;
    // The rectangles are x, y, width and height. Two rows of knobs fill the left six units down to
    // 5.5, the drag fields sit below them, and the space from x = 6 is left for the display. Mix
    // ends at 8 + 3.5 = 11.5 and 5.5 + 1 = 6.5, the face size given below, so moving an outer
    // widget means changing that size too.
    const std::vector<ExpectedWidget> compressor_widgets = {
        {K::knob, "Thresh", "threshold", {0, 0, 2, 2.5f}},
        {K::knob, "Ratio", "ratio", {2, 0, 2, 2.5f}},
        {K::knob, "Knee", "knee", {4, 0, 2, 2.5f}},
        {K::knob, "Atk", "attack", {0, 3, 2, 2.5f}},
        {K::knob, "Rel", "release", {2, 3, 2, 2.5f}},
        {K::knob, "Gain", "makeup_gain", {4, 3, 2, 2.5f}},
        {K::drag_float, "SC HPF", "sc_hpf", {0, 5.5f, 4, 1}, 40, 0},
        {K::drag_float, "Drive", "drive", {4, 5.5f, 4, 1}, 8, 2},
        {K::drag_float, "Mix", "mix", {8, 5.5f, 3.5f, 1}, 8, 2},
    };
    // The ratio has no label because it is a choice from a list. The attack, release and mix
    // fields step down by one unit from 0.25.
    const std::vector<ExpectedWidget> glue_widgets = {
        {K::knob, "Thresh", "threshold", {0, 0, 2, 2.5f}},
        {K::knob, "Makeup", "makeup", {2, 0, 2, 2.5f}},
        {K::drag_select, "", "ratio", {0, 2.5f, 4, 1}},
        {K::drag_float, "Atk", "attack", {4, 0.25f, 3, 1}, 4, 3},
        {K::drag_float, "Rel", "release", {4, 1.25f, 3, 1}, 8, 2},
        {K::drag_float, "Mix", "mix", {4, 2.25f, 3, 1}, 8, 2},
    };
    // The knob is three units tall to match the three stacked drag fields beside it.
    const std::vector<ExpectedWidget> limiter_widgets = {
        {K::knob, "Thresh", "threshold", {0, 0, 2, 3}},
        {K::drag_float, "Atk", "attack", {2, 0, 3.5f, 1}, 4, 3},
        {K::drag_float, "Rel", "release", {2, 1, 3.5f, 1}, 8, 2},
        {K::drag_float, "Gain", "makeup_gain", {2, 2, 3.5f, 1}, 8, 2},
    };
    test_support::expectEffectFace(NodeType::Compressor, 11.5f, 6.5f, {"In", "Out", "SC"}, compressor_widgets, true);
    test_support::expectEffectFace(NodeType::GlueCompressor, 7, 3.5f, {"In", "Out"}, glue_widgets, false);
    test_support::expectEffectFace(NodeType::Limiter, 5.5f, 3, {"In", "Out"}, limiter_widgets, true);
}

TEST(DynamicsGUI, TheCompressorDisplayReadsItsViewOnly) {
    gui::registerAllNodeGUIs();
    test_support::PoolFixture fixture;
    Node node = *Node::init(1, NodeType::Compressor, fixture.arena(), fixture.pool);
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    ASSERT_TRUE(nodeSetupGUI(NodeType::Compressor)(memory, gui_node, node));
    // Nine parameter widgets and the display. The display must be added last, since it is taken
    // from the back.
    ASSERT_EQ(gui_node.components.size(), 10u);
    const gui::NodeComponent& display = gui_node.components.back();
    auto& d = node.data<compressor::Data>();
    EXPECT_EQ(display.kind, ComponentKind::compressor_display);
    EXPECT_EQ(display.binding.tag, gui::BindingTag::compressor);
    // The target is the view inside the node's own data, not a copy, so the display depends on
    // that data staying in place.
    EXPECT_EQ(display.binding.target, &d.display_view);
    EXPECT_EQ(display.rect.x, 6.0f);
    EXPECT_EQ(display.rect.y, 0.0f);
    EXPECT_EQ(display.rect.width, 5.5f);
    EXPECT_EQ(display.rect.height, 5.5f);
    EXPECT_TRUE(display.label.empty());

    const CompressorDisplayView& view = d.display_view;
    // The view holds the addresses of the parameters, so a later change to one reaches the display
    // without another setup.
    EXPECT_EQ(view.threshold, &d.threshold);
    EXPECT_EQ(view.ratio, &d.ratio);
    EXPECT_EQ(view.knee, &d.knee);
    // Set after the face was built, so the checks below pass only if the view reads the live
    // values.
    d.detector_level_db = -17.5f;
    d.gain_reduction_db = -3.25f;
    EXPECT_EQ(view.detectorLevelDb(), -17.5f);
    EXPECT_EQ(view.gainReductionDb(), -3.25f);
}

}  // namespace
}  // namespace graph::nodes::compression
