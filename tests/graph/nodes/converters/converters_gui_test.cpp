// The converter faces, built without a window.
#include <gtest/gtest.h>

#include <string_view>
#include <tuple>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

namespace control_to_integer = nodes::converters::control_to_integer;

// Each converter's face is built into a plain GUINode with no window, and the tests compare its
// size, ports, components and params with fixed values. The order matters: the setup functions are
// registered, a node is made from the fixture's arena and pool and copied into the struct, and
// only then does the setup looked up for its type run. Setup gets the struct's own node, so
// addresses it stores can be compared with data reached through that node.
struct Face {
    test_support::PoolFixture fx;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    explicit Face(NodeType type) {
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        node = *made;
        const SetupGUIFn setup = nodeSetupGUI(type);
        EXPECT_NE(setup, nullptr);
        EXPECT_TRUE(setup(memory, face, node));
    }
};

TEST(ConverterFaces, PlainFacesAreFourByOneWithTheirPorts) {
    const struct {
        NodeType type;
        std::vector<std::tuple<std::string_view, bool, bool>> ports;  // name, output, shown
        float width = 4;  // wider where the title needs it
    } cases[] = {
        {NodeType::AudioToControl, {{"In", false, true}, {"L", true, true}, {"R", true, false}}, 4.5f},
        {NodeType::ControlToAudio, {{"In", false, true}, {"Out", true, true}}, 4.5f},
        {NodeType::GateToControl, {{"In", false, true}, {"Out", true, true}}},
        {NodeType::ControlToGate, {{"In", false, true}, {"Out", true, true}}},
        {NodeType::ChangeDetect, {{"In", false, true}, {"Trig", true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        Face f(c.type);
        EXPECT_EQ(f.face.width, c.width);
        EXPECT_EQ(f.face.height, 1);
        EXPECT_TRUE(f.face.components.empty());
        // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(f.face.ports.size(), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i) {
            const auto& [name, output, shown] = c.ports[i];
            EXPECT_EQ(f.face.ports[i].name, name);
            EXPECT_EQ(f.face.ports[i].is_output, output);
            EXPECT_EQ(f.face.ports[i].visible, shown) << name;
            EXPECT_EQ(f.face.ports[i].side, output ? side_right : side_left);
            // "L" and "R" both sit at 1 on the right side; only "L" is shown at first, so they do
            // not overlap.
            EXPECT_EQ(f.face.ports[i].position, 1.0f);
        }
    }
    // Inputs and outputs share one ports list but are numbered separately: "R" is at 2 in the
    // list, after "In" and "L".
    Face a2c(NodeType::AudioToControl);
    EXPECT_EQ(a2c.face.ports[2].index, 1);  // "R" is the second output
}

TEST(ConverterFaces, ControlToIntegerHasARangeFieldWithAHiddenModulationPort) {
    Face f(NodeType::ControlToInteger);
    auto& data = f.node.data<control_to_integer::ControlToIntegerData>();
    EXPECT_EQ(f.face.width, 4);
    EXPECT_EQ(f.face.height, 1);
    ASSERT_EQ(f.face.components.size(), 1u);
    const gui::NodeComponent& range = f.face.components[0];
    EXPECT_EQ(range.kind, gui::ComponentKind::drag_int);
    EXPECT_EQ(range.label, "Range");
    EXPECT_EQ(range.binding.tag, gui::BindingTag::int_param);
    // Compares addresses, not values: the field must edit the node's own range rather than a copy.
    EXPECT_EQ(range.binding.target, &data.range);
    EXPECT_EQ(range.rect.width, 4);
    EXPECT_EQ(range.config.int_min, 1);
    EXPECT_EQ(range.config.int_max, 127);

    ASSERT_EQ(f.face.ports.size(), 3u);
    const gui::GUIPort& mod = f.face.ports[2];
    EXPECT_EQ(mod.name, "Range Mod");
    EXPECT_EQ(mod.is_mod_port, 1);
    EXPECT_EQ(mod.index, control_to_integer::input_range_mod);
    EXPECT_EQ(mod.side, side_left);
    EXPECT_EQ(mod.visible, 0);  // hidden until the user shows it
    EXPECT_EQ(f.node.inputs[mod.index].signalKind(), SignalKind::Integer);

    ASSERT_EQ(f.face.params.size(), 1u);
    EXPECT_EQ(f.face.params[0].label, "Range");
    EXPECT_EQ(f.face.params[0].param, &data.range);
    EXPECT_EQ(f.face.params[0].kind, gui::ParamKind::Integer);
    // Two numberings meet here: 2 matches the port's place in face.ports, while
    // data.range.mod_port below holds the node's input number.
    EXPECT_EQ(f.face.params[0].mod_port, 2);
    EXPECT_EQ(f.face.params[0].has_mod_port, 1);
    EXPECT_EQ(data.range.mod_port, control_to_integer::input_range_mod);
}

}  // namespace
}  // namespace graph
