// The canvas records of the Sampler, the Drum Rack, the SoundFont Player, Granular and
// Spectral Freeze: components, ports, descriptors,
// the drop target over the pad grid, and the knobs that follow the selected pad.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/nodes/samplers/audio_looper.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/core/sample_drop.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/nodes/samplers/spectral_freeze.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/canvas/node_components/switches.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/face_rig.h"
#include "support/audio_node_harness.h"
#include "gui/support/component_rig.h"
#include "support/pool_fixture.h"
#include "support/sf2_writer.h"
#include "support/temp_dir.h"

namespace graph::nodes::samplers {
namespace {

// Pairs an engine node with the canvas record its type's setup builds, so a test can compare
// bindings with the addresses of the node's own state. `type` picks the setup from the table while
// `init` builds the engine side, so the two must name the same node type. The fixture is declared
// first and so destroyed last, after the node and the canvas record that rest on its pool and
// arena.
struct Face {
    test_support::PoolFixture fixture;
    Node node;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    Face(NodeType type, NodeInitFn init) {
        // The registration comes before nodeSetupGUI() below, which looks the setup up by type. It
        // runs again for each Face, also when one test holds two of them.
        gui::registerAllNodeGUIs();
        node = *Node::initWith(1, init, fixture.arena(), fixture.pool);
        const SetupGUIFn setup = nodeSetupGUI(type);
        EXPECT_NE(setup, nullptr);
        // A non-fatal EXPECT lets the constructor go on, so the call needs its own null check.
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor.
        if (setup) {
            EXPECT_TRUE(setup(memory, gui_node, node));
        }
    }
    ~Face() {
        // The destructor body runs before the members go, so deinit still finds the pool and arena
        // alive. A type without a deinit leaves the pointer null.
        if (node.deinit) node.deinit(node);
    }
};

TEST(SamplersGUI, SamplerFaceHasItsWaveformKnobsSwitchesAndModulationPorts) {
    using namespace sampler;
    Face face(NodeType::Sampler, init);
    const State& s = face.node.data<State>();
    const gui::GUINode& g = face.gui_node;
    EXPECT_EQ(g.width, 9.5f);
    EXPECT_EQ(g.height, 7.0f);
    EXPECT_EQ(std::string_view(s.data.display_name, s.data.display_name_len), "No Sample");

    // Each rect is x, y, width, height in grid units, and together they tile the face: the middle
    // row is 2 + 2 + 2 + 1.5 + 2 = 9.5 wide, and the heights 3.5 + 2.5 + 1 add up to 7. Changing
    // one control's size therefore means moving its neighbours too.
    const test_support::ComponentRow rows[] = {
        {gui::ComponentKind::waveform_display, "", &s.waveform_view, {0, 0, 9.5f, 3.5f}},
        {gui::ComponentKind::knob, "Start", &s.data.start_point, {0, 3.5f, 2, 2.5f}},
        {gui::ComponentKind::knob, "End", &s.data.end_point, {2, 3.5f, 2, 2.5f}},
        {gui::ComponentKind::knob, "Pitch", &s.data.pitch, {4, 3.5f, 2, 2.5f}},
        {gui::ComponentKind::toggle, "Sync", &s.data.sync_enabled, {6, 3.5f, 1.5f, 2.5f}},
        {gui::ComponentKind::button, "Bounce", &s.bounce_request, {7.5f, 3.5f, 2, 2.5f}},
        {gui::ComponentKind::drag_select, "Bars", &s.data.loop_bars_index, {0, 6, 4.75f, 1}},
        {gui::ComponentKind::drag_select, "Loop", &s.data.loop_mode, {4.75f, 6, 4.75f, 1}},
    };
    test_support::expectComponents(g, rows);
    // A fatal failure inside the helper returns from the helper alone, so this test stops by
    // itself before it indexes components 6 and 7.
    if (g.components.size() != std::size(rows)) return;
    // Bars offers the indices 0 to 4, and Loop has an entry for Off, Forward, Reverse and
    // PingPong.
    EXPECT_EQ(g.components[6].config.options.size(), 5u);
    EXPECT_EQ(g.components[7].config.options.size(), 4u);

    const std::string_view port_names[] = {"Trig", "Out", "Start Mod", "End Mod", "Pitch Mod"};
    ASSERT_EQ(g.ports.size(), 5u);
    for (size_t p = 0; p < 5; ++p) EXPECT_EQ(g.ports[p].name, port_names[p]);
    // Ports, engine inputs and components are numbered separately. Start Mod is port 2, but it
    // feeds engine input 1 because Out is a port and not an input, and it belongs to component 1
    // because the waveform takes component 0. A port or component inserted ahead of these shifts
    // one numbering and not the others.
    for (size_t p = 2; p < 5; ++p) {
        EXPECT_EQ(g.ports[p].is_mod_port, 1);
        EXPECT_EQ(g.ports[p].visible, 0) << "hidden until shown";
        EXPECT_EQ(g.ports[p].index, p - 1) << "the engine input";
        EXPECT_EQ(g.ports[p].component, p - 1);
    }
    ASSERT_EQ(g.params.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // The parameter's label is the port's name without its last four characters, " Mod":
        // "Start Mod" has 9, which leaves the 5 of "Start".
        EXPECT_EQ(g.params[k].label, port_names[2 + k].substr(0, port_names[2 + k].size() - 4));
        EXPECT_EQ(g.params[k].has_mod_port, 1);
        EXPECT_EQ(g.params[k].mod_port, 2 + k);
    }
}

TEST(SamplersGUI, DropPadFollowsThePadGridsOwnCells) {
    namespace sw = gui::canvas::node_components::switches;
    // The node's corner is given in grid units but the drop point in units ten times finer. With
    // the node at 3, 4, the middle of column 1 in row 0 is x = (3 + 2 * 1.5) * 10 = 60 and y = (4
    // + 5.5 + 1.5 * 0.5) * 10 = 102.5.
    const float node_x = 3, node_y = 4;  // grid units; the grid starts 5.5 below the body's top
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            // Points just inside both edges catch a cell size or offset that is slightly wrong,
            // which the centre alone would miss. The exact edges are left out, since float
            // rounding could put them in either neighbour.
            for (float fx : {0.01f, 0.5f, 0.99f}) {
                for (float fy : {0.01f, 0.5f, 0.99f}) {
                    const float x = (node_x + 2.0f * (float(column) + fx)) * 10;
                    const float y = (node_y + 5.5f + 1.5f * (float(row) + fy)) * 10;
                    // The expected pad comes from the grid component's own mapping, so a drop
                    // cannot land on a different pad from the one drawn there without failing
                    // here.
                    EXPECT_EQ(drum_rack::getDropPad(node_x, node_y, x, y), uint32_t(sw::padAt(column, row)))
                        << column << ", " << row;
                }
            }
        }
    }
    // Fixed numbers pin the orientation, which the comparison with padAt() would not notice if
    // both sides flipped. Pads count from the bottom row up: y = 56 is just under the grid's top
    // at 55 and gives 12, while y = 114 is in the last row, which ends in pad 3.
    EXPECT_EQ(drum_rack::getDropPad(0, 0, 1, 56), 12u) << "top left";
    EXPECT_EQ(drum_rack::getDropPad(0, 0, 79, 114), 3u) << "bottom right";
    // One point beyond each side. The right and bottom edges are exclusive: x = 80 is exactly 8
    // units and y = 115 is exactly 5.5 + 4 * 1.5 = 11.5 units, and both already miss the grid.
    for (auto [x, y] : {std::pair{-1.0f, 60.0f}, {80.0f, 60.0f}, {40.0f, 54.0f}, {40.0f, 115.0f}})
        EXPECT_EQ(drum_rack::getDropPad(0, 0, x, y), std::nullopt) << x << ", " << y;
}

