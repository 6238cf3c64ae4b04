// The drop-downs over lists the program owns: their entries, the choice written as a
// name, the portal refresh after a choice, scrolling, a full scratch, and names kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "cairnlib/renderer.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/services/message_log.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/stores/markov_chains.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"
#include "support/graph_fixture.h"

namespace gui::canvas::node_components::store_dropdowns {
namespace {

using graph::NodeType;

// Copies the views that items() returns into owned strings, so a whole list can be compared with a
// vector literal in one expectation and the result does not depend on the memory behind the views.
std::vector<std::string> entries(const NodeComponent& c) {
    std::vector<std::string> out;
    for (std::string_view e : items(c)) out.emplace_back(e);
    return out;
}

// A real node of `type` with its canvas record at the origin; frames run its first
// component's update with the input as set.
struct MenuNode {
    // The members are initialised in this order: fx has to be bound before id, because id comes
    // from a node added to that fixture's graph.
    test_support::CanvasFixture& fx;
    uint16_t id;
    GUINode* record = nullptr;

    MenuNode(test_support::CanvasFixture& f, NodeType type) : fx(f), id(f.graph_fx.addReal(type)) {
        // The component kinds and node GUIs are registered before createGUINode, which builds the
        // canvas record from the node's type.
        registerAllComponentKinds();
        registerAllNodeGUIs();
        auto made = createGUINode(*fx.graph().findNode(id), {0, 0});
        EXPECT_TRUE(made.has_value());
        record = &fx.gui().gui_nodes.insert(std::move(*made));
        cairnlib::renderer::g_view.zoom = 1;
        // Parks the mouse far outside the node at the origin, so a plain frame() neither hovers
        // nor presses the menu. A later press() moves it, and it then stays where it was put.
        fx.gui().mouse_world = {-1000, -1000};
    }
    NodeComponent& menu() { return record->components[0]; }
    // Runs one update of the menu. The press and the scroll are cleared afterwards so that each
    // counts for a single frame; mouse_world and ctrl are left alone, and a test that sets ctrl
    // has to clear it itself.
    void frame() {
        GUI& gui = fx.gui();
        beginFrame();
        updateComponent(gui, menu(), canvasRect(*record, menu()), id, 0);
        gui.left_pressed = 0;
        gui.scroll = 0;
    }
    // A press at grid (x, y) of the node.
    void press(float x, float y) {
        // One grid unit is 10 world units and the node sits at the origin, so press(2, 1) puts the
        // mouse at world (20, 10).
        fx.gui().mouse_world = {x * 10, y * 10};
        fx.gui().left_pressed = 1;
        frame();
    }
    StoreDropdownState& state() { return menu().state.as<StoreDropdownState>(); }
};

uint16_t portalIn(test_support::CanvasFixture& fx, std::string_view name) {
    const uint16_t id = fx.graph_fx.addReal(NodeType::PortalIn);
    // The id sets the row, 8 grid units apart, so several portals in one fixture get different
    // positions.
    fx.place(id, {40, float(id) * 8});  // the list names portals that are on a canvas
    graph::nodes::portal::setChannelName(fx.graph_fx.node(id), name);
    return id;
}

TEST(StoreDropdowns, PortalListNamesEveryPortalInAndNoneEmptiesTheChannel) {
    test_support::CanvasFixture fx;
    portalIn(fx, "x");
    portalIn(fx, "");
    portalIn(fx, "x");
    MenuNode out(fx, NodeType::PortalOut);
    // No portal carries this name, which sets up a stored channel that the list cannot show as its
    // choice.
    graph::nodes::portal::setChannelName(fx.graph_fx.node(out.id), "gone");
    out.frame();
    // Equal names are not merged, so "x" appears twice, and the portal with an empty name adds no
    // row of its own.
    EXPECT_EQ(entries(out.menu()), (std::vector<std::string>{"None", "x", "x"}));
    EXPECT_FALSE(out.state().bound_listed);  // shows "None" although the buffer keeps "gone"
    EXPECT_EQ(fx.graph_fx.node(out.id).data<graph::PortalData>().name(), "gone");

    out.press(2, 1);  // opens the list under the 5 x 2 box
    ASSERT_TRUE(out.state().open);
    EXPECT_TRUE(fx.gui().open_popup.active);
    // Running the nodes makes the process order valid first. Without this the later check for an
    // invalid order would pass even if the choice refreshed nothing.
    test_support::runNodes(fx.graph());
    ASSERT_TRUE(fx.graph().processOrderValid());
    // The box ends at y = 2 and the list starts below it, so y = 2.5 falls in the first row.
    out.press(2, 2.5f);  // the first row: "None"
    const graph::PortalData& data = fx.graph_fx.node(out.id).data<graph::PortalData>();
    // Both the length and the first byte are checked, since the name is kept as a counted buffer
    // that also ends in a zero.
    EXPECT_EQ(data.channel_name_len, 0u);
    EXPECT_EQ(data.channel_name[0], 0);
    EXPECT_FALSE(out.state().open);
    EXPECT_FALSE(fx.gui().open_popup.active);
    EXPECT_FALSE(fx.graph().processOrderValid()) << "the portals were not refreshed";

    // A name chosen from the list is stored as the name, and the project is unsaved.
    gui::command_system::initHistory();
    gui::command_system::setGUI(&fx.gui());
    // Cleared just before the choice, so the 1 read below comes from this edit and not from
    // building the fixture.
    fx.gui().unsaved_changes = 0;
    out.press(2, 1);
    // The row after the first is reached 1.7 grid units further down, at y = 4.2.
    out.press(2, 2.5f + 1.7f);  // the second row
    EXPECT_EQ(fx.graph_fx.node(out.id).data<graph::PortalData>().name(), "x");
    EXPECT_TRUE(out.state().bound_listed);
    EXPECT_EQ(fx.gui().unsaved_changes, 1);
    // The command system is global and was given a pointer to this test's GUI, so it is shut down
    // while the fixture still exists.
    gui::command_system::deinit();
}

TEST(StoreDropdowns, SevenEntriesScrollTwoRowsAtMost) {
    test_support::CanvasFixture fx;
    // Six portals and the "None" row make the seven entries. With a largest scroll of 2, five rows
    // are in view at a time: 7 - 5 = 2.
    for (int i = 0; i < 6; ++i) portalIn(fx, "ch" + std::to_string(i));
    MenuNode out(fx, NodeType::PortalOut);
    out.press(2, 1);
    ASSERT_EQ(entries(out.menu()).size(), 7u);
    // World (20, 30) is grid (2, 3), below the box and over the open list, where the wheel has to
    // act.
    fx.gui().mouse_world = {20, 30};
    // Far more than the list can move: the offset stops at 2 instead of reaching 10. The following
    // -1 starts from that clamped 2 and gives 1, so the excess is not remembered.
    fx.gui().scroll = 10;
    out.frame();
    EXPECT_EQ(out.state().scroll, 2);
    fx.gui().scroll = -1;
    out.frame();
    EXPECT_EQ(out.state().scroll, 1);
}

TEST(StoreDropdowns, ListsOfTheOtherSources) {
    // The stores are shared by the whole program, so each one is put into its new-project state
    // before its list is read.
    graph::step_sequences::newProjectStore();
    graph::markov_chains::newProjectStore();
    // Chain index 4 is named and made active while the indices between it and the first chain stay
    // inactive. The expected list goes straight from "Chain 1" to "Pad", so inactive chains take
    // no row.
    graph::markov_chains::chains[4].setName("Pad");
    graph::markov_chains::chains[4].active = true;
    graph::piano_roll_clips::newProjectStore();
    struct Case {
        NodeType type;
        std::vector<std::string> expect;
    } cases[] = {
        {NodeType::StepSequencer, {"None", "Seq 1"}},
        {NodeType::MarkovChain, {"None", "Chain 1", "Pad"}},
        {NodeType::PianoRoll, {"None", "Clip 1"}},
        {NodeType::OSCIn, {"None"}},  // the OSC address menu: nothing records addresses
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.type));
        test_support::CanvasFixture fx;
        MenuNode node(fx, k.type);
        // The menu's position among the components differs by node type, so it is looked up by
        // kind instead of by index.
        NodeComponent* menu = nullptr;
        for (NodeComponent& c : node.record->components) {
            if (isStoreDropdown(c.kind)) menu = &c;
        }
        ASSERT_NE(menu, nullptr);
        // The update is written out here because MenuNode::frame() drives component 0, which need
        // not be the menu found above.
        beginFrame();
        updateComponent(fx.gui(), *menu, canvasRect(*node.record, *menu), node.id, 0);
        EXPECT_EQ(entries(*menu), k.expect);
    }
    // Later tests share these stores, so the "Pad" chain must not stay behind in them.
    graph::step_sequences::resetStore();
    graph::markov_chains::newProjectStore();
}

