// The canvas reads the engine's node records while the audio thread runs blocks and
// changes cables. Under ThreadSanitizer this test fails on any read the two threads do
// not agree on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/commands.h"
#include "graph/services/global_context.h"
#include "graph/core/graph_lock.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/envelope_gui.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/random/perlin_noise.h"
#include "graph/nodes/simulations/ball_pit.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/connection_manager.h"
#include "gui/content_views.h"
#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/canvas/node_manager.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace gui {
namespace {

using graph::GraphCommand;
using graph::SignalKind;

// This thread plays the GUI: it posts one cable command, then keeps drawing and reading responses
// until the engine answers, so reads of the nodes overlap the block in which the change is
// applied. Nothing about the picture is checked; the assertions only prove that both threads
// really did their work.
TEST(CanvasThreads, DrawingARunningPatchWhileItsCablesChange) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    gui.settings.show_hidden_nodes = true;
    const uint16_t audio_source = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    const uint16_t control_source = fx.addPlaced({}, {SignalKind::Control}, {0, 10});
    const uint16_t generic =
        fx.addPlaced({SignalKind::Generic}, {SignalKind::Generic}, {10, 0}, graph::NodeType::Attenuverter);
    // The edge goes straight into the GUI's list and the test does not edit it again, so drawEdges
    // has a cable to draw whether or not the engine has the connection at that moment.
    gui.edges.push_back({audio_source, generic, 0, 0});
    // The default patch's two nodes, with their own faces and refresh hooks.
    registerAllNodeGUIs();
    // These two are added without a canvas record, so the loop below makes one for each through
    // createGUINode, after registerAllNodeGUIs has run.
    const uint16_t tap = fx.graph_fx.addReal(graph::NodeType::BusTap);
    const uint16_t out = fx.graph_fx.addReal(graph::NodeType::AudioOutput);
    for (const uint16_t id : {tap, out}) {
        // The x position is the id times 10 grid units, so the two records cannot stand on the
        // same spot.
        auto record = createGUINode(fx.graph_fx.node(id), {float(id) * 10, 20});
        ASSERT_TRUE(record);
        gui.gui_nodes.insert(std::move(*record));
    }
    fx.connect(tap, 0, out, 0);
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // A grid unit is 10 world units here, so the node at grid x 10 has its left edge at world x
    // 100 and this point lies 4 units outside it, near the top.
    gui.mouse_world = {96, 2};  // over the generic input: its tooltip reads the live port

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    // The patch is complete and unpaused before the audio thread exists, so the setup above runs
    // on one thread.
    g.paused.store(0);
    test_support::AudioThread audio(g);
    // The deadline ends every wait in the test, so an engine that stops answering shows up as a
    // wrong count below instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int answered = 0;
    for (int frame = 0; frame < 300 && std::chrono::steady_clock::now() < deadline; ++frame) {
        // The pattern repeats every four frames: 0 connects the audio source, 1 disconnects it, 2
        // connects the control source, 3 disconnects it. Each disconnect thus names the cable made
        // one frame earlier, and the Generic port meets both signal kinds in turn.
        const uint16_t source = frame % 4 < 2 ? audio_source : control_source;
        const GraphCommand command = frame % 2 == 0 ? GraphCommand::connect(source, 0, generic, 0)
                                                    : GraphCommand::disconnect(source, 0, generic, 0);
        ASSERT_TRUE(g.commandRing()->push(command));
        // Draw and refresh while the command is on its way, then until it is answered.
        graph::GraphResponse response;
        bool done = false;
        // Drawing comes before the response ring is read, so even a command answered at once gets
        // at least one full pass of edges, nodes and flags.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            cairnlib::renderer::beginFrameCommands();
            connection_manager::drawEdges(gui);
            node_manager::drawNodes(gui);
            node_manager::handleNodeFlags(gui);
            // The ring is emptied on each pass and every response counts, whatever its tag, so the
            // total of 300 holds only if each command gets exactly one answer.
            while (g.responseRing()->pop(response)) {
                done = true;
                ++answered;
            }
        }
    }
    EXPECT_EQ(answered, 300);
    // Without a single block run, the loop would have had no other thread to race with.
    EXPECT_GT(audio.blocks(), 0u);
    cairnlib::renderer::beginFrameCommands();
}

