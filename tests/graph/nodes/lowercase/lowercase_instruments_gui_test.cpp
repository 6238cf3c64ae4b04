// The canvas records of the ambient instruments: components in order with their kinds,
// labels and places, the static ports followed by the hidden modulation ports, and the
// inspector descriptors naming those ports; the bar editor bound to Tectonic's sixteen
// harmonics, the button and seed knob bound to their parameters.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/lowercase/corpora.h"
#include "graph/nodes/lowercase/cricket_field.h"
#include "graph/nodes/lowercase/forms_of_paper.h"
#include "graph/nodes/lowercase/harmonic_shimmer.h"
#include "graph/nodes/lowercase/herbario_bells.h"
#include "graph/nodes/lowercase/insight.h"
#include "graph/nodes/lowercase/resonant_objects.h"
#include "graph/nodes/lowercase/sampler_reservoir.h"
#include "graph/nodes/lowercase/sleep_pad.h"
#include "graph/nodes/lowercase/tavrin.h"
#include "graph/nodes/lowercase/tectonic.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/effect_face_check.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase {
namespace {

using K = gui::ComponentKind;
using test_support::ExpectedWidget;

// These three types go through the shared expectEffectFace, whose table rows also carry the
// parameter's name as the third field. The tests further down use expectFace instead and compare
// binding targets by address in their callbacks.
TEST(LowercaseInstrumentsGUI, KnobAndSelectorFacesFollowTheTables) {
    // The knobs are two wide but stand 2.125 apart, so the fifth starts at 4 * 2.125 = 8.5 and
    // ends at 10.5, the face's width. The selector's row of 1 under the 2.5 of the knobs gives the
    // height of 3.5.
    const std::vector<ExpectedWidget> shimmer = {
        {K::knob, "Freq", "freq", {0, 0, 2, 2.5f}},
        {K::knob, "Density", "density", {2.125f, 0, 2, 2.5f}},
        {K::knob, "Shimmer", "shimmer", {4.25f, 0, 2, 2.5f}},
        {K::knob, "Decay", "decay", {6.375f, 0, 2, 2.5f}},
        {K::knob, "Level", "level", {8.5f, 0, 2, 2.5f}},
        {K::segment_selector, "", "series", {0, 2.5f, 10.5f, 1}, 0, 0, false, false, {"Harm", "Odd", "Stretch", "Bell"}},
    };
    test_support::expectEffectFace(NodeType::HarmonicShimmer, 10.5f, 3.5f, {"Pitch", "Excite", "Out"}, shimmer, true);

    // Here the five knobs touch, 5 * 2 = 10 wide, and two selector rows of 1.5 follow at 2.5 and
    // 4, which makes 5.5 high. The option lists are part of the expectation, in order.
    const std::vector<ExpectedWidget> paper = {
        {K::knob, "Activity", "activity", {0, 0, 2, 2.5f}},
        {K::knob, "Size", "size", {2, 0, 2, 2.5f}},
        {K::knob, "Body", "body", {4, 0, 2, 2.5f}},
        {K::knob, "Tone", "tone", {6, 0, 2, 2.5f}},
        {K::knob, "Level", "level", {8, 0, 2, 2.5f}},
        {K::segment_selector, "", "gesture", {0, 2.5f, 10, 1.5f}, 0, 0, false, false,
         {"Crumple", "Tear", "Slide", "Fold"}},
        {K::segment_selector, "", "material", {0, 4, 10, 1.5f}, 0, 0, false, false,
         {"Paper", "Wood", "Glass", "Metal"}},
    };
    test_support::expectEffectFace(NodeType::FormsOfPaper, 10, 5.5f, {"Trig", "Out"}, paper, true);

    // Six knobs of two fill the width of 12, and with no selector row the height is that of the
    // knobs alone. "Sibil." is the label on the face while the parameter keeps its full name, so
    // label and name are separate columns.
    const std::vector<ExpectedWidget> whisper = {
        {K::knob, "Talk", "talk", {0, 0, 2, 2.5f}},       {K::knob, "Breath", "breath", {2, 0, 2, 2.5f}},
        {K::knob, "Sibil.", "sibilance", {4, 0, 2, 2.5f}}, {K::knob, "Clicks", "clicks", {6, 0, 2, 2.5f}},
        {K::knob, "Close", "close", {8, 0, 2, 2.5f}},     {K::knob, "Level", "level", {10, 0, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::Whisper, 12, 2.5f, {"Trig", "Out"}, whisper, true);
}

// A face read back: each component's kind and label, the ports' names (modulation ports
// marked), each descriptor's label, kind and modulation port.
struct Component {
    K kind;
    // A view and not a copy: the tables below fill it from string literals, which live for the
    // whole run. A label built at run time would have to outlive the Face.
    std::string_view label;
    gui::ComponentRect rect;
};
struct Descriptor {
    std::string_view label;
    gui::ParamKind kind;
    // An index into the face's port list, which counts the outputs too. A parameter's own mod_port
    // indexes node.inputs and so comes out lower: Random on ResonantObjects is port 11 here but
    // input 10, because Out sits among the ports before it.
    int mod_port;  // -1: none
};
// The order of each list is part of the expectation. The callbacks address components and ports by
// their place in these lists, so inserting an entry shifts the indexes used in the matching
// callback as well.
struct Face {
    NodeType type;
    float width, height;
    std::vector<Component> components;
    // The star exists only in this test. expectFace puts it before the name of each port flagged
    // as a modulation port, so one string comparison checks both the name and the flag.
    std::vector<std::string> ports;  // "*" before a hidden modulation port's name
    std::vector<Descriptor> descriptors;
};

// Builds a real node and its canvas record, compares the record with the table, then hands both to
// the callback for what the table can't express. The ASSERTs return from this function only, so on
// a wrong component or descriptor count the callback doesn't run and its component indexes stay
// within the list.
void expectFace(const Face& face, const std::function<void(const gui::GUINode&, Node&)>& more) {
    SCOPED_TRACE(std::string(nodeTypeTagName(face.type)));
    // Has to come before nodeSetupGUI is asked for this type's setup. It runs again for each face,
    // twice in the last test, so registering must tolerate being repeated.
    gui::registerAllNodeGUIs();
    test_support::NodeBench bench;
    Node node = bench.make(face.type);
    // Declared before gui_node and therefore destroyed after it, so whatever the setup takes from
    // this memory outlives the record that may refer to it.
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    ASSERT_TRUE(nodeSetupGUI(face.type)(memory, gui_node, node));
    // Sizes and places are compared exactly and not within a tolerance. That works because the
    // tables use halves, such as 5.5 and 2.5, which a float holds without rounding.
    EXPECT_EQ(gui_node.width, face.width);
    EXPECT_EQ(gui_node.height, face.height);
    // The loop below indexes both lists with the same k, so a difference in length has to stop
    // here.
    ASSERT_EQ(gui_node.components.size(), face.components.size());
    for (size_t k = 0; k < face.components.size(); ++k) {
        // Adds the component's index to a failure message, since several components have an empty
        // label and couldn't be told apart by it.
        SCOPED_TRACE(k);
        const gui::NodeComponent& c = gui_node.components[k];
        EXPECT_EQ(c.kind, face.components[k].kind);
        EXPECT_EQ(c.label, face.components[k].label);
        EXPECT_EQ(c.rect.x, face.components[k].rect.x);
        EXPECT_EQ(c.rect.y, face.components[k].rect.y);
        EXPECT_EQ(c.rect.width, face.components[k].rect.width);
        EXPECT_EQ(c.rect.height, face.components[k].rect.height);
    }
    std::vector<std::string> ports;
    for (const gui::GUIPort& p : gui_node.ports) {
        // The names are gathered first and compared as one list afterwards, so a missing, extra or
        // reordered port shows up in a single failure with both lists printed.
        ports.push_back((p.is_mod_port ? "*" : "") + std::string(p.name));
        // Only modulation ports have to start hidden. The visibility of the static ports isn't
        // checked.
        if (p.is_mod_port) {
            EXPECT_EQ(p.visible, 0) << p.name;
        }
    }
    EXPECT_EQ(ports, face.ports);
    // Descriptors needn't match the components one to one: SleepPad has nine components and six
    // descriptors, CricketField seven components and eight descriptors. Hence the separate count
    // and loop.
    ASSERT_EQ(gui_node.params.size(), face.descriptors.size());
    for (size_t i = 0; i < face.descriptors.size(); ++i) {
        const gui::ParamDescriptor& d = gui_node.params[i];
        EXPECT_EQ(d.label, face.descriptors[i].label);
        EXPECT_EQ(d.kind, face.descriptors[i].kind);
        // Compares in both directions: a port on a parameter that should have none fails just like
        // a missing one.
        EXPECT_EQ(d.has_mod_port, face.descriptors[i].mod_port >= 0) << d.label;
        // The -1 is this table's own mark for no port, so the descriptor's index is compared only
        // when it says it has one.
        if (d.has_mod_port) {
            EXPECT_EQ(d.mod_port, face.descriptors[i].mod_port) << d.label;
        }
    }
    // An empty std::function tests as false, so a face with nothing further to check may pass
    // none.
    if (more) more(gui_node, node);
}

// Shortens the tables, where nearly all descriptors are of this kind. The other kinds are spelled
// out or given a local alias in the test that needs them.
constexpr auto F = gui::ParamKind::Float;

TEST(LowercaseInstrumentsGUI, TectonicBindsItsBarsAndSwellHasNoModulationPort) {
    // The bar editor is drawn at the top, 3 high, yet comes last in the list, and the knobs start
    // at y = 3, so the height is 3 + 2.5 = 5.5. Swell takes no port number, so Level follows Sub
    // directly: 7, then 8.
    const Face face{NodeType::Tectonic,
                    14,
                    5.5f,
                    {{K::knob, "Freq", {0, 3, 2, 2.5f}},
                     {K::knob, "Motion", {2, 3, 2, 2.5f}},
                     {K::knob, "Shape", {4, 3, 2, 2.5f}},
                     {K::knob, "Dark", {6, 3, 2, 2.5f}},
                     {K::knob, "Sub", {8, 3, 2, 2.5f}},
                     {K::knob, "Swell", {10, 3, 2, 2.5f}},
                     {K::knob, "Level", {12, 3, 2, 2.5f}},
                     {K::bar_editor, "", {0, 0, 14, 3}}},
                    {"Pitch", "Gate", "Out", "*Freq Mod", "*Motion Mod", "*Shape Mod", "*Dark Mod", "*Sub Mod",
                     "*Level Mod"},
                    {{"Freq", F, 3},
                     {"Motion", F, 4},
                     {"Shape", F, 5},
                     {"Dark", F, 6},
                     {"Sub", F, 7},
                     {"Swell", F, -1},
                     {"Level", F, 8}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        // Held by reference, as the checks below compare addresses inside this very node. A copy
        // of the State would give other addresses and fail them.
        tectonic::State& s = node.data<tectonic::State>();
        EXPECT_TRUE(g.components[0].config.show_value);
        EXPECT_TRUE(g.components[5].config.show_value);
        EXPECT_FALSE(g.components[1].config.show_value);
        EXPECT_EQ(g.components[7].binding.tag, gui::BindingTag::bar_editor);
        // The component is bound to the view in the State and not to the harmonics themselves. The
        // view in turn names the values and their count, which the next two lines check.
        EXPECT_EQ(g.components[7].binding.target, &s.harmonic_bars);
        EXPECT_EQ(s.harmonic_bars.values, s.data.harmonics);
        EXPECT_EQ(s.harmonic_bars.count, 16u);
        // Swell's missing port shifts the pairing: port 8 is the sixth modulation port but belongs
        // to Level, the seventh knob, which is component 6. A pairing by plain counting would land
        // on Swell at 5.
        EXPECT_EQ(g.ports[8].component, 6);
    });
}

TEST(LowercaseInstrumentsGUI, SleepPadBindsRootOctaveAndChordFields) {
    // Root and Oct are stacked in the left 2.5 columns, each 1 high, and the selector takes the
    // remaining 9.5 by 2. None of these three has a descriptor or a modulation port, so their
    // bindings are checked in the callback alone.
    const Face face{NodeType::SleepPad,
                    12,
                    4.5f,
                    {{K::knob, "Warmth", {0, 0, 2, 2.5f}},
                     {K::knob, "Motion", {2, 0, 2, 2.5f}},
                     {K::knob, "Detune", {4, 0, 2, 2.5f}},
                     {K::knob, "Sub", {6, 0, 2, 2.5f}},
                     {K::knob, "Air", {8, 0, 2, 2.5f}},
                     {K::knob, "Level", {10, 0, 2, 2.5f}},
                     {K::drag_select, "Root", {0, 2.5f, 2.5f, 1}},
                     {K::drag_int, "Oct", {0, 3.5f, 2.5f, 1}},
                     {K::segment_selector, "", {2.5f, 2.5f, 9.5f, 2}}},
                    {"Gate", "Out", "*Warmth Mod", "*Motion Mod", "*Detune Mod", "*Sub Mod", "*Air Mod", "*Level Mod"},
                    {{"Warmth", F, 2}, {"Motion", F, 3}, {"Detune", F, 4}, {"Sub", F, 5}, {"Air", F, 6}, {"Level", F, 7}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        sleep_pad::Data& d = node.data<sleep_pad::State>().data;
        EXPECT_EQ(g.components[6].binding.target, &d.root);
        EXPECT_EQ(g.components[6].config.options.size(), 12u);
        EXPECT_EQ(g.components[7].binding.target, &d.octave);
        // The range is not symmetrical: two steps down but only one up.
        EXPECT_EQ(g.components[7].config.int_min, -2);
        EXPECT_EQ(g.components[7].config.int_max, 1);
        EXPECT_EQ(g.components[8].binding.target, &d.chord);
        EXPECT_EQ(g.components[8].config.options.size(), 5u);
    });
}

TEST(LowercaseInstrumentsGUI, ResonantObjectsHasARandomButtonWithAGatePort) {
    // Five knobs fill the width of 10 and the other three wrap to a second row at y = 2.5. They
    // end at x = 6, which leaves 4 columns for the button. The static input Pitch and the hidden
    // Pitch Mod are two separate ports.
    const Face face{NodeType::ResonantObjects,
                    10,
                    5,
                    {{K::knob, "Pitch", {0, 0, 2, 2.5f}},
                     {K::knob, "Ratio", {2, 0, 2, 2.5f}},
                     {K::knob, "FM", {4, 0, 2, 2.5f}},
                     {K::knob, "Tone", {6, 0, 2, 2.5f}},
                     {K::knob, "Decay", {8, 0, 2, 2.5f}},
                     {K::knob, "Drift", {0, 2.5f, 2, 2.5f}},
                     {K::knob, "Auto", {2, 2.5f, 2, 2.5f}},
                     {K::knob, "Level", {4, 2.5f, 2, 2.5f}},
                     {K::button, "Random", {6, 2.5f, 4, 2.5f}}},
                    {"Trig", "Pitch", "Out", "*Pitch Mod", "*Ratio Mod", "*FM Mod", "*Tone Mod", "*Decay Mod",
                     "*Drift Mod", "*Auto Mod", "*Level Mod", "*Random Mod"},
                    {{"Pitch", F, 3},
                     {"Ratio", F, 4},
                     {"FM", F, 5},
                     {"Tone", F, 6},
                     {"Decay", F, 7},
                     {"Drift", F, 8},
                     {"Auto", F, 9},
                     {"Level", F, 10},
                     {"Random", gui::ParamKind::Bool, 11}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        resonant_objects::Data& d = node.data<resonant_objects::State>().data;
        EXPECT_EQ(g.components[8].binding.target, &d.randomize);
        // The pulse length is written as the same float literal type the field is compared in, so
        // the exact comparison holds although 0.175 has no exact binary form.
        EXPECT_EQ(g.components[8].config.pulse_seconds, 0.175f);
        EXPECT_EQ(g.ports[11].kind, kindByte(SignalKind::Gate));
        // The same port seen from the node's side. Trig and Pitch are inputs 0 and 1, the eight
        // knobs take 2 to 9 and Random takes 10, whereas the canvas list counts Out as well and
        // arrives at 11.
        EXPECT_EQ(d.randomize.mod_port, 10);
        EXPECT_EQ(node.inputs[10].signalKind(), SignalKind::Gate);
        // Pitch, Ratio and Decay, by their place in the component list. The index is streamed so a
        // failure says which of the three it was.
        for (const int k : {0, 1, 4}) EXPECT_TRUE(g.components[size_t(k)].config.show_value) << k;
    });
}

TEST(LowercaseInstrumentsGUI, HerbarioBellsSeedIsAnIntegerKnobWithAnIntegerPort) {
    // Seed sits among the Float knobs but differs in three places at once: its component kind, its
    // descriptor kind and, in the callback, the signal kind of its port.
    const Face face{NodeType::HerbarioBells,
                    14,
                    2.5f,
                    {{K::knob, "Density", {0, 0, 2, 2.5f}},
                     {K::knob, "Pitch", {2, 0, 2, 2.5f}},
                     {K::knob, "Irregular", {4, 0, 2, 2.5f}},
                     {K::knob, "Decay", {6, 0, 2, 2.5f}},
                     {K::knob, "Rustle", {8, 0, 2, 2.5f}},
                     {K::knob_int, "Seed", {10, 0, 2, 2.5f}},
                     {K::knob, "Level", {12, 0, 2, 2.5f}}},
                    {"Trig", "Out", "*Density Mod", "*Pitch Mod", "*Irregular Mod", "*Decay Mod", "*Rustle Mod",
                     "*Seed Mod", "*Level Mod"},
                    {{"Density", F, 2},
                     {"Pitch", F, 3},
                     {"Irregular", F, 4},
                     {"Decay", F, 5},
                     {"Rustle", F, 6},
                     {"Seed", gui::ParamKind::Integer, 7},
                     {"Level", F, 8}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        herbario_bells::Data& d = node.data<herbario_bells::State>().data;
        EXPECT_EQ(g.components[5].binding.target, &d.seed);
        EXPECT_EQ(g.ports[7].kind, kindByte(SignalKind::Integer));
        // The signal kind has to agree on both sides, on the canvas port and on the node's input.
        // The index is 6 here and 7 above because Out precedes the modulation ports on the canvas
        // only.
        EXPECT_EQ(node.inputs[6].signalKind(), SignalKind::Integer);
        EXPECT_EQ(d.seed.mod_port, 6);
    });
}

TEST(LowercaseInstrumentsGUI, TavrinBindsItsFieldsAndEnigmaHasAGatePort) {
    // Voices and Trans have no descriptor. BPM has one but no port, so Enigma follows Level with
    // port 8. The lower row is four controls of 3 across the width of 12.
    const Face face{NodeType::Tavrin,
                    12,
                    3.5f,
                    {{K::knob, "Density", {0, 0, 2, 2.5f}},
                     {K::knob, "Chaos", {2, 0, 2, 2.5f}},
                     {K::knob, "Bright", {4, 0, 2, 2.5f}},
                     {K::knob, "Pad", {6, 0, 2, 2.5f}},
                     {K::knob, "Reverb", {8, 0, 2, 2.5f}},
                     {K::knob, "Level", {10, 0, 2, 2.5f}},
                     {K::drag_int, "Voices", {0, 2.5f, 3, 1}},
                     {K::drag_int, "Trans", {3, 2.5f, 3, 1}},
                     {K::drag_float, "BPM", {6, 2.5f, 3, 1}},
                     {K::toggle, "Enigma", {9, 2.5f, 3, 1}}},
                    {"Clock", "Out", "*Density Mod", "*Chaos Mod", "*Bright Mod", "*Pad Mod", "*Reverb Mod",
                     "*Level Mod", "*Enigma Mod"},
                    {{"Density", F, 2},
                     {"Chaos", F, 3},
                     {"Bright", F, 4},
                     {"Pad", F, 5},
                     {"Reverb", F, 6},
                     {"Level", F, 7},
                     {"BPM", F, -1},
                     {"Enigma", gui::ParamKind::Bool, 8}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        tavrin::Data& d = node.data<tavrin::State>().data;
        EXPECT_EQ(g.components[6].binding.target, &d.voices);
        EXPECT_EQ(g.components[6].config.int_min, 1);
        EXPECT_EQ(g.components[6].config.int_max, 4);
        EXPECT_EQ(g.components[7].binding.target, &d.transpose);
        EXPECT_EQ(g.components[7].config.int_min, -48);
        EXPECT_EQ(g.components[7].config.int_max, 24);
        EXPECT_EQ(g.components[8].binding.target, &d.tempo);
        EXPECT_EQ(g.components[9].binding.target, &d.enigma);
        EXPECT_EQ(g.ports[8].kind, kindByte(SignalKind::Gate));
        // Enigma has a different index in each list: component 9, descriptor 7, canvas port 8 and
        // node input 7. This line ties the port to the toggle.
        EXPECT_EQ(g.ports[8].component, 9);
        EXPECT_EQ(d.enigma.mod_port, 7);
        EXPECT_EQ(node.inputs[7].signalKind(), SignalKind::Gate);
        // Clock plus seven modulation inputs. An input added for BPM, Voices or Trans would make
        // this fail.
        EXPECT_EQ(node.inputs.size(), 8u);
    });
}

TEST(LowercaseInstrumentsGUI, CricketFieldSharesItsViewWithTheFieldDisplay) {
    // Listen X and Listen Y have descriptors and ports but no component of their own, so there are
    // two more modulation ports than knobs. Out is the only static port, hence the first
    // modulation port is number 1.
    const Face face{NodeType::CricketField,
                    12,
                    8.5f,
                    {{K::knob, "Density", {0, 6, 2, 2.5f}},
                     {K::knob, "Temp", {2, 6, 2, 2.5f}},
                     {K::knob, "Sync", {4, 6, 2, 2.5f}},
                     {K::knob, "Pitch", {6, 6, 2, 2.5f}},
                     {K::knob, "Night", {8, 6, 2, 2.5f}},
                     {K::knob, "Level", {10, 6, 2, 2.5f}},
                     {K::cricket_field_display, "", {0, 0, 12, 6}}},
                    {"Out", "*Density Mod", "*Temp Mod", "*Sync Mod", "*Pitch Mod", "*Night Mod", "*Level Mod",
                     "*Listen X Mod", "*Listen Y Mod"},
                    {{"Density", F, 1},
                     {"Temp", F, 2},
                     {"Sync", F, 3},
                     {"Pitch", F, 4},
                     {"Night", F, 5},
                     {"Level", F, 6},
                     {"Listen X", F, 7},
                     {"Listen Y", F, 8}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        cricket_field::State& s = node.data<cricket_field::State>();
        EXPECT_EQ(g.components[6].binding.target, &s.view);
        EXPECT_EQ(s.view.xs, s.data.pos_x);
        EXPECT_EQ(s.view.ys, s.data.pos_y);
        // The view holds the address of the parameter's value, so the display reads the current
        // listener position without anything being copied over. It depends on the State staying
        // where it is.
        EXPECT_EQ(s.view.listener_x, &s.data.listen_x.value);
        EXPECT_EQ(s.view.listener_y, &s.data.listen_y.value);
        EXPECT_EQ(s.view.new_field_count, &s.new_field_requests);
        EXPECT_TRUE(g.components[1].config.show_value);
        EXPECT_TRUE(g.components[3].config.centered);
        EXPECT_NE(g.ports[7].component, 6);  // the listener's ports drive no control
        // Eight modulation inputs and no static one, so an input's index is its canvas port's
        // index minus one.
        EXPECT_EQ(node.inputs.size(), 8u);
    });
}

TEST(LowercaseInstrumentsGUI, InsightBindsItsBarsToTheStepCount) {
    // The two bar editors stand above everything, 3 and 1.5 high, so the knobs start at 4.5 and
    // the row of drags at 7, which ends at the height of 8. They are still the last two
    // components, 10 and 11.
    const Face face{NodeType::Insight,
                    12,
                    8,
                    {{K::knob, "Density", {0, 4.5f, 2, 2.5f}},
                     {K::knob, "Jitter", {2, 4.5f, 2, 2.5f}},
                     {K::knob, "Mutate", {4, 4.5f, 2, 2.5f}},
                     {K::knob, "Length", {6, 4.5f, 2, 2.5f}},
                     {K::knob, "Rate", {8, 4.5f, 2, 2.5f}},
                     {K::button, "Random", {10, 4.5f, 2, 2.5f}},
                     {K::drag_int, "Steps", {0, 7, 3, 1}},
                     {K::drag_select, "Mode", {3, 7, 3, 1}},
                     {K::drag_select, "Scale", {6, 7, 3, 1}},
                     {K::drag_int, "Root", {9, 7, 3, 1}},
                     {K::bar_editor, "", {0, 0, 12, 3}},
                     {K::bar_editor, "", {0, 3, 12, 1.5f}}},
                    {"Clock", "Reset", "Gate", "CV", "Pitch", "Notes", "*Density Mod", "*Jitter Mod", "*Mutate Mod",
                     "*Length Mod", "*Rate Mod", "*Random Mod"},
                    {{"Density", F, 6},
                     {"Jitter", F, 7},
                     {"Mutate", F, 8},
                     {"Length", F, 9},
                     {"Rate", F, 10},
                     {"Random", gui::ParamKind::Bool, 11}}};
    expectFace(face, [](const gui::GUINode& g, Node& node) {
        insight::State& s = node.data<insight::State>();
        EXPECT_EQ(g.components[10].binding.target, &s.value_bars);
        EXPECT_EQ(g.components[11].binding.target, &s.prob_bars);
        EXPECT_EQ(s.value_bars.values, s.data.values);
        EXPECT_EQ(s.prob_bars.values, s.data.probs);
        EXPECT_EQ(s.value_bars.count, 16u);
        // Both editors point at the same number of bars to show, so the values and the
        // probabilities can't disagree on it. The count of 16 is separate from that number.
        EXPECT_EQ(s.value_bars.shown, &s.shown);
        EXPECT_EQ(s.prob_bars.shown, &s.shown);
        EXPECT_TRUE(g.components[4].config.show_value);
        EXPECT_EQ(g.components[5].config.pulse_seconds, 0.175f);
        EXPECT_EQ(g.ports[11].kind, kindByte(SignalKind::Gate));
        // Four outputs, Gate to Notes, sit before the modulation ports on the canvas, so the two
        // numberings differ by four here: port 11 is input 7.
        EXPECT_EQ(s.data.randomize.mod_port, 7);
        EXPECT_EQ(node.inputs[7].signalKind(), SignalKind::Gate);
    });
}

TEST(LowercaseInstrumentsGUI, TheFolderPlayersEndInTheirStatusLine) {
    const auto I = gui::ParamKind::Integer;
    const auto B = gui::ParamKind::Bool;
    // The status label is the last component although it is drawn in the top row, which is why
    // everything else starts at y = 1. The three selectors in the middle row have no descriptor,
    // so Rec Len follows Level directly.
    const Face reservoir{NodeType::SamplerReservoir,
                         12,
                         6,
                         {{K::knob_int, "Select", {0, 1, 2, 2.5f}},
                          {K::knob, "Pitch", {2, 1, 2, 2.5f}},
                          {K::knob, "Start", {4, 1, 2, 2.5f}},
                          {K::knob, "Perc", {6, 1, 2, 2.5f}},
                          {K::knob, "Scatter", {8, 1, 2, 2.5f}},
                          {K::knob, "Level", {10, 1, 2, 2.5f}},
                          {K::segment_selector, "", {0, 3.5f, 4, 1.5f}},
                          {K::segment_selector, "", {4, 3.5f, 4, 1.5f}},
                          {K::segment_selector, "", {8, 3.5f, 4, 1.5f}},
                          {K::drag_float, "Rec Len", {0, 5, 6, 1}},
                          {K::toggle, "Rec", {6, 5, 6, 1}},
                          {K::label, "", {0, 0, 12, 1}}},
                         {"Notes", "Rec In", "Out", "*Select Mod", "*Pitch Mod", "*Start Mod", "*Perc Mod",
                          "*Scatter Mod", "*Level Mod", "*Rec Len Mod", "*Rec Mod"},
                         {{"Select", I, 3},
                          {"Pitch", F, 4},
                          {"Start", F, 5},
                          {"Perc", F, 6},
                          {"Scatter", F, 7},
                          {"Level", F, 8},
                          {"Rec Len", F, 9},
                          {"Rec", B, 10}}};
    expectFace(reservoir, [](const gui::GUINode& g, Node& node) {
        sampler_reservoir::State& s = node.data<sampler_reservoir::State>();
        EXPECT_EQ(g.components[11].binding.tag, gui::BindingTag::name_buffer);
        EXPECT_EQ(g.components[11].binding.target, &s.status_label);
        // The text is read through its stored length, which the label refers to by pointer, and
        // not up to a terminator. A node that has just been made has to show the empty status.
        EXPECT_EQ(std::string_view(s.status_label.bytes, *s.status_label.length), sampler_reservoir::empty_status);
    });

    // The map takes the top 6 rows, the status line the seventh, the knobs start at 7 and the
    // selectors at 9.5, for 10.5 in all. X and Y name both static ports and selectors, which are
    // unrelated entries in their lists.
    const Face corpora{NodeType::Corpora,
                       12,
                       10.5f,
                       {{K::knob, "Seg", {0, 7, 2, 2.5f}},
                        {K::knob, "Spread", {2, 7, 2, 2.5f}},
                        {K::knob, "Rate", {4, 7, 2, 2.5f}},
                        {K::knob, "Pitch", {6, 7, 2, 2.5f}},
                        {K::knob, "Level", {8, 7, 2, 2.5f}},
                        {K::toggle, "Scrub", {10, 7, 2, 2.5f}},
                        {K::drag_select, "X", {0, 9.5f, 3, 1}},
                        {K::drag_select, "Y", {3, 9.5f, 3, 1}},
                        {K::drag_select, "Window", {6, 9.5f, 6, 1}},
                        {K::corpus_map, "", {0, 0, 12, 6}},
                        {K::label, "", {0, 6, 12, 1}}},
                       {"Trig", "X", "Y", "Out", "*Seg Mod", "*Spread Mod", "*Rate Mod", "*Pitch Mod", "*Level Mod",
                        "*Scrub Mod"},
                       {{"Seg", F, 4}, {"Spread", F, 5}, {"Rate", F, 6}, {"Pitch", F, 7}, {"Level", F, 8}, {"Scrub", B, 9}}};
    expectFace(corpora, [](const gui::GUINode& g, Node& node) {
        corpora::State& s = node.data<corpora::State>();
        EXPECT_EQ(g.components[9].binding.target, &s.map_view);
        EXPECT_EQ(s.map_view.xs, s.unit_x);
        // The count is bound by address, like the cursor, the last played unit and the radius
        // after it, so the map sees later changes of these without being set up again.
        EXPECT_EQ(s.map_view.count, &s.unit_count);
        EXPECT_EQ(s.map_view.nav_x, &s.data.cursor_x);
        EXPECT_EQ(s.map_view.current, &s.last_played);
        EXPECT_EQ(s.map_view.radius, &s.pick_radius);
        EXPECT_EQ(g.components[10].binding.target, &s.status_label);
        EXPECT_EQ(g.components[6].config.options.size(), 4u);
    });
}

}  // namespace
}  // namespace graph::nodes::lowercase
