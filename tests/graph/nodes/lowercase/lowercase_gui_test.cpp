// The canvas records of the ambient processors and modulators: components at their
// places bound to their saved fields, the static ports and the hidden modulation ports,
// the inspector descriptors; and the family's component makers.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/compander.h"
#include "graph/nodes/lowercase/cybernet.h"
#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/nodes/lowercase/phase_garden.h"
#include "graph/nodes/lowercase/phase_lfo.h"
#include "graph/nodes/lowercase/schall.h"
#include "graph/nodes/lowercase/tape_nagra.h"
#include "graph/nodes/lowercase/tape_rewind.h"
#include "support/effect_face_check.h"

namespace graph::nodes::lowercase {
namespace {

using gui::ComponentKind;
using K = gui::ComponentKind;
using test_support::ExpectedWidget;

// Each list pairs a widget's label with the field it is bound to and its rectangle as x, y, width,
// height. In every case the face size passed to the check is the far right and bottom edge of the
// widgets, so moving or adding one may mean changing that size too. Port names are listed in the
// order inputs, then outputs.
TEST(LowercaseGUI, ComponentsPortsAndDescriptorsFollowTheTables) {
    // Four knobs of width 2 make the width 8, and the selector from 2.5 to 4 sets the height. The
    // label and the field may differ, as with Res and resonance, so renaming one does not rename
    // the other.
    const std::vector<ExpectedWidget> gate = {
        {K::knob, "Offset", "offset", {0, 0, 2, 2.5f}},
        {K::knob, "Decay", "decay", {2, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Strike", "strike", {4, 0, 2, 2.5f}},
        {K::knob, "Res", "resonance", {6, 0, 2, 2.5f}},
        {K::segment_selector, "", "mode", {0, 2.5f, 8, 1.5f}, 0, 0, false, false, {"LP", "Both", "VCA"}},
    };
    test_support::expectEffectFace(NodeType::LowPassGate, 8, 4, {"In", "Trig", "CV", "Out", "Env"}, gate, true);

    // Two selectors of height 1.5 stacked under the knobs give 2.5 + 1.5 + 1.5 = 5.5.
    const std::vector<ExpectedWidget> lfo = {
        {K::knob, "Rate", "rate", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Spread", "spread", {2, 0, 2, 2.5f}},
        {K::knob, "Detune", "detune", {4, 0, 2, 2.5f}},
        {K::knob, "Depth", "depth", {6, 0, 2, 2.5f}},
        {K::segment_selector,
         "",
         "shape",
         {0, 2.5f, 8, 1.5f},
         0,
         0,
         false,
         false,
         {"Sin", "Tri", "Up", "Dn", "Sqr", "S&H"}},
        {K::segment_selector, "", "polarity", {0, 4, 8, 1.5f}, 0, 0, false, false, {"Bipolar", "Unipolar"}},
    };
    // The five outputs are named by their phase in degrees, 360 / 5 = 72 apart.
    test_support::expectEffectFace(NodeType::PhaseLFO, 8, 5.5f, {"Reset", "0", "72", "144", "216", "288"}, lfo, true);

    // A single row: six knobs of width 2 give 12 by 2.5.
    const std::vector<ExpectedWidget> compander = {
        {K::knob, "Lift", "lift", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Thresh", "thresh", {2, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Ceiling", "ceiling", {4, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Speed", "speed", {6, 0, 2, 2.5f}},
        {K::knob, "Output", "output", {8, 0, 2, 2.5f}, 0, 0, true, true},
        {K::knob, "Mix", "mix", {10, 0, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::Compander, 12, 2.5f, {"In", "Out", "Gain"}, compander, true);

    const std::vector<ExpectedWidget> delay = {
        {K::knob, "Time", "time", {0, 0, 2, 2.5f}, 0, 0, true}, {K::knob, "Feedback", "feedback", {2, 0, 2, 2.5f}},
        {K::knob, "Drift", "drift", {4, 0, 2, 2.5f}},           {K::knob, "Tone", "tone", {6, 0, 2, 2.5f}},
        {K::knob, "Cross", "cross", {8, 0, 2, 2.5f}},           {K::knob, "Mix", "mix", {10, 0, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::OrganicDelay, 12, 2.5f, {"In", "Out"}, delay, true);

    // Two rows of four knobs, 8 by 5. The knob labelled Inv EQ is bound to the field eq.
    const std::vector<ExpectedWidget> tape = {
        {K::knob, "Speed", "speed", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Wow", "wow", {2, 0, 2, 2.5f}},
        {K::knob, "Flutter", "flutter", {4, 0, 2, 2.5f}},
        {K::knob, "Drive", "drive", {6, 0, 2, 2.5f}},
        {K::knob, "Inv EQ", "eq", {0, 2.5f, 2, 2.5f}},
        {K::knob, "Motor", "motor", {2, 2.5f, 2, 2.5f}},
        {K::knob, "Hiss", "hiss", {4, 2.5f, 2, 2.5f}},
        {K::knob, "Mix", "mix", {6, 2.5f, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::TapeNagra, 8, 5, {"In", "Out"}, tape, true);

    // The columns are 2.25 apart though the knobs are 2 wide, so the last one ends at 6.75 + 2 =
    // 8.75, the odd face width below.
    const std::vector<ExpectedWidget> network = {
        {K::knob, "Gain", "gain", {0, 0, 2, 2.5f}},
        {K::knob, "Coupling", "coupling", {2.25f, 0, 2, 2.5f}},
        {K::knob, "Regulate", "regulate", {4.5f, 0, 2, 2.5f}},
        {K::knob, "Chaos", "chaos", {6.75f, 0, 2, 2.5f}},
        {K::knob, "Pitch", "pitch", {0, 2.5f, 2, 2.5f}, 0, 0, true},
        {K::knob, "Size", "size", {2.25f, 2.5f, 2, 2.5f}},
        {K::knob, "Input", "input", {4.5f, 2.5f, 2, 2.5f}},
        {K::knob, "Level", "level", {6.75f, 2.5f, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::Cybernet, 8.75f, 5, {"In", "Out", "Energy"}, network, true);

    // Here the Speed knob is bound to max_speed. Live is a button and Rewind a toggle, so the two
    // switches are told apart by their kind.
    const std::vector<ExpectedWidget> rewind = {
        {K::knob, "Speed", "max_speed", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Inertia", "inertia", {2, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Contact", "contact", {4, 0, 2, 2.5f}},
        {K::knob, "Motor", "motor", {6, 0, 2, 2.5f}},
        {K::knob, "Mix", "mix", {8, 0, 2, 2.5f}},
        {K::button, "Live", "live", {10, 0, 2, 2.5f}},
        {K::toggle, "Rewind", "rewind", {0, 2.5f, 12, 1.5f}},
    };
    test_support::expectEffectFace(NodeType::TapeRewind, 12, 4, {"In", "Out"}, rewind, true);

    // Voices fills the left column from 2.5 to 5, and the selector, toggles and drag fields stack
    // to its right from x = 2. The drag row starts at 5.5, half a unit below the toggles, and ends
    // at 6.5, the face height.
    const std::vector<ExpectedWidget> garden = {
        {K::knob, "Base", "base", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Step", "step", {2, 0, 2, 2.5f}, 0, 0, true, true},
        {K::knob, "Length", "length", {4, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Pan Rate", "pan_rate", {6, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Width", "width", {8, 0, 2, 2.5f}},
        {K::knob, "Mix", "mix", {10, 0, 2, 2.5f}},
        {K::knob_int, "Voices", "voices", {0, 2.5f, 2, 2.5f}},
        {K::segment_selector, "", "pan_mode", {2, 2.5f, 10, 1.5f}, 0, 0, false, false, {"Fan", "LFO", "Loop", "Loop L&R"}},
        {K::toggle, "Stretch", "stretch", {2, 4, 5, 1}},
        {K::toggle, "Freeze", "freeze", {7, 4, 5, 1}},
        {K::drag_float, "Grain", "grain", {2, 5.5f, 5, 1}, 4, 2},
        {K::drag_float, "Level", "level", {7, 5.5f, 5, 1}, 4, 2},
    };
    test_support::expectEffectFace(NodeType::PhaseGarden, 12, 6.5f, {"In", "Out"}, garden, true);

    // Below the knobs the face splits at x = 6: the source selector on the left, and two rows of
    // height 1 on the right that end at 4.5 and so set the height.
    const std::vector<ExpectedWidget> granulator = {
        {K::knob, "Size", "size", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Density", "density", {2, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Figure", "figure", {4, 0, 2, 2.5f}},
        {K::knob, "Pitch", "pitch", {6, 0, 2, 2.5f}, 0, 0, true, true},
        {K::knob, "Scatter", "scatter", {8, 0, 2, 2.5f}},
        {K::knob, "Mix", "mix", {10, 0, 2, 2.5f}},
        {K::segment_selector, "", "source", {0, 2.5f, 6, 1.5f}, 0, 0, false, false, {"Input", "Sines", "Clicks"}},
        {K::drag_float, "Spread", "spread", {6, 2.5f, 3, 1}, 4, 2},
        {K::toggle, "Freeze", "freeze", {9, 2.5f, 3, 1}},
        {K::drag_float, "Level", "level", {6, 3.5f, 6, 1}, 4, 2},
    };
    test_support::expectEffectFace(NodeType::Schall, 12, 4.5f, {"In", "Out"}, granulator, true);

    // Level and RPM form a column of their own at x = 6. They come last in the list although Level
    // sits beside the first row, so the list is not sorted by position.
    const std::vector<ExpectedWidget> surface = {
        {K::knob, "Pops", "pops", {0, 0, 2, 2.5f}},
        {K::knob, "Dust", "dust", {2, 0, 2, 2.5f}},
        {K::knob, "Crackle", "crackle", {4, 0, 2, 2.5f}},
        {K::knob, "Mid", "mid", {0, 2.5f, 2, 2.5f}},
        {K::knob, "Hiss", "hiss", {2, 2.5f, 2, 2.5f}},
        {K::knob, "Rumble", "rumble", {4, 2.5f, 2, 2.5f}},
        {K::knob, "Level", "level", {6, 0, 2, 2.5f}},
        {K::drag_select, "RPM", "rpm", {6, 3, 2, 1}, 0, 0, false, false, {"33", "45", "78"}},
    };
    test_support::expectEffectFace(NodeType::VinylSurface, 8, 5, {"Out"}, surface, true);

    // Tone and Level share the right-hand column at x = 8, which widens two rows of four knobs to
    // 10.
    const std::vector<ExpectedWidget> designer = {
        {K::knob, "Drive", "drive", {0, 0, 2, 2.5f}},
        {K::knob, "Rate", "rate", {2, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Levels", "levels", {4, 0, 2, 2.5f}},
        {K::knob, "Bits", "bits", {6, 0, 2, 2.5f}},
        {K::knob, "Clip", "clip", {0, 2.5f, 2, 2.5f}},
        {K::knob, "Step", "step", {2, 2.5f, 2, 2.5f}},
        {K::knob, "Round", "round", {4, 2.5f, 2, 2.5f}},
        {K::knob, "Crush", "crush", {6, 2.5f, 2, 2.5f}},
        {K::knob, "Tone", "tone", {8, 0, 2, 2.5f}},
        {K::knob, "Level", "level", {8, 2.5f, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::NoiseDesigner, 10, 5, {"Out"}, designer, true);

    const std::vector<ExpectedWidget> birds = {
        {K::knob, "Freq", "freq", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Density", "density", {2, 0, 2, 2.5f}},
        {K::knob, "Chaos", "chaos", {4, 0, 2, 2.5f}},
        {K::knob, "Level", "level", {6, 0, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::Birdy, 8, 2.5f, {"Trig", "Out"}, birds, true);

    // The selector spans the whole width under six knobs: 2.5 + 1.5 = 4 high.
    const std::vector<ExpectedWidget> rain = {
        {K::knob, "Density", "density", {0, 0, 2, 2.5f}, 0, 0, true},
        {K::knob, "Size", "size", {2, 0, 2, 2.5f}},
        {K::knob, "Bright", "bright", {4, 0, 2, 2.5f}},
        {K::knob, "Spread", "spread", {6, 0, 2, 2.5f}},
        {K::knob, "Wind", "wind", {8, 0, 2, 2.5f}},
        {K::knob, "Level", "level", {10, 0, 2, 2.5f}},
        {K::segment_selector, "", "material", {0, 2.5f, 12, 1.5f}, 0, 0, false, false,
         {"Water", "Wood", "Glass", "Metal", "Leaf"}},
    };
    test_support::expectEffectFace(NodeType::RainyDay, 12, 4, {"Trig", "Out"}, rain, true);
}

// Each maker must bind the very object it was given, so the addresses are compared; a maker that
// bound a copy would leave the widget editing something else.
TEST(LowercaseGUI, ComponentMakersBindWhatTheyAreGiven) {
    using namespace effect_face;
    ModToggle toggle_param = ModToggle::make(false);
    uint32_t index = 0;
    int32_t count = 3;
    float bars[4] = {};
    oscillators::BarEditorBinding bar_view{bars, 4, nullptr, nullptr};
    char text[16] = "ready";
    uint64_t length = 5;
    // The binding carries the text, a pointer to its length and the capacity of 16. The length is
    // 5 for "ready", without the terminating zero.
    NameBufferBinding status{text, &length, sizeof text};
    const std::string_view options[] = {"A", "B", "C"};
    // A stand-alone type is enough for the two display makers, since only the address of the view
    // is compared.
    struct View {
        int unused = 0;
    } view;

    struct Case {
        gui::NodeComponent made;
        ComponentKind kind;
        gui::BindingTag tag;
        void* target;
    };
    // The order matters: the checks after the loop pick out entries 1 to 4 by position, so a new
    // case belongs at the end. The signed count is bound with the same tag as the unsigned index,
    // and label and barEditor bind the binding struct itself, not the text or bars it points to.
    const Case cases[] = {
        {toggle("Freeze", toggle_param, {0, 0, 5, 1}), K::toggle, gui::BindingTag::bool_param, &toggle_param},
        {button("Go", toggle_param, {0, 0, 2, 2}), K::button, gui::BindingTag::bool_param, &toggle_param},
        {segmentSelector(index, options, {0, 0, 6, 1.5f}), K::segment_selector, gui::BindingTag::u32_field, &index},
        {dragSelect(index, options, 2, {0, 0, 4, 1}), K::drag_select, gui::BindingTag::u32_field, &index},
        {dragInt("Count", count, 1, 8, 3, {0, 0, 4, 1}), K::drag_int, gui::BindingTag::u32_field, &count},
        {label(status, {0, 0, 6, 1}), K::label, gui::BindingTag::name_buffer, &status},
        {barEditor(bar_view, {0, 0, 8, 3}), K::bar_editor, gui::BindingTag::bar_editor, &bar_view},
        {corpusMap(view, {0, 0, 12, 6}), K::corpus_map, gui::BindingTag::corpus_map, &view},
        {cricketField(view, {0, 0, 12, 6}), K::cricket_field_display, gui::BindingTag::cricket_field, &view},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(c.made.kind, c.kind);
        EXPECT_EQ(c.made.binding.tag, c.tag);
        EXPECT_EQ(c.made.binding.target, c.target);
    }
    // A button and a toggle share the bool_param tag, so beyond the kind it is the pulse length
    // that marks a button.
    EXPECT_EQ(cases[1].made.config.pulse_seconds, 0.175f);
    // Default indices count from 0, so 2 is the third option, "C".
    EXPECT_EQ(cases[3].made.config.default_index, 2u);
    // The three numbers given to dragInt are the minimum, the maximum and the default, in that
    // order.
    EXPECT_EQ(cases[4].made.config.int_min, 1);
    EXPECT_EQ(cases[4].made.config.int_max, 8);
    EXPECT_EQ(cases[4].made.config.int_default, 3);
    EXPECT_EQ(cases[2].made.config.options.size(), 3u);
}

// A switch has only on and off, so its modulation port carries a gate signal. The port number has
// to turn up in two places, on the canvas port and in the parameter itself.
TEST(LowercaseGUI, ASwitchParameterGetsAGateModulationPort) {
    // The Low Pass Gate's face built again with a switch of its own in place of the mode.
    ModToggle hold = ModToggle::make(false);
    using namespace effect_face;
    const gui::NodeComponent components[] = {toggle("Hold", hold, {0, 0, 4, 1})};
    // The gate's face has three inputs, In, Trig and CV, so 3 is the next input index counting
    // from 0.
    const ModulatedParam params[] = {toggleParam("Hold", "Hold Mod", hold, 3, 0)};
    // Declared before the node so that it is destroyed after it, which keeps arena memory alive
    // for as long as the node may refer to it.
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    // A fatal check, because the lines below read the last port and the first parameter, which
    // need not exist if building the face failed.
    ASSERT_TRUE(buildFace(memory, gui_node, NodeType::LowPassGate, 8, 4, components, params));
    // The modulation port is expected after the static ports, hence the last entry.
    const gui::GUIPort& port = gui_node.ports.back();
    EXPECT_EQ(port.is_mod_port, 1);
    EXPECT_EQ(port.kind, kindByte(SignalKind::Gate));
    EXPECT_EQ(port.index, 3);
    EXPECT_EQ(hold.mod_port, 3);
    EXPECT_EQ(hold.has_mod_port, 1);
    // The inspector's descriptor has to say Bool as well, so that the switch is not offered there
    // as a number.
    EXPECT_EQ(gui_node.params[0].kind, gui::ParamKind::Bool);
}

}  // namespace
}  // namespace graph::nodes::lowercase