TEST(StoreDropdowns, TheClipMenuShowsTheClipThatClipModSelects) {
    namespace clips = graph::piano_roll_clips;
    // A new store holds "Clip 1" and the two calls add two more. Taking the middle one out of use
    // leaves a gap, which shows that the remaining clips keep their names and do not move up.
    clips::newProjectStore();
    clips::createClip();
    clips::createClip();
    clips::clips[1].used = 0;  // "Clip 1" and "Clip 3" in use
    test_support::CanvasFixture fx;
    MenuNode roll(fx, NodeType::PianoRoll);
    roll.frame();
    EXPECT_EQ(entries(roll.menu()), (std::vector<std::string>{"None", "Clip 1", "Clip 3"}));
    // A null modulated_name means that no modulated clip is shown.
    EXPECT_EQ(roll.state().modulated_name, nullptr);

    // What the last block used while Clip Mod had a cable: 3, the second clip in use.
    graph::ModIntParam& index = fx.graph_fx.node(roll.id).data<graph::nodes::sequencing::piano_roll::State>().data.clip_index;
    index.modulated = 1;
    index.display = 3;
    roll.frame();
    // The name is compared through its pointer and length together, without relying on a zero at
    // its end.
    EXPECT_EQ(std::string_view(roll.state().modulated_name, roll.state().modulated_length), "Clip 3");
    // display keeps its 3 here, so the name has to disappear because of the modulated flag and not
    // because the value changed.
    index.modulated = 0;
    roll.frame();
    EXPECT_EQ(roll.state().modulated_name, nullptr);
    clips::newProjectStore();
}

