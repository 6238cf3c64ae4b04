// The Scope's face: its scope component draws at the node's time scale and follows the
// Speed field and the input's kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/nodes/display/display_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/support/face_rig.h"

namespace graph::nodes::display {
namespace {

namespace menus = gui::canvas::node_components::menus;
using cairnlib::renderer::DrawKind;

struct ScopeFace : test_support::FaceRig {
    explicit ScopeFace(float time_scale) {
        gui::canvas::node_components::registerAllComponentKinds();
        cairnlib::renderer::g_view.zoom = 1;
        cairnlib::renderer::g_view.camera_offset = {0, 0};
        id = fx.addReal(NodeType::Scope);
        data().time_scale.value = time_scale;
        EXPECT_TRUE(build());
        // A full ring drawn through every sample.
        data().buffer.count = ScopeBuffer::capacity;
        data().buffer.stride = 1;
    }
    ScopeData& data() { return node().data<ScopeData>(); }
    gui::NodeComponent& scope() { return gui_node.components[0]; }
    const menus::ScopeState& given() { return scope().state.as<menus::ScopeState>(); }
    void refresh() { nodeRefreshGUI(NodeType::Scope)(gui_node, node()); }
    // The trace's segments in one draw.
    size_t segments() {
        cairnlib::renderer::beginFrameCommands();
        gui::ensureState(scope());
        gui::canvas::node_components::drawComponent(nullptr, scope(), scope().rect, 1);
        return size_t(std::count_if(cairnlib::renderer::g_commands.begin(),
                                    cairnlib::renderer::g_commands.begin() + long(cairnlib::renderer::g_command_count),
                                    [](const auto& c) { return c.kind == DrawKind::line; }));
    }
};

TEST(ScopeFace, TheTraceIsDrawnAtTheNodesTimeScaleAndFollowsTheSpeedField) {
    ScopeFace unit(1.0f), quarter(0.25f);
    ASSERT_EQ(unit.scope().kind, gui::ComponentKind::scope);
    EXPECT_EQ(quarter.given().time_scale, 0.25f);
    const size_t at_one = unit.segments();
    ASSERT_GT(at_one, 10u);
    // Each sample is drawn time_scale / 4 world units wide: a quarter of the time scale
    // fits four times the samples.
    EXPECT_EQ(quarter.segments() + 1, 4 * (at_one + 1));

    quarter.data().time_scale.value = 1.0f;  // the Speed field
    quarter.refresh();
    EXPECT_EQ(quarter.segments(), at_one);
    quarter.data().time_scale.value = -3.0f;  // from a file: held inside the field's range
    quarter.refresh();
    EXPECT_EQ(quarter.given().time_scale, quarter.data().time_scale.min);
}

TEST(ScopeFace, TheScopeIsGivenTheClassOfItsInputKind) {
    ScopeFace face(1.0f);
    EXPECT_EQ(face.given().kind_class, class_audio);
    const uint16_t gate = face.fx.add({}, {SignalKind::Gate});
    ASSERT_TRUE(face.fx.graph.connectPortsImpl(gate, 0, face.id, input_signal, false));
    face.node().process(face.node());
    face.refresh();
    EXPECT_EQ(face.given().kind_class, class_gate);
}

}  // namespace
}  // namespace graph::nodes::display
