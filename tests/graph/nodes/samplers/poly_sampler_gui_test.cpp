// The Sampler Synth's canvas record: the waveform view bound to the record's four
// points, eleven knobs with their descriptors, the loop menu and the two ports.
#include <gtest/gtest.h>

#include "base/allocators.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/face_rig.h"
#include "support/pool_fixture.h"

namespace graph::nodes::samplers::poly_sampler {
namespace {

// Builds a node in a pool fixture, runs the registered GUI setup on it and checks the canvas
// record that comes back. registerAllNodeGUIs runs first, so that nodeSetupGUI has a setup
// function to return. Several checks compare addresses inside the node's State, so the node stays
// in place until the last one and is deinitialised after it.
TEST(PolySamplerGUI, FaceHasItsWaveformKnobsMenuAndPorts) {
    test_support::PoolFixture fixture;
    gui::registerAllNodeGUIs();
    Node node = *Node::initWith(1, init, fixture.arena(), fixture.pool);
    allocators::ArenaMemorySource memory;
    gui::GUINode g;
    ASSERT_TRUE(nodeSetupGUI(NodeType::PolySampler)(memory, g, node).has_value());
    State& s = node.data<State>();
    EXPECT_EQ(g.width, 10.0f);
    EXPECT_EQ(g.height, 11.0f);
    EXPECT_EQ(std::string_view(s.data.display_name), "No Sample");

    using K = gui::ComponentKind;
    // Each row gives kind, label, bound field and {x, y, width, height}. The heights fill the
    // face: 3.5 for the waveform and three knob rows of 2.5 make 11.
    const test_support::ComponentRow rows[] = {
        {K::waveform_display, "", &s.waveform_view, {0, 0, 10, 3.5f}},
        {K::knob, "Start", &s.data.start_point, {0, 3.5f, 2, 2.5f}},
        {K::knob, "End", &s.data.end_point, {2, 3.5f, 2, 2.5f}},
        {K::knob, "Root", &s.data.root_note, {4, 3.5f, 2, 2.5f}},
        {K::dropdown_menu, "", &s.data.loop_mode, {6, 6.25f, 4, 1.5f}},
        {K::knob, "Lp St", &s.data.loop_start, {0, 6, 2, 2.5f}},
        {K::knob, "Lp End", &s.data.loop_end, {2, 6, 2, 2.5f}},
        {K::knob, "XFade", &s.data.loop_crossfade, {4, 6, 2, 2.5f}},
        {K::knob, "A", &s.data.amp_attack, {0, 8.5f, 2, 2.5f}},
        {K::knob, "D", &s.data.amp_decay, {2, 8.5f, 2, 2.5f}},
        {K::knob, "S", &s.data.amp_sustain, {4, 8.5f, 2, 2.5f}},
        {K::knob, "R", &s.data.amp_release, {6, 8.5f, 2, 2.5f}},
        {K::knob, "Vol", &s.data.master_vol, {8, 8.5f, 2, 2.5f}},
    };
    test_support::expectComponents(g, rows);
    // Index 3 is Root, after the waveform, Start and End; index 4 is the loop menu, with one
    // option per loop mode.
    EXPECT_EQ(g.components[3].config.snap_step, 1.0f);
    EXPECT_EQ(g.components[4].config.options.size(), 3u);

    // The waveform and the menu have no descriptor, so 13 components give 11 params and the
    // indexes drift apart: Lp St is component 5 but param 3.
    ASSERT_EQ(g.params.size(), 11u);
    EXPECT_EQ(g.params[2].label, "Root");
    EXPECT_EQ(g.params[3].label, "Lp St");

    ASSERT_EQ(g.ports.size(), 2u);
    EXPECT_EQ(g.ports[0].name, "Notes");
    EXPECT_EQ(g.ports[0].position, 6.5f);
    EXPECT_EQ(g.ports[1].name, "Out");
    EXPECT_EQ(g.ports[1].is_output, 1);

    // The view's markers are the record's four points, in order.
    const float* points[] = {&s.data.start_point.value, &s.data.end_point.value, &s.data.loop_start.value,
                             &s.data.loop_end.value};
    // Pointers are compared, not values, so two swapped markers fail even when their points hold
    // equal numbers.
    for (size_t m = 0; m < 4; ++m) EXPECT_EQ(s.waveform_view.markers[m], points[m]);
    EXPECT_EQ(s.waveform_view.peak_count, 0u) << "nothing to draw until a sample arrives";
    node.deinit(node);
}

}  // namespace
}  // namespace graph::nodes::samplers::poly_sampler