// A subpatch view drawn while the engine makes nodes: finding the view's container reads
// no slot the command drain may be filling.
TEST(CanvasThreads, DrawingASubpatchViewWhileNodesAreAdded) {
    // The limit has to cover the 60 Gain nodes added by the loop as well as the inner node, the
    // container and the boundary node.
    test_support::CanvasFixture fx(96);
    GUI& gui = fx.gui();
    registerAllNodeGUIs();
    const uint16_t inner = fx.addPlaced({}, {}, {0, 40});
    gui.selection.add(inner);
    ASSERT_TRUE(subpatch_manager::createSubpatchFromSelection(gui));
    // After the subpatch is created, gui.container names the view that is open, and this id is
    // used both to place the boundary record and to look the container up.
    const uint16_t view = gui.container;
    const uint16_t boundary = fx.graph_fx.addReal(graph::NodeType::SubpatchInput);
    auto record = createGUINode(fx.graph_fx.node(boundary), {0, 0});
    ASSERT_TRUE(record);
    // The record must carry the view's id to belong to the drawn subpatch.
    record->subpatch_id = view;
    gui.gui_nodes.insert(std::move(*record));
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // Looked up before the audio thread starts, this is the reference that each later lookup is
    // compared with.
    const auto container = subpatch_manager::findContainer(gui, view);
    ASSERT_TRUE(container);

    graph::Graph& g = fx.graph();
    g.paused.store(0);
    test_support::AudioThread audio(g);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int answered = 0;
    for (int added = 0; added < 60 && std::chrono::steady_clock::now() < deadline; ++added) {
        // The id is reserved on this side and travels inside the command, so the GUI knows it
        // before the engine has filled the slot. Zero means that no id could be had.
        const uint16_t id = g.reserveNodeId(graph::NodeType::Gain);
        ASSERT_NE(id, 0);
        ASSERT_TRUE(g.commandRing()->push(GraphCommand::addNode(uint16_t(graph::NodeType::Gain), id)));
        graph::GraphResponse response;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            cairnlib::renderer::beginFrameCommands();
            // The new Gain nodes get no canvas record in this test, so the drawing has no reason
            // to touch their slots even while the engine is filling them.
            node_manager::drawNodes(gui);
            connection_manager::drawEdges(gui);
            // The answer must stay the same on every pass, however many nodes the engine has added
            // by then.
            EXPECT_EQ(subpatch_manager::findContainer(gui, view), container);
            (void)subpatch_manager::resolveBoundaryToContainer(gui, boundary, 0);
            while (g.responseRing()->pop(response)) {
                done = true;
                ++answered;
            }
        }
    }
    EXPECT_EQ(answered, 60);
    cairnlib::renderer::beginFrameCommands();
}