// The console sink is a plain function with no object to write into, so the lines it receives are
// collected at namespace level.
std::vector<std::string> console_lines;
void keepConsole(std::string_view line) { console_lines.emplace_back(line); }

// Ctrl + click on the clip menu hides its shown Clip modulation port through the menu's
// own disconnect, which names itself when a cable cannot be removed.
TEST(StoreDropdowns, HidingTheClipModPortSaysWhenACableCannotBeRemoved) {
    graph::piano_roll_clips::newProjectStore();
    // Both runs expect the port to be hidden and the same disconnect to be issued; they differ in
    // whether an error line reaches the console.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the disconnect fails" : "the disconnect succeeds");
        graph::message_log::setConsoleSink(keepConsole);
        console_lines.clear();
        test_support::CanvasFixture fx;
        test_support::RecordingCommands commands;
        // Makes the recorded disconnect report an error, which is what the menu has to pass on in
        // its message.
        if (fails) commands.disconnect_error = Error::NotInitialized;
        const uint16_t source = fx.addPlaced({}, {graph::SignalKind::Integer}, {-20, 0});
        MenuNode roll(fx, NodeType::PianoRoll);
        GUIPort* mod_port = nullptr;
        // The modulation port belongs to the menu through its component index, 0, and not through
        // its place in the port list.
        for (GUIPort& p : roll.record->ports) {
            if (p.is_mod_port && p.component == 0) mod_port = &p;
        }
        ASSERT_NE(mod_port, nullptr);
        // The gesture hides a port that is shown, so the port has to be visible and connected
        // before the click.
        mod_port->visible = 1;
        fx.connect(source, 0, roll.id, mod_port->index);
        fx.gui().ctrl = 1;
        roll.press(1, 1);
        fx.gui().ctrl = 0;
        EXPECT_EQ(mod_port->visible, 0);
        EXPECT_FALSE(roll.state().open) << "the press is the gesture's, not the list's";
        EXPECT_EQ(commands.edits(), fmt::format("disconnect {}:0 -> {}:{}", source, roll.id, mod_port->index));
        const std::string failure = "error: Failed to disconnect clip mod port: error.NotInitialized";
        // With no lines collected the left side is an empty string, so the successful run also
        // proves that nothing was printed.
        EXPECT_EQ(console_lines.empty() ? "" : console_lines.back(), fails ? failure : "");
        graph::message_log::setConsoleSink(nullptr);
    }
    graph::message_log::resetForTesting();
}

