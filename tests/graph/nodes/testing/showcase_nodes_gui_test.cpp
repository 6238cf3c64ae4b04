// The showcase nodes' faces: component lists, bindings into the node's data, the
// Component Showcase's descriptors, and a failed set-up that leaves the face alone.
#include <gtest/gtest.h>

#include "graph/nodes/testing/showcase_nodes.h"
#include "gui/support/face_rig.h"
#include "support/rationed_memory.h"

namespace graph::nodes::testing {
namespace {

using gui::BindingTag;
using gui::ComponentKind;
using test_support::FaceRig;

TEST(ShowcaseFaces, ComponentCountsAndSizes) {
    const struct {
        NodeType type;
        size_t components;
        float width, height;
    } cases[] = {
        {NodeType::DisplayExample, 17, 22, 32},   {NodeType::DisplayExample2, 13, 22, 26},
        {NodeType::DisplayExample3, 12, 22, 26},  {NodeType::DisplayExample4, 12, 22, 26},
        {NodeType::DisplayExample5, 12, 22, 26},  {NodeType::DisplayExample6, 6, 22, 26},
        {NodeType::DisplayExample7, 12, 22, 26},  {NodeType::ComponentShowcase, 11, 12, 9},
        {NodeType::DisplayShowcase, 5, 12, 24},
    };
    for (const auto& c : cases) {
        // A fresh rig for each type keeps components from one face out of the next one's count.
        FaceRig rig;
        ASSERT_TRUE(rig.setup(c.type));
        EXPECT_EQ(rig.gui_node.components.size(), c.components) << int(c.type);
        EXPECT_TRUE(rig.gui_node.ports.empty());
        EXPECT_EQ(rig.gui_node.width, c.width);
        EXPECT_EQ(rig.gui_node.height, c.height);
        // Component Showcase is the one type in this table with parameter descriptors; the others
        // must have none.
        EXPECT_EQ(rig.gui_node.params.size(), c.type == NodeType::ComponentShowcase ? 6u : 0u);
        // Every decorative display carries the tag kind - 14 and points into the node's data.
        for (const gui::NodeComponent& comp : rig.gui_node.components) {
            const uint8_t kind = uint8_t(comp.kind);
            // The range test relies on the decorative displays lying side by side in
            // ComponentKind. A display kind added outside these two ends would be skipped here
            // without notice.
            if (kind < uint8_t(ComponentKind::sine_display) || kind > uint8_t(ComponentKind::nested_cubes_display))
                continue;
            // The binding tags follow the same order as the display kinds, a fixed 14 apart, so a
            // kind of value 20 would need tag 6. Inserting or reordering an entry in one enum
            // without the other breaks the match.
            EXPECT_EQ(uint8_t(comp.binding.tag), kind - 14);
            const auto* at = static_cast<const std::byte*>(comp.binding.target);
            const auto* state = static_cast<const std::byte*>(rig.node().state);
            // The lower bound is strict, so a binding to the very first byte of the node's state
            // fails as well as one outside the arena.
            EXPECT_TRUE(at > state && at < state + node_arena_size);
        }
    }
}

TEST(ShowcaseFaces, DisplayExamplePlacesEachDisplayBesideItsKnobs) {
    FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::DisplayExample));
    auto& d = rig.node().data<display_example::Data>();
    // Each row gives a position in the component list, then the kind, label, bound address and
    // rectangle expected there. Displays bind to their own state in the data, while knobs bind to
    // values in its saved part. Index 16 is the last of this face's 17 components.
    const test_support::IndexedComponentRow rows[] = {
        {0, {ComponentKind::sine_display, "", &d.sine, {1, 31, 20, 2}}},
        {3, {ComponentKind::knob, "Amp", &d.saved.sine_amplitude, {14, 28, 2, 2}}},
        {9, {ComponentKind::lorenz_display, "", &d.lorenz, {1, 12, 20, 5}}},
        {16, {ComponentKind::knob, "Spd", &d.saved.liss_speed, {11, 21, 2, 2}}},
    };
    test_support::expectComponentsAt(rig.gui_node, rows);

    // This rig holds DisplayExample4, whose face has 12 components, so rows 10 and 11 check the
    // end of its list. Each display here is directly followed by its knob.
    FaceRig six;
    ASSERT_TRUE(six.setup(NodeType::DisplayExample4));
    auto& d4 = six.node().data<display_example_4::Data>();
    const test_support::IndexedComponentRow six_rows[] = {
        {0, {ComponentKind::metaballs_display, "", &d4.metaballs, {1, 19, 9, 8}}},
        {1, {ComponentKind::knob, "Speed", &d4.saved.metaballs_speed, {11, 24, 2, 2}}},
        {10, {ComponentKind::lightning_display, "", &d4.lightning, {14, 1, 7, 8}}},
        {11, {ComponentKind::knob, "Speed", &d4.saved.lightning_speed, {11, 1, 2, 2}}},
    };
    test_support::expectComponentsAt(six.gui_node, six_rows);
}