// Every tab updates and draws while the engine makes and removes nodes: the tabs read
// the engine's slots only through the nodes' canvas records, never a slot the command
// drain may be filling or emptying.
TEST(CanvasThreads, EveryTabUpdatesWhileNodesComeAndGo) {
    test_support::CanvasFixture fx(256, 1200);
    GUI& gui = fx.gui();
    registerAllNodeGUIs();
    registerAllContentViews();
    canvas::node_components::registerAllComponentKinds();
    gui.settings.show_hidden_nodes = true;
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // The types the tabs and the store drop-downs look for.
    const graph::NodeType types[] = {graph::NodeType::MarkovChain, graph::NodeType::StepSequencer,
                                     graph::NodeType::PianoRoll,   graph::NodeType::BusTap,
                                     graph::NodeType::BusSend,     graph::NodeType::PortalIn,
                                     graph::NodeType::PortalOut,   graph::NodeType::MidiTrack};
    const panel_wm::ContentRect area{0, 0, 900, 500};

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    test_support::AudioThread audio(g);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ids that have a canvas record, oldest first; removal takes the front and new ids go to the
    // back.
    std::vector<uint16_t> recorded;
    int answered = 0;
    for (int step = 0; step < 120 && std::chrono::steady_clock::now() < deadline; ++step) {
        // Eight types over 120 steps give each type 15 nodes.
        const graph::NodeType type = types[size_t(step) % std::size(types)];
        const uint16_t id = g.reserveNodeId(type);
        ASSERT_NE(id, 0);
        ASSERT_TRUE(g.commandRing()->push(GraphCommand::addNode(uint16_t(type), id)));
        // Every third step also removes the oldest node, its record going with the post.
        if (step % 3 == 2 && !recorded.empty()) {
            // The removal is posted while the add above may still be waiting, so one drain can
            // both fill and empty slots. The first comes at step 2 and removes the node from step
            // 0; 40 of the 120 steps remove one, which leaves 80 recorded nodes at the end.
            ASSERT_TRUE(gui.pushRemoveNode(recorded.front()));
            recorded.erase(recorded.begin());
        }
        graph::GraphResponse response;
        bool made = false;
        // The new node has no record during this wait, so the tabs and views run while its slot is
        // being filled but have only the earlier nodes to find.
        while (!made && std::chrono::steady_clock::now() < deadline) {
            gui.markov_tab.update(gui);
            gui.step_sequencer_tab.update(gui);
            gui.piano_roll_tab.update(gui);
            gui.mixer_tab.update(gui);
            cairnlib::renderer::beginFrameCommands();
            // The table is walked from the first kind up to, but not including, TopBar, and kinds
            // without a draw function are skipped.
            for (size_t kind = 0; kind < size_t(panel_wm::ContentKind::TopBar); ++kind)
                if (panel_wm::content_views[kind].draw) panel_wm::content_views[kind].draw(gui, area);
            node_manager::drawNodes(gui);
            while (g.responseRing()->pop(response)) {
                // Answers to removals can arrive in the same ring, so only the node_added answer
                // for this id ends the wait and counts.
                if (response.tag != graph::ResponseTag::node_added || response.node != id) continue;
                ASSERT_TRUE(response.ok);
                made = true;
                ++answered;
            }
        }
        // The record is made after waiting for the engine's answer, because createGUINode reads
        // the node itself. Nodes are laid out ten to a row: step 37 lands at x 7 * 12 = 84 and y 3
        // * 8 = 24.
        auto record = createGUINode(fx.graph_fx.node(id), {float(step % 10) * 12, float(step / 10) * 8});
        ASSERT_TRUE(record);
        gui.gui_nodes.insert(std::move(*record));
        recorded.push_back(id);
    }
    EXPECT_EQ(answered, 120);
    EXPECT_GT(audio.blocks(), 0u);
    cairnlib::renderer::beginFrameCommands();
}

