// The faces of the MIDI, OSC, note and keyboard nodes, checked without a window, and
// the keyboard view the interface gives the keyboard nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/input.h"
#include "graph/core/keyboard_state.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/event/typing_keyboard.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/notes/arpeggiator_pp.h"
#include "graph/nodes/notes/note_filters.h"
#include "graph/nodes/osc/osc_in.h"
#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using CK = gui::ComponentKind;

// One row of expected values for a node's face. Labels run parallel to components, so a row needs
// exactly one label per kind, empty where the component shows none. Ports hold the names in the
// face's own order, with inputs and outputs in a single list.
struct Face {
    NodeType type;
    float width, height;
    std::vector<CK> components;
    std::vector<std::string> labels;
    std::vector<std::string> ports;
};

// A graph holding one node and the face built for it. The arena is declared before the face that
// setup fills alongside it, so it is destroyed after the face.
struct GUIRig {
    test_support::GraphFixture fx;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    uint16_t id = 0;

    // Registers the faces first, because nodeSetupGUI looks up by type the function that is then
    // run on the new node. The returned status has to be asserted before gui_node is read, and id
    // is valid from here on.
    Status setup(NodeType type) {
        gui::registerAllNodeGUIs();
        id = fx.addReal(type);
        return nodeSetupGUI(type)(memory, gui_node, fx.node(id));
    }
};

TEST(NoteFacesGUI, EachFaceHasItsComponentsAndPorts) {
    // The 34 components in face order: 2 drags, then 16 knobs, then 16 lights. Only the two drags
    // are labelled, so resizing the labels to 34 adds 32 empty ones and keeps both lists the same
    // length.
    std::vector<CK> arp_pp_kinds = {CK::drag_int, CK::drag_int};
    arp_pp_kinds.insert(arp_pp_kinds.end(), 16, CK::knob_int);
    arp_pp_kinds.insert(arp_pp_kinds.end(), 16, CK::light);
    std::vector<std::string> arp_pp_labels = {"Length", "Octaves"};
    arp_pp_labels.resize(34);
    std::vector<std::string> drum_ports = {"C4", "C#4", "D4", "D#4", "E4", "F4", "F#4", "G4",
                                           "G#4", "A4", "A#4", "B4", "C5", "C#5", "D5", "D#5", "Notes"};
    // Names are compared exactly, so the leading space in " Mod" counts. The width and height are
    // those of a node without cables, which matters for NoteMerge, whose height follows its
    // connections.
    const Face faces[] = {
        {NodeType::MIDIIn, 10, 2, {CK::knob_int, CK::midi_dropdown_menu}, {"Ch", ""}, {"out"}},
        {NodeType::MIDICC, 8, 4, {CK::knob_int, CK::knob_int, CK::toggle, CK::midi_dropdown_menu},
         {"Ch", "CC#", "Learn", ""}, {"CV"}},
        {NodeType::OSCIn, 8, 4.5f, {CK::light, CK::osc_address_dropdown_menu, CK::text_input},
         {"RX", "Recent (fallback)", "Address"}, {"gate", "CV"}},
        {NodeType::MonoVoice, 3, 4, {CK::drag_select}, {""}, {"Notes", "Pitch", "Gate", "Vel"}},
        {NodeType::PolyVoice, 3, 3.5f, {CK::drag_select, CK::knob_int}, {"", "Voices"}, {"Notes", "Pitch", "Gate", "Vel"}},
        {NodeType::NoteMaker, 2.5f, 3, {}, {}, {"Gate", "Pitch", "Vel", "Notes"}},
        {NodeType::PolyNoteMaker, 4, 3, {}, {}, {"Pitch", "Gate", "Vel", "Notes"}},
        {NodeType::NotesToPitches, 4.5f, 1, {}, {}, {"Notes", "Pitches"}},
        {NodeType::NotesToGates, 4, 1, {}, {}, {"Notes", "Gates"}},
        {NodeType::PitchesToNotes, 4.5f, 2, {}, {}, {"Pitches", "Vel", "Notes"}},
        {NodeType::DrumRackGatePack, 3.5f, 16, {}, {}, drum_ports},
        {NodeType::TypingKeyboard, 4.5f, 2.5f, {CK::knob_int, CK::knob}, {"Oct", "Vel"}, {"Notes"}},
        {NodeType::key_trigger, 5, 2, {CK::dropdown_menu}, {""}, {"Gate", " Mod"}},
        {NodeType::VelocityNormalizer, 4, 2.5f, {CK::knob, CK::knob}, {"Vel", "Amt"}, {"Notes", "Notes"}},
        {NodeType::Sustain, 3, 1.5f, {CK::toggle}, {""}, {"Notes", "Notes", " Mod"}},
        {NodeType::NoteTrigger, 3.5f, 2.5f, {CK::knob_int}, {""}, {"Notes", "Gate"}},
        {NodeType::NoteMerge, 3, 2, {}, {}, std::vector<std::string>(17, "")},
        {NodeType::NoteRange, 3, 3, {CK::knob_int, CK::knob_int}, {"", ""}, {"Notes", "Notes"}},
        {NodeType::NoteSplit, 3, 3, {CK::knob_int}, {""}, {"Notes", "Above", "Below"}},
        {NodeType::Arpeggiator, 6, 3.5f, {CK::drag_select, CK::knob_int, CK::knob_int, CK::knob_int},
         {"", "Oct", "Rate N", "Rate D"}, {"Notes", "Clock", "Notes"}},
        {NodeType::ArpeggiatorPP, 27.5f, 3, arp_pp_kinds, arp_pp_labels, {"Notes", "Clock", "Reset", "Notes"}},
        {NodeType::NoteLooper, 6.5f, 5,
         {CK::toggle, CK::button, CK::button, CK::button, CK::drag_select, CK::drag_select, CK::drag_select},
         {"Rec", "Play", "Clr", "Bounce", "Mode", "Quantise", "After Rec"},
         {"Notes In", "Rec", "Play", "Clear", "Sync", "Notes Out"}},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(std::string(getNodeDisplayName(face.type)));
        // A new graph and face for each row, so nothing set up for one node type can reach the
        // next.
        GUIRig rig;
        ASSERT_TRUE(rig.setup(face.type).has_value());
        const gui::GUINode& g = rig.gui_node;
        EXPECT_EQ(g.width, face.width);
        EXPECT_EQ(g.height, face.height);
        // This has to stop the test on a mismatch, since the loop below indexes both component
        // lists with the same counter.
        ASSERT_EQ(g.components.size(), face.components.size());
        for (size_t c = 0; c < face.components.size(); ++c) {
            EXPECT_EQ(g.components[c].kind, face.components[c]) << c;
            EXPECT_EQ(g.components[c].label, face.labels[c]) << c;
        }
        std::vector<std::string> ports;
        for (const gui::GUIPort& p : g.ports) {
            ports.emplace_back(p.name);
            // Each face port stands for the live port of its direction and index.
            const auto& live = p.is_output ? rig.fx.node(rig.id).outputs : rig.fx.node(rig.id).inputs;
            // Guards the index into the live ports on the next line.
            ASSERT_LT(p.index, live.size()) << p.name;
            // Only the low four bits of the kind bytes have to agree; the upper four may differ
            // between the face and the node.
            EXPECT_EQ(p.kind & 0x0F, live[p.index].kind & 0x0F) << p.name;
        }
        // Comparing the whole list checks the number of ports and their order as well as their
        // names.
        EXPECT_EQ(ports, face.ports);
    }
}

