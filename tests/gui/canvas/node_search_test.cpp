// The node search over a small real Graph: the list for each way of opening it, the
// keys, wheel and pointer, creation as undo steps, and the popup as drawn.
#include "support/user_plugins.h"
#include "gui/canvas/node_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "graph/core/commands.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/screen_draw.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/theme.h"

namespace {

namespace cs = gui::command_system;
namespace ns = gui::node_search;
using graph::NodeType;
using graph::SignalKind;
using test_support::CanvasFixture;
using test_support::GuiHarness;

constexpr int key_escape = 256, key_enter = 257, key_backspace = 259, key_down = 264, key_up = 265;

// Filled by the sink below and emptied by the fixture for each test; the sink is a plain function
// with no object of its own to write to.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

std::string lowered(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The kind is stored as a byte. Opening the search on a port also takes the kind as a separate
// filter, so callers give the same kind in both places.
gui::PortHit portHit(uint16_t node, uint8_t port, bool is_output, SignalKind kind) {
    return gui::PortHit{node, port, is_output, uint8_t(kind), true};
}

// Just the first result_count entries belong to the current list. A payload is the type number for
// a node type and the index within its own catalogue for the other sources.
std::vector<uint64_t> payloads(const ns::NodeSearch& s) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < s.result_count; ++i) out.push_back(s.results[i].payload);
    return out;
}

// Goes with payloads(), entry by entry. Payloads alone are ambiguous, as index 0 can stand for a
// user plugin, a CLAP plugin or a library entry.
std::vector<ns::SearchSource> sources(const ns::NodeSearch& s) {
    std::vector<ns::SearchSource> out;
    for (uint64_t i = 0; i < s.result_count; ++i) out.push_back(s.results[i].source);
    return out;
}

// Sets up three pieces of global state around each test: the command history, the console sink and
// the catalogues. The tests then type, tap and click through the harness, and call settle() when
// they need the engine's side of an edit.
class NodeSearchTest : public ::testing::Test {
protected:
    // The node limit is a parameter so that a derived fixture can make a graph that fills up
    // quickly.
    explicit NodeSearchTest(uint32_t max_nodes = 64) : fx(max_nodes) {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        ns::g_catalogues = {};
    }
    // The catalogues and the sink hold functions of the tests, so they are cleared here and do not
    // stay on for the next test.
    ~NodeSearchTest() override {
        ns::g_catalogues = {};
        graph::message_log::setConsoleSink(nullptr);
        cs::deinit();
    }

    CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }
    GuiHarness& h() { return fx.harness; }
    ns::NodeSearch& search() { return fx.gui().node_search; }

    // Opens the search with the pointer at window (x, y) and the world mouse at `world`.
    void open(double x, double y, std::array<float, 2> world = {0, 0}, std::optional<graph::Edge> edge = {},
              std::optional<SignalKind> filter = {}, std::optional<gui::PortHit> port = {}) {
        // The frame lets the GUI take in the new pointer position before the search opens there.
        // The world mouse is written after it, so that the frame cannot replace the value the test
        // asked for.
        h().moveTo(x, y);
        h().frame();
        gui().mouse_world = world;
        search().openImpl(gui(), edge, filter, port);
    }
    void type(std::string_view text) {
        // The characters are queued first and taken together in one frame, so the query grows by
        // the whole text at once.
        for (const char c : text) cairnlib::input::charCallback(nullptr, unsigned(c));
        h().frame();
    }
    // Holds `key` for one frame, then lets it go.
    void tap(int key) {
        h().keys.insert(key);
        h().frame();
        // The frame with the key up makes the next tap a new press. Without it, taps in a row
        // would look like one held key and wait for the repeat delay.
        h().keys.erase(key);
        h().frame();
    }
    // One engine block's command drain, then the GUI takes the answers.
    void settle() {
        // The order matters: the engine has to carry out the commands before it has answers for
        // the GUI to take.
        fx.graph().drainCommandQueue();
        gui().drainResponses();
    }
    std::string statusText() { return std::string(graph::message_log::statusMessage().view()); }
};

// What an empty query on empty canvas must list: the built favourites in their order,
// then every other built type by number, 50 at most.
std::vector<uint64_t> expectedEmptyQueryList() {
    const NodeType favourites[] = {NodeType::Attenuator,  NodeType::Attenuverter, NodeType::PortalIn,
                                   NodeType::PortalOut,   NodeType::GlobalPitch,  NodeType::GlobalClock,
                                   NodeType::GlobalClockReset, NodeType::Pack4,   NodeType::Unpack4};
    std::vector<uint64_t> out;
    for (NodeType t : favourites) {
        if (graph::isNodeTypeDefined(t)) out.push_back(uint64_t(t));
    }
    // Starts at 1, so type 0 is never listed. The limit counts the favourites too: with all nine
    // of them built, 41 others follow.
    for (uint16_t v = 1; v < graph::node_type_count && out.size() < 50; ++v) {
        if (!graph::isNodeTypeDefined(NodeType(v))) continue;
        // A favourite is already in the list and must not appear a second time under its number.
        if (std::find(std::begin(favourites), std::end(favourites), NodeType(v)) != std::end(favourites)) continue;
        out.push_back(v);
    }
    return out;
}

