// A node's preset button and menu (presets listed, saved, loaded; Randomise with its
// undo step) and the two preset boxes.
#include "gui/nodes/preset_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/saved/node_data.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/nodes/oscillators/wavetable_morph_osc.h"
#include "graph/saved/randomize.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/context_menu.h"
#include "gui/gui.h"
#include "gui/nodes/node_actions.h"
#include "gui/nodes/node_guis.h"
#include "gui/panels/preset_dialogs.h"
#include "gui/project/subpatch_manager.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/ui.h"
#include "json/writer.h"
#include "support/audio_thread.h"
#include "support/temp_data_folder.h"

namespace {

namespace cs = gui::command_system;
namespace cm = gui::context_menu;
namespace na = gui::node_actions;
namespace pm = gui::preset_manager;
using graph::NodeType;

// Exercises presets through the menu and dialog functions: a node is placed with its GUI record,
// its menu is opened, a row is chosen by index, and the outcome is read back as saved JSON text,
// status message and console lines. Opening the menu fills the preset manager's name list and a
// later choice picks from that list, so a test opens the menu before it chooses a preset. The load
// box tests fill the list by hand and run whole frames. The last test repeats such edits while an
// audio thread runs the graph. Console lines gather in this one vector.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// A new fixture is built for each test, with its own data folder, canvas and undo history, so a
// count of undo steps starts from zero.
class Presets : public ::testing::Test {
protected:
    // Declared before fx, so the folder exists before the canvas is built and is removed after the
    // canvas is gone.
    test_support::TempDataFolder folder;
    test_support::CanvasFixture fx;

    // The vector outlives a single test, so it is emptied before the sink is set; lines from an
    // earlier test would otherwise be counted.
    Presets() {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        gui::registerAllNodeGUIs();
        cs::initHistory();
        cs::setGUI(&fx.gui());
    }
    // The body runs before the members are destroyed, so the menu, the dialog and the command
    // system let go while fx still holds a live GUI.
    ~Presets() override {
        cm::close();
        pm::closeDialog(fx.gui());
        cs::deinit();
        graph::message_log::setConsoleSink(nullptr);
    }

    gui::GUI& gui() { return fx.gui(); }
    // The id must belong to a node still in the graph, because the lookup result is dereferenced
    // unchecked.
    graph::Node& node(uint16_t id) { return *fx.graph().findNode(id); }

    // Adds the node to the graph first, since its GUI record is made from the live node. Nothing
    // here goes through the command history, so placing a node leaves no undo step.
    uint16_t placeReal(NodeType type, std::array<float, 2> position = {10, 10}) {
        const uint16_t id = fx.graph_fx.addReal(type);
        auto record = gui::createGUINode(node(id), position);
        EXPECT_TRUE(record);
        gui().gui_nodes.insert(std::move(*record));
        return id;
    }
    // The node's saved data as the project and preset files write it.
    std::string savedText(uint16_t id) {
        // Two nodes, or one node at two moments, hold the same saved state when these texts match;
        // runtime fields that are not saved do not show up in the comparison.
        json::Writer writer;
        EXPECT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node(id))));
        return writer.text();
    }
    std::string status() { return std::string(graph::message_log::statusMessage().view()); }
    // A row's place in the result is the index presetMenuChosen takes: 0 saves, 1 randomises, 2 is
    // the separator, and the first preset is 3.
    std::vector<std::string> menuRows() {
        std::vector<std::string> rows;
        for (uint8_t i = 0; i < cm::g_menu.header_count; ++i)
            rows.emplace_back(cm::g_menu.header[i].separator ? "---" : cm::g_menu.header[i].label);
        // The header rows sit in the menu itself, while the scrolling rows live in a separate
        // array whose used length is list_count.
        for (uint8_t i = 0; i < cm::g_menu.list_count; ++i) rows.emplace_back(cm::g_scroll_items[i].label);
        return rows;
    }
    // A press at world `at` handled by the preset buttons.
    void pressAt(std::array<float, 2> at) {
        // The handler clears left_pressed when it takes the press and leaves it set when it does
        // not, so a test can tell the two apart afterwards.
        gui().left_pressed = 1;
        gui().mouse_world = at;
        na::handlePresetButtonClick(gui());
    }
    void typeName(std::string_view name) {
        pm::PresetManager& m = gui().presets;
        // Zeroed first so that a shorter name leaves no tail of the one typed before it. The name
        // must fit the buffer.
        std::fill(m.name_buffer.begin(), m.name_buffer.end(), 0);
        std::copy(name.begin(), name.end(), m.name_buffer.begin());
        // No key events are sent, so the length and the cursor are set by hand, as if the user had
        // typed to the end of the name.
        m.name_edit.len = m.name_edit.cursor = uint32_t(name.size());
    }
    void openMenu(uint16_t id) { na::openPresetMenu(gui(), id, 100, 100); }
};