TEST(NoteFacesGUI, NameMenusAndFieldsEditTheNodesOwnBuffers) {
    GUIRig midi;
    ASSERT_TRUE(midi.setup(NodeType::MIDIIn).has_value());
    // A reference to the node's live state. The checks below compare addresses rather than
    // contents, which shows that an edit in the face lands in the node and not in a copy.
    auto& state = midi.fx.node(midi.id).data<nodes::midi::midi_in::MidiInState>();
    const gui::Binding& menu = midi.gui_node.components[1].binding;
    // The binding's target is cast by hand below, so the tag must first confirm that it points to
    // a name buffer.
    ASSERT_EQ(menu.tag, gui::BindingTag::name_buffer);
    const auto* name = static_cast<const NameBufferBinding*>(menu.target);
    EXPECT_EQ(name->bytes, state.data.device_name);
    EXPECT_EQ(name->length, &state.data.device_name_len);
    EXPECT_EQ(name->capacity, 129u);  // a whole device name of up to 128 bytes

    GUIRig osc;
    ASSERT_TRUE(osc.setup(NodeType::OSCIn).has_value());
    auto& osc_state = osc.fx.node(osc.id).data<nodes::osc::osc_in::OscInState>();
    // Component 2 is the text input and component 0 the light, in the order the face table above
    // gives for OSCIn.
    EXPECT_EQ(static_cast<const NameBufferBinding*>(osc.gui_node.components[2].binding.target)->bytes,
              osc_state.data.address);
    EXPECT_EQ(osc.gui_node.components[0].binding.target, &osc_state.gate);
}