// Compares the list with one worked out here from the type tables, then checks that deleting the
// last character brings back the same list, favourites included.
TEST_F(NodeSearchTest, EmptyQueryListsBuiltFavouritesFirstAndTypingThenDeletingRestoresIt) {
    ASSERT_TRUE(graph::isNodeTypeDefined(NodeType::Attenuverter));
    open(800, 500);
    EXPECT_TRUE(search().active);
    const auto expected = expectedEmptyQueryList();
    ASSERT_EQ(expected.size(), 50u) << "more than 50 built types are expected";
    EXPECT_EQ(payloads(search()), expected);
    EXPECT_EQ(sources(search()), std::vector<ns::SearchSource>(50, ns::SearchSource::node_type));

    type("a");
    EXPECT_EQ(search().queryText(), "a");
    EXPECT_NE(payloads(search()), expected);
    tap(key_backspace);
    EXPECT_EQ(search().queryText(), "");
    EXPECT_EQ(payloads(search()), expected);
}

TEST_F(NodeSearchTest, QueryMatchesAnywhereInTheNameIgnoringCaseNamesStartingWithItFirst) {
    open(800, 500);
    // The match is on the display name and not the type's own name: WaveformOsc is shown as "SIMP
    // Osc". Upper case is typed to show that case is ignored.
    type("SIMP");
    ASSERT_GT(search().result_count, 0u);
    EXPECT_EQ(search().results[0].payload, uint64_t(NodeType::WaveformOsc));  // "SIMP Osc"
    EXPECT_EQ(search().selected, 0u);

    // Empties the query again, one character for each tap.
    for (int i = 0; i < 4; ++i) tap(key_backspace);
    type("osc");
    // Names that are "osc", then those that start with it, then the rest, each by number.
    std::vector<uint64_t> expected;
    // One pass for each rank keeps the types in number order within a rank, while the limit of 50
    // runs across the three passes.
    for (const size_t want : {size_t(0), size_t(1), size_t(2)}) {
        for (uint16_t v = 1; v < graph::node_type_count && expected.size() < 50; ++v) {
            if (!graph::isNodeTypeDefined(NodeType(v))) continue;
            const std::string name = lowered(graph::getNodeDisplayName(NodeType(v)));
            const size_t at = name.find("osc");
            if (at == std::string::npos) continue;
            // Found at the start, a name of three characters is the query itself (0) and a longer
            // one merely starts with it (1). "SIMP Osc" has it at position 5 and ranks 2.
            const size_t rank = at > 0 ? 2 : name.size() == 3 ? 0 : 1;
            if (rank == want) expected.push_back(v);
        }
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(payloads(search()), expected);

    // Added to the text already there, so the query is now "osczzzz".
    type("zzzz");
    EXPECT_EQ(search().result_count, 0u);
}

// Goes through real clicks instead of open(). The first click alone must not open the search, and
// the second opens it with no cable or port attached.
TEST_F(NodeSearchTest, ADoubleClickOnEmptyCanvasOpensItAtThePointer) {
    h().moveTo(800, 500);
    h().frame();
    h().click(800, 500);
    EXPECT_FALSE(search().active);
    h().click(800, 500);
    ASSERT_TRUE(search().active);
    EXPECT_EQ(search().screen_pos, (std::array<float, 2>{800, 500}));
    EXPECT_FALSE(search().insert_edge.has_value());
    EXPECT_FALSE(search().connect_port.has_value());
    EXPECT_EQ(search().result_count, 50u);
}

TEST_F(NodeSearchTest, TypingBeforeTheOpeningNeverReachesTheQuery) {
    // Queued before open(), which runs a frame before the search opens. Another frame follows the
    // opening, so a character left over in the input would show up then.
    cairnlib::input::charCallback(nullptr, unsigned('x'));
    open(800, 500);
    h().frame();
    EXPECT_EQ(search().queryText(), "");
}

TEST_F(NodeSearchTest, OnAPortOrACableOnlyFittingTypesAreListedAndNoCatalogueEntries) {
    // Static, as is usual for the catalogues in these tests: the functions capture nothing, so
    // what they read has to outlive the call and be reachable without a capture.
    static const std::string_view names[] = {"Osc Plugin", "Pad"};
    ns::g_catalogues.user_plugins = {.count = [] { return size_t(2); },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return names[i]; }};
    // No node 1 exists in this graph. That does no harm here, since the test looks at the list and
    // creates nothing.
    open(800, 500, {0, 0}, std::nullopt, SignalKind::Audio, portHit(1, 0, true, SignalKind::Audio));
    ASSERT_GT(search().result_count, 0u);
    const auto listed = payloads(search());
    EXPECT_NE(std::find(listed.begin(), listed.end(), uint64_t(NodeType::AudioOutput)), listed.end());
    for (uint64_t i = 0; i < search().result_count; ++i) {
        ASSERT_EQ(search().results[i].source, ns::SearchSource::node_type);
        const auto def = graph::getNodeDef(NodeType(search().results[i].payload));
        const auto in = def.getDefaultInputIndex();
        ASSERT_TRUE(in.has_value()) << graph::getNodeDisplayName(NodeType(search().results[i].payload));
    }
    // With a port the favourites are not moved to the front: the list is in plain number order.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    // "Osc Plugin" in the catalogue matches this text, so it would be listed if the catalogues
    // were searched.
    type("osc");
    for (auto s : sources(search())) EXPECT_EQ(s, ns::SearchSource::node_type);

    // On a Gate cable: only types whose default input and output both take Gate.
    search().close();
    open(800, 500, {0, 0}, graph::Edge{1, 2, 0, 0}, SignalKind::Gate);
    for (uint64_t i = 0; i < search().result_count; ++i) {
        EXPECT_TRUE(graph::canInsertOnEdge(NodeType(search().results[i].payload), SignalKind::Gate));
    }
    const auto on_cable = payloads(search());
    EXPECT_EQ(std::find(on_cable.begin(), on_cable.end(), uint64_t(NodeType::AudioOutput)), on_cable.end());
}

