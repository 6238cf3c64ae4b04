// The step sequencers' and the Orca node's faces, built without a window: what each
// control is bound to, and what lights the playing step.
#include <gtest/gtest.h>

#include "base/allocators.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/sequencing/orca.h"
#include "graph/nodes/sequencing/piano_roll.h"
#include "graph/nodes/sequencing/sequencer.h"
#include "graph/nodes/sequencing/step_sequencer.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::sequencing {
namespace {

// Builds one node of the given type and runs that type's setup function on it, so a test can read
// the finished face with no window. Members are destroyed in reverse order, so the face and node
// go before the memory and the fixture they were built from.
struct Face {
    test_support::PoolFixture fx;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    explicit Face(NodeType type) {
        // Registration comes before the lookup by type at the end of this constructor. It runs
        // again for each Face, so several times in one test.
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        node = *made;
        // Setup gets the member `node`, not the result of init, because the tests compare the
        // addresses the face holds with those reached through `f.node`.
        EXPECT_TRUE(nodeSetupGUI(type)(memory, face, node));
    }
};

// The first three sequencers each have a block of their own, so one Face is gone before the next
// is built.
TEST(SequencerFaces, StepSwitchesAndCellsLightThePlayingStep) {
    {
        Face f(NodeType::Sequencer);
        auto& data = f.node.data<sequencer::Data>();
        EXPECT_EQ(f.face.width, 26);
        EXPECT_EQ(f.face.height, 3);
        // 16 pairs of a pitch knob and a step switch, which take indexes 0 to 31, and one more
        // component, the Steps knob, at 32.
        ASSERT_EQ(f.face.components.size(), 33u);
        for (size_t i = 0; i < 16; ++i) {
            const gui::NodeComponent& knob = f.face.components[2 * i];
            const gui::NodeComponent& step = f.face.components[2 * i + 1];
            EXPECT_EQ(knob.binding.target, &data.pitches[i]);
            // The last knob starts at 2 + 1.5 * 15 = 24.5, one spacing short of the face's width
            // of 26.
            EXPECT_EQ(knob.rect.x, 2 + 1.5f * float(i));
            EXPECT_EQ(step.kind, gui::ComponentKind::step_sequencer_switch);
            EXPECT_EQ(step.binding.target, &data.steps[i]);
            EXPECT_EQ(step.step_index, i);
            // The switch holds the address of the position, not a copy, so it can be compared with
            // `step_index` as the sequence moves without building the face again.
            EXPECT_EQ(step.current_step, &data.position);
        }
        // "Steps" is the Steps knob's hidden modulation port, on the input num_steps reads.
        const gui::GUIPort& steps = f.face.ports[sequencer::input_steps];
        EXPECT_EQ(steps.name, "Steps");
        EXPECT_EQ(steps.is_mod_port, 1);
        EXPECT_EQ(steps.visible, 0);
        // The link is checked both ways: the port leads through its component index to
        // `num_steps`, and `num_steps` names the port's index in `mod_port`.
        EXPECT_EQ(f.face.components[steps.component].binding.target, &data.num_steps);
        EXPECT_EQ(data.num_steps.mod_port, steps.index);
    }
    {
        Face f(NodeType::MatrixSequencer);
        auto& data = f.node.data<matrix_sequencer::Data>();
        ASSERT_EQ(f.face.components.size(), 64u);
        for (uint64_t c = 0; c < 8; ++c) {
            for (uint64_t r = 0; r < 8; ++r) {
                // Cells are stored column by column: column 2, row 3 is 2 * 8 + 3 = 19 in the
                // components, in `pitches` and in `cell_active` alike. Swapping the factors would
                // tie a cell to the pitch and light of its mirror image.
                const gui::NodeComponent& cell = f.face.components[c * 8 + r];
                EXPECT_EQ(cell.kind, gui::ComponentKind::matrix_cell);
                EXPECT_EQ(cell.rect.x, float(c));
                EXPECT_EQ(cell.rect.y, float(r));
                EXPECT_EQ(cell.binding.target, &data.pitches[c * 8 + r]);
                EXPECT_EQ(cell.highlight, &data.cell_active[c * 8 + r]);
            }
        }
        EXPECT_EQ(f.face.ports.size(), 8u);
    }
    {
        Face f(NodeType::ControlSequencer);
        auto& data = f.node.data<control_sequencer::Data>();
        const gui::NodeComponent& bars = f.face.components[0];
        EXPECT_EQ(bars.kind, gui::ComponentKind::bar_editor);
        // The editor's target is a binding that describes the array, not the array itself.
        EXPECT_EQ(bars.binding.target, &data.bar_binding);
        EXPECT_EQ(data.bar_binding.values, data.values);
        EXPECT_EQ(data.bar_binding.count, 16u);
        // `count` is the full 16 values, while `shown` points at the live number of steps, so
        // turning that parameter needs no new binding.
        EXPECT_EQ(data.bar_binding.shown, &data.num_steps.value);
        EXPECT_EQ(bars.config.min, -1.0f);
        EXPECT_EQ(bars.config.max, 1.0f);
    }
    Face f(NodeType::StepSequencer);
    EXPECT_EQ(f.face.width, 7);
    EXPECT_EQ(f.face.height, 2);
    ASSERT_EQ(f.face.components.size(), 1u);
    EXPECT_EQ(f.face.components[0].kind, gui::ComponentKind::sequence_dropdown_menu);
    auto& state = f.node.data<step_sequencer::State>();
    EXPECT_EQ(f.face.components[0].binding.target, &state.name_binding);
    EXPECT_EQ(state.name_binding.bytes, state.data.sequence_name);
    EXPECT_EQ(state.name_binding.capacity, 33u);  // a whole 32-byte sequence name
    ASSERT_EQ(f.face.ports.size(), 1u);
    EXPECT_EQ(f.face.ports[0].name, "Notes");
}

TEST(SequencerFaces, OrcaHasThreeIntegerKnobsAndTwoOutputs) {
    Face f(NodeType::Orca);
    auto& data = f.node.data<orca::OrcaData>();
    EXPECT_EQ(f.face.width, 6);
    EXPECT_EQ(f.face.height, 2.5f);
    // Both arrays follow the order of the face from left to right, and one index serves the
    // components and the parameter list.
    const ModIntParam* params[] = {&data.patch, &data.channel, &data.control};
    const std::string_view labels[] = {"Patch", "Note Ch", "Ctrl"};
    ASSERT_EQ(f.face.components.size(), 3u);
    ASSERT_EQ(f.face.params.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const gui::NodeComponent& knob = f.face.components[k];
        EXPECT_EQ(knob.kind, gui::ComponentKind::knob_int);
        EXPECT_EQ(knob.label, labels[k]);
        EXPECT_EQ(knob.binding.target, params[k]);
        // Knobs 2 wide at 0, 2 and 4 fill the face's width of 6 with no gap.
        EXPECT_EQ(knob.rect.x, 2.0f * float(k));
        EXPECT_EQ(knob.rect.width, 2);
        EXPECT_EQ(knob.rect.height, 2.5f);
        EXPECT_EQ(f.face.params[k].label, labels[k]);
        EXPECT_EQ(f.face.params[k].param, params[k]);
        EXPECT_EQ(f.face.params[k].has_mod_port, 0);
    }
    EXPECT_EQ(data.patch.max, 15);
    EXPECT_EQ(data.channel.max, 15);
    EXPECT_EQ(data.control.max, 35);
    // Hidden modulation ports are listed among a face's ports too, so a count of two also shows
    // that the knobs brought none.
    ASSERT_EQ(f.face.ports.size(), 2u);
    const std::pair<std::string_view, float> ports[] = {{"Notes", 1.0f}, {"CV", 2.0f}};
    for (size_t p = 0; p < 2; ++p) {
        EXPECT_EQ(f.face.ports[p].name, ports[p].first);
        EXPECT_EQ(f.face.ports[p].position, ports[p].second);
        EXPECT_EQ(f.face.ports[p].side, side_right);
        EXPECT_EQ(f.face.ports[p].is_output, 1);
        EXPECT_EQ(f.face.ports[p].index, p);
    }
}

TEST(SequencerFaces, PianoRollIsOneClipMenuCarryingTheHiddenClipPort) {
    Face f(NodeType::PianoRoll);
    EXPECT_EQ(f.face.width, 7);
    EXPECT_EQ(f.face.height, 2);
    ASSERT_EQ(f.face.components.size(), 1u);
    const gui::NodeComponent& menu = f.face.components[0];
    EXPECT_EQ(menu.kind, gui::ComponentKind::clip_dropdown_menu);
    EXPECT_TRUE(menu.label.empty());
    EXPECT_EQ(menu.rect.width, 7);
    EXPECT_EQ(menu.rect.height, 2);
    auto& state = f.node.data<piano_roll::State>();
    EXPECT_EQ(menu.binding.target, &state.name_binding);
    EXPECT_EQ(state.name_binding.bytes, state.data.clip_name);
    // The length is bound by address beside the bytes, so the binding reaches the node's own name
    // length and not a copy.
    EXPECT_EQ(state.name_binding.length, &state.data.clip_name_len);
    EXPECT_EQ(state.name_binding.capacity, 33u);  // a whole 32-byte clip name
    // The rows below fill these fields by position, so the order here must match theirs. `index`
    // counts inputs and outputs apart, which is why Play and Notes are both 0.
    struct Port {
        std::string_view name;
        uint8_t side, index, is_output, kind, visible, is_mod_port;
        float position;
    } expected[] = {
        {"Play", side_left, 0, 0, kindByte(SignalKind::Gate), 1, 0, 1.5f},
        {"Notes", side_right, 0, 1, kindByte(SignalKind::Note), 1, 0, 1.5f},
        {"Clip", side_left, piano_roll::input_clip_mod, 0, kindByte(SignalKind::Integer), 0, 1, 0},
    };
    // This stops the test on a wrong count, as the loop would otherwise index past the end of a
    // shorter port list.
    ASSERT_EQ(f.face.ports.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const gui::GUIPort& port = f.face.ports[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(port.name, expected[i].name);
        EXPECT_EQ(port.side, expected[i].side);
        EXPECT_EQ(port.index, expected[i].index);
        EXPECT_EQ(port.is_output, expected[i].is_output);
        EXPECT_EQ(port.kind, expected[i].kind);
        EXPECT_EQ(port.visible, expected[i].visible);
        EXPECT_EQ(port.is_mod_port, expected[i].is_mod_port);
        EXPECT_EQ(port.position, expected[i].position);
    }
    // Port 2 is Clip, and component 0 is the menu, the only component it could belong to.
    EXPECT_EQ(f.face.ports[2].component, 0);
    // The node's own input must have the same signal kind as the face's port for it, checked in
    // the table above.
    EXPECT_EQ(f.node.inputs[piano_roll::input_clip_mod].kind, kindByte(SignalKind::Integer));
}

}  // namespace
}  // namespace graph::nodes::sequencing
