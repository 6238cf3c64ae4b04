// The canvas records of the comb, allpass, crossover, equaliser, delay, widener,
// chorus and flanger nodes: size, the widgets and what each edits, the ports, and
// modulation ports and inspector descriptors that agree with the engine's inputs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/delay.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "graph/nodes/saved_param.h"
#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes {
namespace {

// One expected component of a face. The test compares by position, so the order of these records
// has to match the order in which the node's setup adds its components.
struct Widget {
    gui::ComponentKind kind;
    std::string_view label;
    // Given as x, y, width and height in the same units as the size of the face: {2, 0, 2, 2.5f}
    // is the right half of a face 4 wide and 2.5 high.
    gui::ComponentRect rect;
    std::string_view key;  // the saved field it edits; empty for a binding record
    size_t element = 0;    // within an array field
};

struct Face {
    NodeType type;
    float width, height;
    std::vector<Widget> widgets;
};

using K = gui::ComponentKind;

// Builds the table of expected faces. Widgets are listed in component order and not by place on
// the canvas: the flanger's selector comes first although it sits in the bottom row, at y = 5.
std::vector<Face> faces() {
    std::vector<Face> list = {
        {NodeType::CombFilter, 4, 2.5f,
         {{K::knob, "Delay", {0, 0, 2, 2.5f}, "delay_ms"}, {K::knob, "Fbck", {2, 0, 2, 2.5f}, "feedback"}}},
        {NodeType::AllpassFilter, 4, 2.5f,
         {{K::knob, "Delay", {0, 0, 2, 2.5f}, "delay_ms"}, {K::knob, "Gain", {2, 0, 2, 2.5f}, "gain"}}},
        {NodeType::Crossover3, 4, 3,
         {{K::knob, "Lo/Mid", {0, 0, 2, 2.5f}, "low_mid_crossover"},
          {K::knob, "Mid/Hi", {2, 0, 2, 2.5f}, "mid_high_crossover"}}},
        {NodeType::EQ3, 4, 4,
         {{K::slider, "Low", {0, 1, 1, 3}, "low_gain"},
          {K::slider, "Mid", {1.5f, 1, 1, 3}, "mid_gain"},
          {K::slider, "High", {3, 1, 1, 3}, "high_gain"},
          {K::slider, "Lo/Mid", {0, 0, 2.05f, 1}, "low_mid_crossover"},
          {K::slider, "Mid/Hi", {2, 0, 1.95f, 1}, "mid_high_crossover"}}},
    };
    Face eq8{NodeType::EQ8, 8, 3, {}};
    const std::string_view labels[] = {"80", "160", "320", "640", "1.3k", "2.6k", "5.1k", "10k+"};
    // The eight sliders edit one saved array, so they share a key and differ by element. Each is 1
    // wide and starts at x = k, which fills the width of 8 exactly.
    for (size_t k = 0; k < 8; ++k) eq8.widgets.push_back({K::slider, labels[k], {float(k), 0, 1, 3}, "band_gains", k});
    list.push_back(eq8);
    list.push_back({NodeType::Delay, 7.5f, 2.5f,
                    {{K::toggle, "Sync", {0, 0, 1.5f, 2.5f}, ""},
                     {K::sync_knob, "Time", {1.5f, 0, 2, 2.5f}, "delay_time"},
                     {K::knob, "Fdbk", {3.5f, 0, 2, 2.5f}, "feedback"},
                     {K::knob, "Mix", {5.5f, 0, 2, 2.5f}, "mix"}}});
    list.push_back({NodeType::DelaySynced, 4, 3.5f,
                    {{K::knob, "Fdbk", {0, 0, 2, 2.5f}, "feedback"},
                     {K::knob, "Mix", {2, 0, 2, 2.5f}, "mix"},
                     {K::drag_select, "Time", {0, 2.5f, 4, 1}, ""}}});
    // Two knobs of width 2 in a face of 4.5 leave 0.5 over, split into a margin of 0.25 on either
    // side.
    list.push_back({NodeType::StereoWidener, 4.5f, 2.5f,
                    {{K::knob, "Delay", {0.25f, 0, 2, 2.5f}, "delay"}, {K::knob, "Width", {2.25f, 0, 2, 2.5f}, "width"}}});
    list.push_back({NodeType::Chorus, 8, 3.5f,
                    {{K::knob, "Rate", {0, 0, 2, 2.5f}, "rate"},
                     {K::knob, "Depth", {2, 0, 2, 2.5f}, "depth"},
                     {K::knob, "Mix", {4, 0, 2, 2.5f}, "mix"},
                     {K::knob, "Width", {6, 0, 2, 2.5f}, "stereo_width"},
                     {K::drag_float, "Delay", {0, 2.5f, 4, 1}, "delay"},
                     {K::drag_float, "Fdbk", {4, 2.5f, 4, 1}, "feedback"}}});
    list.push_back({NodeType::Flanger, 6, 6,
                    {{K::drag_select, "", {0, 5, 6, 1}, ""},
                     {K::knob, "Rate", {0, 0, 2, 2.5f}, "rate"},
                     {K::knob, "Depth", {2, 0, 2, 2.5f}, "depth"},
                     {K::knob, "Fdbk", {4, 0, 2, 2.5f}, "feedback"},
                     {K::knob, "Offset", {0, 2.5f, 2, 2.5f}, "delay_offset"},
                     {K::knob, "Width", {2, 2.5f, 2, 2.5f}, "stereo_width"},
                     {K::knob, "Mix", {4, 2.5f, 2, 2.5f}, "mix"}}});
    return list;
}

TEST(EqDelayEffectsGUI, WidgetsPortsAndDescriptorsAgreeWithTheEngine) {
    // Has to come before nodeSetupGUI is asked for a setup function. Each test in the file calls
    // it for itself, so any of them can run alone.
    gui::registerAllNodeGUIs();
    for (const Face& face : faces()) {
        SCOPED_TRACE(getNodeDisplayName(face.type));
        // A new pool and arena for every face, so that buffers taken by one node cannot make the
        // next one fail.
        test_support::PoolFixture fixture;
        Node node = *Node::init(1, face.type, fixture.arena(), fixture.pool);
        allocators::ArenaMemorySource memory;
        gui::GUINode g;
        const SetupGUIFn setup = nodeSetupGUI(face.type);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup(memory, g, node));
        EXPECT_EQ(g.width, face.width);
        EXPECT_EQ(g.height, face.height);

        // This has to be an ASSERT: the loop below indexes g.components by the widget's position
        // and would read past its end if there were fewer components.
        ASSERT_EQ(g.components.size(), face.widgets.size());
        for (size_t c = 0; c < face.widgets.size(); ++c) {
            const Widget& w = face.widgets[c];
            const gui::NodeComponent& component = g.components[c];
            SCOPED_TRACE(w.label);
            EXPECT_EQ(component.kind, w.kind);
            EXPECT_EQ(component.label, w.label);
            EXPECT_EQ(component.rect.x, w.rect.x);
            EXPECT_EQ(component.rect.y, w.rect.y);
            EXPECT_EQ(component.rect.width, w.rect.width);
            EXPECT_EQ(component.rect.height, w.rect.height);
            if (!w.key.empty()) {
                ModParam* param = test_support::savedParam(node, w.key);
                ASSERT_NE(param, nullptr);
                // Just a direct binding can be compared with the field's address; for an array
                // field the element is added, so the slider "1.3k" must point at band_gains + 4.
                // The delay's Time knob points at a SyncKnobBinding instead, so here its key is
                // merely looked up, and the modulation port loop follows the binding to its
                // parameter.
                if (component.binding.tag == gui::BindingTag::float_param) {
                    EXPECT_EQ(component.binding.target, param + w.element);
                }
            }
        }

        // The definition's ports first, then one hidden modulation port per Mod input,
        // each tied to the widget that edits the parameter that input moves.
        const NodeDef def = getNodeDef(face.type);
        // The sum comes down to inputs plus outputs: the face shows each port of the engine's node
        // once. The delay has 5, of which In and Out come from the definition and the other 3 are
        // modulation ports.
        ASSERT_EQ(g.ports.size(), def.ports.size() + (node.inputs.size() + node.outputs.size() - def.ports.size()));
        for (size_t p = 0; p < def.ports.size(); ++p) {
            EXPECT_EQ(g.ports[p].name, def.ports[p].name);
            EXPECT_EQ(g.ports[p].is_output, def.ports[p].isOutput() ? 1 : 0);
            EXPECT_EQ(g.ports[p].is_mod_port, 0);
        }
        for (size_t p = def.ports.size(); p < g.ports.size(); ++p) {
            const gui::GUIPort& port = g.ports[p];
            SCOPED_TRACE(port.name);
            EXPECT_EQ(port.is_mod_port, 1);
            EXPECT_EQ(port.visible, 0) << "hidden until shown";
            EXPECT_EQ(port.side, side_left);
            // A modulation port carries two indices into different arrays: index selects one of
            // the node's inputs, and component selects the widget on the face. Both are checked
            // before they are used.
            ASSERT_LT(port.index, node.inputs.size());
            ASSERT_LT(port.component, g.components.size());
            const gui::NodeComponent& component = g.components[port.component];
            EXPECT_EQ(std::string(port.name), std::string(component.label) + " Mod");
            // Finds the parameter behind the widget. A plain knob or slider points straight at it,
            // and a sync knob reaches it through the value of its binding. Any other kind of
            // binding gives null and fails the test, so a toggle or a selector cannot own a
            // modulation port.
            const ModParam* param = component.binding.tag == gui::BindingTag::float_param
                                        ? static_cast<const ModParam*>(component.binding.target)
                                        : component.binding.tag == gui::BindingTag::sync_knob
                                              ? static_cast<const SyncKnobBinding*>(component.binding.target)->value
                                              : nullptr;
            ASSERT_NE(param, nullptr);
            // Closes the circle: the port leads to a widget, the widget to a parameter, and that
            // parameter must name the same input as the port. A mismatch would show modulation on
            // one knob while the engine moved another.
            EXPECT_EQ(param->mod_port, port.index);
            EXPECT_EQ(param->has_mod_port, 1);
        }
        for (const gui::ParamDescriptor& d : g.params) {
            SCOPED_TRACE(d.label);
            // Unlike the mod_port of a ModParam, which is an index into the node's inputs, the one
            // in a descriptor is an index into g.ports. For the delay's Time that is port 2, right
            // after In and Out.
            ASSERT_LT(d.mod_port, g.ports.size());
            EXPECT_EQ(d.has_mod_port, 1);
            const gui::GUIPort& port = g.ports[d.mod_port];
            EXPECT_EQ(port.is_mod_port, 1);
            EXPECT_EQ(g.components[port.component].label, d.label);
            EXPECT_EQ(d.kind, gui::ParamKind::Float);
            const gui::Binding& binding = g.components[port.component].binding;
            // The descriptor has to point at the very parameter the widget edits, so that both
            // change one value; for a sync knob this is again the value inside the binding.
            EXPECT_EQ(d.param, binding.tag == gui::BindingTag::sync_knob
                                   ? static_cast<const SyncKnobBinding*>(binding.target)->value
                                   : binding.target);
        }
        EXPECT_EQ(g.params.size(), g.ports.size() - def.ports.size()) << "one descriptor per modulation port";
        if (node.deinit) node.deinit(node);  // its long lines go back to the pool
    }
}