TEST_F(Presets, TheButtonOpensAMenuOfTheTypesPresetsSortedByteByByte) {
    const uint16_t lowpass = placeReal(NodeType::LowpassFilter, {10, 10});
    const gui::GUINode& record = *gui().gui_nodes.find(lowpass);
    // Written out of order, with one file of another extension, so both the sorting and the filter
    // show in the menu.
    for (const char* name : {"b.json", "a.json", "ab.json", "x.txt"}) folder.write(std::string("presets/LowpassFilter/") + name, "{}");
    // A folder whose name ends in .json is not a preset file and must stay out of the list.
    std::filesystem::create_directories(folder.data() / "presets/LowpassFilter/z.json");

    // The square's corners belong to it: left edge 5 inside the body's right edge, top
    // 15.5 above the body.
    const float left = (record.position[0] + record.width) * 10 - 5, top = record.position[1] * 10 - 15.5f;
    // With the node at y 10 the top edge is 100 - 15.5 = 84.5. This point lies on that edge but
    // 0.01 left of the square, so it misses.
    pressAt({left - 0.01f, top});
    EXPECT_FALSE(cm::isOpen());
    EXPECT_TRUE(gui().left_pressed);
    // The opposite corner, 10.5 along both axes: at y 95 here, still 5 above the body.
    pressAt({left + 10.5f, top + 10.5f});
    ASSERT_TRUE(cm::isOpen());
    EXPECT_FALSE(gui().left_pressed) << "the press is taken";
    EXPECT_EQ(menuRows(), (std::vector<std::string>{"Save Preset", "Randomise", "---", "a", "ab", "b"}));

    // A type without a preset folder.
    const uint16_t highpass = placeReal(NodeType::HighpassFilter, {30, 10});
    openMenu(highpass);
    EXPECT_EQ(menuRows(), (std::vector<std::string>{"Save Preset", "Randomise", "---", "No presets"}));
    // The "No presets" row is a notice in the list's place, so it must not be selectable.
    EXPECT_EQ(cm::g_scroll_items[0].enabled, 0);

    // 70 files: the first 64 found, sorted, capitals first.
    for (int i = 0; i < 35; ++i) {
        // Two digits keep byte order and number order the same: B02 comes before B10.
        folder.write(fmt::format("presets/HighpassFilter/B{:02}.json", i), "{}");
        folder.write(fmt::format("presets/HighpassFilter/a{:02}.json", i), "{}");
    }
    // Opening the menu again reads the folder afresh; the same node had an empty list a moment
    // ago.
    openMenu(highpass);
    const pm::PresetManager& m = gui().presets;
    ASSERT_EQ(m.count, 64u);
    // Strictly less also rules out a name listed twice.
    for (size_t i = 1; i < m.count; ++i) EXPECT_LT(m.name(i - 1), m.name(i));
    // Holds whichever 64 files the directory scan meets first: 6 of the 70 are left out, so at
    // least 35 - 6 = 29 of each letter remain.
    EXPECT_EQ(m.name(0)[0], 'B');
    EXPECT_EQ(m.name(63)[0], 'a');
}

TEST_F(Presets, SavedThenLoadedIntoAnotherNodeOfTheType) {
    const uint16_t a = placeReal(NodeType::LowpassFilter, {10, 10});
    const uint16_t b = placeReal(NodeType::LowpassFilter, {30, 10});
    graph::RandomizePrng prng;
    // A fixed seed gives the same parameters on each run.
    prng.seed(7);
    graph::randomizeParameters(node(a), prng);
    // If both nodes already saved alike, the load below could pass without doing anything.
    ASSERT_NE(savedText(a), savedText(b));

    openMenu(a);
    na::presetMenuChosen(gui(), 0);
    EXPECT_EQ(gui().preset_dialog, pm::dialog_save);
    typeName("Warm");
    pm::performSave(gui());
    EXPECT_EQ(status(), "Saved preset 'Warm'");
    EXPECT_EQ(gui().preset_dialog, pm::dialog_none);
    // The file holds exactly the node's saved text, with no wrapper or closing newline.
    EXPECT_EQ(folder.read("presets/LowpassFilter/Warm.json"), savedText(a));

    openMenu(b);
    ASSERT_EQ(gui().presets.name(0), "Warm");
    // Cleared just before the load, so the flag checked below can only come from it.
    gui().unsaved_changes = 0;
    na::presetMenuChosen(gui(), 3);
    EXPECT_EQ(status(), "Loaded preset 'Warm'");
    EXPECT_EQ(savedText(b), savedText(a));
    EXPECT_EQ(gui().unsaved_changes, 1) << "a preset load is a change to the project";

    // Text after the value: refused, the node keeps its data.
    folder.write("presets/LowpassFilter/Warm.json", savedText(a) + " x");
    const std::string before = savedText(b);
    na::presetMenuChosen(gui(), 3);
    // Stops the test here if nothing was logged, as back() on an empty vector is undefined.
    ASSERT_FALSE(console_lines.empty());
    EXPECT_EQ(console_lines.back(), "error: Failed to load preset 'Warm': error.SyntaxError");
    EXPECT_EQ(status(), "Failed to load preset");
    EXPECT_EQ(savedText(b), before);
}

