// The faces of the clock, global, gate and rhythm nodes, built without a window: sizes,
// controls and ports, and every modulation port wired to the input its parameter reads.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/core/mod_param.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

// The face is declared last and so destroyed first, before the node, the memory and the pool it
// was built from. Its components point at parameters, so the Face has to outlive every look at
// them.
struct Face {
    test_support::PoolFixture fx;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    explicit Face(NodeType type) {
        // Registration comes before the lookup in nodeSetupGUI, which reads what was registered.
        // It runs again for each Face, so repeating it has to be harmless.
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        node = *made;
        const SetupGUIFn setup = nodeSetupGUI(type);
        EXPECT_NE(setup, nullptr);
        EXPECT_TRUE(setup(memory, face, node));
    }
};

// The input a component's parameter listens to, when it has one.
std::optional<uint8_t> modInputOf(const gui::NodeComponent& c) {
    // The binding target is an untyped pointer, and the tag alone says which type it may be cast
    // to. A parameter without a modulation input gives nullopt, which compares unequal to every
    // port index and so fails the wiring check.
    switch (c.binding.tag) {
        case gui::BindingTag::float_param: {
            const auto* p = static_cast<const ModParam*>(c.binding.target);
            return p->has_mod_port ? std::optional<uint8_t>(p->mod_port) : std::nullopt;
        }
        case gui::BindingTag::int_param: {
            const auto* p = static_cast<const ModIntParam*>(c.binding.target);
            return p->has_mod_port ? std::optional<uint8_t>(p->mod_port) : std::nullopt;
        }
        default: return std::nullopt;
    }
}

TEST(ClockFaces, SizesControlsPortsAndModulationWiring) {
    using CK = gui::ComponentKind;
    // Names are compared exactly, including the leading space in " Mod", and components and ports
    // must come in the listed order.
    const struct {
        NodeType type;
        float width, height;
        std::vector<CK> components;
        std::vector<std::string_view> ports;  // static ports first, then the modulation ports
    } cases[] = {
        {NodeType::Clock, 2.5f, 2.5f, {CK::knob}, {"Gate", "BPM", " Mod"}},
        {NodeType::ClockDivider, 2.5f, 2.5f, {CK::knob_int}, {"Clock In", "Divided Clock", " Mod"}},
        {NodeType::ClockMultiplier, 2.5f, 2.5f, {CK::knob_int}, {"Clock In", "Clock Out", " Mod"}},
        {NodeType::ClockQuantize, 3.5f, 2, {}, {"Trigger In", "Clock In", "Quantized"}},
        {NodeType::Counter, 3, 3.5f, {CK::knob_int, CK::drag_select}, {"Clock", "Reset", "Count", "Trig", "Limit Mod"}},
        {NodeType::GlobalClock, 4, 1, {}, {"Clock"}},
        {NodeType::GlobalClockReset, 4, 1, {}, {"Reset"}},
        {NodeType::GlobalPitch, 4, 1, {}, {"Pitch"}},
        {NodeType::GlobalContext, 4, 3, {}, {"BPM", "Root", "Reset"}},
        {NodeType::GateExtend, 2.5f, 2.5f, {CK::knob}, {"Trigger", "Mod", "Gate"}},
        {NodeType::GateLength, 2.5f, 2.5f, {CK::knob}, {"Trigger", "Mod", "Gate"}},
        {NodeType::Humanizer, 2.5f, 2.5f, {CK::knob}, {"In", "Out", " Mod"}},
        {NodeType::Euclidean, 6, 2.5f, {CK::knob_int, CK::knob_int, CK::knob_int},
         {"Clk", "Rst", "Out", "Steps Mod", "Hits Mod", "Rot Mod"}},
        {NodeType::RhythmMutator, 4, 2.5f, {CK::knob, CK::knob},
         {"Trigger In", "Clock In", "Out", "Accent", "Density Mod", "Chaos Mod"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        Face f(c.type);
        EXPECT_EQ(f.face.width, c.width);
        EXPECT_EQ(f.face.height, c.height);
        ASSERT_EQ(f.face.components.size(), c.components.size());
        for (size_t i = 0; i < c.components.size(); ++i) EXPECT_EQ(f.face.components[i].kind, c.components[i]);
        ASSERT_EQ(f.face.ports.size(), c.ports.size());
        size_t mod_ports = 0;
        for (size_t i = 0; i < c.ports.size(); ++i) {
            const gui::GUIPort& port = f.face.ports[i];
            EXPECT_EQ(port.name, c.ports[i]);
            // A port's index counts within its own direction, so an input and an output can share
            // a number and the right list must be chosen first.
            const auto& live = port.is_output ? f.node.outputs : f.node.inputs;
            // The bound is asserted, not just expected, because the next line indexes with it; a
            // bad index ends the test here.
            ASSERT_LT(port.index, live.size()) << port.name;
            EXPECT_EQ(port.kind, live[port.index].kind) << port.name;
            if (!port.is_mod_port) {
                EXPECT_EQ(port.visible, 1) << port.name << " is shown";
                continue;
            }
            ++mod_ports;
            EXPECT_EQ(port.visible, 0) << port.name << " is hidden until shown";
            ASSERT_LT(port.component, f.face.components.size());
            // This ties the hidden port to its knob: the port's input index must be the one the
            // knob's parameter reads, or a cable would modulate something else.
            EXPECT_EQ(modInputOf(f.face.components[port.component]), port.index) << port.name;
        }
        // Every parameter with a modulation input has its port and descriptor.
        size_t modulated = 0;
        // The check now runs the other way, from parameters to ports. Here mod_port is a position
        // in the face's port list, unlike the field of the same name in ModParam, which is an
        // input index of the node. In Counter, "Limit Mod" is at position 4 of that list.
        for (const gui::ParamDescriptor& d : f.face.params) {
            if (!d.has_mod_port) continue;
            ++modulated;
            ASSERT_LT(d.mod_port, f.face.ports.size());
            EXPECT_EQ(f.face.ports[d.mod_port].is_mod_port, 1);
        }
        // Equal counts rule out a modulation port that no descriptor mentions, which the loop
        // above would not notice.
        EXPECT_EQ(modulated, mod_ports);
    }
}

}  // namespace
}  // namespace graph