TEST(EqDelayEffectsGUI, WidgetSettingsFollowTheirRoles) {
    gui::registerAllNodeGUIs();
    test_support::PoolFixture fixture;
    // Sets up the face of a node that lives only during the call. ASSERT_TRUE needs a function
    // that returns void, so the face is handed back through g.
    auto face = [&](NodeType type, gui::GUINode& g, allocators::ArenaMemorySource& memory) {
        Node node = *Node::init(1, type, fixture.arena(), fixture.pool);
        ASSERT_TRUE(nodeSetupGUI(type)(memory, g, node));
        if (node.deinit) node.deinit(node);  // the face stays readable: the state is the arena's
    };
    allocators::ArenaMemorySource memory;
    gui::GUINode allpass, eq3, eq8;
    face(NodeType::AllpassFilter, allpass, memory);
    face(NodeType::EQ3, eq3, memory);
    face(NodeType::EQ8, eq8, memory);
    // Component 1 is the Gain knob; component 0 is Delay.
    EXPECT_TRUE(allpass.components[1].config.centered) << "the gain's arc starts at 0";
    // Components 0 to 2 are the gain sliders, upright and with their values shown. Components 3
    // and 4 are the two crossover sliders, which lie flat in the top row and show no value.
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(eq3.components[c].config.vertical, c < 3) << c;
        EXPECT_EQ(eq3.components[c].config.show_value, c < 3) << "the gains show their values";
    }
    for (const gui::NodeComponent& slider : eq8.components) {
        EXPECT_TRUE(slider.config.vertical);
        EXPECT_FALSE(slider.config.show_value);
    }
    // Ports 0 and 1 come from the definition, ahead of the modulation ports.
    EXPECT_EQ(eq8.ports[0].position, 2.0f);
    EXPECT_EQ(eq8.ports[1].position, 2.0f);
    EXPECT_EQ(eq3.ports[0].position, 2.5f);
}