TEST(SamplersGUI, DrumRackFaceBindsTheGridAndItsKnobsFollowTheSelectedPad) {
    using namespace drum_rack;
    Face face(NodeType::DrumRack, init);
    State& s = face.node.data<State>();
    gui::GUINode& g = face.gui_node;
    EXPECT_EQ(g.width, 8.0f);
    EXPECT_EQ(g.height, 11.5f);
    EXPECT_EQ(g.drop_target, &getDropPad);
    ASSERT_EQ(g.components.size(), 6u);
    EXPECT_EQ(g.components[0].kind, gui::ComponentKind::drum_pad_grid);
    // The binding's target is untyped, and the cast is valid because a drum_pad_grid component
    // points at a DrumPadsBinding. The grid reads the selection, base note and flash through these
    // pointers, so they must lead into this node's state and not to copies.
    const auto* pads = static_cast<const DrumPadsBinding*>(g.components[0].binding.target);
    EXPECT_EQ(pads->selected_pad, &s.selected_pad);
    EXPECT_EQ(pads->base_note, &s.data.base_note.value);
    EXPECT_EQ(pads->flash, s.activity);
    EXPECT_EQ(g.components[1].kind, gui::ComponentKind::waveform_display);
    // The four pad knobs are not described as parameters: their targets change with the selected
    // pad, while Base Note stays at one address.
    ASSERT_EQ(g.params.size(), 1u);
    EXPECT_EQ(g.params[0].label, "Base Note");
    EXPECT_EQ(g.params[0].kind, gui::ParamKind::Integer);
    EXPECT_EQ(g.params[0].has_mod_port, 0);
    ASSERT_EQ(g.ports.size(), 2u);
    EXPECT_EQ(g.ports[0].name, "Notes");
    EXPECT_EQ(g.ports[0].position, 6.75f);

    const std::string_view labels[] = {"Start", "End", "Pitch", "Vol"};
    const float maxima[] = {1, 1, 4, 2};
    for (size_t k = 0; k < 4; ++k) {
        const gui::NodeComponent& knob = g.components[2 + k];
        EXPECT_EQ(knob.label, labels[k]);
        // The tag says the target is a bare float. A pad's values are plain floats, so rebinding a
        // knob means swapping the pointer.
        EXPECT_EQ(knob.binding.tag, gui::BindingTag::f32_value);
        EXPECT_EQ(knob.config.max, maxima[k]);
    }
    EXPECT_EQ(g.components[4].binding.target, &s.data.pads[0].pitch);
    // Setting the selection moves no binding by itself; the refresh does that. The Pitch knob,
    // component 4, goes from pads[0].pitch to pads[9].pitch, and the waveform's markers must
    // follow as well, or dragging one would edit the pad selected before.
    s.selected_pad = 9;
    face.node.refreshGUI(g, face.node);
    Pad& p9 = s.data.pads[9];
    const void* expected[] = {&p9.start_point, &p9.end_point, &p9.pitch, &p9.volume};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(g.components[2 + k].binding.target, expected[k]) << labels[k];
    EXPECT_EQ(s.waveform_view.markers[0], &p9.start_point);
}

