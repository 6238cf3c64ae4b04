// The FM Synth's canvas record: 35 components, 20 ports with the modulation ports tied
// to their controls, 40 descriptors, the envelope displays' records, and a preset the
// browser loads into the node.
#include <gtest/gtest.h>

#include "graph/nodes/oscillators/fm_synth.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/nodes/gui_node.h"
#include "gui/support/face_rig.h"
#include "support/temp_data_folder.h"

namespace graph::nodes::oscillators::fm_synth {
namespace {

// The constructor uses EXPECT because ASSERT returns from the function it fails in, which a
// constructor does not allow.
struct Face : test_support::FaceRig {
    gui::GUINode& g = gui_node;
    Face() { EXPECT_TRUE(setup(NodeType::FMSynth).has_value()); }
    State& s() { return node().data<State>(); }
};

TEST(FMSynthGUI, ComponentsFollowThePanelLayout) {
    Face f;
    Data& d = f.s().data;
    EXPECT_EQ(f.g.width, 12.0f);
    EXPECT_EQ(f.g.height, 14.0f);
    // ASSERT, since the checks below index components up to 34.
    ASSERT_EQ(f.g.components.size(), 35u);

    using K = gui::ComponentKind;
    using Row = test_support::IndexedComponentRow;
    // The sampled rows fit a regular order: four header controls, five controls per operator from
    // 4 + 5k, five envelope controls per operator from 19 + 5k, then the browser. Op3's Feedback
    // is 4 + 10 + 4 = 18 and its S field 19 + 10 + 3 = 32. Inserting a component shifts every
    // later index here and in the port table below.
    const Row rows[] = {
        {0, K::drag_select, "", &d.algorithm, {0, 0, 4, 1}},
        {1, K::drag_float, "Glide", &d.glide, {4, 0, 3, 1}},
        {3, K::drag_float, "Vol", &d.master_vol, {9.5f, 0, 2.5f, 1}},
        {9, K::knob, "Ratio", &d.ops[1].ratio, {6, 4.5f, 2, 2.5f}},
        {16, K::knob, "Fine", &d.ops[2].fine, {10, 8, 2, 2.5f}},
        {18, K::drag_float, "Feedback", &d.ops[2].feedback, {9, 10.5f, 3, 1}},
        {24, K::envelope_display, "", &f.s().envelope_bindings[1], {0, 4.5f, 6, 2.5f}},
        {32, K::drag_float, "S", &d.ops[2].sustain, {3, 10.5f, 1.5f, 1}},
        {34, K::preset_browser, "", &f.s().preset_browser, {0, 11.5f, 12, 2}},
    };
    test_support::expectComponentsAt(f.g, rows);
    EXPECT_EQ(f.g.components[0].config.options[1], "2\u00b73>1");
    EXPECT_EQ(f.g.components[0].config.options[3], "3>2 +1");
    EXPECT_EQ(f.g.components[4].config.snap_step, 0.25f);
    EXPECT_TRUE(f.g.components[4].config.show_value);
    EXPECT_TRUE(f.g.components[6].config.centered);
    EXPECT_TRUE(f.g.components[7].config.compact);
    // Attack's field takes its range from the parameter; sustain drags at half the scale.
    EXPECT_EQ(f.g.components[20].config.min, 0.001f);
    EXPECT_EQ(f.g.components[20].config.skew, 2.0f);
    EXPECT_EQ(f.g.components[20].config.drag_scale, 8.0f);
    EXPECT_EQ(f.g.components[22].config.drag_scale, 4.0f);

    // The binding holds pointers into the node's state, so the display follows edits and the
    // playhead without copies. Attack comes first and the release curve last of the seven.
    const EnvelopeBinding& e = f.s().envelope_bindings[2];
    EXPECT_EQ(e.params[0], &d.ops[2].attack);
    EXPECT_EQ(e.params[6], &d.ops[2].rel_curve);
    EXPECT_EQ(e.display_position, &f.s().envelope_positions[2]);
    EXPECT_EQ(*e.display_position, -1.0f) << "a fresh node shows no playhead";
    EXPECT_EQ(e.shape, EnvelopeBinding::adsr);
}

TEST(FMSynthGUI, PortsAndDescriptorsNameTheModulationInputs) {
    Face f;
    ASSERT_EQ(f.g.ports.size(), 20u);
    EXPECT_EQ(f.g.ports[0].name, "Notes");
    EXPECT_EQ(f.g.ports[0].position, 0.5f);
    EXPECT_EQ(f.g.ports[1].name, "Out");
    struct PortRow {
        size_t gui_index;
        std::string_view name;
        uint8_t input, component;
    };
    // GUI ports count the output as well: Notes is 0 and Out is 1, so modulation input n sits at
    // port n + 1. Op2's level is input 9, port 10 and component 10. 0xFF lies beyond the 35
    // components, so the envelope ports name none.
    const PortRow rows[] = {{2, " Mod", 1, 0},     {3, "FM Mod", 2, 2},  {4, "Vol Mod", 3, 3},  {5, "Level Mod", 4, 5},
                            {6, "A Mod", 5, 0xFF}, {9, "R Mod", 8, 0xFF}, {10, "Level Mod", 9, 10}, {19, "R Mod", 18, 0xFF}};
    for (const PortRow& r : rows) {
        SCOPED_TRACE(r.gui_index);
        const gui::GUIPort& p = f.g.ports[r.gui_index];
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.index, r.input);
        EXPECT_EQ(p.component, r.component);
        EXPECT_TRUE(p.is_mod_port);
        EXPECT_FALSE(p.visible);
    }

