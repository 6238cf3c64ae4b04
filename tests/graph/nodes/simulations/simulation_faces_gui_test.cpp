// The simulations' faces, built without a window: the trace display, the knobs and the
// hidden modulation ports they carry, the Chaotic LFO's attractor menu, the Ball Pit's
// box and the Gravity Sequencer's knobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/simulations/ball_pit.h"
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/gravity_sequencer.h"
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/moving_point.h"
#include "graph/nodes/simulations/three_body.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::simulations {
namespace {

// Builds a node and its face in memory, so that tests can read the resulting components, ports and
// parameter descriptors as plain data. The constructor registers the face builders, creates the
// node and lets the builder for its type fill `face`. The tests then compare positions, labels and
// binding addresses with tables, and the addresses must lie in this very node's state. Two
// numberings run through the checks: a port's place in the face's list and its index among the
// node's inputs or outputs.
struct Face {
    test_support::PoolFixture fx{128};  // room for the Ball Pit's 80 ball buffers
    // Members are destroyed in reverse order, so the face goes before the node it points into, and
    // both go before the memory and pool declared above them.
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    explicit Face(NodeType type) {
        // Has to come before `nodeSetupGUI`, which picks the builder by node type. It runs again
        // for each Face a test makes.
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        // The node is put in its member first and the builder is given that member, so nothing on
        // the face refers to the constructor's local.
        node = *made;
        EXPECT_TRUE(nodeSetupGUI(type)(memory, face, node));
    }
};

// One expected face. `leading` includes the display itself, so the display is always component
// `leading - 1` and the first knob is component `leading`. `trace` is a function because each node
// type keeps its trace in a different state type.
struct FaceCase {
    NodeType type;
    float width, height;
    size_t leading;  // components before the knobs
    gui::ComponentRect display;
    std::vector<std::string> knobs;  // in order, at (2k, knob_y, 2, 2.5)
    float knob_y;
    std::vector<std::pair<std::string, float>> outputs;
    const XyTraceBuffer* (*trace)(const Node&);
};

TEST(SimulationFaces, DisplayKnobsAndHiddenModulationPortsFollowTheLayout) {
    // Bouncing Ball and Magnetic Particle share one state type, so one accessor serves both.
    const auto moving = [](const Node& n) -> const XyTraceBuffer* { return &n.data<MovingPointState>().trace; };
    // The sizes add up: knobs are 2 wide and 2.5 high, so a display 6 high over a knob row gives
    // 8.5. The Chaotic LFO has a menu 1.5 high on top, which pushes its display to 1.5, its knobs
    // to 7.5 and its height to 10.
    const FaceCase cases[] = {
        {NodeType::BouncingBall,
         6,
         8.5f,
         1,
         {0, 0, 6, 6},
         {"Speed", "Shape", "Gravity"},
         6,
         {{"X", 2.0f}, {"Y", 4.0f}},
         moving},
        {NodeType::MagneticParticle,
         6,
         8.5f,
         1,
         {0, 0, 6, 6},
         {"Speed", "Field", "Warp"},
         6,
         {{"X", 2.0f}, {"Y", 4.0f}},
         moving},
        {NodeType::LorenzLFO,
         8,
         10,
         2,
         {0, 1.5f, 8, 6},
         {"Speed", "Amp", "A", "B"},
         7.5f,
         {{"X", 3.0f}, {"Y", 6.0f}},
         [](const Node& n) -> const XyTraceBuffer* { return &n.data<lorenz_lfo::State>().trace; }},
        {NodeType::DoublePendulum,
         6,
         8.5f,
         1,
         {0, 0, 6, 6},
         {"Speed", "Length", "Mass"},
         6,
         {{"X1", 1.0f}, {"Y1", 2.0f}, {"X2", 3.0f}, {"Y2", 4.0f}},
         [](const Node& n) -> const XyTraceBuffer* { return &n.data<double_pendulum::State>().trace; }},
        {NodeType::ThreeBody,
         8,
         8.5f,
         1,
         {0, 0, 8, 6},
         {"Speed", "Mass", "Zoom", "Bound"},
         6,
         {{"X1", 1.0f}, {"Y1", 2.0f}, {"X2", 3.0f}, {"Y2", 4.0f}, {"X3", 5.0f}, {"Y3", 6.0f}},
         [](const Node& n) -> const XyTraceBuffer* { return &n.data<three_body::State>().trace; }},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        Face f(c.type);
        EXPECT_EQ(f.face.width, c.width);
        EXPECT_EQ(f.face.height, c.height);
        // Asserted rather than expected, because the indexing below relies on exactly this many
        // components.
        ASSERT_EQ(f.face.components.size(), c.leading + c.knobs.size());
        const gui::NodeComponent& display = f.face.components[c.leading - 1];
        EXPECT_EQ(display.kind, gui::ComponentKind::xy_display);
        EXPECT_EQ(display.binding.tag, gui::BindingTag::xy);
        // The display must point at the trace inside this node's state, not merely at one with
        // equal contents.
        EXPECT_EQ(display.binding.target, c.trace(f.node));
        EXPECT_TRUE(display.label.empty());
        EXPECT_EQ(display.rect.x, c.display.x);
        EXPECT_EQ(display.rect.y, c.display.y);
        EXPECT_EQ(display.rect.width, c.display.width);
        EXPECT_EQ(display.rect.height, c.display.height);

        // Ports come as one modulation input per knob, followed by the outputs. Three Body, for
        // instance, has 4 + 6 = 10, with its first output at place 4.
        ASSERT_EQ(f.face.ports.size(), c.knobs.size() + c.outputs.size());
        ASSERT_EQ(f.face.params.size(), c.knobs.size());
        for (size_t k = 0; k < c.knobs.size(); ++k) {
            SCOPED_TRACE(c.knobs[k]);
            const gui::NodeComponent& knob = f.face.components[c.leading + k];
            EXPECT_EQ(knob.kind, gui::ComponentKind::knob);
            EXPECT_EQ(knob.label, c.knobs[k]);
            EXPECT_EQ(knob.rect.x, 2.0f * float(k));
            EXPECT_EQ(knob.rect.y, c.knob_y);
            EXPECT_EQ(knob.rect.width, 2.0f);
            EXPECT_EQ(knob.rect.height, 2.5f);
            // Input k is the knob's modulation input, hidden on the left at k.
            const ModParam& param = *static_cast<const ModParam*>(knob.binding.target);
            // The parameter's own input number and the port's place in the list are both k on
            // these faces, as they have no other inputs. The Gravity Sequencer's face tells the
            // two apart.
            EXPECT_EQ(param.mod_port, k);
            EXPECT_EQ(param.has_mod_port, 1);
            const gui::GUIPort& port = f.face.ports[k];
            EXPECT_EQ(port.name, c.knobs[k]);
            EXPECT_EQ(port.index, k);
            EXPECT_EQ(port.is_output, 0);
            EXPECT_EQ(port.position, float(k));
            EXPECT_EQ(port.side, side_left);
            EXPECT_EQ(port.visible, 0);
            EXPECT_EQ(port.is_mod_port, 1);
            // Ties the hidden port to its knob by component number, which counts the leading
            // components too: the Chaotic LFO's first knob is component 2.
            EXPECT_EQ(port.component, c.leading + k);
            const gui::ParamDescriptor& d = f.face.params[k];
            EXPECT_EQ(d.label, c.knobs[k]);
            EXPECT_EQ(d.param, knob.binding.target);
            EXPECT_EQ(d.has_mod_port, 1);
            EXPECT_EQ(d.mod_port, k);
        }
        for (size_t o = 0; o < c.outputs.size(); ++o) {
            const gui::GUIPort& port = f.face.ports[c.knobs.size() + o];
            EXPECT_EQ(port.name, c.outputs[o].first);
            EXPECT_EQ(port.position, c.outputs[o].second);
            EXPECT_EQ(port.is_output, 1);
            // Output indices start again at 0, although the outputs stand after the inputs in the
            // list.
            EXPECT_EQ(port.index, o);
            EXPECT_EQ(port.side, side_right);
            EXPECT_EQ(port.visible, 1);
        }
    }
}

TEST(SimulationFaces, TheAttractorMenuIsTheNodesChoiceAndFollowsAppliedRecords) {
    Face f(NodeType::LorenzLFO);
    auto& state = f.node.data<lorenz_lfo::State>();
    const gui::NodeComponent& menu = f.face.components[0];
    EXPECT_EQ(menu.kind, gui::ComponentKind::dropdown_menu);
    EXPECT_EQ(menu.binding.target, &state.menu_attractor);
    EXPECT_EQ(menu.rect.width, 8.0f);
    EXPECT_EQ(menu.rect.height, 1.5f);
    ASSERT_EQ(menu.config.options.size(), 8u);
    EXPECT_EQ(menu.config.options[4], "Halvorsen");

    // The canvas's refresh hook carries a choice on the menu into the node...
    ASSERT_NE(f.node.refreshGUI, nullptr);
    // Only the menu differs from the data at this point, so the hook takes the menu's side. Entry
    // 7 is Duffing, and A and B are replaced by that attractor's own 0.3 and 1.2.
    state.menu_attractor = 7;
    f.node.refreshGUI(f.face, f.node);
    EXPECT_EQ(state.data.attractor, lorenz_lfo::Attractor::Duffing);
    EXPECT_EQ(state.data.param_a.value, 0.3f);
    EXPECT_EQ(state.data.param_b.value, 1.2f);
    // ...and shows an attractor set by a record, leaving its A and B alone.
    state.data.attractor = lorenz_lfo::Attractor::Aizawa;
    // A value other than the one Aizawa would be given on a menu choice is what shows that the
    // hook left A alone.
    state.data.param_a.value = 0.5f;
    f.node.refreshGUI(f.face, f.node);
    EXPECT_EQ(state.menu_attractor, 2);
    EXPECT_EQ(state.data.param_a.value, 0.5f);
}

TEST(SimulationFaces, TheBallPitShowsItsBoxOverEightKnobsAndEveryPort) {
    Face f(NodeType::BallPit);
    auto& state = f.node.data<ball_pit::State>();
    EXPECT_EQ(f.face.width, 16);
    EXPECT_EQ(f.face.height, 10.5f);
    // The box and its eight knobs. The knobs fill the width, 8 x 2 = 16, and the box's 8 plus a
    // knob's 2.5 make the height of 10.5.
    ASSERT_EQ(f.face.components.size(), 9u);
    const gui::NodeComponent& box = f.face.components[0];
    EXPECT_EQ(box.kind, gui::ComponentKind::ball_pit_display);
    EXPECT_EQ(box.binding.tag, gui::BindingTag::ball_pit);
    EXPECT_EQ(box.binding.target, &state.view);
    EXPECT_EQ(box.rect.width, 16);
    EXPECT_EQ(box.rect.height, 8);
    const struct {
        const char* label;
        // An untyped address, because the ball count is an integer setting and the other seven are
        // not. `integer` selects the matching kind of knob.
        const void* bound;
        bool integer;
    } knobs[] = {{"Speed", &state.data.speed, false},     {"Gravity", &state.data.gravity, false},
                 {"Turb", &state.data.turbulence, false}, {"Bounce", &state.data.bounce, false},
                 {"Min", &state.data.min_size, false},    {"Max", &state.data.max_size, false},
                 {"Balls", &state.data.ball_count, true}, {"Length", &state.data.note_length_ms, false}};
    for (size_t k = 0; k < 8; ++k) {
        const gui::NodeComponent& c = f.face.components[1 + k];
        EXPECT_EQ(c.label, knobs[k].label);
        EXPECT_EQ(c.binding.target, knobs[k].bound);
        EXPECT_EQ(c.kind, knobs[k].integer ? gui::ComponentKind::knob_int : gui::ComponentKind::knob);
        EXPECT_EQ(c.rect.x, 2.0f * float(k));
        EXPECT_EQ(c.rect.y, 8.0f);
    }
    // The list gives the order as well as the places. After "Pitches" at 4, the other six start at
    // 1 and follow each other at steps of 1.75.
    const std::vector<std::pair<std::string, float>> ports = {{"Pitches", 4.0f}, {"Notes", 1.0f}, {"Pitch", 2.75f},
                                                              {"Gate", 4.5f},    {"X", 6.25f},    {"Y", 8.0f},
                                                              {"Size", 9.75f}};
    ASSERT_EQ(f.face.ports.size(), ports.size());
    for (size_t p = 0; p < ports.size(); ++p) {
        EXPECT_EQ(f.face.ports[p].name, ports[p].first);
        EXPECT_EQ(f.face.ports[p].position, ports[p].second);
        EXPECT_EQ(f.face.ports[p].visible, 1);
    }
    // These knobs carry no modulation ports, and none of them is listed as a modulatable
    // parameter.
    EXPECT_TRUE(f.face.params.empty());
}

TEST(SimulationFaces, TheGravitySequencersKnobsCarryTheirModPorts) {
    Face f(NodeType::GravitySequencer);
    auto& data = f.node.data<gravity_sequencer::State>().data;
    EXPECT_EQ(f.face.width, 8);
    EXPECT_EQ(f.face.height, 2.5f);
    // In the order the knobs stand on the face, which is not the order of their inputs: Chaos
    // comes third but is input 5, and Rate comes last but is input 4.
    const struct {
        const char* label;
        const ModParam* param;
        uint8_t input;
    } knobs[] = {{"Gravity", &data.gravity, 2},
                 {"Bounce", &data.bounce_factor, 3},
                 {"Chaos", &data.chaos, 5},
                 {"Rate", &data.spawn_rate, 4}};
    ASSERT_EQ(f.face.components.size(), 4u);
    ASSERT_EQ(f.face.ports.size(), 8u);
    for (uint8_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(knobs[k].label);
        const gui::NodeComponent& c = f.face.components[k];
        EXPECT_EQ(c.kind, gui::ComponentKind::knob);
        EXPECT_EQ(c.label, knobs[k].label);
        EXPECT_EQ(c.binding.target, knobs[k].param);
        EXPECT_EQ(c.rect.x, 2.0f * k);
        EXPECT_EQ(knobs[k].param->mod_port, knobs[k].input);
        // Four visible ports come first, then the modulation ports by input number, starting at
        // input 2. Chaos, input 5, is therefore at place 4 + 5 - 2 = 7.
        const gui::GUIPort& port = f.face.ports[4 + knobs[k].input - 2];
        EXPECT_EQ(port.name, std::string(knobs[k].label) + " Mod");
        EXPECT_EQ(port.index, knobs[k].input);
        EXPECT_EQ(port.is_mod_port, 1);
        EXPECT_EQ(port.visible, 0);
        // The port points back to its knob by place on the face, so Rate's port, at place 6, names
        // component 3.
        EXPECT_EQ(port.component, k);
    }
    // The descriptors follow the input order, with Rate before Chaos, unlike the knobs.
    const std::vector<std::string> listed = {"Gravity", "Bounce", "Rate", "Chaos"};
    ASSERT_EQ(f.face.params.size(), 4u);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.face.params[i].label, listed[i]);
        // Here `mod_port` is the port's place in the face's list, 4 to 7, while the port's `index`
        // is the node's input, 2 to 5. Mixing the two up would attach a cable to the wrong port.
        EXPECT_EQ(f.face.params[i].mod_port, 4 + i);
        EXPECT_EQ(f.face.ports[4 + i].index, 2 + i);
    }
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(f.face.ports[p].visible, 1);
}

}  // namespace
}  // namespace graph::nodes::simulations