// The letters "zq" are chosen to match no node type, which leaves four rows that come from the
// catalogues alone, in the order user plugins, CLAP plugins, library.
TEST_F(NodeSearchTest, CataloguesFollowTheNodeTypesInTheirOrderAndShowUnknownOnceGone) {
    static size_t user_count = 2;
    static const std::string_view user[] = {"Zq Plug A", "Zq Plug B"};
    static const std::string_view clap[] = {"Zq Clap", "not listed"};
    static const std::string_view library[] = {"Zq Sleep Pad 432.subpatch"};
    ns::g_catalogues.user_plugins = {.count = [] { return user_count; },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return user[i]; }};
    ns::g_catalogues.clap_plugins = {.count = [] { return size_t(2); },
                                     .name = [](size_t i) -> std::optional<std::string_view> {
                                         if (i == 1) return std::nullopt;  // missing, bundle not loaded
                                         return clap[i];
                                     }};
    ns::g_catalogues.library = {.count = [] { return size_t(1); },
                                .name = [](size_t i) -> std::optional<std::string_view> { return library[i]; }};
    open(800, 500);
    type("zq");
    EXPECT_EQ(sources(search()),
              (std::vector<ns::SearchSource>{ns::SearchSource::user_plugin, ns::SearchSource::user_plugin,
                                             ns::SearchSource::clap_plugin, ns::SearchSource::library_subpatch}));
    // Indexes count within each catalogue, hence 0 three times. The unnamed CLAP entry at index 1
    // has no row.
    EXPECT_EQ(payloads(search()), (std::vector<uint64_t>{0, 1, 0, 0}));
    EXPECT_EQ(ns::resultName(search().results[3]), "Zq Sleep Pad 432.subpatch");
    EXPECT_EQ(ns::resultTag(search().results[0]), "Plugin");
    EXPECT_EQ(ns::resultTag(search().results[2]), "CLAP");
    EXPECT_EQ(ns::resultTag(search().results[3]), "Library");

    // A row keeps an index and its name is looked up when asked for. The name function here would
    // still answer for index 1, so the fallback comes from the smaller count.
    user_count = 1;  // the second user plugin went away after the list was built
    EXPECT_EQ(ns::resultName(search().results[1]), "Unknown Plugin");
    user_count = 2;
}

