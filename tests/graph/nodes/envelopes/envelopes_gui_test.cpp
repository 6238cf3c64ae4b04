// The canvas records of the envelope generators.
#include <gtest/gtest.h>

#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::envelopes {
namespace {

using gui::ComponentKind;

// Builds a node, runs its registered canvas setup on it and checks the record that comes out:
// size, components, ports, parameter descriptors and bindings. Built does that work in its
// constructor, so a test names a node type and then reads gui_node beside the live node. One table
// covers the outline of seven types, and two further tests look at modulation ports and at
// pointers into the node data. Member order matters: the fixture outlives the node made from its
// arena and pool, and memory outlives gui_node.
struct Built {
    test_support::PoolFixture fixture;
    Node node;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;

    explicit Built(NodeType type) {
        // Must come before the nodeSetupGUI lookup below. It runs again for each Built, so
        // registration has to bear repeated calls.
        gui::registerAllNodeGUIs();
        node = *Node::init(1, type, fixture.arena(), fixture.pool);
        const SetupGUIFn setup = nodeSetupGUI(type);
        EXPECT_NE(setup, nullptr);
        // The ASSERT macros do not compile in a constructor, so a missing setup is recorded above
        // and the call through null is skipped here.
        if (setup) {
            EXPECT_TRUE(setup(memory, gui_node, node).has_value());
        }
    }
};

TEST(EnvelopesGUI, EachTypeBuildsItsComponentsPortsAndDescriptors) {
    struct Case {
        NodeType type;
        float width, height;
        std::vector<ComponentKind> components;
        std::vector<bool> shown;  // per GUI port
        // Can exceed the number of fields: ADSR2 has four drag fields but 7 descriptors.
        size_t params;
    };
    using K = ComponentKind;
    const Case cases[] = {
        {NodeType::ADSR, 8, 2.5f, {K::knob, K::knob, K::knob, K::knob},
         {true, true, false, false, false, false, false, false, false, false}, 4},
        {NodeType::AD, 4, 2.5f, {K::knob, K::knob}, {true, true, false, false}, 2},
        {NodeType::ADSR2, 8, 3.5f,
         {K::envelope_display, K::drag_float, K::drag_float, K::drag_float, K::drag_float, K::segment_selector},
         {true, true, false, false, false, false}, 7},
        {NodeType::AD2, 8, 3.5f, {K::envelope_display, K::drag_float, K::drag_float, K::segment_selector},
         {true, true, false, false}, 4},
        {NodeType::AR, 8, 3.5f, {K::envelope_display, K::drag_float, K::drag_float, K::segment_selector},
         {true, true, false, false}, 4},
        {NodeType::VCAADSR, 8, 3.5f,
         {K::envelope_display, K::drag_float, K::drag_float, K::drag_float, K::drag_float, K::segment_selector},
         {true, true, true, true, true, false, false, false, false, false}, 7},
        {NodeType::VcaAdsrPoly, 8, 2.5f, {K::knob, K::knob, K::knob, K::knob}, {true, true, true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toIndex(c.type));
        Built b(c.type);
        EXPECT_EQ(b.gui_node.width, c.width);
        EXPECT_EQ(b.gui_node.height, c.height);
        // Sizes are asserted before the loops, since a short list would be indexed past its end.
        ASSERT_EQ(b.gui_node.components.size(), c.components.size());
        for (size_t i = 0; i < c.components.size(); ++i) EXPECT_EQ(b.gui_node.components[i].kind, c.components[i]) << i;
        ASSERT_EQ(b.gui_node.ports.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(b.gui_node.ports[i].visible, c.shown[i]) << "port " << i;
            EXPECT_EQ(b.gui_node.ports[i].is_default, 0) << "port " << i;
        }
        EXPECT_EQ(b.gui_node.params.size(), c.params);
        // Every modulation port a descriptor names is an input with that index's Mod.
        for (const gui::ParamDescriptor& p : b.gui_node.params) {
            if (!p.has_mod_port) continue;
            ASSERT_LT(p.mod_port, b.gui_node.ports.size());
            const gui::GUIPort& port = b.gui_node.ports[p.mod_port];
            EXPECT_EQ(port.is_output, 0);
            EXPECT_EQ(port.name, std::string(p.label) + " Mod");
            // Two numberings meet here: the descriptor's mod_port is a place in gui_node.ports,
            // while the parameter's own mod_port must equal that port's index.
            EXPECT_EQ(static_cast<ModParam*>(p.param)->mod_port, port.index);
        }
    }
}

TEST(EnvelopesGUI, KnobModPortsBelongToTheirKnobsWhileDragFieldModPortsBelongToNone) {
    Built adsr(NodeType::ADSR);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(adsr.gui_node.ports[6 + i].is_mod_port, 1);
        // GUI port 6 belongs to knob 0, and so on up to port 9 and knob 3.
        EXPECT_EQ(adsr.gui_node.ports[6 + i].component, i);
    }
    Built vca(NodeType::VCAADSR);
    const float mod_positions[] = {3, 4, 5, 6};
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vca.gui_node.ports[6 + i].is_mod_port, 0);
        EXPECT_EQ(vca.gui_node.ports[6 + i].position, mod_positions[i]);
    }
    // The canvas places In/Out at 1.25 and Gate/RelTrig at 2.0, RelTrig hidden.
    EXPECT_EQ(vca.gui_node.ports[0].position, 1.25f);
    EXPECT_EQ(vca.gui_node.ports[1].position, 2.0f);
    EXPECT_EQ(vca.gui_node.ports[5].name, "RelTrig");
    EXPECT_EQ(vca.gui_node.ports[5].position, 2.0f);
}

TEST(EnvelopesGUI, EnvelopeDisplayAndSelectorsAreBoundToTheNodeData) {
    Built b(NodeType::VCAADSR);
    vca_adsr::Data& data = b.node.data<vca_adsr::Data>();
    const gui::NodeComponent& display = b.gui_node.components[0];
    EXPECT_EQ(display.binding.tag, gui::BindingTag::envelope);
    ASSERT_EQ(display.binding.target, &data.envelope_binding);
    // Slots follow the order of the saved keys: attack, decay, sustain and release at 0 to 3, then
    // the three curves, so release_curve is slot 6.
    EXPECT_EQ(data.envelope_binding.params[2], &data.sustain_level);
    EXPECT_EQ(data.envelope_binding.params[6], &data.release_curve);
    EXPECT_EQ(data.envelope_binding.display_position, &data.display_position);
    const gui::NodeComponent& selector = b.gui_node.components[5];
    EXPECT_EQ(selector.binding.target, &data.trigger_mode);
    ASSERT_EQ(selector.config.options.size(), 2u);
    EXPECT_EQ(selector.config.options[1], "TRIG");
    // Component 0 is the display and the drag fields start at 1, so the third field, sustain, is
    // component 3.
    const gui::NodeComponent& sustain = b.gui_node.components[3];
    EXPECT_EQ(sustain.config.drag_scale, 4.0f);
    EXPECT_EQ(sustain.config.max, 1.0f);

    Built ar(NodeType::AR);
    const EnvelopeBinding& ar_binding = ar.node.data<ar::Data>().envelope_binding;
    EXPECT_EQ(ar_binding.shape, EnvelopeBinding::ar);
    // AR saves no decay time, so its second slot points at a separate display_decay field in the
    // node data.
    EXPECT_EQ(ar_binding.params[1], &ar.node.data<ar::Data>().display_decay);
}

}  // namespace
}  // namespace graph::nodes::envelopes