TEST_F(Presets, ALoadTakesOnlySavedFieldsRunsThePostLoadHookAndRefusesOtherTypes) {
    namespace wt = graph::nodes::oscillators::wavetable_morph_osc;
    namespace bus = graph::nodes::mixers::bus_nodes;
    const uint16_t osc = placeReal(NodeType::WavetableMorphOsc);
    // The 99 differs from the preset number, so it shows whether applied_preset came from the file
    // or from the hook, which sets it to 3.
    folder.write("presets/WavetableMorphOsc/P.json", R"({ "WavetableMorphOsc": { "preset": 3, "applied_preset": 99 } })");
    openMenu(osc);
    na::presetMenuChosen(gui(), 3);
    EXPECT_EQ(status(), "Loaded preset 'P'");
    EXPECT_EQ(node(osc).data<wt::Data>().preset.value, 3);
    EXPECT_EQ(node(osc).data<wt::Data>().applied_preset, 3) << "set by the post-load hook, not by the file";

    const uint16_t tap = placeReal(NodeType::BusTap);
    // 5 differs from the file's 7, so keeping it is told apart from taking the file's value.
    node(tap).data<bus::TapData>().bus_buffer = 5;
    // The saved name "gain" fills the member volume; the other two keys name members that are not
    // saved and are passed over without failing the load.
    folder.write("presets/BusTap/T.json", R"({"BusTap":{"gain":0.5,"bus_buffer":7,"peak_left":0.9}})");
    ASSERT_TRUE(pm::loadPreset(fx.graph(), node(tap), "T"));
    EXPECT_EQ(node(tap).data<bus::TapData>().volume.value, 0.5f);
    EXPECT_EQ(node(tap).data<bus::TapData>().bus_buffer, 5u) << "the engine's own";
    EXPECT_EQ(node(tap).data<bus::TapData>().peak_left, 0.0f);

    // A Lowpass preset copied among the Highpass ones is listed but refused.
    const uint16_t highpass = placeReal(NodeType::HighpassFilter);
    // The type is judged by the tag inside the file, not by the folder it lies in.
    folder.write("presets/HighpassFilter/Copied.json", R"({"LowpassFilter":{"cutoff":0.25}})");
    const std::string before = savedText(highpass);
    openMenu(highpass);
    na::presetMenuChosen(gui(), 3);
    EXPECT_EQ(console_lines.back(), "error: Failed to load preset 'Copied': error.NodeTypeMismatch");
    EXPECT_EQ(status(), "Failed to load preset");
    EXPECT_EQ(savedText(highpass), before);
}

TEST_F(Presets, ASubpatchContainerKeepsItsOwnSubpatch) {
    const uint16_t container = placeReal(NodeType::SubpatchContainer);
    // Different from the id in the file, so a load that went through would show.
    gui::subpatch_manager::containerData(gui(), container)->subpatch_id = 2;
    folder.write("presets/SubpatchContainer/Other.json", R"({"SubpatchContainer":{"subpatch_id":1}})");
    const Status loaded = pm::loadPreset(fx.graph(), node(container), "Other");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), Error::Unsupported);
    EXPECT_EQ(gui::subpatch_manager::containerData(gui(), container)->subpatch_id, 2);
}