TEST(ShowcaseFaces, ComponentShowcaseBindsEachControl) {
    FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::ComponentShowcase));
    auto& s = rig.node().data<component_showcase::Data>().saved;
    const struct {
        ComponentKind kind;
        BindingTag tag;
        void* target;
    } rows[] = {
        {ComponentKind::knob, BindingTag::float_param, &s.knob_val},
        {ComponentKind::knob_int, BindingTag::int_param, &s.knob_int_val},
        {ComponentKind::toggle, BindingTag::bool_param, &s.toggle_val},
        {ComponentKind::toggle, BindingTag::bool_param, &s.toggle_btn_val},
        {ComponentKind::slider, BindingTag::float_param, &s.slider_val},
        {ComponentKind::dropdown_menu, BindingTag::u32_field, &s.dropdown_val},
        {ComponentKind::drag_select, BindingTag::u32_field, &s.select_val},
        {ComponentKind::drag_float, BindingTag::f32_value, &s.float_val},
        {ComponentKind::drag_int, BindingTag::u32_field, &s.int_val},
        {ComponentKind::button, BindingTag::bool_param, &s.btn_val},
        {ComponentKind::segment_selector, BindingTag::u32_field, &s.seg_val},
    };
    // The rows stand in component order and cover all 11 components, so moving a control in the
    // set-up means moving its row here too.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const gui::NodeComponent& c = rig.gui_node.components[i];
        EXPECT_EQ(c.kind, rows[i].kind) << i;
        EXPECT_EQ(c.binding.tag, rows[i].tag) << i;
        EXPECT_EQ(c.binding.target, rows[i].target) << i;
    }
    // Indexes 7, 8 and 10 are the drag_float, drag_int and segment_selector rows of the table
    // above.
    EXPECT_EQ(rig.gui_node.components[7].config.max, 100);
    EXPECT_EQ(rig.gui_node.components[8].config.int_max, 32);
    EXPECT_EQ(rig.gui_node.components[10].config.options.size(), 6u);
    // Six descriptors match the six controls bound with a float_param, int_param or bool_param
    // tag. The u32_field and f32_value controls have none, so a descriptor's index differs from
    // its component's once the dropdown is passed.
    const std::string_view labels[] = {"Level", "Steps", "Sync", "Active", "Freq", "Trig"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rig.gui_node.params[i].label, labels[i]);
        EXPECT_EQ(rig.gui_node.params[i].has_mod_port, 0);
    }
    // The button is component 9 but descriptor 5, and both must point at the same saved value.
    EXPECT_EQ(rig.gui_node.params[5].param, &s.btn_val);
}

TEST(ShowcaseFaces, DisplayShowcasePointsItsWidgetsAtItsData) {
    FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::DisplayShowcase));
    auto& d = rig.node().data<display_showcase::Data>();
    // The widgets hold pointers to other members of the same Data, such as the markers and the
    // phase. A Data copied to another address would still point at the old one, so these links
    // have to be set for the place where the node's data lives.
    EXPECT_EQ(d.bars.values, d.bar_values.data());
    EXPECT_EQ(d.bars.count, 32u);
    EXPECT_EQ(d.waveform.markers[0], &d.start_marker);
    // A marker slot with nothing assigned must be null rather than left unset.
    EXPECT_EQ(d.waveform.markers[2], nullptr);
    EXPECT_EQ(d.envelope.params[6], &d.saved.env_release_curve);
    EXPECT_EQ(d.envelope.display_position, &d.phase);
    const ComponentKind kinds[] = {ComponentKind::scope, ComponentKind::xy_display, ComponentKind::bar_editor,
                                   ComponentKind::waveform_display, ComponentKind::envelope_display};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rig.gui_node.components[i].kind, kinds[i]);
    // The component binds to the envelope widget itself, which in turn points at the saved values
    // and the phase.
    EXPECT_EQ(rig.gui_node.components[4].binding.target, &d.envelope);
}

TEST(ShowcaseFaces, AFailedSetUpLeavesTheFaceAsItWasAndKeepsNothing) {
    // Budget 0 refuses the component list; Component Showcase's budget 1 gets its
    // components and is refused its parameter descriptors, part-way.
    const struct {
        NodeType type;
        int budget;
    } cases[] = {{NodeType::DisplayExample, 0},
                 {NodeType::DisplayShowcase, 0},
                 {NodeType::ComponentShowcase, 0},
                 {NodeType::ComponentShowcase, 1}};
    for (const auto& c : cases) {
        FaceRig rig;
        // The first set-up runs with the rig's own memory and must succeed, so there is a complete
        // face for the failed attempt to spoil.
        ASSERT_TRUE(rig.setup(c.type));
        // The copy shares its lists with the original instead of duplicating them, so comparing
        // data() below tells whether the face still uses the very same lists.
        const gui::GUINode before = rig.gui_node;
        test_support::RationedMemory memory(c.budget);
        // Calls the type's set-up function directly rather than through the rig, so that the
        // rationed memory can be passed in.
        const auto result = nodeSetupGUI(c.type)(memory, rig.gui_node, rig.node());
        ASSERT_FALSE(result) << int(c.type);
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        EXPECT_EQ(rig.gui_node.components.data(), before.components.data()) << int(c.type);
        EXPECT_EQ(rig.gui_node.components.size(), before.components.size()) << int(c.type);
        // This matters most with budget 1, where the components were already granted when the
        // descriptors are refused: neither list may be swapped in until both exist.
        EXPECT_EQ(rig.gui_node.params.data(), before.params.data()) << int(c.type);
        // Whatever was granted before the refusal must have been given back. With budget 0 nothing
        // was granted; with budget 1 the component list has to be returned.
        EXPECT_EQ(memory.taken(), 0) << int(c.type) << " budget " << c.budget;
    }
}

}  // namespace
}  // namespace graph::nodes::testing