// The pad grid names each pad's sample from the label table (set up, loaded and
// reloaded copies of the pads' names), cut to its cell, and marks a pad whose file did
// not load.
TEST(SamplersGUI, DrumRackPadsShowTheirSamplesNamesAndThoseThatDidNotLoad) {
    using namespace drum_rack;
    Face face(NodeType::DrumRack, init);
    State& s = face.node.data<State>();
    // The labels are checked before anything waits for a load, so they come from the path's last
    // component and not from decoded files. "kick" shows that a name without an extension works
    // too.
    loadPad(s, 0, "/drums/kick");
    loadPad(s, 5, "/drums/an-unusually-long-sample-name.wav");
    EXPECT_EQ(std::string(s.pad_labels[0], s.pad_label_lengths[0]), "kick");
    // The name has 33 bytes, so the cut to 32 drops just the final "v". The length is stored
    // beside the bytes, which is why the string is built from both.
    EXPECT_EQ(std::string(s.pad_labels[5], s.pad_label_lengths[5]), "an-unusually-long-sample-name.wa")
        << "32 bytes, as the pad keeps it";
    // The grid does not look at the slots: the refresh copies the flag into pad_failed, which the
    // drawing below depends on. The waveform reports on the selected pad alone, so pad 5's failure
    // must not show there.
    s.slots[5].failed = 1;  // as the slot marks a file that did not load
    face.node.refreshGUI(face.gui_node, face.node);
    EXPECT_EQ(s.pad_failed[5], 1);
    EXPECT_EQ(s.waveform_view.load_failed, 0) << "pad 0 is shown";

    // Draws the grid through the face's own binding, so the texts found below have travelled from
    // the label table to the draw list. The rect of 8 by 6 gives the 4 by 4 pads their 2 by 1.5
    // cells.
    test_support::ComponentRig rig(gui::ComponentKind::drum_pad_grid, face.gui_node.components[0].binding,
                                   {0, 0, 8, 6});
    std::vector<std::string> texts;
    for (const auto& c : rig.drawReadable())
        if (c.kind == cairnlib::renderer::DrawKind::text) texts.emplace_back(c.text.bytes, c.text.length);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "kick"), texts.end());
    // The match uses the start of the text, because the end is cut to whatever fits the cell.
    const auto failed = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("! an"); });
    ASSERT_NE(failed, texts.end()) << "the pad that did not load is marked";
    EXPECT_LT(failed->size(), 20u) << "cut to its cell";

    // A loaded record fills the table too.
    Face loaded(NodeType::DrumRack, init);
    State& l = loaded.node.data<State>();
    // restoreJson() fills the record, and onDeserialize() then derives the labels from it, so the
    // order matters. The record names one pad, and pad 1 keeps an empty label.
    ASSERT_TRUE(test_support::restoreJson(loaded.node, R"({"DrumRack":{"pads":[{"display_name":"snare"}]}})"));
    loaded.node.onDeserialize(loaded.node);
    EXPECT_EQ(std::string(l.pad_labels[0], l.pad_label_lengths[0]), "snare");
    EXPECT_EQ(l.pad_label_lengths[1], 0u);
}