TEST_F(Presets, ANameThatIsNotAPlainFileNameIsRefused) {
    const uint16_t lowpass = placeReal(NodeType::LowpassFilter);
    pm::openSaveDialog(gui(), lowpass);
    typeName("");
    // Puts a known text on the status line; finding it unchanged shows that the save logged
    // nothing.
    graph::message_log::log("before");
    pm::performSave(gui());
    EXPECT_EQ(status(), "before") << "an empty name does nothing";
    EXPECT_EQ(gui().preset_dialog, pm::dialog_save);

    // The explicit length 3 keeps the zero byte inside the last name; built from the bare literal
    // it would be just "a".
    for (const std::string& name : std::vector<std::string>{"/", "..", ".hidden", "a/b", std::string("a\0b", 3)}) {
        // Emptied for each name so that exactly one line per refusal can be checked.
        console_lines.clear();
        typeName(name);
        pm::performSave(gui());
        EXPECT_EQ(status(), pm::bad_name_text) << name;
        ASSERT_EQ(console_lines.size(), 1u) << name;
        EXPECT_EQ(console_lines[0], "error: Failed to save preset '" + name + "': error.InvalidName");
        EXPECT_EQ(gui().preset_dialog, pm::dialog_save) << "stays open";
    }
    // The name is checked before any folder is made, so not even the parent folder appears.
    EXPECT_FALSE(std::filesystem::exists(folder.data() / "presets")) << "nothing written anywhere";
}

TEST_F(Presets, RandomiseIsOneUndoStepAndSaysWhenATypeHasNoRandomiser) {
    namespace lp = graph::nodes::filters::lowpass;
    const uint16_t lowpass = placeReal(NodeType::LowpassFilter);
    const std::string before = savedText(lowpass);
    openMenu(lowpass);
    na::presetMenuChosen(gui(), 1);
    EXPECT_EQ(status(), "Randomised parameters");
    const std::string after = savedText(lowpass);
    EXPECT_NE(after, before);
    // A reference into the node's own data, read here before undo and redo replace the values.
    const graph::ModParam& cutoff = node(lowpass).data<lp::Data>().cutoff;
    EXPECT_GE(cutoff.value, cutoff.min);
    EXPECT_LE(cutoff.value, cutoff.max);
    // However many parameters changed, one undo takes them all back.
    ASSERT_EQ(cs::history().undo_stack.size(), 1u);
    cs::undo();
    EXPECT_EQ(savedText(lowpass), before);
    cs::redo();
    EXPECT_EQ(savedText(lowpass), after);

    // The message uses the node's display name, "SIMP Osc", rather than its type name.
    const uint16_t osc = placeReal(NodeType::WaveformOsc, {30, 10});
    const std::string osc_before = savedText(osc);
    openMenu(osc);
    na::presetMenuChosen(gui(), 1);
    EXPECT_EQ(status(), "SIMP Osc has no parameters to randomise");
    EXPECT_EQ(savedText(osc), osc_before);
    // The redo above put the Lowpass step back on the stack, so 1 means the oscillator added none.
    EXPECT_EQ(cs::history().undo_stack.size(), 1u) << "no step for nothing";
}

TEST_F(Presets, TheMenuActsOnlyWhileItsNodeLives) {
    const uint16_t lowpass = placeReal(NodeType::LowpassFilter);
    openMenu(lowpass);
    // Removed directly from the graph, so the menu still holds the dead node's id and no undo step
    // is recorded for the removal.
    fx.graph().removeNode(lowpass);
    na::presetMenuChosen(gui(), 0);
    na::presetMenuChosen(gui(), 1);
    EXPECT_EQ(gui().preset_dialog, pm::dialog_none);
    EXPECT_TRUE(cs::history().undo_stack.empty());
}

// --- The boxes, through whole frames -----------------------------------------------

class PresetBoxes : public ::testing::Test {
protected:
    test_support::GuiHarness h;
    // Must follow h, which it is initialised from.
    gui::GUI& g = h.gui();
    static constexpr int escape = 256, enter = 257, down = 264, up = 265;

    ~PresetBoxes() override { pm::closeDialog(g); }

    // Sets up the load box without any files. The copy adds no terminator, so name_lens marks
    // where each name ends.
    void openLoad(size_t count, uint32_t selected, uint32_t scroll = 0) {
        pm::PresetManager& m = g.presets;
        m.count = count;
        for (size_t i = 0; i < count; ++i) {
            const std::string name = fmt::format("p{:02}", i);
            std::copy(name.begin(), name.end(), m.names[i].begin());
            m.name_lens[i] = name.size();
        }
        m.selected = selected;
        m.scroll = scroll;
        g.preset_dialog = pm::dialog_load;
    }
};

