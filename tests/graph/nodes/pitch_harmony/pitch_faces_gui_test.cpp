// The faces of the pitch and harmony nodes, checked without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/nodes/pitch_harmony/counterpoint.h"
#include "graph/nodes/pitch_harmony/note_counterpoint.h"
#include "graph/nodes/pitch_harmony/pitch_grid.h"
#include "graph/nodes/pitch_harmony/pitches.h"
#include "graph/nodes/pitch_harmony/random_pitch.h"
#include "graph/nodes/pitch_harmony/scale_builder.h"
#include "graph/registry/node_registry.h"
#include "gui/support/face_rig.h"
#include "gui/widgets/theme.h"

namespace graph {
namespace {

using CK = gui::ComponentKind;

// One expected parameter of a face. The modulation port is held by name, not by index, so a table
// row stays valid when ports are renumbered. The defaulted comparison lets a whole vector of these
// be checked at once.
struct Descriptor {
    std::string label;
    gui::ParamKind kind;
    std::string mod_port;  // name of its modulation port, "" for none
    bool operator==(const Descriptor&) const = default;
};
// GoogleTest finds this through the argument's namespace and calls it to print a mismatch. Without
// it a failed comparison would show the struct as raw bytes.
void PrintTo(const Descriptor& d, std::ostream* os) { *os << d.label << "/" << int(d.kind) << "/" << d.mod_port; }

// One row of the table below. labels runs parallel to components and is read with the same index,
// so both need the same length. ports follows the order of the built face, inputs and outputs
// mixed.
struct Face {
    NodeType type;
    float width, height;
    std::vector<CK> components;
    std::vector<std::string> labels;
    std::vector<std::string> ports;
    std::vector<Descriptor> descriptors;
    // Left at 0 by the rows whose first control is no dropdown, which then checks that this
    // control has no options.
    size_t options = 0;  // of the first component
};

TEST(PitchFacesGUI, EachFaceHasItsControlsPortsAndDescriptors) {
    using PK = gui::ParamKind;
    // Names are compared exactly, so the leading space of " Mod" counts; it appears in rows whose
    // control has an empty label. A name may occur twice, as "Freq" does for Vibrato's input and
    // output, and then only the order tells the two apart.
    const Face faces[] = {
        {NodeType::Scale, 5, 2, {CK::dropdown_menu}, {""}, {"Root", "Scale", " Mod"}, {{"scale_type", PK::Integer, " Mod"}}, 16},
        {NodeType::Chord, 5, 2, {CK::dropdown_menu}, {""}, {"Root", "Chord", " Mod"}, {{"chord_type", PK::Integer, " Mod"}}, 17},
        {NodeType::DiatonicChord, 4, 2.5f, {CK::knob_int, CK::knob_int}, {"Degree", "Notes"},
         {"Scale", "Degree", "Chord", "Notes Mod"}, {{"Degree", PK::Integer, ""}, {"Notes", PK::Integer, "Notes Mod"}}},
        {NodeType::ChordBuilder, 4, 6, {CK::toggle, CK::toggle, CK::toggle, CK::toggle}, {"Root", "Third", "Fifth", "Seventh"},
         {"Root", "b3", "b5", "b7", "#5", "#3", "Chord"},
         {{"Root", PK::Bool, ""}, {"Third", PK::Bool, ""}, {"Fifth", PK::Bool, ""}, {"Seventh", PK::Bool, ""}}},
        {NodeType::Inversion, 2.5f, 2.5f, {CK::knob_int}, {""}, {"Chord", "Inv", "Out"}, {{"inversion", PK::Integer, ""}}},
        {NodeType::ChordVoicing, 2.5f, 2.5f, {CK::knob_int}, {""}, {"Chord", "Out", " Mod"}, {{"voicing", PK::Integer, " Mod"}}},
        {NodeType::ChordRange, 4, 3, {CK::knob_int, CK::knob_int}, {"Min", "Range"}, {"Chord", "Min", "Range", "Out"},
         {{"Min", PK::Integer, ""}, {"Range", PK::Integer, ""}}},
        {NodeType::Pitch, 2.5f, 2.5f, {CK::knob_int}, {""}, {"Pitch Out", " Mod"}, {{"pitch", PK::Integer, " Mod"}}},
        {NodeType::PitchShift, 4, 2.5f, {CK::knob_int, CK::knob_int}, {"Octave", "Semi"},
         {"In", "Out", "Octave Mod", "Semi Mod"},
         {{"Octave", PK::Integer, "Octave Mod"}, {"Semi", PK::Integer, "Semi Mod"}}},
        {NodeType::Vibrato, 4, 2.5f, {CK::knob, CK::knob}, {"Rate", "Depth"}, {"Freq", "Freq"},
         {{"Rate", PK::Float, ""}, {"Depth", PK::Float, ""}}},
        {NodeType::PitchQuantise, 3.5f, 2, {CK::drag_int, CK::drag_int}, {"Min", "Max"}, {"Pitch", "Scale", "Out"},
         {{"Min", PK::Integer, ""}, {"Max", PK::Integer, ""}}},
        {NodeType::TonalChord, 6, 3, {CK::dropdown_menu, CK::knob_int}, {"", "Ext"},
         {"Root", "Pitch", "Borrow", "Chord", "Ext Mod"}, {{"Ext", PK::Integer, "Ext Mod"}}, 8},
        {NodeType::VoiceLeading, 3.5f, 1, {}, {}, {"Chord", "Voiced"}, {}},
        {NodeType::FifthsWalker, 4, 3, {CK::knob_int, CK::knob_int}, {"Int", "Steps"},
         {"Clock", "Reset", "Root", "Pitch", "Int Mod", "Steps Mod"},
         {{"Int", PK::Integer, "Int Mod"}, {"Steps", PK::Integer, "Steps Mod"}}},
        {NodeType::NegativeHarmony, 5, 2, {}, {}, {"Root", "Chord", "Neg"}, {}},
        {NodeType::HarmonicField, 4, 2.5f, {CK::knob_int}, {"Density"}, {"Chord", "Field", "Density Mod"},
         {{"Density", PK::Integer, "Density Mod"}}},
        {NodeType::MelodicTransform, 5, 4, {CK::knob_int, CK::knob_int}, {"Len", "Axis"},
         {"Pitch", "Clock", "Orig", "Inv", "Retro", "R-Inv", "Len Mod", "Axis Mod"},
         {{"Len", PK::Integer, "Len Mod"}, {"Axis", PK::Integer, "Axis Mod"}}},
        {NodeType::Counterpoint, 5, 6, {CK::knob_int, CK::knob, CK::drag_select}, {"Range", "Var", ""},
         {"Melody", "Scale", "Clk 1", "Clk 2", "Clk 3", "Clk 4", "Voices", "Range Mod", "Var Mod"},
         {{"Range", PK::Integer, "Range Mod"}, {"Var", PK::Float, "Var Mod"}}},
        {NodeType::NoteCounterpoint, 5, 5, {CK::knob_int, CK::knob, CK::drag_select, CK::toggle},
         {"Range", "Var", "", "Melody Thru"}, {"Notes", "Scale", "Notes", "Range Mod", "Var Mod"},
         {{"Range", PK::Integer, "Range Mod"}, {"Var", PK::Float, "Var Mod"}, {"Melody Thru", PK::Bool, ""}}},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(std::string(getNodeDisplayName(face.type)));
        test_support::FaceRig rig;
        // A failed ASSERT leaves the whole test, not just this row, so the rows after it go
        // unchecked in that run. The EXPECT lines let the remaining checks continue.
        ASSERT_TRUE(rig.setup(face.type).has_value());
        const gui::GUINode& g = rig.gui_node;
        EXPECT_EQ(g.width, face.width);
        EXPECT_EQ(g.height, face.height);
        // The sizes must agree before the loop indexes g.components with the row's own count.
        ASSERT_EQ(g.components.size(), face.components.size());
        for (size_t c = 0; c < face.components.size(); ++c) {
            EXPECT_EQ(g.components[c].kind, face.components[c]) << c;
            EXPECT_EQ(g.components[c].label, face.labels[c]) << c;
        }
        // VoiceLeading and NegativeHarmony have no controls at all, so reading component 0 there
        // would be out of range.
        if (!face.components.empty()) {
            EXPECT_EQ(g.components[0].config.options.size(), face.options);
        }
        std::vector<std::string> ports;
        for (const gui::GUIPort& p : g.ports) {
            ports.emplace_back(p.name);
            // A port's index counts within its own direction, so it has to be looked up in the
            // matching list of the live node.
            const auto& live = p.is_output ? rig.node().outputs : rig.node().inputs;
            ASSERT_LT(p.index, live.size()) << p.name;
            // Just the low four bits are compared; a difference in the bits above them does not
            // fail the test.
            EXPECT_EQ(p.kind & 0x0F, live[p.index].kind & 0x0F) << p.name;
            // Hidden modulation ports are still entries of g.ports, which is why the expected
            // lists name them although the user does not see them at first.
            if (p.is_mod_port) {
                EXPECT_FALSE(p.visible) << p.name << " waits until the user shows it";
            }
        }
        EXPECT_EQ(ports, face.ports);
        std::vector<Descriptor> descriptors;
        for (const gui::ParamDescriptor& d : g.params) {
            // mod_port is an index into g.ports and is read only when has_mod_port says there is
            // one; otherwise the empty name stands for none.
            descriptors.push_back({std::string(d.label), d.kind, d.has_mod_port ? std::string(g.ports[d.mod_port].name) : ""});
            // This runs one way only: a descriptor must point at the value some control is bound
            // to, but a control may lack a descriptor. TonalChord's dropdown and Counterpoint's
            // drag select are such controls.
            EXPECT_TRUE(std::any_of(g.components.begin(), g.components.end(),
                                    [&](const gui::NodeComponent& c) { return c.binding.target == d.param; }))
                << d.label << " drives a control of the face";
        }
        EXPECT_EQ(descriptors, face.descriptors);
    }
}

TEST(PitchFacesGUI, CounterpointVoicingIsADragSelectOverItsEightNames) {
    for (NodeType type : {NodeType::Counterpoint, NodeType::NoteCounterpoint}) {
        test_support::FaceRig rig;
        ASSERT_TRUE(rig.setup(type).has_value());
        // Both nodes list their controls as range knob, variation knob, then the voicing select,
        // so index 2 fits either. The table test above pins that order.
        const gui::NodeComponent& select = rig.gui_node.components[2];
        EXPECT_EQ(select.binding.tag, gui::BindingTag::u32_field);
        // The two nodes keep voicing in different Data structs. Casting both arms to void* gives
        // the conditional one type, whatever each field is declared as.
        void* voicing = type == NodeType::Counterpoint
                            ? static_cast<void*>(&rig.node().data<nodes::pitch_harmony::counterpoint::Data>().voicing)
                            : static_cast<void*>(&rig.node().data<nodes::pitch_harmony::note_counterpoint::Data>().voicing);
        EXPECT_EQ(select.binding.target, voicing);
        // Must hold before index 7, the last of the eight names, is read.
        ASSERT_EQ(select.config.options.size(), 8u);
        EXPECT_EQ(select.config.options[7], "2+2");
    }
}

TEST(PitchFacesGUI, ScaleBuilderIsAColumnOfStepsHighestFirstWithBlackKeysShaded) {
    test_support::FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::ScaleBuilder).has_value());
    const gui::GUINode& g = rig.gui_node;
    EXPECT_EQ(g.width, 3.5f);
    EXPECT_EQ(g.height, 15);
    // Thirteen rows of a toggle and a label make 26; the "Down" control and one integer control
    // follow at 26 and 27.
    ASSERT_EQ(g.components.size(), 28u);
    EXPECT_TRUE(g.params.empty());
    auto& data = rig.node().data<nodes::pitch_harmony::scale_builder::Data>();
    // Indexed by row from the top, while the node's steps count from the bottom: row r shows step
    // 12 - r, so "8" is step 12 and "1" is step 0.
    const std::string names[13] = {"8", "M7", "m7", "M6", "m6", "5", "T", "4", "M3", "m3", "M2", "m2", "1"};
    std::string shaded;
    for (size_t row = 0; row < 13; ++row) {
        const gui::NodeComponent& toggle = g.components[2 * row];
        ASSERT_EQ(toggle.kind, CK::toggle);
        // steps holds pointers to members, so data.*steps[i] is the field itself. Row 2, "m7",
        // must be bound to step 10.
        EXPECT_EQ(toggle.binding.target, &(data.*nodes::pitch_harmony::scale_builder::steps[12 - row])) << row;
        EXPECT_EQ(toggle.rect.y, float(row));
        if (toggle.color) {
            EXPECT_EQ(*toggle.color, gui::theme::mg);
            // Collecting the names lets one comparison catch both a missing and a surplus shaded
            // row. Rows 2, 4, 6, 9 and 11 are steps 10, 8, 6, 3 and 1.
            shaded += names[row] + " ";
        }
        EXPECT_EQ(g.components[2 * row + 1].kind, CK::label);
        EXPECT_EQ(g.components[2 * row + 1].label, names[row]);
    }
    EXPECT_EQ(shaded, "m7 m6 T m3 m2 ");
    EXPECT_EQ(g.components[26].label, "Down");
    EXPECT_EQ(g.components[26].binding.target, &data.down);
    EXPECT_EQ(g.components[27].config.int_max, 8);
    ASSERT_EQ(g.ports.size(), 2u);
    EXPECT_EQ(g.ports[0].name, "Root");
    EXPECT_EQ(g.ports[1].name, "Scale");
}