TEST(NoteFacesGUI, KeyboardNodesReadTheFramesInputSnapshot) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::TypingKeyboard).has_value());
    // The snapshot is a global that the hook reads by itself, so a key press can be staged here
    // without a window or any events.
    cairnlib::input::InputState& input = cairnlib::input::g_input;
    input.keys['Z'] = 1;
    input.keys_consumed['Z'] = 0;
    Node& node = rig.fx.node(rig.id);
    ASSERT_NE(node.refreshGUI, nullptr) << "the node reads its keys in its refresh hook";
    node.refreshGUI(rig.gui_node, node);
    // Z is the only key down and it sets the lowest bit, hence exactly 1.
    EXPECT_EQ(node.data<nodes::event::typing_keyboard::TypingKeyboardState>().key_bits.load(), 1u);
    EXPECT_EQ(input.keys_consumed['Z'], 1) << "the press is taken in the snapshot itself";
    // The snapshot outlives this test, so the key is put back to up and unconsumed for whatever
    // test runs next.
    input.keys['Z'] = 0;
    input.keys_consumed['Z'] = 0;
}

TEST(NoteFacesGUI, NoteMergeFollowsItsCablesWithOneFreeInput) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::NoteMerge).has_value());
    Node& node = rig.fx.node(rig.id);
    // Inputs 0 and 5 leave a gap on purpose: the count follows the highest connected input, not
    // the number of cables. The last is 5, the free one is 6, so inputs 0 to 6 make seven.
    for (const uint8_t input : {0, 5}) {
        const uint16_t src = rig.fx.add({}, {SignalKind::Note});
        ASSERT_TRUE(rig.fx.graph.connectPortsImpl(src, 0, rig.id, input, false).has_value());
    }
    ASSERT_NE(node.refreshGUI, nullptr);
    node.refreshGUI(rig.gui_node, node);
    const gui::GUINode& g = rig.gui_node;
    // One unit of height per input shown: 7 here, against 2 for the unconnected node in the face
    // table.
    EXPECT_EQ(g.height, 7);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(g.ports[i].visible, i < 7 ? 1 : 0) << int(i);
    // Port 16 is the output, listed after the sixteen inputs. It moves with the count, and 4 is
    // the middle of 1 to 7.
    EXPECT_EQ(g.ports[16].position, 4.0f);
    EXPECT_EQ(node.data<nodes::notes::note_filters::note_merge::Data>().num_channels, 7u);
}

TEST(NoteFacesGUI, SustainsGatePortIsAHiddenModulationPortOfItsSwitch) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::Sustain).has_value());
    // Third in the face's list, after the two Notes ports. Its index field is separate from that
    // position and names the node's live input.
    const gui::GUIPort& mod = rig.gui_node.ports[2];
    EXPECT_TRUE(mod.is_mod_port);
    EXPECT_FALSE(mod.visible);
    EXPECT_EQ(mod.index, nodes::notes::note_filters::sustain::input_sustain_mod);
    EXPECT_EQ(mod.kind, kindByte(SignalKind::Gate));
    ASSERT_EQ(rig.gui_node.params.size(), 1u);
    EXPECT_EQ(rig.gui_node.params[0].kind, gui::ParamKind::Bool);
    // The same position as ports[2] above, which ties the switch to its hidden port. The flag
    // below says that the position is in use.
    EXPECT_EQ(rig.gui_node.params[0].mod_port, 2);
    EXPECT_EQ(rig.gui_node.params[0].has_mod_port, 1);
}

TEST(NoteFacesGUI, ArpeggiatorPPStepsShowTheirIndexKnobOverTheirLight) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::ArpeggiatorPP).has_value());
    auto& data = rig.fx.node(rig.id).data<nodes::notes::arpeggiator_pp::Data>();
    const auto& c = rig.gui_node.components;
    EXPECT_EQ(c[0].binding.target, &data.length);
    EXPECT_EQ(c[0].config.int_max, 100);
    EXPECT_EQ(c[1].binding.target, &data.octave_range);
    // Knobs take components 2 to 17 and lights 18 to 33, so step k owns the pair 2 + k and 18 + k.
    // Step 3 has knob 5 at x 3.5 + 4.5 = 8 and light 21. Step 15 sits at x 26, one step width
    // short of the face's 27.5. Multiples of 1.5 are exact in a float, so plain equality holds.
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(c[2 + k].binding.target, &data.indices[k]);
        EXPECT_EQ(c[2 + k].rect.x, 3.5f + 1.5f * float(k));
        EXPECT_EQ(c[18 + k].binding.target, &data.step_lights[k]);
        EXPECT_EQ(c[18 + k].rect.y, 2);
    }
}

}  // namespace
}  // namespace graph