TEST(SamplersGUI, SoundFontFaceShowsTheFileNameAndFollowsItsPresetList) {
    using namespace soundfont_player;
    namespace menus = gui::canvas::node_components::menus;
    Face face(NodeType::SoundFontPlayer, init);
    State& s = face.node.data<State>();
    gui::GUINode& g = face.gui_node;
    EXPECT_EQ(g.width, 8.0f);
    EXPECT_EQ(g.height, 2.5f);
    ASSERT_EQ(g.components.size(), 2u);
    ASSERT_EQ(g.ports.size(), 2u);
    EXPECT_EQ(g.ports[0].name, "Notes");
    EXPECT_EQ(g.ports[1].name, "Out");
    EXPECT_EQ(g.components[0].kind, gui::ComponentKind::label);
    EXPECT_EQ(g.components[0].binding.tag, gui::BindingTag::name_buffer);
    EXPECT_EQ(std::string_view(s.data.display_name, s.data.display_name_len), "No SoundFont");
    // This reference is read again after each refresh, so the refresh has to change the menu in
    // place and leave the component list where it is.
    const gui::NodeComponent& menu = g.components[1];
    EXPECT_EQ(menu.kind, gui::ComponentKind::dropdown_menu);
    EXPECT_EQ(menu.binding.target, &s.data.preset_index);
    EXPECT_EQ(menu.rect.height, 1.5f);
    // With no font the menu still holds one placeholder entry.
    ASSERT_EQ(menus::optionCount(menu), 1u);
    EXPECT_EQ(menus::optionAt(menu, 0), "(none)");

    test_support::TempDir dir;
    const std::string font = (dir / "three.sf2").string();
    test_support::writeSoundFont(font, test_support::threePresets());
    // Nothing waits between the drop and the refresh, so the very next refresh must already show
    // the font's presets. Entries are numbered from 0, which makes the third one "2: Gamma".
    face.node.onSampleDrop(face.node, font, {});
    const RefreshGUIFn refresh = nodeRefreshGUI(NodeType::SoundFontPlayer);
    ASSERT_NE(refresh, nullptr);
    refresh(g, face.node);
    ASSERT_EQ(menus::optionCount(menu), 3u);
    EXPECT_EQ(menus::optionAt(menu, 2), "2: Gamma");
    EXPECT_EQ(std::string_view(s.data.display_name, s.data.display_name_len), "three.sf2");
    // This file is never written. A failed load has to replace the earlier three presets with the
    // placeholder, or the menu would offer presets of a font that is no longer there.
    const std::string missing = (dir / "gone.sf2").string();
    face.node.onSampleDrop(face.node, missing, {});
    refresh(g, face.node);
    ASSERT_EQ(menus::optionCount(menu), 1u);
    EXPECT_EQ(menus::optionAt(menu, 0), "(none)");
}