// Typing a plugin's whole name picks it before longer names that start with it, and
// those before names that hold it elsewhere, whatever their source and catalogue order.
TEST_F(NodeSearchTest, AnExactNameComesFirstThenNamesStartingWithItThenTheRest) {
    // Entry 2 equals the query apart from case and ranks first, entry 0 starts with it, and entry
    // 1 has it further in. The CLAP name starts with it as well and comes before the VST3 entry of
    // the same rank, which gives 2, 0, 0, 1.
    static const std::string_view vst3[] = {"Note Expression Synth With UI", "My Note Expression Synth",
                                            "note expression synth"};
    static const std::string_view clap[] = {"Note Expression Synthesizer"};
    ns::g_catalogues.vst3_plugins = {.count = [] { return size_t(3); },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return vst3[i]; }};
    ns::g_catalogues.clap_plugins = {.count = [] { return size_t(1); },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return clap[i]; }};
    open(800, 500);
    type("Note Expression Synth");
    using S = ns::SearchSource;
    EXPECT_EQ(sources(search()), (std::vector<S>{S::vst3_plugin, S::clap_plugin, S::vst3_plugin, S::vst3_plugin}));
    EXPECT_EQ(payloads(search()), (std::vector<uint64_t>{2, 0, 0, 1}));
    EXPECT_EQ(search().selected, 0u);  // Enter takes the exact name
}

TEST_F(NodeSearchTest, DownAndUpWrapAndScrollTheHighlightIntoView) {
    open(800, 500);
    ASSERT_EQ(search().result_count, 50u);
    // Up from row 0 wraps to row 49. Ten rows are shown, so the list scrolls to 40 to have it as
    // the last one.
    tap(key_up);
    EXPECT_EQ(search().selected, 49u);
    EXPECT_EQ(search().scroll, 40u);
    tap(key_down);
    EXPECT_EQ(search().selected, 0u);
    EXPECT_EQ(search().scroll, 0u);
    // From row 0 with no scroll, rows 0 to 9 are shown. The tenth step reaches row 10, one below
    // them, and scrolls by just the one row needed.
    for (int i = 0; i < 10; ++i) tap(key_down);
    EXPECT_EQ(search().selected, 10u);
    EXPECT_EQ(search().scroll, 1u);
}

TEST_F(NodeSearchTest, AHeldKeyStepsAtThePressAfterADelayThenSteadily) {
    open(800, 500);
    // At 10 ms a frame the 52 frames cover 0.52 s: the press, the delay of 40 frames and a few
    // repeats of 4 frames each.
    h().frame_seconds = 0.01;
    h().keys.insert(key_down);
    std::vector<int> steps_at;  // frame numbers (10 ms each) at which the highlight moved
    uint64_t last = search().selected;
    for (int frame = 0; frame < 52; ++frame) {
        h().frame();
        if (search().selected != last) steps_at.push_back(frame);
        last = search().selected;
    }
    // The press, then 0.4 s later, then every 0.04 s (float timers may land a frame late).
    ASSERT_GE(steps_at.size(), 3u);
    EXPECT_EQ(steps_at[0], 0);
    EXPECT_NEAR(steps_at[1], 40, 1);
    EXPECT_NEAR(steps_at[2] - steps_at[1], 4, 1);
    h().keys.erase(key_down);
    h().frame();
    // Ten more frames are longer than two repeat intervals, so a repeat that survived the release
    // would be seen.
    const uint64_t released = search().selected;
    for (int i = 0; i < 10; ++i) h().frame();
    EXPECT_EQ(search().selected, released);

    // Backspace held after Down takes the repeat slot over.
    type("ab");
    // Typing put the highlight back on row 0, so one press of Down leads to row 1.
    h().keys.insert(key_down);
    h().frame();
    ASSERT_EQ(search().selected, 1u);
    // Down stays held. Backspace deletes one character at the press and the other about 40 frames
    // later, which leaves some 30 of the 70 frames for a Down that was still repeating to move the
    // highlight.
    h().keys.insert(key_backspace);
    for (int i = 0; i < 70; ++i) h().frame();
    EXPECT_EQ(search().queryText(), "");
    // The last deletion put the highlight back on 0; a Down still repeating would move it.
    EXPECT_EQ(search().selected, 0u) << "Down went on repeating";
}

// The size of the wheel step is ignored: -3 moves the list down by one row and 2 moves it up by
// one.
TEST_F(NodeSearchTest, WheelScrollsOneRowPerFrameAndNotAtAllForAShortList) {
    open(800, 500);
    h().wheel = -3;  // towards the user
    h().frame();
    EXPECT_EQ(search().scroll, 1u);
    h().wheel = 2;
    h().frame();
    EXPECT_EQ(search().scroll, 0u);
    type("SIMP");
    // Ten rows fit into the popup at once, so a list no longer than that has nowhere to scroll.
    ASSERT_LE(search().result_count, 10u);
    h().wheel = -1;
    h().frame();
    EXPECT_EQ(search().scroll, 0u);
}

