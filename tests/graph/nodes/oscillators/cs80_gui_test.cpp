// The CS-80's canvas record: 65 components, 32 ports with the modulation ports tied to
// their controls, 72 descriptors, the envelope and shape displays' records, and the
// waveform previews.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "graph/nodes/oscillators/cs80.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/support/face_rig.h"

namespace graph::nodes::oscillators::cs80 {
namespace {

// Sets up the face in its constructor, so a test can use the components, ports and state at once.
// g is only a shorter name for the base's gui_node.
struct Face : test_support::FaceRig {
    gui::GUINode& g = gui_node;
    Face() { EXPECT_TRUE(setup(NodeType::CS80).has_value()); }
    State& s() { return node().data<State>(); }
};

TEST(CS80GUI, ComponentsFollowThePanelLayout) {
    Face f;
    Data& d = f.s().data;
    EXPECT_EQ(f.g.width, 26.0f);
    EXPECT_EQ(f.g.height, 19.0f);
    ASSERT_EQ(f.g.components.size(), 65u);

    using K = gui::ComponentKind;
    using Row = test_support::IndexedComponentRow;
    const Row rows[] = {
        {0, K::drag_select, "", &d.porta_mode, {0, 0, 4, 1}},
        {2, K::drag_float, "Detune II", &d.detune2, {8, 0, 6, 1}},
        {5, K::knob, "Vol", &d.master_vol, {24, 15.5f, 2, 2.5f}},
        {6, K::toggle, "Saw", &d.lines[0].saw, {0, 1.5f, 2, 3}},
        {20, K::drag_float, "Rel", &d.lines[0].fr, {13, 6.5f, 3, 1}},
        {24, K::drag_float, "R", &d.lines[0].r, {22, 6.5f, 2, 1}},
        {25, K::toggle, "Saw", &d.lines[1].saw, {0, 8.5f, 2, 3}},
        {43, K::drag_float, "R", &d.lines[1].r, {22, 13.5f, 2, 1}},
        {44, K::drag_select, "", &d.sub_wave, {0, 18, 4, 1}},
        {51, K::knob, "Sweep", &d.rm_sweep, {16, 15.5f, 2, 2.5f}},
        {57, K::knob, "Brill", &d.brilliance, {22, 15.5f, 2, 2.5f}},
        {58, K::envelope_display, "", &f.s().envelope_bindings[0], {8, 4, 8, 2.5f}},
        {59, K::envelope_display, "", &f.s().envelope_bindings[2], {16, 1.5f, 8, 5}},
        {60, K::waveform_shape_display, "", &f.s().shape_bindings[0], {2, 4, 6, 2.5f}},
        {62, K::envelope_display, "", &f.s().envelope_bindings[3], {16, 8.5f, 8, 5}},
        {64, K::waveform_shape_display, "", &f.s().shape_bindings[2], {0, 15.5f, 4, 2.5f}},
    };
    test_support::expectComponentsAt(f.g, rows);
    EXPECT_EQ(f.g.components[0].config.options[2], "Gliss");
    EXPECT_EQ(f.g.components[44].config.options[5], "S&H");
    EXPECT_TRUE(f.g.components[51].config.centered);
    EXPECT_TRUE(f.g.components[57].config.centered);
    EXPECT_FALSE(f.g.components[5].config.centered);
    // "Detune II" shows one decimal place, every other drag field two.
    for (size_t i = 0; i < 58; ++i) {
        // Stops at 58, where the displays begin.
        const gui::NodeComponent& c = f.g.components[i];
        if (c.kind != K::drag_float) continue;
        EXPECT_EQ(c.config.decimals, c.label == "Detune II" ? 1 : 2) << c.label;
        EXPECT_TRUE(c.config.compact) << c.label;
    }
    EXPECT_EQ(f.g.components[1].config.skew, 2.5f);
    EXPECT_EQ(f.g.components[1].config.drag_scale, 6.0f);
    EXPECT_EQ(f.g.components[24].config.min, 0.001f);

    // The filter displays show attack and decay only, with fixed zero sustain and curve.
    const EnvelopeBinding& filter = f.s().envelope_bindings[1];
    EXPECT_EQ(filter.shape, EnvelopeBinding::ad);
    EXPECT_EQ(filter.params[0], &d.lines[1].fa);
    // The slots for sustain and curve point at zeros held in the state, so the display reads them
    // as it reads real parameters. Slot 3 points at fr, the field the panel labels Rel.
    EXPECT_EQ(filter.params[2], &f.s().zero_level);
    EXPECT_EQ(filter.params[3], &d.lines[1].fr);
    EXPECT_EQ(filter.params[6], &f.s().zero_curve);
    // Filter binding 1 has its own playhead, the one with the same index in the state.
    EXPECT_EQ(filter.display_position, &f.s().playheads[1]);
    const EnvelopeBinding& amplitude = f.s().envelope_bindings[2];
    EXPECT_EQ(amplitude.shape, EnvelopeBinding::adsr);
    EXPECT_EQ(amplitude.params[6], &d.lines[0].r_crv);
    EXPECT_EQ(*amplitude.display_position, -1.0f);
    // Only the sub-oscillator's display is given a phase to follow; line I's has a null pointer,
    // so code that draws a shape must allow for one.
    EXPECT_EQ(f.s().shape_bindings[2].phase, &f.s().sub_phase_shown);
    EXPECT_EQ(f.s().shape_bindings[0].phase, nullptr);
}

// Three numberings meet here. Ports are listed with the output at place 1, while inputs are
// counted on their own, so the port at place 2 is input 1. Descriptors name a modulation port by
// its place in the list, not by its input number: sub_wave has 23, which is input 22. Descriptor
// order also differs from component order, for descriptor 58 is sub_wave but component 58 is a
// display.
TEST(CS80GUI, PortsAndDescriptorsNameTheModulationInputs) {
    Face f;
    ASSERT_EQ(f.g.ports.size(), 32u);
    EXPECT_EQ(f.g.ports[0].name, "Notes");
    EXPECT_EQ(f.g.ports[0].position, 9.5f);
    EXPECT_EQ(f.g.ports[1].name, "Out");
    EXPECT_EQ(f.g.ports[1].side, side_right);
    struct PortRow {
        size_t gui_index;
        std::string_view name;
        uint8_t component;
    };
    // A port's name is its control's label followed by " Mod", so the selectors with an empty
    // label give a name that starts with a space.
    const PortRow rows[] = {{2, " Mod", 0},      {3, "Detune II Mod", 2}, {4, "Vol Mod", 5},   {5, "PW Mod", 8},
                            {9, "Level Mod", 17}, {13, "R Mod", 24},      {14, "PW Mod", 27},  {22, "R Mod", 43},
                            {23, " Mod", 44},     {24, "Rate Mod", 45},   {30, "Ens Mod", 54}, {31, "Brill Mod", 57}};
    for (const PortRow& r : rows) {
        SCOPED_TRACE(r.gui_index);
        const gui::GUIPort& p = f.g.ports[r.gui_index];
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.index, r.gui_index - 1);
        EXPECT_EQ(p.component, r.component);
        EXPECT_TRUE(p.is_mod_port);
        EXPECT_FALSE(p.visible);
        EXPECT_EQ(p.side, side_left);
    }