TEST(EqDelayEffectsGUI, SelectorsAndTheSyncKnobReachTheirFields) {
    gui::registerAllNodeGUIs();
    using namespace audio_effects_general;
    test_support::PoolFixture fixture(64, 256, 16);
    allocators::ArenaMemorySource memory;
    {
        Node node = *Node::init(1, NodeType::Delay, fixture.arena(), fixture.pool);
        gui::GUINode g;
        ASSERT_TRUE(nodeSetupGUI(NodeType::Delay)(memory, g, node));
        delay::Data& data = node.data<delay::Data>();
        // The toggle and the sync knob must share this field, as the checks on knob.sync below
        // confirm; with separate ones the switch would not change how the knob behaves.
        EXPECT_EQ(g.components[0].binding.target, &data.sync);
        // The binding record is part of the node's own data, next to the fields it points at. Its
        // pointers are therefore compared with the addresses in this same data, not with those of
        // a copy.
        const SyncKnobBinding& knob = data.sync_knob_binding;
        EXPECT_EQ(g.components[1].binding.target, &knob);
        EXPECT_EQ(knob.value, &data.delay_time);
        EXPECT_EQ(knob.division, &data.division);
        EXPECT_EQ(knob.sync, &data.sync);
        EXPECT_EQ(knob.shown_division, &data.shown_division);
        // The choices run from short to long here, starting at 1/16T and ending at 1/1.
        ASSERT_EQ(knob.division_options.size(), 13u);
        EXPECT_EQ(knob.division_options.front(), "1/16T");
        EXPECT_EQ(knob.division_options.back(), "1/1");
        const float positions[] = {1.5f, 1.5f, 0.5f, 2.5f, 0};  // In, Out, Time, Fdbk, Mix Mod
        for (size_t p = 0; p < 5; ++p) EXPECT_EQ(g.ports[p].position, positions[p]) << p;
        node.deinit(node);
    }
    {
        Node node = *Node::init(1, NodeType::DelaySynced, fixture.arena(), fixture.pool);
        gui::GUINode g;
        ASSERT_TRUE(nodeSetupGUI(NodeType::DelaySynced)(memory, g, node));
        EXPECT_EQ(g.components[2].binding.tag, gui::BindingTag::u32_field);
        // This node keeps its settings in a data member inside a larger State, so the address is
        // taken through State and not straight from the node's data as for Delay.
        EXPECT_EQ(g.components[2].binding.target, &node.data<delay_synced::State>().data.division);
        ASSERT_EQ(g.components[2].config.options.size(), 13u);
        // The order is the reverse of Delay's: index 0 is the longest division, 1/1, and 1/4 is at
        // index 4. The stored number is an index, so the same number means different times in the
        // two nodes.
        EXPECT_EQ(g.components[2].config.options.front(), "1/1");
        EXPECT_EQ(g.components[2].config.options[4], "1/4");
        node.deinit(node);
    }
    {
        Node node = *Node::init(1, NodeType::Flanger, fixture.arena(), fixture.pool);
        gui::GUINode g;
        ASSERT_TRUE(nodeSetupGUI(NodeType::Flanger)(memory, g, node));
        // The selector writes a number into this field, so the order of its options fixes what a
        // stored type means: 2 has to stay Through-Zero.
        EXPECT_EQ(g.components[0].binding.target, &node.data<flanger::State>().data.flanger_type);
        ASSERT_EQ(g.components[0].config.options.size(), 3u);
        EXPECT_EQ(g.components[0].config.options[2], "Through-Zero");
        if (node.deinit) node.deinit(node);
    }
}

}  // namespace
}  // namespace graph::nodes