// Controls moved on playing nodes: the GUI writes set values, switches, divisions and
// selected options and reads the modulated display while the audio thread reads them and
// writes the display and the division in effect.
TEST(CanvasThreads, ControlsMovedOnPlayingNodes) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    canvas::node_components::registerAllComponentKinds();
    const uint16_t mixer = fx.graph_fx.addReal(graph::NodeType::Mixer);
    const uint16_t gain = fx.graph_fx.addReal(graph::NodeType::Gain);
    const uint16_t lfo_id = fx.graph_fx.addReal(graph::NodeType::LFO);
    const uint16_t out = fx.graph_fx.addReal(graph::NodeType::AudioOutput);
    namespace lfo_node = graph::nodes::envelopes::lfo;
    // This cable is what makes the gain's level a modulated parameter, which the last check of the
    // test relies on.
    fx.connect(lfo_id, lfo_node::output_out, gain, graph::nodes::audio_effects_general::gain::input_level_mod);
    fx.connect(gain, 0, mixer, 0);
    fx.connect(mixer, 0, out, 0);
    auto& mix = fx.graph_fx.node(mixer).data<graph::nodes::mixers::mixer::Data>();
    auto& level = fx.graph_fx.node(gain).data<graph::nodes::audio_effects_general::gain::Data>().level;
    auto& lfo = fx.graph_fx.node(lfo_id).data<lfo_node::Data>();
    // The binding is a local holding pointers into the LFO's data, and the sync knob below keeps
    // its address, so it must outlive the controls.
    graph::SyncKnobBinding lfo_rate{&lfo.frequency, &lfo.division, &lfo.sync, lfo_node::division_options,
                                    &lfo.shown_division};
    // Displays of what the audio thread writes: the LFO's phase and an envelope's position
    // (the envelope drives the LFO's rate, so it runs).
    namespace envelopes = graph::nodes::envelopes;
    const uint16_t adsr_id = fx.graph_fx.addReal(graph::NodeType::ADSR2);
    fx.connect(adsr_id, envelopes::adsr2::output_env, lfo_id, lfo_node::input_rate_mod);
    auto& adsr = fx.graph_fx.node(adsr_id).data<envelopes::adsr2::Data>();
    envelopes::bindEnvelope(adsr.envelope_binding, envelopes::EnvelopeBinding::adsr,
                            {&adsr.attack_time, &adsr.decay_time, &adsr.sustain_level, &adsr.release_time,
                             &adsr.attack_curve, &adsr.decay_curve, &adsr.release_curve},
                            &adsr.display_position);
    lfo.shape_binding = {&lfo, lfo_node::previewEval, &lfo.phase};

    // A component driven directly, without a canvas record. The rectangle is in grid units while x
    // and y are in world units, ten to one.
    struct Control {
        NodeComponent c;
        ComponentRect rect;
        uint16_t node;
        float x, y;  // a world point inside the rectangle
    };
    auto make = [](ComponentKind kind, BindingTag tag, void* target, ComponentRect r, uint16_t node) {
        // The press point is the rectangle's centre: for {0, 12, 2, 2.5} that is (0 + 1) * 10 = 10
        // and (12 + 1.25) * 10 = 132.5.
        Control k{{}, r, node, (r.x + r.width / 2) * 10, (r.y + r.height / 2) * 10};
        k.c.kind = kind;
        k.c.binding = {tag, target};
        k.c.rect = r;
        canvas::node_components::ensureState(k.c);
        return k;
    };
    // The targets are the nodes' own fields, apart from the sync knob's, which reaches them
    // through lfo_rate. An edit therefore lands directly in memory the audio thread is reading,
    // with no command in between.
    Control controls[] = {
        make(ComponentKind::knob, BindingTag::float_param, &mix.volumes[0], {0, 0, 2, 2.5f}, mixer),
        make(ComponentKind::slider, BindingTag::float_param, &mix.pans[0], {0, 5, 6, 1.5f}, mixer),
        make(ComponentKind::toggle, BindingTag::bool_param, &mix.mutes[0], {0, 8, 2, 2}, mixer),
        make(ComponentKind::knob, BindingTag::float_param, &level, {0, 12, 2, 2.5f}, gain),  // modulated
        // Plain fields: a switch, the sync knob's division or free rate, a selected option.
        make(ComponentKind::toggle, BindingTag::bool_field, &lfo.sync, {0, 16, 2, 2}, lfo_id),
        make(ComponentKind::sync_knob, BindingTag::sync_knob, &lfo_rate, {0, 20, 2, 2.5f}, lfo_id),
        make(ComponentKind::segment_selector, BindingTag::u32_field, &lfo.waveform, {0, 24, 8, 1.5f}, lfo_id),
        make(ComponentKind::waveform_shape_display, BindingTag::wave_shape, &lfo.shape_binding, {0, 28, 7, 2.5f},
             lfo_id),
        make(ComponentKind::envelope_display, BindingTag::envelope, &adsr.envelope_binding, {0, 31, 8, 2.5f},
             adsr_id),
    };
    // Index 6 is the segment selector for the waveform, so reordering the table above means
    // changing this index too.
    controls[6].c.config.options = graph::nodes::oscillators::waveform_options;
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    auto frame = [&](Control& k) {
        canvas::node_components::updateComponent(gui, k.c, k.rect, k.node, 0);
        // Press, release and double click are one-frame events; clearing them after the update
        // keeps one press from being handled again in the next frame. left_down stays set, since
        // it describes a held button.
        gui.left_pressed = gui.left_released = gui.double_click = 0;
        cairnlib::renderer::beginFrameCommands();
        canvas::node_components::drawComponent(nullptr, k.c, k.rect, 1);
    };

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    // Both starting values are read before the audio thread exists, and the final checks compare
    // against them.
    const uint8_t mute_before = mix.mutes[0].value;
    const bool sync_before = lfo.sync;
    int toggles = 0;
    {
        // The inner scope ends the audio thread's life before the fields are read again for the
        // final checks.
        test_support::AudioThread audio(g);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline is tested between gestures only, so every control receives the same number
        // of presses even if the loop stops early.
        for (int gesture = 0; gesture < 60 && std::chrono::steady_clock::now() < deadline; ++gesture) {
            for (Control& k : controls) {
                // Press, drag up and down over a few frames, release.
                gui.mouse_world = gui.mouse_world_raw = {k.x, k.y};
                gui.left_pressed = gui.left_down = 1;
                frame(k);
                // Only presses on the mute toggle are counted, but the count holds for the sync
                // switch too, which is pressed once in each gesture as well.
                if (k.c.binding.target == &mix.mutes[0]) ++toggles;
                for (int step = 0; step < 4; ++step) {
                    // The raw y moves 5, 10, 15 and 20 units from the centre, up in even gestures
                    // and down in odd ones, so values travel both ways. mouse_world moves only 0
                    // to 3 units in x, which keeps it inside even the narrowest rectangle, 20
                    // units wide.
                    gui.mouse_world_raw[1] = k.y + (gesture % 2 == 0 ? -5.0f : 5.0f) * float(step + 1);
                    gui.mouse_world[0] = k.x + float(step);
                    gui.left_down = 1;
                    frame(k);
                    std::this_thread::yield();
                }
                gui.left_down = 0;
                gui.left_released = 1;
                frame(k);
            }
        }
        // A block after the last edit, so the audio thread has read every control's value.
        const uint64_t seen = audio.blocks();
        while (audio.blocks() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_GE(audio.blocks(), seen + 2);
        std::printf("controls moved over %llu audio blocks\n", static_cast<unsigned long long>(audio.blocks()));
    }
    // The edits landed: each press of the toggle flipped it.
    EXPECT_EQ(mix.mutes[0].value, uint8_t((mute_before + toggles) & 1));
    // An even number of presses restores the starting value and an odd number inverts it, so all
    // 60 gestures leave the switch as it began, while a run cut off after 37 would leave it
    // flipped.
    EXPECT_EQ(lfo.sync, toggles % 2 == 0 ? sync_before : !sync_before);
    EXPECT_EQ(level.modulated, 1) << "the gain's level was read as modulated";
    cairnlib::renderer::beginFrameCommands();
}

