// GUI node records: where a modulation port may go, the default output, parameter
// descriptors from components, making a record for a live node, and the watch that
// turns a component's edit into a parameter edit.
#include "gui/nodes/gui_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/allocators.h"
#include "graph/core/mod_param.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/support/recording_commands.h"
#include "support/graph_fixture.h"

namespace gui {
namespace {

using graph::SignalKind;
namespace components = canvas::node_components;

// A port with just the fields that the search for a free place depends on; the rest keep their
// defaults. The position is measured along the side.
GUIPort sidePort(uint8_t side, float position, bool visible, bool mod = false) {
    GUIPort p;
    p.side = side;
    p.position = position;
    p.visible = visible;
    p.is_mod_port = mod;
    return p;
}

TEST(GUINodeRecords, ModulationPortsGoWhereTheGapIsWidestNearestTheMiddle) {
    struct Case {
        float length;
        std::vector<GUIPort> ports;  // on the left side unless said otherwise
        // Empty means that the side has no place left, or is too short to have one.
        std::optional<float> expected;
    };
    // Places lie half a unit apart and keep half a unit from both ends. On a side of 4 with a port
    // at 1.0, 3.5 wins as it is 2.5 away. With ports at 1.5 and 2.5 on a side of 3, 0.5 wins: it
    // is 1.0 from the nearest port, while 1.0 and 2.0 are just 0.5 away. In the full case the port
    // at 1.0 is a modulation port and takes up its place like the others.
    const Case cases[] = {
        {1, {}, 0.5f},
        {2, {}, 1.0f},
        {2.5f, {}, 1.0f},  // 1.0 and 1.5 equally near the middle: the lower wins
        {3, {}, 1.5f},
        {0.5f, {}, std::nullopt},
        {0.99f, {}, std::nullopt},
        {4, {sidePort(graph::side_left, 2.0f, true)}, 0.5f},  // 0.5 and 3.5 tie
        {4, {sidePort(graph::side_left, 1.0f, true)}, 3.5f},
        {3, {sidePort(graph::side_left, 1.5f, true), sidePort(graph::side_left, 2.5f, true)}, 0.5f},
        {2,
         {sidePort(graph::side_left, 0.5f, true), sidePort(graph::side_left, 1.0f, true, true),
          sidePort(graph::side_left, 1.5f, true)},
         std::nullopt},
        // Invisible ports and ports of other sides never block a place.
        {2, {sidePort(graph::side_left, 1.0f, false)}, 1.0f},
        {2, {sidePort(graph::side_right, 1.0f, true)}, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<GUIPort> ports = c.ports;
        GUINode record;
        record.height = c.length;
        record.width = 9;  // the left side's length is the height
        record.ports = ports;
        const auto got = record.findFreeModPortPosition(graph::side_left | 4);  // only the low two bits count
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", " << c.ports.size() << " ports");
        // Compared first, so that the value is read below just when there is one.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.expected);
        }
    }
    // Top and bottom measure along the width.
    GUINode wide;
    // Bottom uses the width of 3 and gets its middle, 1.5. Right uses the height of 0.5, which is
    // too short for a port.
    wide.width = 3;
    wide.height = 0.5f;
    EXPECT_EQ(wide.findFreeModPortPosition(graph::side_bottom), 1.5f);
    EXPECT_EQ(wide.findFreeModPortPosition(graph::side_right), std::nullopt);
}

TEST(GUINodeRecords, DefaultOutputIsTheVisibleFlaggedOneElseTheOnlyVisibleOne) {
    const auto out = [](uint8_t index, bool visible, bool is_default) {
        GUIPort p;
        p.is_output = 1;
        p.index = index;
        p.visible = visible;
        p.is_default = is_default;
        return p;
    };
    GUIPort input;  // an input never counts as an output
    input.visible = 1;
    input.is_default = 1;
    struct Case {
        std::vector<GUIPort> ports;
        int expected;  // index of the port found, -1 none
    };
    // With two visible outputs and no flag the choice is open, and the answer is none rather than
    // the first. With one visible output there is nothing to choose, so it counts without a flag.
    const Case cases[] = {
        {{out(0, true, false), out(1, true, true)}, 1},
        {{out(0, true, false), out(1, true, false)}, -1},
        {{out(0, true, false), out(1, false, false)}, 0},
        {{out(0, true, false), out(1, false, true)}, 0},  // an invisible default is ignored
        {{input}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        const auto got = GUINode::getDefaultOutput(c.ports);
        EXPECT_EQ(got ? int(got->index) : -1, c.expected);
    }
    // The same rule over inputs.
    EXPECT_TRUE(GUINode::getDefaultInput(std::vector<GUIPort>{input}).has_value());
}

TEST(GUINodeRecords, DescriptorsComeFromParameterBindingsWithTheirModulationPorts) {
    graph::ModParam level;
    bool plain_flag = false;
    graph::ModIntParam steps;
    // Two components are bound to parameters that can be modulated and one to a plain bool. The
    // bool gets no descriptor, so the second descriptor belongs to the third component.
    std::vector<NodeComponent> components(3);
    components[0].kind = ComponentKind::knob;
    components[0].label = "Level";
    components[0].binding = {BindingTag::float_param, &level};
    components[1].kind = ComponentKind::toggle;
    components[1].binding = {BindingTag::bool_field, &plain_flag};
    components[2].kind = ComponentKind::knob_int;
    components[2].label = "Steps";
    components[2].binding = {BindingTag::int_param, &steps};
    std::vector<GUIPort> ports = {GUIPort{}, modPort("Level Mod", 1, 0)};  // hidden modulation port

    allocators::ArenaMemorySource memory;
    GUINode record;
    record.components = components;
    record.ports = ports;
    ASSERT_TRUE(buildParamDescriptorsFromComponents(memory, record));
    ASSERT_EQ(record.params.size(), 2u);
    EXPECT_EQ(record.params[0].label, "Level");
    EXPECT_EQ(record.params[0].param, &level);
    EXPECT_EQ(record.params[0].kind, ParamKind::Float);
    EXPECT_EQ(record.params[0].has_mod_port, 1);
    // The port is found although it is hidden. "Steps" has no modulation port, so its flag is 0
    // and its mod_port must not be read as an index.
    EXPECT_EQ(record.params[0].mod_port, 1);
    EXPECT_EQ(record.params[1].kind, ParamKind::Integer);
    EXPECT_EQ(record.params[1].has_mod_port, 0);

    // A node without parameter bindings keeps what it had; a failed allocation too.
    GUINode plain;
    // Just the toggle, the one component without a parameter binding.
    std::vector<NodeComponent> only_toggle(components.begin() + 1, components.begin() + 2);
    plain.components = only_toggle;
    // A record's params are a view, so comparing the address shows whether the list was replaced
    // or left alone.
    ParamDescriptor kept[1];
    plain.params = kept;
    ASSERT_TRUE(buildParamDescriptorsFromComponents(memory, plain));
    EXPECT_EQ(plain.params.data(), kept);
    allocators::ArenaMemorySource failing;
    // The very first allocation fails, so the call has to report it before it changes the record.
    failing.failAfter(0);
    GUINode full;
    full.components = components;
    full.params = kept;
    EXPECT_EQ(buildParamDescriptorsFromComponents(failing, full).error(), Error::OutOfMemory);
    EXPECT_EQ(full.params.data(), kept);
}

// A face for test nodes: leaves the size alone, shows the node's first input and first
// output, and a port naming an input the node does not have.
Status testFace(allocators::MemorySource& memory, GUINode& gui_node, const graph::Node&) {
    if (auto made = allocateGUINode(memory, gui_node, 1, 3, 0); !made) return made;
    gui_node.ports[0].index = 0;
    gui_node.ports[1].index = 0;
    gui_node.ports[1].is_output = 1;
    // The test node has a single input, so nothing in the engine answers to index 9. The kind is
    // set here by hand to show that it is then left as it was.
    gui_node.ports[2].index = 9;
    gui_node.ports[2].kind = graph::kindByte(SignalKind::Note);
    gui_node.components[0].kind = ComponentKind::dropdown_menu;
    return {};
}

// Takes its memory first and fails afterwards, so there is something that the caller has to give
// back.
Status failingFace(allocators::MemorySource& memory, GUINode& gui_node, const graph::Node&) {
    if (auto made = allocateGUINode(memory, gui_node, 2, 2, 2); !made) return made;
    return std::unexpected(Error::OutOfMemory);
}

// Puts a face in place for the Empty node type and clears it at the end of the block. The
// destructor does this also when a failed ASSERT leaves the test early, so the face does not reach
// other tests.
struct TestFaceScope {
    explicit TestFaceScope(graph::SetupGUIFn setup) { graph::registerNodeGUI(graph::NodeType::Empty, setup, nullptr); }
    ~TestFaceScope() { graph::registerNodeGUI(graph::NodeType::Empty, nullptr, nullptr); }
};

// A start value other than zero, so that a state the template filled in can be told from one that
// was merely cleared.
void dropdownTemplate(ComponentState& state) { state.as<int32_t>() = -1; }

TEST(GUINodeRecords, CreatedRecordTakesLivePortKindsAndStartsFromTemplates) {
    test_support::GraphFixture fx;
    // The two kinds differ from each other and from the Note that the face sets, so a kind taken
    // from the wrong port shows.
    const uint16_t id = fx.add({SignalKind::Gate}, {SignalKind::IntegerList});
    components::resetComponentKinds();
    // Neither update nor drawing is needed here; the kind is registered for its template alone.
    components::registerComponentKind(ComponentKind::dropdown_menu, nullptr, nullptr, dropdownTemplate);
    {
        TestFaceScope face(testFace);
        allocators::ArenaMemorySource memory;
        auto made = createGUINode(fx.node(id), {5, 7}, memory);
        ASSERT_TRUE(made);
        // The face does not touch the size, so 5 by 5 is what a record starts with.
        EXPECT_EQ(made->width, 5);
        EXPECT_EQ(made->height, 5);
        EXPECT_EQ(made->position, (std::array<float, 2>{5, 7}));
        EXPECT_EQ(made->node_id, id);
        EXPECT_EQ(made->subpatch_id, 0);
        EXPECT_FALSE(made->hidden);
        // The face left this kind unset. It comes from the live node's port with the same index
        // and direction, so a face need not repeat it.
        EXPECT_EQ(made->ports[0].kind, graph::kindByte(SignalKind::Gate));
        EXPECT_EQ(made->ports[1].kind, graph::kindByte(SignalKind::IntegerList));
        EXPECT_EQ(made->ports[2].kind, graph::kindByte(SignalKind::Note)) << "no such input: the set-up's kind stays";
        EXPECT_EQ(made->components[0].state.tag, uint8_t(ComponentKind::dropdown_menu));
        EXPECT_EQ(made->components[0].state.as<int32_t>(), -1);
    }
    {
        TestFaceScope face(failingFace);
        allocators::ArenaMemorySource memory;
        auto made = createGUINode(fx.node(id), {0, 0}, memory);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), Error::OutOfMemory);
        // The face had allocated before it failed, so a count of 0 shows that those blocks were
        // freed and not merely that none were taken.
        EXPECT_EQ(memory.liveBlocks(), 0u) << "what the set-up took is given back";
    }
    components::resetComponentKinds();
}