TEST(SamplersGUI, LooperFaceBindsItsPanelAndDescribesItsParameters) {
    using namespace audio_looper;
    // The store is started by hand here because the test has no fixture to do it. The inner scope
    // ends before deinit() below, so the node lets go of its state while the store is still
    // running.
    ASSERT_TRUE(assets::asset_manager.init().has_value());
    {
        Face face(NodeType::AudioLooper, init);
        State& s = face.node.data<State>();
        const gui::GUINode& g = face.gui_node;
        EXPECT_EQ(g.width, 9.0f);
        EXPECT_EQ(g.height, 7.5f);
        struct Row {
            gui::ComponentKind kind;
            std::string_view label;
            const void* target;
            size_t options;
        };
        // The Rec, Play and Clr controls write to panel fields in State itself, while the settings
        // write to its `data`. Rows are in component order; option counts are 0 for controls that
        // offer no list.
        const Row rows[] = {
            {gui::ComponentKind::toggle, "Mon", &s.data.monitor, 0},
            {gui::ComponentKind::toggle, "Rec", &s.panel_rec, 0},
            {gui::ComponentKind::button, "Play", &s.panel_play, 0},
            {gui::ComponentKind::button, "Clr", &s.panel_clear, 0},
            {gui::ComponentKind::drag_select, "Mode", &s.data.mode, 2},
            {gui::ComponentKind::drag_select, "Quant", &s.data.quantise, 7},
            {gui::ComponentKind::knob, "Ovdb Fbk", &s.data.feedback, 0},
            {gui::ComponentKind::drag_select, "After Rec", &s.data.post_record, 3},
            {gui::ComponentKind::looper_display, "", &s.view, 0},
        };
        ASSERT_EQ(g.components.size(), std::size(rows));
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g.components[i].kind, rows[i].kind);
            EXPECT_EQ(g.components[i].label, rows[i].label);
            EXPECT_EQ(g.components[i].binding.target, rows[i].target);
            EXPECT_EQ(g.components[i].config.options.size(), rows[i].options);
        }
        // The display holds pointers to the node's own flags, so it follows them without a copy at
        // each refresh.
        EXPECT_EQ(s.view.has_loop, &s.has_loop);
        EXPECT_EQ(s.view.recording, &s.showing_recording);
        const std::string_view ports[] = {"In", "Rec", "Play", "Clear", "Out"};
        ASSERT_EQ(g.ports.size(), 5u);
        for (size_t p = 0; p < 5; ++p) EXPECT_EQ(g.ports[p].name, ports[p]);
        // Parameters carry longer names than the controls, such as "Quantise" for "Quant" and
        // "Feedback" for "Ovdb Fbk". The transport controls and the display are not parameters,
        // and none of the five has a modulation port.
        const std::string_view params[] = {"Monitor", "Mode", "Quantise", "Feedback", "After Rec"};
        ASSERT_EQ(g.params.size(), 5u);
        for (size_t p = 0; p < 5; ++p) {
            EXPECT_EQ(g.params[p].label, params[p]);
            EXPECT_EQ(g.params[p].has_mod_port, 0);
        }
    }
    assets::asset_manager.deinit();
}

