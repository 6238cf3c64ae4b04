// The faces of the resonator instruments (components, ports tied to their controls,
// inspector descriptors), and a Modal Designer whose edited lists come back from a
// preset file and from a project.
#include <gtest/gtest.h>

#include <string>

#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/services/message_log.h"
#include "graph/stores/step_sequences.h"
#include "gui/gui.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/nodes/preset_manager.h"
#include "gui/project/save_load.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/face_rig.h"
#include "support/audio_node_harness.h"
#include "support/temp_data_folder.h"
#include "support/temp_dir.h"
#include "base/worker.h"

namespace graph::nodes::oscillators {
namespace {

namespace ms = modal_synth;
namespace ep = electric_piano;
namespace md = modal_designer;
using K = gui::ComponentKind;
using test_support::ComponentRow;

// The constructor uses EXPECT because an ASSERT macro returns from its function and will not
// compile in a constructor. A failed setup is therefore recorded while the test body still runs
// on.
struct Face : test_support::FaceRig {
    explicit Face(NodeType type) { EXPECT_TRUE(setup(type).has_value()); }
    // The caller must name the State that belongs to the node type given to the constructor. The
    // result is a reference into the live node, so the addresses of its controls can be compared
    // with those the face holds.
    template <typename State>
    State& s() {
        return node().data<State>();
    }
};

// One expected modulation port: `input` is the node input it feeds, while `component` indexes the
// face's component list, so the order of a test's ComponentRow table fixes the numbers used here.
struct ModRow {
    std::string_view name;
    uint8_t input, component;
    float position;
};

// Ports 0 and 1 are the Notes input and the output, so row m is checked against port 2 + m. The
// size is asserted first because the loop indexes without a check. That ASSERT leaves only this
// helper, and the calling test goes on. Modulation ports must start hidden.
void expectModPorts(const gui::GUINode& g, std::span<const ModRow> rows) {
    ASSERT_EQ(g.ports.size(), 2 + rows.size());
    for (size_t m = 0; m < rows.size(); ++m) {
        SCOPED_TRACE(m);
        const gui::GUIPort& p = g.ports[2 + m];
        EXPECT_EQ(p.name, rows[m].name);
        EXPECT_EQ(p.index, rows[m].input);
        EXPECT_EQ(p.component, rows[m].component);
        EXPECT_EQ(p.position, rows[m].position);
        EXPECT_TRUE(p.is_mod_port);
        EXPECT_FALSE(p.visible);
    }
}

TEST(ModalSynthGUI, KnobsOverTheMaterialMenuWithTheirModulationPorts) {
    Face f(NodeType::ModalSynth);
    ms::Data& d = f.s<ms::State>().data;
    EXPECT_EQ(f.gui_node.width, 8.0f);
    EXPECT_EQ(f.gui_node.height, 4.5f);
    // The order counts as much as the rectangles: the menu is component 0 and the knobs are 1 to
    // 4, which is what the port table below refers to. Four knobs of width 2 fill the face's width
    // of 8.
    const ComponentRow rows[] = {
        {K::dropdown_menu, "", &d.material, {0, 2.75f, 8, 1.5f}}, {K::knob, "Decay", &d.decay, {0, 0, 2, 2.5f}},
        {K::knob, "Bright", &d.brightness, {2, 0, 2, 2.5f}},      {K::knob, "Hard", &d.hardness, {4, 0, 2, 2.5f}},
        {K::knob, "Inharm", &d.inharm, {6, 0, 2, 2.5f}},
    };
    test_support::expectComponents(f.gui_node, rows);
    EXPECT_EQ(f.gui_node.components[0].config.options[4], "Tubular Bell");
    EXPECT_EQ(f.gui_node.ports[0].name, "Notes");
    EXPECT_EQ(f.gui_node.ports[0].position, 0.5f);
    EXPECT_TRUE(f.gui_node.ports[1].visible);
    // A port's name is its control's label followed by " Mod". The menu has an empty label, so its
    // port is named " Mod" with a leading space.
    const ModRow mods[] = {{" Mod", 1, 0, 0}, {"Decay Mod", 2, 1, 0}, {"Bright Mod", 3, 2, 0}, {"Hard Mod", 4, 3, 0},
                           {"Inharm Mod", 5, 4, 0}};
    expectModPorts(f.gui_node, mods);
    ASSERT_EQ(f.gui_node.params.size(), 5u);
    EXPECT_EQ(f.gui_node.params[0].label, "material");
    EXPECT_EQ(f.gui_node.params[0].kind, gui::ParamKind::Integer);
    // mod_port counts in the face's port list, not in the node's inputs. Parameter 1 (Decay) has
    // port 2 + 1 = 3, and that port feeds input 2.
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(f.gui_node.params[i].mod_port, 2 + i);
    EXPECT_EQ(f.gui_node.params[2].label, "Bright");
    // Input 0 takes the notes, so the control at parameter i reads input 1 + i: the knob Decay a
    // Control signal, the material menu an Integer one.
    EXPECT_EQ(f.node().inputs[2].kind, kindByte(SignalKind::Control));
    EXPECT_EQ(f.node().inputs[1].kind, kindByte(SignalKind::Integer));
}

TEST(ElectricPianoGUI, ModelMenuUnderFiveKnobs) {
    Face f(NodeType::ElectricPiano);
    ep::Data& d = f.s<ep::State>().data;
    EXPECT_EQ(f.gui_node.width, 10.0f);
    const ComponentRow rows[] = {
        {K::dropdown_menu, "", &d.model, {0, 2.75f, 10, 1.5f}}, {K::knob, "Decay", &d.decay, {0, 0, 2, 2.5f}},
        {K::knob, "Tone", &d.tone, {2, 0, 2, 2.5f}},             {K::knob, "Trem", &d.tremolo, {4, 0, 2, 2.5f}},
        {K::knob, "Vel", &d.vel_curve, {6, 0, 2, 2.5f}},         {K::knob, "Drive", &d.drive, {8, 0, 2, 2.5f}},
    };
    test_support::expectComponents(f.gui_node, rows);
    EXPECT_EQ(f.gui_node.components[0].config.options[2], "Wurlitzer");
    EXPECT_EQ(f.gui_node.ports[1].name, "Out");
    EXPECT_EQ(f.gui_node.ports[1].position, 1.5f);
    // Six controls give inputs 1 to 6 and ports 2 to 7, so Drive, component 5, is input 6 and port
    // 7.
    const ModRow mods[] = {{" Mod", 1, 0, 0},     {"Decay Mod", 2, 1, 0}, {"Tone Mod", 3, 2, 0},
                           {"Trem Mod", 4, 3, 0}, {"Vel Mod", 5, 4, 0},   {"Drive Mod", 6, 5, 0}};
    expectModPorts(f.gui_node, mods);
    ASSERT_EQ(f.gui_node.params.size(), 6u);
    EXPECT_EQ(f.gui_node.params[0].label, "model");
    EXPECT_EQ(f.gui_node.params[5].label, "Drive");
    EXPECT_EQ(f.gui_node.params[5].mod_port, 7);
}

TEST(ModalDesignerGUI, ThreeBarEditorsThePresetMenuAndSevenKnobs) {
    Face f(NodeType::ModalDesigner);
    md::State& s = f.s<md::State>();
    md::Data& d = s.data;
    EXPECT_EQ(f.gui_node.width, 11.0f);
    EXPECT_EQ(f.gui_node.height, 10.5f);
    // The bar editors live in State, while the menu and knobs live in Data. The editors take
    // components 0 to 2 and the menu 3, so the seven knobs start at 4. They stand in two columns
    // at x = 7 and x = 9, which brings the width to 11.
    const ComponentRow rows[] = {
        {K::bar_editor, "", &s.ratio_bars, {0, 6, 7, 2.5f}},   {K::bar_editor, "", &s.gain_bars, {0, 3, 7, 2.5f}},
        {K::bar_editor, "", &s.decay_bars, {0, 0, 7, 2.5f}},   {K::dropdown_menu, "", &d.preset, {0, 9, 7, 1.5f}},
        {K::knob, "Decay", &d.decay, {7, 5, 2, 2.5f}},         {K::knob, "Bright", &d.brightness, {7, 2.5f, 2, 2.5f}},
        {K::knob, "Hard", &d.hardness, {7, 7.5f, 2, 2.5f}},    {K::knob, "Inharm", &d.inharm, {9, 5, 2, 2.5f}},
        {K::knob, "Vel", &d.vel_curve, {7, 0, 2, 2.5f}},       {K::knob, "Trem", &d.tremolo, {9, 0, 2, 2.5f}},
        {K::knob, "Drive", &d.drive, {9, 2.5f, 2, 2.5f}},
    };
    test_support::expectComponents(f.gui_node, rows);
    EXPECT_EQ(s.ratio_bars.values, d.ratios);
    EXPECT_EQ(s.decay_bars.values, d.decay_scales);
    EXPECT_EQ(s.gain_bars.count, 8u);
    // The ratio editor ends at 16, the highest ratio the instrument plays. A preset's list may
    // still hold more, such as the Marimba's 65.
    EXPECT_EQ(f.gui_node.components[0].config.min, 0.5f);
    EXPECT_EQ(f.gui_node.components[0].config.max, 16.0f);
    EXPECT_EQ(f.gui_node.components[1].config.max, 1.0f);
    EXPECT_EQ(f.gui_node.components[3].config.options[10], "Harmonic");

    EXPECT_EQ(f.gui_node.ports[0].position, 5.5f);
    EXPECT_EQ(f.gui_node.ports[1].side, side_right);
    // The preset menu has no modulation port, so input 1 belongs to component 4. Unlike on the
    // other two faces, each port has its own position, 0 to 6.
    const ModRow mods[] = {{"Dcy", 1, 4, 0}, {"Brt", 2, 5, 1}, {"Hrd", 3, 6, 2}, {"Inh", 4, 7, 3},
                           {"Vel", 5, 8, 4}, {"Trm", 6, 9, 5}, {"Drv", 7, 10, 6}};
    expectModPorts(f.gui_node, mods);
    // The three lists are not parameters: only the preset and the seven knobs are. As the preset
    // has no port, parameter i maps to port 1 + i here, so Drive, parameter 7, has port 8.
    ASSERT_EQ(f.gui_node.params.size(), 8u);
    EXPECT_EQ(f.gui_node.params[0].label, "");
    EXPECT_EQ(f.gui_node.params[0].kind, gui::ParamKind::Integer);
    EXPECT_FALSE(f.gui_node.params[0].has_mod_port);
    EXPECT_EQ(f.gui_node.params[1].label, "Decay");
    EXPECT_EQ(f.gui_node.params[1].mod_port, 2);
    EXPECT_EQ(f.gui_node.params[7].label, "Drive");
    EXPECT_EQ(f.gui_node.params[7].mod_port, 8);
}

// Preset 3 with two entries changed: ratios[5] is 9.5 and gains[2] is 0.77. Each list needs all
// eight entries, since a list of another length is refused. The adjacent literals join into one
// JSON text.
constexpr std::string_view edited_record =
    R"({"ModalDesigner":{"preset":3,"ratios":[1,2,3,4,5,9.5,7,8],"gains":[1,0.75,0.77,0.38,0.28,0.18,0.11,0.07],)"
    R"("decay_scales":[1,0.68,0.52,0.42,0.32,0.22,0.16,0.1],"decay":2,"brightness":0.5,"hardness":0.5,)"
    R"("inharm":0,"vel_curve":0.5,"tremolo":0,"drive":0}})";

// The block has to run before the checks. A block copies a newly chosen preset's table over the
// lists, so a load that left preset 3 looking like a new choice would lose both edits here, and
// checking earlier would not show it.
void expectEdits(Node& node) {
    node.process(node);  // the first block: the saved preset is already applied
    const md::Data& d = node.data<md::State>().data;
    EXPECT_EQ(d.preset.value, 3);
    EXPECT_EQ(d.gains[2], 0.77f);
    EXPECT_EQ(d.ratios[5], 9.5f);
}

TEST(ModalDesignerGUI, APresetWithEditedListsLoadsWithTheEdits) {
    test_support::TempDataFolder folder;
    folder.write("presets/ModalDesigner/Edited.json", std::string(edited_record));
    Face f(NodeType::ModalDesigner);
    ASSERT_TRUE(gui::preset_manager::loadPreset(f.fx.graph, f.node(), "Edited").has_value());
    expectEdits(f.node());
}

TEST(ModalDesignerGUI, AProjectWithEditedListsOpensWithTheEdits) {
    // Locals are destroyed in reverse order, so the data folder, declared first, outlives the
    // canvas and everything that may still use it.
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;
    test_support::TempDir files;
    gui::registerAllNodeGUIs();
    graph::step_sequences::resetStore();
    namespace save_load = gui::save_load;
    ASSERT_TRUE(save_load::newProject(fx.gui()));
    Graph& engine = *fx.gui().graph;
    const uint16_t id = engine.reserveNodeId(NodeType::ModalDesigner);
    ASSERT_TRUE(engine.createNode(id, NodeType::ModalDesigner).has_value());
    ASSERT_TRUE(test_support::restoreJson(*engine.findNode(id), edited_record).has_value());
    auto record = gui::createGUINode(*engine.findNode(id), {7, 9});
    ASSERT_TRUE(record.has_value());
    fx.gui().gui_nodes.insert(std::move(*record));
    const std::string path = (files.path() / "designer.patch").string();
    ASSERT_TRUE(save_load::saveProject(fx.gui(), path));
    // The save is finished on a worker, so a true result from saveProject does not mean the file
    // is complete. Loading before the worker is idle would race with the write.
    worker::save_worker.waitIdle();

    ASSERT_TRUE(save_load::loadProject(fx.gui(), path));
    Node* opened = nullptr;
    // The graph is fetched again from the canvas instead of through `engine`, which was bound
    // before the load. The node is found by its type, so the test does not depend on the id
    // surviving the round trip.
    for (uint16_t n = 1; n < 64 && !opened; ++n) {
        Node* candidate = fx.gui().graph->findNode(n);
        if (candidate && candidate->nodeType() == NodeType::ModalDesigner) opened = candidate;
    }
    ASSERT_NE(opened, nullptr);
    expectEdits(*opened);

    // The order matters: the worker must be idle first, then the faces go, because their
    // components point into node data, then the canvas lets go of its graph, and only then are the
    // engine graphs torn down.
    worker::save_worker.waitIdle();
    fx.gui().gui_nodes.clear();
    fx.gui().graph = nullptr;
    save_load::deinitEngineGraphs(fx.graph());
}

}  // namespace
}  // namespace graph::nodes::oscillators
