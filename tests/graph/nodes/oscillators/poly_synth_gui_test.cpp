// The Simp Synth's canvas record: 22 controls and the preset browser, the six hidden
// modulation ports tied to their controls, the descriptors, and a preset the browser
// loads into the node.
#include <gtest/gtest.h>

#include "base/allocators.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/registry/node_tables.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/face_rig.h"
#include "support/graph_fixture.h"
#include "support/temp_data_folder.h"

namespace graph::nodes::oscillators::poly_synth {
namespace {

// Builds the node's face through the registry and checks it against tables of expected values,
// then loads a saved preset through the browser and reads the node's data back. Both tests take a
// node of the real type from a graph fixture and work on its live State. In the face test, one
// numbering ties the tables together: a control's place in the component list is what the
// modulation ports refer to, so moving a control means renumbering the port and parameter checks
// too.
TEST(PolySynthGUI, FaceHasItsControlsPortsAndDescriptors) {
    test_support::GraphFixture fx;
    gui::registerAllNodeGUIs();
    Node& node = fx.node(fx.addReal(NodeType::PolySynth));
    // Declared before g, so it is destroyed after it; the setup call receives both.
    allocators::ArenaMemorySource memory;
    gui::GUINode g;
    ASSERT_TRUE(nodeSetupGUI(NodeType::PolySynth)(memory, g, node).has_value());
    State& s = node.data<State>();
    Data& d = s.data;
    EXPECT_EQ(g.width, 10.0f);
    EXPECT_EQ(g.height, 14.5f);

    using K = gui::ComponentKind;
    // Row order matters: the port table below names controls by their position here, so
    // filter_type is 8, Cutoff 9 and Res 10. The pointers are to this node's own fields.
    const test_support::ComponentRow rows[] = {
        {K::drag_select, "", &d.osc1_waveform, {0, 0, 4, 1}},
        {K::drag_select, "", &d.osc2_waveform, {4, 0, 4, 1}},
        {K::drag_select, "", &d.unison_voices, {8, 0, 2, 1}},
        {K::knob, "Mix", &d.osc_mix, {0, 1.25f, 2, 2.5f}},
        {K::knob, "Detune", &d.osc2_detune, {2, 1.25f, 2, 2.5f}},
        {K::knob, "Fine", &d.osc2_fine, {4, 1.25f, 2, 2.5f}},
        {K::knob, "FM", &d.fm_amount, {6, 1.25f, 2, 2.5f}},
        {K::knob, "Spread", &d.unison_spread, {8, 1.25f, 2, 2.5f}},
        {K::drag_select, "", &d.filter_type, {0, 4.75f, 4, 1}},
        {K::knob, "Cutoff", &d.filter_cutoff, {4, 4, 2, 2.5f}},
        {K::knob, "Res", &d.filter_res, {6, 4, 2, 2.5f}},
        {K::knob, "FltEnv", &d.filter_env, {8, 4, 2, 2.5f}},
        {K::knob, "A", &d.amp_attack, {0, 6.75f, 2, 2.5f}},
        {K::knob, "D", &d.amp_decay, {2, 6.75f, 2, 2.5f}},
        {K::knob, "S", &d.amp_sustain, {4, 6.75f, 2, 2.5f}},
        {K::knob, "R", &d.amp_release, {6, 6.75f, 2, 2.5f}},
        {K::knob, "Vol", &d.master_vol, {8, 6.75f, 2, 2.5f}},
        {K::knob, "FA", &d.filt_attack, {0, 9.5f, 2, 2.5f}},
        {K::knob, "FD", &d.filt_decay, {2, 9.5f, 2, 2.5f}},
        {K::knob, "FS", &d.filt_sustain, {4, 9.5f, 2, 2.5f}},
        {K::knob, "FR", &d.filt_release, {6, 9.5f, 2, 2.5f}},
        {K::knob, "Shape", &d.waveshape, {8, 9.5f, 2, 2.5f}},
        {K::preset_browser, "", &s.preset_browser, {0, 12.25f, 10, 2}},
    };
    test_support::expectComponents(g, rows);
    // Four options match stored values 0 to 3, which stand for one to four voices.
    EXPECT_EQ(g.components[2].config.options.size(), 4u);
    EXPECT_EQ(g.components[8].config.options[2], "Bandpass");

    struct PortRow {
        std::string_view name;
        uint8_t index, component;
    };
    // Each name is the control's label followed by " Mod", so the unlabelled selectors give a bare
    // " Mod" with its leading space.
    const PortRow mods[] = {{" Mod", 1, 0}, {" Mod", 2, 1}, {" Mod", 3, 2},
                            {" Mod", 4, 8}, {"Cutoff Mod", 5, 9}, {"Res Mod", 6, 10}};
    // Notes, Out and the six modulation ports; stopping here on a mismatch keeps the indexing
    // below in range.
    ASSERT_EQ(g.ports.size(), 8u);
    EXPECT_EQ(g.ports[0].name, "Notes");
    EXPECT_EQ(g.ports[0].position, 7.5f);
    EXPECT_EQ(g.ports[1].name, "Out");
    for (size_t m = 0; m < std::size(mods); ++m) {
        const gui::GUIPort& p = g.ports[2 + m];
        EXPECT_EQ(p.name, mods[m].name);
        EXPECT_EQ(p.index, mods[m].index);
        EXPECT_EQ(p.component, mods[m].component);
        EXPECT_TRUE(p.is_mod_port);
        EXPECT_FALSE(p.visible);
    }

    // One per row of the table except the preset browser, which comes last and so leaves the other
    // positions unchanged.
    ASSERT_EQ(g.params.size(), 22u);
    // Controls with an empty label are listed under their field name, while labelled ones such as
    // Cutoff keep the label.
    EXPECT_EQ(g.params[0].label, "osc1_waveform");
    EXPECT_EQ(g.params[2].label, "unison_voices");
    EXPECT_EQ(g.params[8].label, "filter_type");
    EXPECT_EQ(g.params[8].kind, gui::ParamKind::Integer);
    EXPECT_EQ(g.params[9].label, "Cutoff");
    // This is a position in g.ports, not the port's own index: Cutoff is entry 4 of mods, so 2 + 4
    // = 6, while its index is 5.
    EXPECT_EQ(g.params[9].mod_port, 6);
    EXPECT_EQ(g.params[2].mod_port, 4);
    EXPECT_FALSE(g.params[3].has_mod_port);
}

TEST(PolySynthGUI, ThePresetBrowserLoadsASavedPresetIntoTheNode) {
    test_support::TempDataFolder folder;
    folder.write("presets/PolySynth/Dark.json", R"({"PolySynth":{"filter_cutoff":500,"unison_voices":3}})");
    test_support::GraphFixture fx;
    Node& node = fx.node(fx.addReal(NodeType::PolySynth));
    State& s = node.data<State>();
    // A new node has no preset selected, and its list is still marked for refreshing.
    EXPECT_EQ(s.preset_browser.current, -1);
    EXPECT_TRUE(s.preset_browser.needs_refresh);

    namespace browser = gui::canvas::node_components::preset_browser;
    browser::refresh(s.preset_browser, NodeType::PolySynth);
    ASSERT_EQ(s.preset_browser.count, 1u);
    // Selects the only entry by hand, after the count check has shown that position 0 exists.
    s.preset_browser.current = 0;
    ASSERT_TRUE(browser::loadCurrentPreset(fx.graph, s.preset_browser, node).has_value());
    EXPECT_EQ(s.data.filter_cutoff.value, 500.0f);
    EXPECT_EQ(s.data.unison_voices.value, 3);
    // The preset names only two fields; osc_mix is not one of them and reads 0.5 after the load.
    EXPECT_EQ(s.data.osc_mix.value, 0.5f);
}

}  // namespace
}  // namespace graph::nodes::oscillators::poly_synth