// In the middle of the window the popup is centred on the pointer, 800 - 340 / 2 = 630, and starts
// 14 above it. Near the edges it is pushed back in: to 4 from the left and top, and to end at 1256
// + 340 = 1596 and 930 + 266 = 1196 at the far corner.
TEST_F(NodeSearchTest, PopupStaysInsideTheWindow) {
    struct Case {
        double x, y;
        float left, top;
    };
    for (const Case& c : {Case{1590, 1190, 1256, 930}, Case{0, 0, 4, 4}, Case{800, 500, 630, 486}}) {
        open(c.x, c.y);
        const ns::PopupRect r = search().popupRect();
        EXPECT_EQ(r.left, c.left) << c.x << "," << c.y;
        EXPECT_EQ(r.top, c.top) << c.x << "," << c.y;
        EXPECT_EQ(r.width, 340);
        EXPECT_EQ(r.height, 266);
        search().close();
    }
    open(800, 500);
    type("SIMP");
    const uint64_t n = std::min<uint64_t>(search().result_count, 10);
    // Each shown row adds 22 to a fixed 46, and at most ten are shown: 46 + 220 = 266 for the full
    // list.
    EXPECT_EQ(search().popupRect().height, 46 + 22 * float(n));
}

// Rows start 40 below the top of the popup and are 22 high. The offsets used here are built from
// these two numbers, so they have to change along with the layout.
TEST_F(NodeSearchTest, PointerHighlightsTheRowUnderItAndClicksChooseOrClose) {
    open(800, 500, {50, 50});
    const ns::PopupRect r = search().popupRect();
    // Resting on row 3 keeps the highlight there even while Down is pressed.
    h().moveTo(r.left + 100, r.top + 40 + 22 * 3 + 5);
    h().frame();
    EXPECT_EQ(search().selected, 3u);
    tap(key_down);
    EXPECT_EQ(search().selected, 3u);

    // The margin below the last shown row and the search field do nothing.
    h().click(r.left + 100, r.top + 40 + 22 * 10 + 3);
    h().click(r.left + 100, r.top + 20);
    EXPECT_TRUE(search().active);
    EXPECT_TRUE(gui().pending_nodes.empty());

    // A click outside closes it; nothing is created.
    h().click(r.left - 20, r.top);
    EXPECT_FALSE(search().active);
    EXPECT_TRUE(gui().pending_nodes.empty());

    // A click on a row creates that row's type.
    open(800, 500, {50, 50});
    // The popup opens at the same point with the same 50 rows, so the rectangle taken earlier
    // still holds. The payload is read before the click, which closes the search.
    const uint64_t chosen = search().results[2].payload;
    h().click(r.left + 100, r.top + 40 + 22 * 2 + 11);
    EXPECT_FALSE(search().active);
    // settle() has not run, so the new node is still waiting for the engine's answer and has no
    // record yet.
    ASSERT_EQ(gui().pending_nodes.size(), 1u);
    EXPECT_EQ(gui().pending_nodes[0].node_type, chosen);
}

// The node lands where the world mouse was at the opening, snapped: (123, -47) is grid (12.3,
// -4.7) and becomes (12.5, -4.5).
TEST_F(NodeSearchTest, EnterCreatesAtTheOpeningPointAsOneUndoStepAndEscapeCloses) {
    open(800, 500, {123, -47});
    type("SIMP");
    tap(key_enter);
    EXPECT_FALSE(search().active);
    EXPECT_EQ(search().query.len, 0u);
    settle();
    ASSERT_EQ(gui().gui_nodes.size(), 1u);
    const gui::GUINode& made = gui().gui_nodes.begin()->second;
    EXPECT_EQ(fx.graph().findNode(made.node_id)->nodeType(), NodeType::WaveformOsc);
    EXPECT_EQ(made.position, (std::array<float, 2>{12.5f, -4.5f}));
    EXPECT_EQ(statusText(), "Added WaveformOsc");
    EXPECT_TRUE(gui().selection.empty());

    // Undo needs the engine as well, hence the second settle() before the record is expected to be
    // gone.
    cs::undo();
    settle();
    EXPECT_TRUE(gui().gui_nodes.empty());

    // Escape closes, Enter on an empty list does nothing, and the next opening is fresh.
    open(800, 500);
    // Nothing matches, so Enter has nothing to create and must leave the popup open for more
    // typing.
    type("zzzz");
    tap(key_enter);
    EXPECT_TRUE(search().active);
    tap(key_escape);
    EXPECT_FALSE(search().active);
    open(800, 500);
    EXPECT_EQ(search().queryText(), "");
    EXPECT_EQ(search().result_count, 50u);
}