    ASSERT_EQ(f.g.params.size(), 72u);
    const Data& d = f.s().data;
    EXPECT_EQ(f.g.params[0].label, "porta_mode");
    EXPECT_EQ(f.g.params[0].kind, gui::ParamKind::Integer);
    EXPECT_EQ(f.g.params[0].mod_port, 2);
    EXPECT_FALSE(f.g.params[1].has_mod_port);
    EXPECT_EQ(f.g.params[6].kind, gui::ParamKind::Bool);
    EXPECT_EQ(f.g.params[20].label, "F Atk");
    EXPECT_EQ(f.g.params[20].param, &d.lines[0].fa);
    EXPECT_EQ(f.g.params[58].label, "sub_wave");
    EXPECT_EQ(f.g.params[58].mod_port, 23);
    EXPECT_EQ(f.g.params[71].label, "Brill");
    EXPECT_EQ(f.g.params[71].mod_port, 31);
}

TEST(CS80GUI, WaveformPreviews) {
    Face f;
    LineParams& l = f.s().data.lines[0];
    // Everything off: a flat line; only the sine: a sine of height 0.85.
    l.saw.value = 0;
    l.pulse.value = 0;
    // Dividing by 159 makes the 160 points cover 0 to 1 with both ends included.
    for (int i = 0; i < 160; ++i) EXPECT_EQ(l1ShapeEval(&f.s(), float(i) / 159), 0.0f);
    // The level is 0.3 but the preview still reaches 0.85: the mix is divided by the sum of its
    // levels, so a lone wave fills the height at any level.
    l.sine.value = 0.3f;
    for (float x : {0.0f, 0.25f, 0.6f, 0.75f})
        EXPECT_NEAR(l1ShapeEval(&f.s(), x), 0.85 * std::sin(2 * std::numbers::pi * x), 1e-5);
    // Saw plus pulse, equal weights.
    l.sine.value = 0;
    l.saw.value = 1;
    l.pulse.value = 1;
    l.pw.value = 0.3f;
    // At 0.2 the saw is 2 * 0.2 - 1 = -0.6 and the pulse, still inside its width of 0.3, is 1;
    // their mean of 0.2 times 0.85 gives 0.17. At 0.5 the saw is 0 and the pulse -1, which gives
    // -0.425.
    EXPECT_NEAR(l1ShapeEval(&f.s(), 0.2f), 0.85 * (-0.6 + 1) / 2, 1e-5);
    EXPECT_NEAR(l1ShapeEval(&f.s(), 0.5f), 0.85 * (0 - 1) / 2, 1e-5);
    // Line II reads its own records: the default pulse at 0.35.
    EXPECT_NEAR(l2ShapeEval(&f.s(), 0.3f), 0.85, 1e-6);

    // The sub-oscillator waves; sample and hold in eight fixed steps.
    struct Case {
        int32_t wave;
        float x, expected;
    };
    // Wave 1 is a triangle that peaks in the middle, 2 a rising saw, 3 its mirror image and 4 a
    // square that flips at one half. These reach full height, without the 0.85 of the line
    // previews. Wave 9 is outside the choices and draws a flat line.
    const Case cases[] = {{1, 0.25f, 0}, {1, 0.75f, 0}, {1, 0.5f, 1}, {2, 0.75f, 0.5f}, {3, 0.75f, -0.5f},
                          {4, 0.49f, 1}, {4, 0.51f, -1}, {9, 0.3f, 0}};
    for (const Case& c : cases) {
        f.s().data.sub_wave.value = c.wave;
        EXPECT_NEAR(subShapeEval(&f.s(), c.x), c.expected, 1e-6) << c.wave << " " << c.x;
    }
    f.s().data.sub_wave.value = 5;
    // A second face must show the same steps, so the values depend on the step alone and not on
    // the node.
    Face other;
    other.s().data.sub_wave.value = 5;
    float first = 0;
    for (int step = 0; step < 8; ++step) {
        // Each step is an eighth wide and is read at 0.1, 0.5 and 0.9 of its width, so a value
        // that moves within a step fails.
        const float at = subShapeEval(&f.s(), (step + 0.1f) / 8);
        EXPECT_EQ(subShapeEval(&f.s(), (step + 0.9f) / 8), at);
        EXPECT_EQ(subShapeEval(&other.s(), (step + 0.5f) / 8), at);
        // The fraction left after taking off the floor lies from 0 up to 1, also for a negative
        // product, and is stretched to -1 to 1. The factor 43758.547 magnifies rounding: an error
        // of 1e-7 in the sine grows to about 0.009 here, so the steps must be worked out in double
        // precision to stay within 1e-5.
        const double expected = 2 * (std::sin((step * 0.125 + 0.03) * 127.1 + 31.7) * 43758.547 -
                                     std::floor(std::sin((step * 0.125 + 0.03) * 127.1 + 31.7) * 43758.547)) -
                                1;
        EXPECT_NEAR(at, expected, 1e-5);
        if (step == 0) first = at;
    }
    // 0.2 falls in step 1, so this proves that the wave does not hold one value throughout.
    EXPECT_NE(subShapeEval(&f.s(), 0.2f), first);
}

}  // namespace
}  // namespace graph::nodes::oscillators::cs80