TEST_F(PresetBoxes, UpAndDownStopAtTheEndsAndDownScrollsPastTheEighthRow) {
    struct Case {
        size_t count;
        uint32_t selected, scroll;
        int key;
        uint32_t want_selected, want_scroll;
    };
    const Case cases[] = {
        {3, 2, 0, down, 2, 0},   // the last stays
        {3, 0, 0, up, 0, 0},     // the first stays
        {20, 7, 0, down, 8, 1},  // the eighth visible row: the list follows by one
        {20, 5, 5, up, 4, 4},    // above the first shown row: the list follows
    };
    for (const Case& c : cases) {
        // Sets the whole list state again, so no case depends on the one before. Eight rows show:
        // at scroll 0 they are 0 to 7, and moving to 8 needs scroll 1, which shows 1 to 8.
        openLoad(c.count, c.selected, c.scroll);
        h.chord({c.key});
        EXPECT_EQ(g.presets.selected, c.want_selected) << c.count << " " << c.selected;
        EXPECT_EQ(g.presets.scroll, c.want_scroll) << c.count << " " << c.selected;
    }
}

TEST_F(PresetBoxes, TheWheelScrollsOneRowAFrameUpToTheLastPage) {
    openLoad(20, 0);
    h.frame();
    h.moveTo(800, 600);  // over the list, in the middle of the window
    // More turns than there are rows to scroll: 20 names less 8 visible rows leave 12, and the
    // rest are dropped.
    for (int i = 0; i < 30; ++i) {
        h.wheel = -1;  // towards the user; the harness takes it for one frame
        h.frame();
    }
    EXPECT_EQ(g.presets.scroll, 12u);
    // One turn back gives 11 at once, so the 18 surplus turns were not stored up.
    h.wheel = 1;
    h.frame();
    EXPECT_EQ(g.presets.scroll, 11u);
}

TEST_F(PresetBoxes, AnEmptyListSaysSoAndEnterDoesNothing) {
    openLoad(0, 0);
    // With no names there is no row to load, so the box must stay open instead of acting on index
    // 0.
    h.chord({enter});
    EXPECT_EQ(g.preset_dialog, pm::dialog_load);
    EXPECT_FALSE(h.recorder.texts("No presets saved yet").empty());
}

TEST_F(PresetBoxes, EscapeClosesEitherBox) {
    openLoad(3, 0);
    h.chord({escape});
    EXPECT_EQ(g.preset_dialog, pm::dialog_none);

    pm::openSaveDialog(g, 1);
    // The name field's focus is checked after one drawn frame.
    h.frame();
    ASSERT_EQ(gui::ui::g_focused_text, &g.presets.name_edit) << "the name field has the keyboard";
    h.chord({escape});
    EXPECT_EQ(g.preset_dialog, pm::dialog_none);
    // Focus is global state, so it must be released with the box or it would still point at the
    // closed field.
    EXPECT_EQ(gui::ui::g_focused_text, nullptr);
}

}  // namespace

// Randomise, its undo and redo, an undo step's copy of a node, a preset save and a node's
// GUI set-up, all while blocks run: an oscillator writes its phase and a modulated
// Lowpass reads its modulation binding every block. Under ThreadSanitizer this fails on
// any access the two threads do not agree on.
using PresetsThreads = Presets;
// The main thread makes the edits while the audio thread runs blocks of the same graph; the checks
// on results are secondary to the two threads' overlapping accesses.
TEST_F(PresetsThreads, NodeStateTouchedWhileBlocksRun) {
    namespace fc = graph::nodes::filters::filter_common;
    const uint16_t osc = placeReal(NodeType::WaveformOsc);
    const uint16_t lowpass = placeReal(NodeType::LowpassFilter, {30, 10});
    const uint16_t control = fx.addPlaced({}, {graph::SignalKind::Control}, {0, 20});
    fx.connect(osc, 0, lowpass, fc::input_in);
    // This cable gives the Lowpass the modulation binding that its blocks read while the edits
    // below rewrite its parameters.
    fx.connect(control, 0, lowpass, fc::input_first_mod);
    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    // Transport and pause are set before the audio thread starts.
    g.paused.store(0);
    {
        test_support::AudioThread audio(g);
        for (int i = 0; i < 40; ++i) {
            // Each round writes the Lowpass's data three times: new values, the old ones, then the
            // new ones again.
            ASSERT_TRUE(na::randomise(gui(), lowpass));
            cs::undo();
            cs::redo();
            EXPECT_TRUE(cs::captureNodeData(gui(), osc));
            auto record = gui::createGUINode(node(lowpass), {30, 10});
            ASSERT_TRUE(record);
            // This record is never put into gui_nodes, so it has to be freed by hand in each
            // round.
            gui::freeGUINode(allocators::general_memory_source, *record);
        }
        EXPECT_TRUE(pm::savePreset(g, node(osc), "running"));
        // The time limit turns a stalled audio thread into a failed check instead of a test that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (audio.blocks() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_GE(audio.blocks(), 10u);
    }
    // Set after the inner scope has ended and the AudioThread object is gone.
    g.paused.store(1);
}