// World units are divided by ten and rounded to the nearest half, with ties going away from zero:
// 7.5 is 0.75 and becomes 1.0, -7.5 becomes -1.0. For -2.4 the result is 0, and a negative zero
// would compare equal to it.
TEST_F(NodeSearchTest, SnapsTheOpeningPointToHalfGridUnits) {
    struct Case {
        std::array<float, 2> world, grid;
    };
    for (const Case& c : {Case{{123, -47}, {12.5f, -4.5f}}, Case{{7.5f, -7.5f}, {1.0f, -1.0f}},
                          Case{{2.5f, 0}, {0.5f, 0}}, Case{{-2.4f, 14.9f}, {0, 1.5f}}}) {
        EXPECT_EQ(ns::snappedGridPosition(c.world), c.grid) << c.world[0] << "," << c.world[1];
    }
}

TEST_F(NodeSearchTest, OnAPortTheNewNodeIsCabledAndOneUndoRemovesBoth) {
    const uint16_t source = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    open(800, 500, {200, 0}, std::nullopt, SignalKind::Audio, portHit(source, 0, true, SignalKind::Audio));
    const auto listed = payloads(search());
    const auto it = std::find(listed.begin(), listed.end(), uint64_t(NodeType::AudioOutput));
    ASSERT_NE(it, listed.end());
    // Sets the highlight directly, since Enter takes the highlighted row and the position of
    // AudioOutput in the list depends on the types built.
    search().selected = uint64_t(it - listed.begin());
    const size_t steps = cs::history().undo_stack.size();
    tap(key_enter);
    settle();
    ASSERT_EQ(gui().gui_nodes.size(), 2u);
    uint16_t out_id = 0;
    for (const auto& [id, record] : gui().gui_nodes) {
        if (id != source) out_id = id;
    }
    ASSERT_EQ(gui().edges.size(), 1u);
    EXPECT_EQ(gui().edges[0].source, source);
    EXPECT_EQ(gui().edges[0].target, out_id);
    // The cable goes to the default input of the new type, which need not be port 0.
    EXPECT_EQ(gui().edges[0].target_port, *graph::getDefaultInputIndex(NodeType::AudioOutput));
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1);

    cs::undo();
    settle();
    EXPECT_EQ(gui().gui_nodes.size(), 1u);
    EXPECT_TRUE(gui().edges.empty());
}

// The same as on an output but the other way round: the new node becomes the source. It takes
// whatever type is listed first, so the test does not depend on which one that is.
TEST_F(NodeSearchTest, OnAnInputPortTheNewNodesDefaultOutputFeedsIt) {
    const uint16_t target = fx.addPlaced({SignalKind::Audio}, {}, {0, 0});
    open(800, 500, {-100, 0}, std::nullopt, SignalKind::Audio, portHit(target, 0, false, SignalKind::Audio));
    ASSERT_GT(search().result_count, 0u);
    // Read before Enter closes the search. The name hides the fixture's type() helper for the rest
    // of this test.
    const auto type = NodeType(search().results[0].payload);
    const auto out = graph::getDefaultOutputIndex(type);
    ASSERT_TRUE(out.has_value());
    tap(key_enter);
    settle();
    ASSERT_EQ(gui().edges.size(), 1u);
    EXPECT_EQ(gui().edges[0].target, target);
    EXPECT_EQ(gui().edges[0].source_port, *out);
    EXPECT_EQ(fx.graph().findNode(gui().edges[0].source)->nodeType(), type);
}

// Splicing replaces one cable with two, so the test counts the cables as well as looking for them:
// a leftover cable between the old ends would make three.
TEST_F(NodeSearchTest, OnACableTheChosenTypeIsSplicedInAndOneUndoPutsTheCableBack) {
    const uint16_t from = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    const uint16_t to = fx.addPlaced({SignalKind::Audio}, {}, {20, 0});
    fx.connect(from, 0, to, 0);
    const graph::Edge cable{from, to, 0, 0};
    open(800, 500, {100, 20}, cable, SignalKind::Audio);
    type("Gain");
    const auto listed = payloads(search());
    const auto it = std::find(listed.begin(), listed.end(), uint64_t(NodeType::Gain));
    ASSERT_NE(it, listed.end());
    // "Gain" can match other names too, so the row is looked up by its type instead of taking the
    // first one.
    search().selected = uint64_t(it - listed.begin());
    tap(key_enter);
    EXPECT_FALSE(search().active);
    settle();
    ASSERT_EQ(gui().gui_nodes.size(), 3u);
    uint16_t gain = 0;
    for (const auto& [id, record] : gui().gui_nodes) {
        if (id != from && id != to) gain = id;
    }
    ASSERT_EQ(gui().edges.size(), 2u);
    const auto has = [&](uint16_t s, uint16_t t) {
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    };
    EXPECT_TRUE(has(from, gain));
    EXPECT_TRUE(has(gain, to));

    // One undo has to remove the new node with both its cables and connect the old ends again.
    cs::undo();
    settle();
    EXPECT_EQ(gui().gui_nodes.size(), 2u);
    ASSERT_EQ(gui().edges.size(), 1u);
    EXPECT_TRUE(has(from, to));
}

