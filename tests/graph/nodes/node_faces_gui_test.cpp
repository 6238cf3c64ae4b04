// The faces of the logic, math, attenuator and detune nodes, built without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/attenuverter.h"
#include "graph/nodes/control/detune.h"
#include "graph/nodes/logic/comparator.h"
#include "graph/nodes/math/accumulator.h"
#include "graph/nodes/math/min_max.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

// One row's expected widget. The centered flag defaults to false, so only the rows whose knob is
// centered name it: both Offset knobs and the two Detune knobs.
struct ExpectedComponent {
    gui::ComponentKind kind;
    std::string label;
    gui::ComponentRect rect;
    bool centered = false;
};

// Ports are listed in the order the setup function adds them, inputs and outputs together. The
// expected side is not stored, because the test derives it from output.
struct ExpectedPort {
    std::string name;
    bool output;
    float position;  // ignored for modulation ports, which are placed when shown
    bool mod = false;
};

struct ExpectedParam {
    std::string label;
    gui::ParamKind kind;
    // An index into the face's whole port list, outputs counted: in the Comparator row "Thresh
    // Mod" follows "A", "B" and the output, so its parameter says 3.
    int mod_port;  // -1: none
};

// Each list is compared element by element in order, so adding or moving a widget, port or
// parameter in a face means changing its row in the same way.
struct FaceCase {
    NodeType type;
    float width, height;
    std::vector<ExpectedComponent> components;
    std::vector<ExpectedPort> ports;
    std::vector<ExpectedParam> params;
};