TEST(PitchFacesGUI, PitchesHasASwitchAndAnOffsetPerRow) {
    test_support::FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::Pitches).has_value());
    const gui::GUINode& g = rig.gui_node;
    EXPECT_EQ(g.height, 8);
    // Eight rows of two controls, the switch at 2 * (row - 1) and the offset right after it. Row 4
    // is therefore at 6 and 7, and params follows the same order.
    ASSERT_EQ(g.components.size(), 16u);
    ASSERT_EQ(g.params.size(), 16u);
    auto& data = rig.node().data<nodes::pitch_harmony::pitches::Data>();
    EXPECT_EQ(g.components[6].kind, CK::toggle);
    EXPECT_EQ(g.components[6].binding.target, &data.en_4);
    EXPECT_EQ(g.components[7].kind, CK::drag_int);
    EXPECT_EQ(g.components[7].rect.y, 3);
    EXPECT_EQ(g.components[7].config.int_default, -12);
    EXPECT_EQ(g.params[7].label, "off_4");
    EXPECT_EQ(g.params[6].kind, gui::ParamKind::Bool);
}

TEST(PitchFacesGUI, PitchGridRowsRunFromTheSeventhDownWithBlackKeysShaded) {
    test_support::FaceRig rig;
    ASSERT_TRUE(rig.setup(NodeType::PitchGrid).has_value());
    const gui::GUINode& g = rig.gui_node;
    EXPECT_EQ(g.width, 7);
    EXPECT_EQ(g.height, 13);
    // Twelve rows of one label and five switches make 72, and the base octave control comes last
    // at index 72.
    ASSERT_EQ(g.components.size(), 73u);
    EXPECT_TRUE(g.params.empty());
    auto& data = rig.node().data<nodes::pitch_harmony::pitch_grid::Data>();
    // Row 0 is class 11 ("M7"); its third switch is octave row 2: cell 35.
    EXPECT_EQ(g.components[0].label, "M7");
    // A cell's index is octave row * 12 + class, here 2 * 12 + 11 = 35. Component 0 is the label,
    // so the third switch is component 3.
    EXPECT_EQ(g.components[3].binding.target, &data.cells[35]);
    EXPECT_EQ(g.components[3].rect.x, 4);
    EXPECT_FALSE(g.components[3].color);
    // Row 1 is class 10, a black key above a C root.
    EXPECT_EQ(g.components[6].label, "m7");
    // An unset color compares unequal to a value, so this also fails when the row has no shading
    // at all.
    EXPECT_EQ(g.components[7].color, gui::theme::mg);
    EXPECT_EQ(g.components[7].binding.target, &data.cells[10]);
    EXPECT_EQ(g.components[72].label, "Base oct");
    EXPECT_EQ(g.components[72].config.int_min, -4);
}