TEST_F(NodeSearchTest, FailedCreationSaysSoAndStillCloses) {
    // Without a history the creation fails with NotInitialized. The popup must close all the same,
    // and no waiting entry may be left behind.
    cs::deinit();  // the command system is not set up
    open(800, 500);
    tap(key_enter);
    EXPECT_FALSE(search().active);
    EXPECT_TRUE(gui().pending_nodes.empty());
    // Has to stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(console_lines.empty());
    EXPECT_NE(console_lines.back().find("Failed to create node from search: error.NotInitialized"),
              std::string::npos)
        << console_lines.back();
    // Set up again so that the fixture's destructor finds a command system to take down.
    cs::initHistory();
    cs::setGUI(&gui());
}

class NodeSearchFullGraphTest : public NodeSearchTest {
protected:
    NodeSearchFullGraphTest() : NodeSearchTest(3) {}
};

// Fills the graph until the next id reaches the limit, then tries to create a built type and a
// user plugin. They report in different places, the console and the status line, but both must
// leave no command, and no waiting entry.
TEST_F(NodeSearchFullGraphTest, NoIdLeftMeansNothingPostedNothingPendingAndAMessage) {
    while (fx.graph().nextNodeId() < fx.graph().maxNodes()) fx.graph_fx.add({}, {SignalKind::Audio});
    open(800, 500);
    tap(key_enter);
    EXPECT_TRUE(gui().pending_nodes.empty());
    EXPECT_EQ(fx.graph().commandRing()->pending(), 0u);
    EXPECT_TRUE(cs::history().undo_stack.empty());
    ASSERT_FALSE(console_lines.empty());
    EXPECT_NE(console_lines.back().find("Failed to create node from search: error.TooManyNodes"), std::string::npos)
        << console_lines.back();

    // A user plugin likewise: no command, no waiting record, a status line.
    static const std::string_view names[] = {"Zqx Verb"};
    ns::g_catalogues.user_plugins = {.count = [] { return size_t(1); },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return names[i]; }};
    open(800, 500);
    type("zqx");
    ASSERT_EQ(search().result_count, 1u);
    tap(key_enter);
    EXPECT_TRUE(gui().pending_nodes.empty());
    EXPECT_EQ(fx.graph().commandRing()->pending(), 0u);
    EXPECT_EQ(statusText(), "Plugin not added: the node limit is reached");
}

TEST_F(NodeSearchTest, AUserPluginIsMadeOnThisThreadAndGetsItsCanvasRecord) {
    // Local to the test body, so it is destroyed before the fixture and its graph. The node made
    // from the plugin therefore has to go at the end of the body.
    test_support::TestGainLoaded plugins;
    static const std::string_view names[] = {"Test Gain"};
    ns::g_catalogues.user_plugins = {.count = [] { return size_t(1); },
                                     .name = [](size_t i) -> std::optional<std::string_view> { return names[i]; }};
    open(800, 500, {123, -47});
    type("test g");
    ASSERT_EQ(search().result_count, 1u);
    tap(key_enter);
    EXPECT_EQ(fx.graph().commandRing()->pending(), 0u);  // nothing for the audio thread to make
    // The ring is empty, so the engine has nothing to make here; this lets the GUI take the answer
    // that turns the waiting entry into a record.
    settle();
    EXPECT_TRUE(gui().pending_nodes.empty());
    ASSERT_EQ(gui().gui_nodes.size(), 1u);
    const gui::GUINode& made = gui().gui_nodes.begin()->second;
    const graph::Node* node = fx.graph().findNode(made.node_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->nodeType(), NodeType::PluginNode);
    EXPECT_EQ(made.position, (std::array<float, 2>{12.5f, -4.5f}));
    fx.graph().removeNode(made.node_id);  // before the plugin's library closes
}

