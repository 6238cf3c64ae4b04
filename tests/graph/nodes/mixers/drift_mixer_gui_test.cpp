// GUI set-up of the Drift Mixer, checked without a window.
#include <gtest/gtest.h>

#include <string_view>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/mixers/drift_mixer.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/graph_fixture.h"

namespace graph::nodes::mixers::drift_mixer {
namespace {

// The bindings made by the setup are raw pointers into the node held by `fx`, so the three objects
// must live together. Members are destroyed in reverse order, so `gui_node` goes before the memory
// it was set up with and before the node.
struct GUIRig {
    test_support::GraphFixture fx;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    uint16_t id = 0;

    // Hands the status back instead of asserting, so one test can require success and the other a
    // particular error.
    Status setup() {
        gui::registerAllNodeGUIs();
        id = fx.addReal(NodeType::DriftMixer);
        return nodeSetupGUI(NodeType::DriftMixer)(memory, gui_node, fx.node(id));
    }
};

TEST(DriftMixerGUI, ComponentsPortsAndParametersAreLaidOutAndBound) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup().has_value());
    const gui::GUINode& g = rig.gui_node;
    // References into the live node, not copies: the binding checks below compare addresses.
    State& s = rig.fx.node(rig.id).data<State>();
    Data& d = s.data;
    EXPECT_EQ(g.width, 12.0f);
    EXPECT_EQ(g.height, 10.0f);
    // Fatal on a mismatch, because the loop below indexes components 0 to 10.
    ASSERT_EQ(g.components.size(), 11u);

    // `target` is untyped so that float, bool, mode and meter bindings fit in one table.
    struct Expect {
        gui::ComponentKind kind;
        gui::BindingTag tag;
        void* target;
        std::string_view label;
        gui::ComponentRect rect;
    };
    // Row order is component order, and later checks rely on it: 6 is the mode selector, 8 Norm, 9
    // Spread. The rects tile the 12 by 10 node: strips from y 0 to 5, six knobs of width 2 to 7.5,
    // the selector to 9, then three controls of width 4 to 10.
    const Expect expected[] = {
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.rate, "Rate", {0, 5, 2, 2.5f}},
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.fade, "Fade", {2, 5, 2, 2.5f}},
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.density, "Density", {4, 5, 2, 2.5f}},
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.floor, "Floor", {6, 5, 2, 2.5f}},
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.chaos, "Chaos", {8, 5, 2, 2.5f}},
        {gui::ComponentKind::knob, gui::BindingTag::float_param, &d.level, "Level", {10, 5, 2, 2.5f}},
        {gui::ComponentKind::segment_selector, gui::BindingTag::u32_field, &d.mode, "", {0, 7.5f, 12, 1.5f}},
        {gui::ComponentKind::toggle, gui::BindingTag::bool_param, &d.hold, "Hold", {0, 9, 4, 1}},
        {gui::ComponentKind::drag_float, gui::BindingTag::float_param, &d.norm, "Norm", {4, 9, 4, 1}},
        {gui::ComponentKind::drag_float, gui::BindingTag::float_param, &d.spread, "Spread", {8, 9, 4, 1}},
        {gui::ComponentKind::vu_strips, gui::BindingTag::meter_strips, &s.strip_view, "", {0, 0, 12, 5}},
    };
    for (size_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const gui::NodeComponent& c = g.components[i];
        EXPECT_EQ(c.kind, expected[i].kind);
        EXPECT_EQ(c.binding.tag, expected[i].tag);
        // Comparing addresses catches two knobs of the same kind bound to each other's fields.
        EXPECT_EQ(c.binding.target, expected[i].target);
        EXPECT_EQ(c.label, expected[i].label);
        EXPECT_EQ(c.rect.x, expected[i].rect.x);
        EXPECT_EQ(c.rect.y, expected[i].rect.y);
        EXPECT_EQ(c.rect.width, expected[i].rect.width);
        EXPECT_EQ(c.rect.height, expected[i].rect.height);
        EXPECT_EQ(c.config.show_value, i < 2);  // Rate and Fade show their value
    }
    EXPECT_EQ(g.components[6].config.options.size(), 4u);
    EXPECT_EQ(g.components[6].config.options[3], "Cycle");
    EXPECT_EQ(g.components[8].config.default_value, 0.5f);
    EXPECT_EQ(g.components[9].config.default_value, 0.3f);

    // The strip view points at the live meters: eight inputs and the output "M".
    EXPECT_EQ(s.strip_view.strip_count, 9u);
    EXPECT_EQ(s.strip_view.channel_count, 8u);
    EXPECT_EQ(s.strip_view.peaks, s.peaks);
    EXPECT_EQ(s.strip_view.channel_gains, s.channel_gains);
    EXPECT_EQ(s.strip_view.active, s.connected);
    EXPECT_EQ(s.strip_view.labels[8], "M");
    // No block has been processed, so this is the level the meter starts from.
    EXPECT_EQ(s.meters[3][1].level, -60.0f);

    // Eight inputs, Trig, two outputs and nine modulation inputs: 8 + 1 + 2 + 9 = 20.
    ASSERT_EQ(g.ports.size(), 20u);
    EXPECT_EQ(g.ports[0].name, "In 1");
    EXPECT_EQ(g.ports[8].name, "Trig");
    EXPECT_EQ(g.ports[8].position, 9.5f);
    EXPECT_EQ(g.ports[9].name, "Out");
    EXPECT_EQ(g.ports[9].is_output, 1);
    EXPECT_EQ(g.ports[10].name, "Activity");
    EXPECT_EQ(g.ports[10].index, 1);
    const std::string_view mod_names[] = {"Rate Mod", "Fade Mod", "Density Mod", "Floor Mod", "Chaos Mod",
                                          "Level Mod", "Hold Mod", "Norm Mod", "Spread Mod"};
    // Component 6, the mode selector, and 10, the strips, have no modulation port, so the numbers
    // jump from 5 to 7.
    const uint8_t components[] = {0, 1, 2, 3, 4, 5, 7, 8, 9};
    ASSERT_EQ(g.params.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(mod_names[i]);
        const gui::GUIPort& port = g.ports[11 + i];
        EXPECT_EQ(port.name, mod_names[i]);
        // `index` differs from the place in the list: inputs 0 to 8 are In 1 to Trig, and the
        // outputs between are numbered separately. Hold Mod (i = 6) is list entry 17 but index 15.
        EXPECT_EQ(port.index, 9 + i);
        EXPECT_EQ(port.component, components[i]);
        EXPECT_EQ(port.is_mod_port, 1);
        EXPECT_EQ(g.params[i].param, g.components[components[i]].binding.target);
        // Here the list position is stored, not the port's `index`: 11 for Rate, where `index` is
        // 9.
        EXPECT_EQ(g.params[i].mod_port, 11 + i);
        EXPECT_EQ(g.params[i].kind, i == 6 ? gui::ParamKind::Bool : gui::ParamKind::Float);
    }
}

TEST(DriftMixerGUI, FailedAllocationReportsOutOfMemory) {
    GUIRig rig;
    // Set before `setup()`, so the GUI's own allocations fail; the node comes from `fx` instead.
    rig.memory.failAfter(0);
    const Status made = rig.setup();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace graph::nodes::mixers::drift_mixer