TEST(StoreDropdowns, FullScratchGivesNoListAndTakesNoPress) {
    test_support::CanvasFixture fx;
    portalIn(fx, "x");
    MenuNode out(fx, NodeType::PortalOut);
    // A limit of 0 leaves no scratch memory for building the entries in the frame that carries the
    // press. The limit is shared by all components, so it goes back to its full size straight
    // after that frame.
    setScratchLimit(0);
    out.press(2, 1);
    setScratchLimit(scratch_capacity);
    EXPECT_TRUE(items(out.menu()).empty());
    EXPECT_FALSE(out.state().open);
    EXPECT_FALSE(fx.gui().open_popup.active);
}

// The capacity counts the closing zero. "abcdef" in 4 bytes keeps "abc", while "ab\xC3\xA9" in 4
// bytes keeps "ab": three bytes would fit, but the third is the first half of a two-byte
// character.
TEST(StoreDropdowns, NamesAreWrittenWholeOrCutAtACharacter) {
    struct Case {
        const char* name;
        uint64_t capacity;
        std::string entry, stored;
    } cases[] = {
        {"fits", 8, "abc", "abc"},
        {"cut to capacity - 1", 4, "abcdef", "abc"},
        {"no cut inside a character", 4, "ab\xC3\xA9", "ab"},
        {"None empties", 8, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        char bytes[16];
        // The filler and the wrong starting length make a terminator or length that writeName
        // failed to write visible, above all in the empty case.
        std::memset(bytes, 'z', sizeof bytes);
        uint64_t length = 99;
        writeName({bytes, &length, k.capacity}, k.entry);
        EXPECT_EQ(std::string(bytes, length), k.stored);
        EXPECT_EQ(bytes[length], 0);
    }

    // A MIDI device name of 40 bytes is kept whole, so the device can still be found by it.
    test_support::CanvasFixture fx;
    MenuNode midi(fx, NodeType::MIDIIn);
    NodeComponent& menu = midi.record->components[1];
    // Guards the fixed index 1: if the components were reordered, the test stops here instead of
    // writing a name through another component's binding.
    ASSERT_EQ(menu.kind, ComponentKind::midi_dropdown_menu);
    const std::string long_name(40, 'm');
    writeName(*nameBinding(menu), long_name);
    const auto& data = fx.graph_fx.node(midi.id).data<graph::nodes::midi::midi_in::MidiInState>().data;
    EXPECT_EQ(std::string(data.device_name, data.device_name_len), long_name);
}

}  // namespace
}  // namespace gui::canvas::node_components::store_dropdowns