// Watched updates: the test kinds write a new value into what they are bound to.
void setFloatParam(GUI&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    static_cast<graph::ModParam*>(c.binding.target)->value = 0.75f;
}
// Writes the fourth bar, so the list it is bound to must have at least four values.
void setBars(GUI&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    static_cast<graph::nodes::oscillators::BarEditorBinding*>(c.binding.target)->values[3] = 9;
}
void setToggle(GUI&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    static_cast<graph::ModToggle*>(c.binding.target)->value = 1;
}

TEST(GUINodeRecords, WatchedUpdatesReportWhatTheyChangedWithTheOldBytes) {
    components::resetComponentKinds();
    components::registerComponentKind(ComponentKind::knob, setFloatParam, nullptr);
    components::registerComponentKind(ComponentKind::bar_editor, setBars, nullptr);
    components::registerComponentKind(ComponentKind::button, setToggle, nullptr);  // not a watched kind
    // Stands in for the command system and keeps each finished watch, so the old bytes can be read
    // without a history.
    test_support::RecordingCommands commands;
    GUI gui;

    graph::ModParam level;
    level.value = 0.25f;
    NodeComponent knob;
    knob.kind = ComponentKind::knob;
    knob.binding = {BindingTag::float_param, &level};
    runWatched(gui, knob, {}, 1, 0);
    ASSERT_EQ(commands.watches.size(), 1u);
    ASSERT_EQ(commands.watches[0].size(), 1u);
    float old = 0;
    // The watch holds raw bytes, so the old value is copied out rather than read through a float
    // pointer. It must be 0.25 although the parameter is 0.75 by now: the bytes were kept before
    // the update ran.
    std::memcpy(&old, commands.watches[0][0].data(), 4);
    EXPECT_EQ(old, 0.25f);
    EXPECT_EQ(level.value, 0.75f);

    graph::ModToggle gate;
    NodeComponent button;
    button.kind = ComponentKind::button;
    button.binding = {BindingTag::bool_param, &gate};
    // The update still runs and the gate is set; what is left out is the watch, so the count stays
    // at 1.
    runWatched(gui, button, {}, 1, 1);
    EXPECT_EQ(commands.watches.size(), 1u) << "a button's presses are not parameter edits";
    EXPECT_EQ(gate.value, 1);

    // A bar list is watched whole up to 512 values; a longer one is edited unwatched.
    for (const uint64_t count : {512u, 513u}) {
        std::vector<float> values(count, 0.0f);
        // The binding refers to the values rather than holding them, so the bytes to watch are
        // those of the vector: 512 floats of 4 bytes make one range of 2048.
        graph::nodes::oscillators::BarEditorBinding bars{values.data(), count, nullptr, nullptr};
        NodeComponent editor;
        editor.kind = ComponentKind::bar_editor;
        editor.binding = {BindingTag::bar_editor, &bars};
        // Counted afresh in each round, as the watch of the first list is still there when the
        // longer one runs.
        const size_t before = commands.watches.size();
        runWatched(gui, editor, {}, 1, 2);
        EXPECT_EQ(values[3], 9.0f);
        if (count == 512) {
            ASSERT_EQ(commands.watches.size(), before + 1);
            EXPECT_EQ(commands.watch_range_counts.back(), 1u);
            ASSERT_EQ(commands.watches.back().size(), 1u);
            EXPECT_EQ(commands.watches.back()[0].size(), 2048u);
        } else {
            EXPECT_EQ(commands.watches.size(), before) << "513 values make no undo step";
        }
    }
    components::resetComponentKinds();
}

}  // namespace
}  // namespace gui