// Checks the recorded draw commands against the layout numbers. The frame lies on layer 16 and its
// text on 17, which also tells the popup's shapes from those of the rest of the window.
TEST_F(NodeSearchTest, PopupIsDrawnAsOneFrameWithFieldSeparatorAndTaggedRows) {
    open(800, 500);
    tap(key_down);  // row 1 highlighted
    h().frame();
    const ns::PopupRect r = search().popupRect();
    const auto& rec = h().recorder;
    const float z16 = cairnlib::renderer::layerZ(16), z17 = cairnlib::renderer::layerZ(17);

    const auto frames = rec.ofKind(cairnlib::renderer::DrawKind::rounded_rect);
    const auto frame_it = std::find_if(frames.begin(), frames.end(), [&](auto* c) { return c->command.z == z16; });
    ASSERT_NE(frame_it, frames.end());
    EXPECT_EQ((*frame_it)->command.rounded_rect.x, r.left);
    EXPECT_EQ((*frame_it)->command.rounded_rect.y, r.top);
    EXPECT_EQ((*frame_it)->command.rounded_rect.w, 340);
    EXPECT_EQ((*frame_it)->command.rounded_rect.h, 266);

    const auto placeholder = rec.texts(ns::placeholder_text);
    ASSERT_EQ(placeholder.size(), 1u);
    EXPECT_EQ(placeholder[0]->command.z, z17);
    const auto mg = cairnlib::renderer::toColorF(gui::theme::mg);
    EXPECT_EQ(placeholder[0]->command.color.r, mg.r);
    EXPECT_EQ(placeholder[0]->command.color.g, mg.g);
    EXPECT_EQ(placeholder[0]->command.color.b, mg.b);
    const auto glyphs = rec.texts("\xF3\xB0\x8D\x89");  // the sidebar's search field has one too
    EXPECT_EQ(std::count_if(glyphs.begin(), glyphs.end(), [&](auto* c) { return c->command.z == z17; }), 1);

    // Row 1 (highlighted) is indented by 6 units; its tag ends at left + 326.
    const std::string_view name0 = ns::resultName(search().results[0]);
    const std::string_view name1 = ns::resultName(search().results[1]);
    const auto row0 = rec.texts(name0), row1 = rec.texts(name1);
    ASSERT_EQ(row0.size(), 1u);
    ASSERT_EQ(row1.size(), 1u);
    EXPECT_EQ(row0[0]->command.text.x, r.left + 14);
    EXPECT_EQ(row1[0]->command.text.x, r.left + 20);
    // Row 1 starts 40 + 22 below the top, and its text another 4.5 further down.
    EXPECT_EQ(row1[0]->command.text.y, std::round(r.top + 40 + 22 + 4.5f));  // pixels are whole
    // The first shown row with a tag: right-aligned to end at left + 326, 6 units down the row.
    uint64_t tagged = 0;
    while (tagged < 10 && ns::resultTag(search().results[tagged]).empty()) ++tagged;
    ASSERT_LT(tagged, 10u);
    const std::string_view tag = ns::resultTag(search().results[tagged]);
    const float tag_y = std::round(r.top + 40 + 22 * float(tagged) + 6);
    bool tag_found = false;
    // The same tag can stand in several rows, so the one meant is picked by its height in the
    // popup and by being in the right-hand part.
    for (const auto* t : rec.texts(tag)) {
        if (t->command.text.y == tag_y && t->command.text.x > r.left + 200) {
            tag_found = true;
            // Positions are whole pixels while the measured width need not be, so the right end
            // may be off by up to half a pixel.
            EXPECT_NEAR(t->command.text.x + gui::measureTextFixed(tag, 10).width, r.left + 326, 0.51f);
        }
    }
    EXPECT_TRUE(tag_found);

    // Nothing is drawn once closed.
    tap(key_escape);
    EXPECT_TRUE(h().recorder.texts(ns::placeholder_text).empty());
}

// Most cases combine two flags, and the expected tag shows which comes first: Poly before Audio,
// Audio before Effect, Effect before Filter. Pitch and Stereo have no tag of their own, so
// together they give an empty one, as no flags do.
TEST(NodeSearchTags, TheFirstFlagInTheTagOrderNamesTheRow) {
    namespace f = graph::node_flags;
    struct Case {
        uint64_t flags;
        std::string_view tag;
    };
    for (const Case& c : {Case{f::Audio | f::Poly, "Poly"}, Case{f::AudioEffect | f::Audio, "Audio"},
                          Case{f::Filter | f::AudioEffect, "Effect"}, Case{f::Utility | f::Delay, "Delay"},
                          Case{f::Logic | f::Control, "Control"}, Case{f::Global | f::Portal, "Portal"},
                          Case{f::Legacy, "Legacy"}, Case{f::Pitch | f::Stereo, ""}, Case{0, ""}}) {
        EXPECT_EQ(ns::tagForFlags(c.flags), c.tag) << c.flags;
    }
    // Ties the tag of a type to the flags in its definition, without fixing here which tag that
    // is.
    EXPECT_EQ(ns::categoryTag(NodeType::WaveformOsc), ns::tagForFlags(graph::getNodeDef(NodeType::WaveformOsc).flags));
}

}  // namespace