TEST(NodeFaces, LogicMathAndScalingFacesMatchTheirLayouts) {
    using CK = gui::ComponentKind;
    using PK = gui::ParamKind;
    // Shared by the gates whose ports carry no text. The output sits at 1.5, midway between the
    // inputs at 1 and 2.
    const std::vector<ExpectedPort> two_in = {{"", false, 1.0f}, {"", false, 2.0f}, {"", true, 1.5f}};
    const std::vector<ExpectedPort> a_b_out = {{"A", false, 1.0f}, {"B", false, 2.0f}, {"Out", true, 1.5f}};
    // A modulation port's name is its knob's label plus " Mod", so an unlabelled knob gives " Mod"
    // with the leading space. Its parameter still has a name of its own, such as "amount" or
    // "cents". Where the knobs are narrower than the face they are inset by half the difference:
    // AttenuverterPoly holds 4 units of knobs in a width of 4.5, so the first starts at 0.25.
    const FaceCase cases[] = {
        {NodeType::OrGate, 2, 2, {}, two_in, {}},
        {NodeType::NandGate, 3, 2, {}, two_in, {}},  // wider: the whole title fits
        {NodeType::NotGate, 2.5f, 1.5f, {}, {{"In", false, 1.0f}, {"Out", true, 1.0f}}, {}},
        {NodeType::FlipFlop, 2, 1.5f, {}, {{"In", false, 1.0f}, {"Out", true, 1.0f}}, {}},
        {NodeType::Add, 2, 2, {}, a_b_out, {}},
        {NodeType::Divide, 2, 2, {}, a_b_out, {}},
        {NodeType::Modulus, 2, 2, {}, a_b_out, {}},
        {NodeType::Derivative, 2, 1, {}, {{"In", false, 1.0f}, {"Out", true, 1.0f}}, {}},
        {NodeType::Comparator,
         3,
         4,
         {{CK::dropdown_menu, "", {0, 0, 3, 1.5f}}, {CK::knob, "Thresh", {0.5f, 1.5f, 2, 2.5f}}},
         {{"A", false, 1.5f}, {"B", false, 3.0f}, {"", true, 2.5f}, {"Thresh Mod", false, 0, true}},
         {{"Thresh", PK::Float, 3}}},
        {NodeType::MinMax,
         3,
         2,
         {{CK::drag_select, "", {0, 0.5f, 3, 1}}},
         {{"A", false, 1.0f}, {"B", false, 2.0f}, {"Out", true, 1.5f}, {" Mod", false, 0, true}},
         {{"mode", PK::Integer, 3}}},
        {NodeType::Accumulator,
         4,
         4,
         {{CK::knob_int, "Min", {0, 0, 2, 2.5f}},
          {CK::knob_int, "Max", {2, 0, 2, 2.5f}},
          {CK::segment_selector, "", {0, 2.5f, 4, 1.5f}}},
         {{"+", false, 1.0f}, {"-", false, 2.0f}, {"rst", false, 3.0f}, {"", true, 2.0f}},
         {{"Min", PK::Integer, -1}, {"Max", PK::Integer, -1}}},
        {NodeType::Attenuverter,
         4,
         2.5f,
         {{CK::knob, "Amt", {0, 0, 2, 2.5f}}, {CK::knob, "Offset", {2, 0, 2, 2.5f}, true}},
         {{"In", false, 1.5f}, {"Out", true, 1.5f}, {"Amt Mod", false, 0, true}, {"Offset Mod", false, 0, true}},
         {{"Amt", PK::Float, 2}, {"Offset", PK::Float, 3}}},
        {NodeType::Attenuator,
         2.5f,
         2.5f,
         {{CK::knob, "", {0.25f, 0, 2, 2.5f}}},
         {{"In", false, 1.5f}, {"Out", true, 1.5f}, {" Mod", false, 0, true}},
         {{"amount", PK::Float, 2}}},
        {NodeType::AttenuverterPoly,
         4.5f,
         2.5f,
         {{CK::knob, "Amt", {0.25f, 0, 2, 2.5f}}, {CK::knob, "Offset", {2.25f, 0, 2, 2.5f}, true}},
         {{"In", false, 1.5f}, {"Out", true, 1.5f}},
         {{"Amt", PK::Float, -1}, {"Offset", PK::Float, -1}}},
        {NodeType::Detune,
         2,
         2.5f,
         {{CK::knob, "", {0, 0, 2, 2.5f}, true}},
         {{"In", false, 1.5f}, {"Out", true, 1.5f}, {" Mod", false, 0, true}},
         {{"cents", PK::Float, 2}}},
        {NodeType::DetunePoly,
         3,
         2.5f,
         {{CK::knob, "", {0.5f, 0, 2, 2.5f}, true}},
         {{"In", false, 1.5f}, {"Out", true, 1.5f}, {" Mod", false, 0, true}},
         {{"cents", PK::Float, 2}}},
    };
    // Registration comes before the loop, since each case looks up its setup function by node
    // type.
    gui::registerAllNodeGUIs();
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        // The pool, arena and memory source are new for each case, so no node or face can lean on
        // what an earlier one allocated.
        test_support::PoolFixture fx;
        allocators::ArenaMemorySource memory;
        auto made = Node::init(1, c.type, fx.arena(), fx.pool);
        // A failed ASSERT returns from the whole test, so the cases after it do not run. It is
        // used where going on would dereference or index something invalid.
        ASSERT_TRUE(made);
        Node node = *made;
        gui::GUINode face;
        const SetupGUIFn setup = nodeSetupGUI(c.type);
        // The pointer is called on the next line, so a type without a registered setup function
        // must stop here.
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup(memory, face, node));
        // Exact comparison of floats works because the sizes and positions in the table are
        // multiples of a quarter, which binary floating point holds exactly.
        EXPECT_EQ(face.width, c.width);
        EXPECT_EQ(face.height, c.height);

        // Equal sizes are required first, because the loop indexes both lists with the same i.
        ASSERT_EQ(face.components.size(), c.components.size());
        for (size_t i = 0; i < c.components.size(); ++i) {
            const gui::NodeComponent& got = face.components[i];
            const ExpectedComponent& want = c.components[i];
            EXPECT_EQ(got.kind, want.kind) << i;
            EXPECT_EQ(got.label, want.label) << i;
            EXPECT_EQ(got.rect.x, want.rect.x) << i;
            EXPECT_EQ(got.rect.y, want.rect.y) << i;
            EXPECT_EQ(got.rect.width, want.rect.width) << i;
            EXPECT_EQ(got.rect.height, want.rect.height) << i;
            EXPECT_EQ(got.config.centered, want.centered) << i;
            // The component edits the node's own state.
            const auto* state = static_cast<const std::byte*>(node.state);
            const auto* target = static_cast<const std::byte*>(got.binding.target);
            // The range is half open: a target at state + node_arena_size is already outside. Just
            // the start address of the bound value is tested, not its length.
            EXPECT_TRUE(target >= state && target < state + node_arena_size) << i;
        }

        ASSERT_EQ(face.ports.size(), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i) {
            const gui::GUIPort& got = face.ports[i];
            const ExpectedPort& want = c.ports[i];
            EXPECT_EQ(got.name, want.name) << i;
            EXPECT_EQ(got.is_output, want.output) << i;
            // Inputs belong on the left edge and outputs on the right, modulation inputs included.
            EXPECT_EQ(got.side, want.output ? side_right : side_left) << i;
            EXPECT_EQ(got.is_mod_port, want.mod) << i;
            EXPECT_EQ(got.visible, !want.mod) << i;  // modulation ports start hidden
            if (!want.mod) {
                EXPECT_EQ(got.position, want.position) << i;
            }
            // A modulation port names a real input of the parameter's kind.
            if (want.mod) {
                // The bound is asserted first because the next line indexes node.inputs with it.
                // Here index counts the node's inputs, unlike a parameter's mod_port, which counts
                // the face's ports.
                ASSERT_LT(got.index, node.inputs.size());
                EXPECT_NE(node.inputs[got.index].signalKind(), SignalKind::Generic);
            }
        }

        ASSERT_EQ(face.params.size(), c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(face.params[i].label, c.params[i].label) << i;
            EXPECT_EQ(face.params[i].kind, c.params[i].kind) << i;
            // A negative expected value means that the flag must be false. The face's own mod_port
            // is then left unchecked, so a face need not store -1.
            EXPECT_EQ(face.params[i].has_mod_port, c.params[i].mod_port >= 0) << i;
            if (c.params[i].mod_port >= 0) {
                EXPECT_EQ(face.params[i].mod_port, c.params[i].mod_port) << i;
            }
        }
    }
}

}  // namespace
}  // namespace graph