TEST(PitchFacesGUI, RandomPitchLightsTheLastDrawnStepAndRepairsWeights) {
    test_support::FaceRig rig;
    // The node is added and the face built in two steps, unlike the other tests, because the bad
    // weight has to be written after the node exists and before its face is built.
    rig.id = rig.fx.addReal(NodeType::RandomPitch);
    auto& data = rig.node().data<nodes::pitch_harmony::random_pitch::Data>();
    data.pitch_probabilities[4].value = 3.5f;
    ASSERT_TRUE(rig.build().has_value());
    const gui::GUINode& g = rig.gui_node;
    EXPECT_EQ(g.width, 15);
    ASSERT_EQ(g.components.size(), 28u);
    EXPECT_EQ(data.pitch_probabilities[4].value, 1.0f) << "repaired when the face is built";
    for (size_t k = 0; k < 13; ++k) {
        const gui::NodeComponent& step = g.components[k];
        EXPECT_EQ(step.kind, CK::step_sequencer_switch);
        EXPECT_EQ(step.step_index, k);
        // The switches share one pointer to last_class and differ only in step_index, so a new
        // draw is visible to all of them through the same field.
        EXPECT_EQ(step.current_step, &data.last_class);
        // Black keys sit half a unit above the white ones. Step 12, the octave, repeats the root
        // and counts as white.
        const bool black = k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
        EXPECT_EQ(step.rect.y, black ? 0.0f : 0.5f) << k;
        EXPECT_EQ(g.components[13 + k].binding.target, &data.pitch_probabilities[k]);
    }
    EXPECT_EQ(g.components[25].label, "O");
    EXPECT_EQ(g.components[26].label, "Oct");
    EXPECT_EQ(g.components[27].label, "Force");
    std::vector<std::string> ports;
    for (const gui::GUIPort& p : g.ports) ports.emplace_back(p.name);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(ports, (std::vector<std::string>{"Clock", "Root", "Out"}));
}

}  // namespace
}  // namespace graph