// The Perlin field and the balls are written by the audio thread while their displays
// read them (and the ball pit's fades its flashes).
TEST(CanvasThreads, SimulationDisplaysOfRunningNodes) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    canvas::node_components::registerAllComponentKinds();
    const uint16_t perlin_id = fx.graph_fx.addReal(graph::NodeType::PerlinNoise);
    const uint16_t pit_id = fx.graph_fx.addReal(graph::NodeType::BallPit);
    auto& perlin = fx.graph_fx.node(perlin_id).data<graph::nodes::random::perlin_noise::PerlinNoiseData>();
    auto& pit = fx.graph_fx.node(pit_id).data<graph::nodes::simulations::ball_pit::State>();
    NodeComponent displays[2];
    displays[0].kind = ComponentKind::perlin_display;
    // Both bindings point at display data inside the nodes' own state, so drawing reads what the
    // running node writes, without a copy made by the test.
    displays[0].binding = {BindingTag::perlin, &perlin.display};
    displays[1].kind = ComponentKind::ball_pit_display;
    displays[1].binding = {BindingTag::ball_pit, &pit.view};
    const ComponentRect rects[2] = {{0, 0, 10, 5}, {0, 6, 16, 8}};
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // No harness frame runs here to supply a frame time, so the test sets one sixtieth of a second
    // by hand.
    gui.dt = 1.0f / 60;

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    {
        test_support::AudioThread audio(g);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The loop is bounded by audio blocks rather than by frames, so a fast GUI thread cannot
        // finish before the nodes have run for a while.
        while (audio.blocks() < 64 && std::chrono::steady_clock::now() < deadline) {
            for (int k = 0; k < 2; ++k) {
                canvas::node_components::updateComponent(gui, displays[k], rects[k], k == 0 ? perlin_id : pit_id, 0);
                cairnlib::renderer::beginFrameCommands();
                canvas::node_components::drawComponent(nullptr, displays[k], rects[k], 1);
            }
            std::this_thread::yield();
        }
        EXPECT_GE(audio.blocks(), 64u);
    }
    // Read after the audio thread's scope has closed. Neither node is cabled to anything, so the
    // count also shows that an unconnected Perlin node is still processed.
    EXPECT_GE(perlin.block_count, 64u) << "the field was written while it was drawn";
    cairnlib::renderer::beginFrameCommands();
}

}  // namespace
}  // namespace gui