    // Four shared descriptors, then twelve per operator from 4 + 12k: op3's release is 4 + 24 + 8
    // = 36. Their mod_port is a GUI port index, not a node input index, so algorithm has 2 where
    // its input is 1.
    ASSERT_EQ(f.g.params.size(), 40u);
    const Data& d = f.s().data;
    EXPECT_EQ(f.g.params[0].label, "algorithm");
    EXPECT_EQ(f.g.params[0].kind, gui::ParamKind::Integer);
    EXPECT_EQ(f.g.params[0].mod_port, 2);
    EXPECT_EQ(f.g.params[1].label, "Glide");
    EXPECT_FALSE(f.g.params[1].has_mod_port);
    EXPECT_EQ(f.g.params[3].mod_port, 4);
    EXPECT_EQ(f.g.params[4].label, "Ratio");
    EXPECT_EQ(f.g.params[4].param, &d.ops[0].ratio);
    EXPECT_EQ(f.g.params[5].mod_port, 5);   // op1 Level
    EXPECT_EQ(f.g.params[12].mod_port, 9);  // op1 R
    EXPECT_EQ(f.g.params[15].label, "R Crv");
    EXPECT_EQ(f.g.params[39].param, &d.ops[2].rel_curve);
    EXPECT_EQ(f.g.params[36].mod_port, 19);  // op3 R
}

TEST(FMSynthGUI, ThePresetBrowserLoadsASavedPresetIntoTheNode) {
    // Declared before the face, so the folder outlives it, and filled before refresh looks for
    // presets.
    test_support::TempDataFolder folder;
    folder.write("presets/FMSynth/Bell.json", R"({"FMSynth":{"algorithm":2,"op2_ratio":3.5}})");
    Face f;
    namespace browser = gui::canvas::node_components::preset_browser;
    browser::refresh(f.s().preset_browser, NodeType::FMSynth);
    ASSERT_EQ(f.s().preset_browser.count, 1u);
    // Selects the one entry found; loadCurrentPreset takes its choice from the browser record
    // rather than from an argument.
    f.s().preset_browser.current = 0;
    ASSERT_TRUE(browser::loadCurrentPreset(f.fx.graph, f.s().preset_browser, f.node()).has_value());
    // Both a shared value and an operator's value must arrive. The file's op2 is index 1 here, as
    // the saved names count from 1.
    EXPECT_EQ(f.s().data.algorithm.value, 2);
    EXPECT_EQ(f.s().data.ops[1].ratio.value, 3.5f);
}

}  // namespace
}  // namespace graph::nodes::oscillators::fm_synth