// One expected component. The target is an untyped address, so a single row type serves
// parameters, flags and views alike.
struct FaceRow {
    gui::ComponentKind kind;
    std::string_view label;
    const void* target;
    gui::ComponentRect rect;
};

void expectComponents(const gui::GUINode& g, std::span<const FaceRow> rows) {
    // The count must match before the loop, which indexes the components by row. The rects can be
    // compared exactly because the layouts here use halves and whole numbers, which floats hold
    // without rounding.
    ASSERT_EQ(g.components.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const gui::NodeComponent& c = g.components[i];
        EXPECT_EQ(c.kind, rows[i].kind);
        EXPECT_EQ(c.label, rows[i].label);
        EXPECT_EQ(c.binding.target, rows[i].target);
        EXPECT_EQ(c.rect.x, rows[i].rect.x);
        EXPECT_EQ(c.rect.y, rows[i].rect.y);
        EXPECT_EQ(c.rect.width, rows[i].rect.width);
        EXPECT_EQ(c.rect.height, rows[i].rect.height);
    }
}

TEST(SamplersGUI, GranularFaceHasItsKnobsTogglesSelectorAndBareNamedModulationPorts) {
    using namespace granular;
    Face face(NodeType::Granular, init);
    const State& s = face.node.data<State>();
    const Data& d = s.data;
    const gui::GUINode& g = face.gui_node;
    EXPECT_EQ(g.width, 12.0f);
    EXPECT_EQ(g.height, 8.5f);
    EXPECT_EQ(std::string_view(d.display_name, d.display_name_len), "No Sample");
    using K = gui::ComponentKind;
    // The order is that of the components, not of the screen: Pos comes first but sits third in
    // its row, at x = 4. Ports and parameters below follow this order. In the lower right corner
    // the toggles are 1.5 high with the division selector under them: 6 + 1.5 + 1 = 8.5, the
    // face's height.
    const FaceRow rows[] = {
        {K::waveform_display, "", &s.waveform_view, {0, 0, 12, 3.5f}},
        {K::knob, "Pos", &d.position, {4, 3.5f, 2, 2.5f}},
        {K::knob, "Size", &d.grain_size, {0, 3.5f, 2, 2.5f}},
        {K::knob, "Dens", &d.grain_density, {2, 3.5f, 2, 2.5f}},
        {K::knob, "Pitch", &d.pitch, {0, 6, 2, 2.5f}},
        {K::knob, "Jitter", &d.position_jitter, {6, 3.5f, 2, 2.5f}},
        {K::knob, "Spray", &d.spray, {8, 3.5f, 2, 2.5f}},
        {K::knob, "Amp", &d.amplitude_jitter, {10, 3.5f, 2, 2.5f}},
        {K::knob, "P.Jit", &d.pitch_jitter, {2, 6, 2, 2.5f}},
        {K::knob, "Oct", &d.octave_range, {4, 6, 2, 2.5f}},
        {K::knob, "Rev", &d.reverse_chance, {6, 6, 2, 2.5f}},
        {K::toggle, "Sync", &d.tempo_sync, {8, 6, 2, 1.5f}},
        {K::drag_select, "", &d.sync_division, {8, 7.5f, 4, 1}},
        {K::toggle, "Rec", &s.rec_toggle, {10, 6, 2, 1.5f}},
    };
    expectComponents(g, rows);
    EXPECT_EQ(g.components[12].config.options.size(), 7u);
    EXPECT_EQ(g.components[12].config.options[6], "Bar");

    const std::string_view names[] = {"In", "Rec", "Freeze", "Out", "Pos", "Size", "Dens", "Pitch",
                                      "Jitter", "Spray", "Amp", "P.Jit", "Oct", "Rev"};
    ASSERT_EQ(g.ports.size(), std::size(names));
    for (size_t p = 0; p < std::size(names); ++p) EXPECT_EQ(g.ports[p].name, names[p]);
    EXPECT_EQ(g.ports[0].is_default, 1);
    EXPECT_EQ(g.ports[3].is_output, 1);
    // The engine inputs of Pos ... Rev.
    const uint8_t inputs[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(g.params.size(), 10u);
    for (size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const gui::GUIPort& port = g.ports[4 + k];
        EXPECT_EQ(port.is_mod_port, 1);
        EXPECT_EQ(port.visible, 0);
        EXPECT_EQ(port.index, inputs[k]);
        EXPECT_EQ(port.component, 1 + k);
        EXPECT_EQ(g.params[k].label, names[4 + k]);
        EXPECT_EQ(g.params[k].mod_port, 4 + k);
        EXPECT_EQ(face.node.inputs[inputs[k]].kind, uint8_t(SignalKind::Control));
    }
    // No knob is bound to the region's ends, so the waveform's two markers are the one place on
    // this face that reaches them.
    EXPECT_EQ(s.waveform_view.markers[0], &d.region_start);
    EXPECT_EQ(s.waveform_view.markers[1], &d.region_end);
}

TEST(SamplersGUI, SpectralFreezeFaceHasACentredBrightnessKnobAndASingleMarker) {
    using namespace spectral_freeze;
    Face face(NodeType::SpectralFreeze, init);
    const State& s = face.node.data<State>();
    const Data& d = s.data;
    const gui::GUINode& g = face.gui_node;
    EXPECT_EQ(g.width, 6.0f);
    EXPECT_EQ(g.height, 6.0f);
    using K = gui::ComponentKind;
    const FaceRow rows[] = {
        {K::waveform_display, "", &s.waveform_view, {0, 0, 6, 3.5f}},
        {K::knob, "Pos", &d.position, {0, 3.5f, 2, 2.5f}},
        {K::knob, "Bright", &d.brightness, {2, 3.5f, 2, 2.5f}},
        {K::knob, "Shimmer", &d.shimmer, {4, 3.5f, 2, 2.5f}},
    };
    expectComponents(g, rows);
    // Bright alone is centred; Pos is checked as the contrast.
    EXPECT_FALSE(g.components[1].config.centered);
    EXPECT_TRUE(g.components[2].config.centered);
    const std::string_view names[] = {"Out", "Pos Mod", "Bright Mod", "Shimmer Mod"};
    ASSERT_EQ(g.ports.size(), std::size(names));
    for (size_t p = 0; p < std::size(names); ++p) EXPECT_EQ(g.ports[p].name, names[p]);
    ASSERT_EQ(g.params.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // This node has no inputs ahead of the modulation ones, so they start at engine input 0,
        // while Out takes port 0 and pushes their ports to 1, 2 and 3.
        EXPECT_EQ(g.ports[1 + k].index, k);
        EXPECT_EQ(g.params[k].mod_port, 1 + k);
    }
    // A freeze position is one point and not a region, so one marker is shown. It points at the
    // float inside the parameter, whereas the Pos knob is bound to the parameter as a whole; both
    // edit the same value.
    EXPECT_EQ(s.waveform_view.single_marker, 1);
    EXPECT_EQ(s.waveform_view.markers[0], &d.position.value);
    EXPECT_EQ(std::string_view(d.display_name, d.display_name_len), "No Sample");
}

}  // namespace
}  // namespace graph::nodes::samplers
