// Subpatches on the canvas: turning a selection into a subpatch (and taking a failed
// one back), the container's face, moving between views, deleting, the right-click and
// the face toggles, and the sound of a patch before and after grouping.
#include "gui/project/subpatch_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/services/message_log.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/context_menu.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/project/subpatch_actions.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/recording_commands.h"
#include "support/render.h"

namespace {

namespace sm = gui::subpatch_manager;
namespace cs = gui::command_system;
using graph::NodeType;
using graph::nodes::subpatch::BoundaryData;
using graph::nodes::subpatch::ContainerData;
using K = graph::SignalKind;
using test_support::CanvasFixture;

// The console sink is a plain function, so what it catches has to live at namespace scope and is
// shared by the tests here. The fixture empties it before each test, and tests clear it again
// where they want to count from a certain step.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

// Matches by prefix, so the caller picks how narrow the count is: "info:
// SubpatchContainer.setupGUI" counts each face build, while adding "num_in=2" leaves out the faces
// without inputs that emptySubpatch makes.
int countLines(std::string_view prefix) {
    int n = 0;
    for (const std::string& line : console_lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
}

// Gives each test a canvas and engine pair, with console output captured. The helpers write canvas
// records directly, without posting commands, so a test that changes a subpatch this way has to
// mark its container dirty itself before asking for a rebuild.
class Subpatch : public ::testing::Test {
protected:
    // max_nodes limits the engine's node table; derived fixtures pass a small value to make
    // creation fail, or a large one to hold many nodes. The lines are cleared before the sink is
    // installed, so a test starts with none from the test before.
    explicit Subpatch(uint32_t max_nodes = 64) : fx(max_nodes) {
        console_lines.clear();
        graph::message_log::setConsoleSink(captureConsole);
        gui::registerAllNodeGUIs();
    }
    // The sink is global and would outlive the fixture. Taking it out here also keeps later tests
    // without this fixture from adding to console_lines.
    ~Subpatch() override { graph::message_log::setConsoleSink(nullptr); }

    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return fx.graph(); }

    // A real node with its canvas record in `view`.
    uint16_t placeReal(NodeType type, std::array<float, 2> position, uint16_t view = 0) {
        // The engine node comes first because the canvas record is built from it, and both then
        // share this id. The view is set before the insert, so the record enters the canvas
        // already in its place.
        const uint16_t id = fx.graph_fx.addReal(type);
        auto record = gui::createGUINode(*engine().findNode(id), position);
        EXPECT_TRUE(record);
        record->subpatch_id = view;
        gui().gui_nodes.insert(std::move(*record));
        return id;
    }
    // Replaces the selection rather than adding to it. The ASSERT leaves only this helper when it
    // fails, not the calling test.
    void select(std::initializer_list<uint16_t> ids) {
        gui().selection.clear();
        for (uint16_t id : ids) ASSERT_TRUE(gui().selection.add(id));
    }
    // The view lives in the canvas record and the type in the engine node, so both are asked. The
    // view is compared first; each record in that view must have a live engine node, as the lookup
    // is dereferenced. The order is that of the canvas container, so callers should not rely on
    // it.
    std::vector<uint16_t> nodesOfType(NodeType type, uint16_t view) {
        std::vector<uint16_t> ids;
        for (const auto& [id, record] : gui().gui_nodes)
            if (record.subpatch_id == view && engine().findNode(id)->nodeType() == type) ids.push_back(id);
        return ids;
    }
    // Goes from subpatch id to container node to its data. The subpatch must exist, since neither
    // lookup is checked. The reference is to the live data, so writing through it changes the
    // container itself.
    ContainerData& containerOf(uint16_t subpatch) { return *sm::containerData(gui(), *sm::findContainer(gui(), subpatch)); }
    gui::GUINode& faceOf(uint16_t subpatch) { return *gui().gui_nodes.find(*sm::findContainer(gui(), subpatch)); }
    // An empty subpatch made from one selected node at the top level; returns its id.
    uint16_t emptySubpatch(uint16_t view = 0) {
        // The one node has no ports, so no cable can cross and the container gets no boundary
        // nodes. "Empty" means just that: the node itself is still inside, and tests that count or
        // select nodes have to allow for it.
        const uint16_t inner = fx.addPlaced({}, {}, {0, 40});
        gui().gui_nodes.find(inner)->subpatch_id = view;
        // The node's view and the current view must agree, as a selection with nodes from another
        // view is left alone. The current view also becomes the new subpatch's parent, which is
        // how tests nest one in another.
        gui().container = view;
        select({inner});
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui()));
        // Creation moves the canvas into the new subpatch, so the current view is the new id.
        // Callers are left inside it and must set the view back if they need another one.
        return gui().container;
    }

    CanvasFixture fx;
};

TEST_F(Subpatch, ASelectionBecomesASubpatchWithABoundaryNodePerCrossingCable) {
    // src feeds a and b (both selected); a feeds b inside; b feeds out outside.
    const uint16_t src = fx.addPlaced({}, {K::Audio}, {0, 0});
    const uint16_t a = fx.addPlaced({K::Audio}, {K::Audio}, {10, 0});
    const uint16_t b = fx.addPlaced({K::Audio, K::Audio}, {K::Audio}, {20, 4});
    const uint16_t out = fx.addPlaced({K::Audio}, {}, {40, 0});
    fx.connect(src, 0, a, 0);
    fx.connect(src, 0, b, 1);
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, out, 0);
    // A Subpatch Out without cables, selected with the others, has to become a port of the new
    // container instead of being left over or doubled.
    const uint16_t free_out = placeReal(NodeType::SubpatchOutput, {25, 12});
    select({a, b, free_out});

    ASSERT_TRUE(sm::createSubpatchFromSelection(gui()));
    // Three cables cross: src to a, src to b and b to out. Two come in, giving 2 inputs although
    // they share one source; one goes out and joins the Subpatch Out already selected, giving 2
    // outputs. The cable from a to b stays inside and is not counted.
    EXPECT_EQ(countLines("info: createSubpatch: crossings=3, existing_in=0, existing_out=1, num_inputs=2, "
                         "num_outputs=2, selected=3"),
              1);
    const uint16_t id = gui().container;
    // 0 is the top level, so a new subpatch must have some other id.
    ASSERT_NE(id, 0);
    EXPECT_TRUE(gui().selection.empty());
    const gui::SubpatchEntry* entry = sm::findEntry(gui(), id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parent_id, 0);
    EXPECT_EQ(entry->nameView(), "Subpatch");

    const auto ins = nodesOfType(NodeType::SubpatchInput, id);
    const auto outs = nodesOfType(NodeType::SubpatchOutput, id);
    ASSERT_EQ(ins.size(), 2u);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(containerOf(id).num_inputs, 2);
    EXPECT_EQ(containerOf(id).num_outputs, 2);
    // The free Subpatch Out is adopted first (port 2), the new one follows (port 3).
    EXPECT_EQ(engine().findNode(free_out)->data<BoundaryData>().container_port_index, 2);
    // The two outputs may be listed in either order, so the new one is found as the one that is
    // not free_out.
    const uint16_t new_out = outs[0] == free_out ? outs[1] : outs[0];
    EXPECT_EQ(engine().findNode(new_out)->data<BoundaryData>().container_port_index, 3);
    // Every crossing cable now runs through its own boundary node.
    const auto cabled = [&](uint16_t s, uint16_t t) {
        // Compares the end nodes and leaves the port indices out; the mapping to the container's
        // ports is checked further down.
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    };
    for (uint16_t in : ins) EXPECT_TRUE(cabled(src, in));
    // The direct cable must be gone, or a would get src's signal twice: once directly and once
    // through the boundary node.
    EXPECT_FALSE(cabled(src, a));
    EXPECT_TRUE(cabled(b, new_out) && cabled(new_out, out));
    EXPECT_TRUE(cabled(a, b));
    EXPECT_EQ(gui().gui_nodes.find(a)->subpatch_id, id);
    // The container sits in the top level, with two ports in and two out.
    const gui::GUINode& face = faceOf(id);
    EXPECT_EQ(face.subpatch_id, 0);
    EXPECT_EQ(face.ports.size(), 4u);
    // Seen from the top level, src's cables end on the container's inputs 0 and 1.
    for (uint16_t in : ins) {
        // Goes from the boundary node to the face's port and back again. Because each round must
        // return to the node it began with, the two inputs cannot share one port.
        const auto shown = sm::resolveBoundaryToContainer(gui(), in, 0);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->node_id, face.node_id);
        const auto back = sm::resolveContainerToBoundary(gui(), face.node_id, shown->port, false);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->node_id, in);
    }
    // The face has four ports, 0 to 3, so port 7 must give an empty result instead of reading past
    // them.
    EXPECT_FALSE(sm::resolveContainerToBoundary(gui(), face.node_id, 7, true));
}

TEST_F(Subpatch, NoCrossingCablesGiveAContainerWithoutPortsAndAMixedSelectionDoesNothing) {
    const uint16_t a = fx.addPlaced({K::Audio}, {K::Audio}, {0, 0});
    const uint16_t b = fx.addPlaced({K::Audio}, {}, {10, 0});
    fx.connect(a, 0, b, 0);
    const uint16_t elsewhere = fx.addPlaced({}, {}, {30, 0});
    // Moves the node to another view by its record alone; no subpatch entry for 9 is needed, as it
    // is enough that the two selected nodes disagree.
    gui().gui_nodes.find(elsewhere)->subpatch_id = 9;
    select({a, elsewhere});
    // A mixed selection counts as success with nothing done, not as an error, so the checks below
    // are what show that no subpatch was made.
    ASSERT_TRUE(sm::createSubpatchFromSelection(gui()));
    EXPECT_EQ(gui().container, 0);
    EXPECT_TRUE(gui().subpatches.empty());

    // The one cable has both ends in the selection, so it crosses nothing. The unconnected input
    // of a gives no port either: ports come from crossing cables and selected boundary nodes, not
    // from open inputs.
    select({a, b});
    ASSERT_TRUE(sm::createSubpatchFromSelection(gui()));
    const uint16_t id = gui().container;
    EXPECT_EQ(containerOf(id).num_inputs + containerOf(id).num_outputs, 0);
    EXPECT_TRUE(faceOf(id).ports.empty());
    EXPECT_EQ(countLines("info: createSubpatch: crossings=0, existing_in=0, existing_out=0, num_inputs=0, "
                         "num_outputs=0, selected=2"),
              1);
}

// Leaves so few free ids that creation starts, makes some of its nodes and then runs out, which is
// the case where there is something to take back.
class SubpatchAtTheNodeLimit : public Subpatch {
protected:
    SubpatchAtTheNodeLimit() : Subpatch(7) {}  // ids 1..6
};

TEST_F(SubpatchAtTheNodeLimit, AFailedCreationTakesBackEverythingItDid) {
    const uint16_t src = fx.addPlaced({}, {K::Audio}, {0, 0});
    const uint16_t a = fx.addPlaced({K::Audio}, {K::Audio}, {10, 0});
    const uint16_t b = fx.addPlaced({K::Audio}, {}, {20, 0});
    const uint16_t c = fx.addPlaced({K::Audio}, {}, {30, 0});
    // All three cables cross once a alone is selected: one in and two out. With the container that
    // asks for four new nodes, and ids 1 to 4 are already used, so only 5 and 6 are left.
    fx.connect(src, 0, a, 0);
    fx.connect(a, 0, b, 0);
    fx.connect(a, 0, c, 0);
    // Container (5) and one Subpatch In (6) fit; the Subpatch Outs do not.
    select({a});
    const auto result = sm::createSubpatchFromSelection(gui());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::TooManyNodes);
    // The view, the subpatch list, the records and each node's view must all be as before. The
    // four records are the ones placed above, and a is back in the top level.
    EXPECT_EQ(gui().container, 0);
    EXPECT_TRUE(gui().subpatches.empty());
    EXPECT_EQ(gui().gui_nodes.size(), 4u);
    EXPECT_EQ(gui().gui_nodes.find(a)->subpatch_id, 0);
    for (uint16_t id = 5; id < 7; ++id) EXPECT_FALSE(engine().findNode(id)) << id;
    ASSERT_EQ(gui().edges.size(), 3u);
    // The cable from src had already been led through the new Subpatch In. A count of 1 shows that
    // it was put back once, neither lost nor doubled.
    EXPECT_EQ(engine().findNode(a)->inputs[0].connection_count, 1u);
    EXPECT_EQ(test_support::checkGraphInvariants(engine()), "");
    EXPECT_EQ(gui().selection.size(), 1u);  // kept for another try
}

TEST_F(Subpatch, TheFaceHasAPortPerBoundaryNodeAndTheSizeTheyNeed) {
    const uint16_t id = emptySubpatch();
    for (int k = 0; k < 2; ++k) placeReal(NodeType::SubpatchInput, {0, float(5 * k)}, id);
    for (int k = 0; k < 3; ++k) placeReal(NodeType::SubpatchOutput, {20, float(5 * k)}, id);
    // The boundary nodes were placed by writing records, which does not tell the container.
    // Without this flag the rebuild would take the face as up to date and skip it.
    containerOf(id).dirty = true;
    sm::rebuildContainerGUI(gui(), id);
    gui::GUINode& face = faceOf(id);
    ASSERT_EQ(face.ports.size(), 5u);
    // Each pair is the side (0 for input, 1 for output) and the place along it. Both sides start
    // at 2.0 and go on in steps of 1.5, so the third output is at 2.0 + 2 * 1.5 = 5.0. Inputs come
    // before outputs in the list, and the index runs on across both.
    const float expected[][2] = {{0, 2.0f}, {0, 3.5f}, {1, 2.0f}, {1, 3.5f}, {1, 5.0f}};
    for (size_t p = 0; p < 5; ++p) {
        EXPECT_EQ(face.ports[p].is_output, expected[p][0]) << p;
        EXPECT_EQ(face.ports[p].position, expected[p][1]) << p;
        EXPECT_EQ(face.ports[p].index, p) << p;
    }
    EXPECT_EQ(face.width, 7);
    EXPECT_EQ(face.height, 11);
    EXPECT_EQ(countLines("info: SubpatchContainer.setupGUI: num_in=2, num_out=3, num_mod=0, total=5"), 1);

    // A clean face is not built again; overrides below the minimum give 5 x 5.
    sm::rebuildContainerGUI(gui(), id);
    // The count is still 1 after the second call, so the clean face added no new build line.
    EXPECT_EQ(countLines("info: SubpatchContainer.setupGUI: num_in=2"), 1);
    const uint16_t other = emptySubpatch();
    // Both overrides lie below the minimum of 5, so they are raised to it instead of giving a 3 x
    // 2 face.
    containerOf(other).override_width = 3;
    containerOf(other).override_height = 2;
    containerOf(other).dirty = true;
    sm::rebuildContainerGUI(gui(), other);
    EXPECT_EQ(faceOf(other).width, 5);
    EXPECT_EQ(faceOf(other).height, 5);
}

TEST_F(Subpatch, ExposedControlsArePackedOnTheFaceOncePerControlAndAtMost32) {
    const uint16_t id = emptySubpatch();
    placeReal(NodeType::SubpatchInput, {0, 0}, id);
    placeReal(NodeType::SubpatchInput, {0, 5}, id);
    placeReal(NodeType::SubpatchOutput, {20, 0}, id);
    const uint16_t inner = fx.addPlaced({}, {}, {10, 10});
    gui::GUINode& record = *gui().gui_nodes.find(inner);
    record.subpatch_id = id;
    // More controls than a container can expose, so the limit is reached below. Each is 2 x 2,
    // which makes the packed places easy to work out.
    std::vector<gui::NodeComponent> components(40);
    for (size_t i = 0; i < components.size(); ++i) {
        components[i].kind = gui::ComponentKind::label;
        components[i].rect = {0, float(i), 2, 2};
    }
    components[1].label = "Cut";
    fx.setComponents(record, components);

    sm::addExposed(gui(), id, inner, 0, "");
    sm::addExposed(gui(), id, inner, 1, "");
    // A control is known by its node and component, not by its label, so the second request adds
    // no entry and leaves the label "Cut" in place.
    sm::addExposed(gui(), id, inner, 1, "again");  // already there
    ContainerData& data = containerOf(id);
    ASSERT_EQ(data.num_exposed, 2);
    // Packing starts at x = 0.5, below the ports at y = 7. The first control is 2 wide, so the
    // next free place in the row is 0.5 + 2 = 2.5.
    EXPECT_EQ(data.exposed_params[0].container_x, 0.5f);
    EXPECT_EQ(data.exposed_params[0].container_y, 7.0f);
    EXPECT_EQ(data.exposed_params[1].container_x, 2.5f);  // touching, not overlapping
    EXPECT_EQ(data.exposed_params[1].container_y, 7.0f);
    const gui::GUINode& face = faceOf(id);
    ASSERT_EQ(face.components.size(), 2u);
    EXPECT_EQ(face.components[1].label, "Cut");
    EXPECT_EQ(face.components[0].rect.x, 0.5f);
    EXPECT_EQ(face.height, 11);  // 7 + 2, plus the margin of 2

    // Asks for 38 more on top of the 2 already there. The entries go into slots in order, so slots
    // 2 to 31 take components 2 to 31 and the last 8 requests change nothing.
    for (uint8_t c = 2; c < 40; ++c) sm::addExposed(gui(), id, inner, c, "");
    EXPECT_EQ(data.num_exposed, 32);
    EXPECT_EQ(data.exposed_params[31].component_index, 31);

    // Removing slot 0 moves the rest down; a control whose inner node went is dropped.
    sm::removeExposedAt(gui(), id, 0);
    EXPECT_EQ(data.num_exposed, 31);
    EXPECT_EQ(data.exposed_params[0].component_index, 1);
    // The node stays but now has components 0 to 4 only. Of the exposed entries 1 to 31, those for
    // 1 to 4 still name a control; the rebuild drops the other 27.
    fx.setComponents(*gui().gui_nodes.find(inner), std::vector<gui::NodeComponent>(5));
    sm::rebuildContainerGUI(gui(), id);
    EXPECT_EQ(data.num_exposed, 4);
}

TEST_F(Subpatch, AModulatableControlGivesTheFaceAModPortLeadingToItsInput) {
    const uint16_t id = emptySubpatch();
    const uint16_t feedback = placeReal(NodeType::Feedback, {10, 10}, id);
    sm::addExposed(gui(), id, feedback, 0, "");  // Gain, with a modulation input
    sm::addExposed(gui(), id, feedback, 1, "");  // Clip, without
    ContainerData& data = containerOf(id);
    EXPECT_EQ(data.num_mod_controls, 1);
    EXPECT_EQ(data.exposed_params[0].container_mod_port_index, 0);
    // There are no boundary nodes in this subpatch, so the face's single port is the Gain's
    // modulation port at index 0. Clip takes a place on the face but adds no port.
    const gui::GUINode& face = faceOf(id);
    ASSERT_EQ(face.ports.size(), 1u);
    EXPECT_TRUE(face.ports[0].is_mod_port);
    EXPECT_EQ(face.ports[0].kind, uint8_t(K::Control));
    EXPECT_EQ(face.ports[0].position, 0.5f);
    // A modulation port has no boundary node behind it, so the lookup leads straight to the inner
    // node's own input, here port 1. The lookup in the other direction takes that node and port
    // and must come back to the face.
    const auto inner = sm::resolveContainerToBoundary(gui(), face.node_id, 0, false);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->node_id, feedback);
    EXPECT_EQ(inner->port, 1);
    const auto shown = sm::resolveBoundaryToContainer(gui(), feedback, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->node_id, face.node_id);
    // Ctrl-click on the face's Gain shows its Mod port; on Clip (no modulation input) it
    // only takes the press.
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // The face is drawn in the top level, so the view has to be there for a click to reach it.
    gui().container = 0;
    gui().ctrl = 1;
    for (uint8_t slot : {0, 1}) {
        const gui::GUINode& now = faceOf(id);
        const gui::ComponentRect& r = now.components[slot].rect;
        // Mouse positions are in world units, 10 to one grid unit, while node places and component
        // rects are in grid units. The point is the middle of the control: node place plus rect
        // origin plus half its size, times 10.
        gui().mouse_world = {10 * (now.position[0] + r.x + r.width / 2), 10 * (now.position[1] + r.y + r.height / 2)};
        gui().left_pressed = 1;
        gui::subpatch_actions::handleContainerModToggleClick(gui());
        EXPECT_FALSE(gui().left_pressed) << int(slot);
    }
    EXPECT_TRUE(data.exposed_params[0].container_mod_visible);
    EXPECT_EQ(faceOf(id).ports[0].visible, 1);
    gui().ctrl = 0;

    // A bad record: counts and indices past their tables are bounded before use.
    data.num_exposed = 250;
    data.exposed_params[1].component_index = 200;
    data.dirty = true;
    sm::rebuildContainerGUI(gui(), id);
    EXPECT_EQ(data.num_exposed, 1);
}

TEST_F(Subpatch, AfterALoadACabledModInputShowsOnItsNodeAndOnTheFace) {
    const uint16_t id = emptySubpatch();
    const uint16_t lfo = fx.addPlaced({}, {K::Control}, {0, 20});
    gui().gui_nodes.find(lfo)->subpatch_id = id;
    const uint16_t feedback = placeReal(NodeType::Feedback, {10, 10}, id);
    sm::addExposed(gui(), id, feedback, 0, "");
    EXPECT_FALSE(containerOf(id).exposed_params[0].container_mod_visible);
    // The engine's input 1 appears as entry 2 of the node record's port list, which is why the
    // check below reads ports[2].
    fx.connect(lfo, 0, feedback, 1);  // the Gain's modulation input
    // A negative place means the port has not been placed yet, so the restore has to find one. The
    // dirty flag is cleared as well, so that finding it set afterwards shows the restore asked for
    // a new face.
    containerOf(id).exposed_params[0].container_mod_grid_pos = -1.0f;
    containerOf(id).dirty = false;
    gui().restoreModPortVisibility();
    EXPECT_EQ(gui().gui_nodes.find(feedback)->ports[2].visible, 1);
    EXPECT_TRUE(containerOf(id).exposed_params[0].container_mod_visible);
    EXPECT_GE(containerOf(id).exposed_params[0].container_mod_grid_pos, 0.0f);
    EXPECT_TRUE(containerOf(id).dirty);
}

// Places and sizes from a file may be anything: each field of an exposed control holding
// a huge, infinite or undefined value gives a usable face at once, through the rebuild
// and the mod-port restore after a load.
TEST_F(Subpatch, AFaceFromAFileWithUnboundedPlacesAndSizesIsBuiltAtOnce) {
    using graph::nodes::subpatch::ExposedParam;
    // Each value upsets arithmetic in its own way. 1e30 is finite, but adding a small step to it
    // gives 1e30 again, so a search that steps along never gets on; infinity does the same and
    // spoils sums; NaN makes each ordered comparison false, so a plain "too large" test lets it
    // through.
    const float bad_values[] = {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    // Pointers to members let one loop put each bad value into each field in turn, 3 values times
    // 5 fields, so a failure points to one field.
    float ExposedParam::* const fields[] = {&ExposedParam::container_x, &ExposedParam::container_y,
                                            &ExposedParam::container_w, &ExposedParam::container_h,
                                            &ExposedParam::container_mod_grid_pos};
    const uint16_t id = emptySubpatch();
    const uint16_t lfo = fx.addPlaced({}, {K::Control}, {0, 20});
    gui().gui_nodes.find(lfo)->subpatch_id = id;
    const uint16_t feedback = placeReal(NodeType::Feedback, {10, 10}, id);
    sm::addExposed(gui(), id, feedback, 0, "");  // Gain, with a modulation input
    sm::addExposed(gui(), id, feedback, 1, "");
    fx.connect(lfo, 0, feedback, 1);
    for (float bad : bad_values) {
        for (auto field : fields) {
            SCOPED_TRACE(testing::Message() << bad << " in field " << (&field - fields));
            ContainerData& data = containerOf(id);
            // Both exposed entries get the value, so packing one next to the other is tried too.
            // The port is hidden again each round, or the restore would have nothing left to show
            // after the first.
            for (ExposedParam& e : std::span(data.exposed_params, 2)) {
                e.*field = bad;
                e.container_mod_visible = false;
            }
            data.dirty = true;
            sm::rebuildContainerGUI(gui(), id);
            // The restore may show a port and mark the face dirty, so a second rebuild follows to
            // check the face that results from both steps.
            gui().restoreModPortVisibility();
            sm::rebuildContainerGUI(gui(), id);
            const gui::GUINode& face = faceOf(id);
            EXPECT_TRUE(std::isfinite(face.width) && face.width <= 2 * sm::max_face_extent) << face.width;
            EXPECT_TRUE(std::isfinite(face.height) && face.height <= 2 * sm::max_face_extent) << face.height;
            ASSERT_EQ(face.components.size(), 2u);
            for (const gui::NodeComponent& c : face.components) {
                // Written as conditions that must hold, because a NaN makes them false and fails
                // the test. Asking whether the value is out of range would let NaN pass.
                EXPECT_TRUE(c.rect.x >= 0 && c.rect.x + c.rect.width <= face.width) << c.rect.x;
                EXPECT_TRUE(c.rect.y >= 0 && c.rect.y + c.rect.height <= face.height) << c.rect.y;
            }
            for (const gui::GUIPort& port : face.ports)
                if (port.is_mod_port) { EXPECT_TRUE(port.position >= 0 && port.position <= face.height) << port.position; }
            EXPECT_TRUE(face.findFreeModPortPosition(graph::side_left));
        }
    }
}

// The free-place search on a side of any length ends.
TEST(ModPortSearch, EndsOnASideOfAnyLength) {
    // A bare node with nothing but a size, so the result depends on the side's length alone.
    gui::GUINode node;
    for (float length : {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.5f}) {
        node.width = node.height = length;
        const auto place = node.findFreeModPortPosition(graph::side_left);
        // Finding no place is a valid answer; what matters is that the call returns. If there is a
        // place it must lie on the side. For NaN the comparison is false, so there the search has
        // to give nothing.
        if (place) { EXPECT_TRUE(std::isfinite(*place) && *place <= length) << length; }
    }
    // The left side runs along the height, so only that is set. On an empty side of length 3 the
    // place is its middle, 1.5.
    node.height = 3;
    EXPECT_EQ(node.findFreeModPortPosition(graph::side_left), 1.5f);
}

TEST_F(Subpatch, NavigationRebuildsTheFacesLeftAndNeverLoops) {
    // At the top level there is no parent, so going up must leave the view at 0.
    sm::goUp(gui());
    EXPECT_EQ(gui().container, 0);
    const uint16_t one = emptySubpatch(0);
    const uint16_t two = emptySubpatch(one);
    const uint16_t three = emptySubpatch(two);
    EXPECT_EQ(gui().container, three);
    EXPECT_EQ(sm::viewPath(gui(), three), (std::vector<uint16_t>{0, one, two, three}));
    // Each face is marked stale, so the number of build lines tells how many levels the walk up
    // passed: leaving three, two and one gives 3 builds.
    for (uint16_t v : {one, two, three}) containerOf(v).dirty = true;
    console_lines.clear();
    sm::navigateToView(gui(), 0);
    EXPECT_EQ(gui().container, 0);
    EXPECT_EQ(countLines("info: SubpatchContainer.setupGUI"), 3);
    console_lines.clear();
    sm::navigateToView(gui(), one);  // going in rebuilds nothing
    EXPECT_EQ(countLines("info: SubpatchContainer.setupGUI"), 0);
    sm::navigateToView(gui(), 999);  // no such view
    EXPECT_EQ(gui().container, one);

    // Escape inside goes to the parent with an empty selection.
    sm::navigateToView(gui(), two);
    // Something has to be selected first, or the empty selection afterwards would show nothing.
    ASSERT_TRUE(gui().selection.add(nodesOfType(NodeType::Empty, two).front()));
    gui().shortcuts.go_up(gui());
    EXPECT_EQ(gui().container, one);
    EXPECT_TRUE(gui().selection.empty());

    // Parents that loop, or name a view without an entry, end at the top level.
    gui().subpatches[one].parent_id = three;
    EXPECT_EQ(sm::viewPath(gui(), three), (std::vector<uint16_t>{0}));
    gui().subpatches[one].parent_id = 77;
    EXPECT_EQ(sm::viewPath(gui(), two), (std::vector<uint16_t>{0}));
    gui().subpatches[one].parent_id = three;
    // The view is set directly to put the canvas inside the loop. Going to 0 then has to give up
    // the climb instead of waiting to meet the top level.
    gui().container = three;
    sm::navigateToView(gui(), 0);  // the walk up ends
    EXPECT_EQ(gui().container, 0);
}

TEST_F(Subpatch, TheFaceFollowsTheKindsItsBoundaryNodesTakeAndAPlacedContainerGetsAnEntry) {
    const uint16_t id = emptySubpatch();
    const uint16_t in = placeReal(NodeType::SubpatchInput, {0, 0}, id);
    const uint16_t sink = fx.addPlaced({K::Gate}, {}, {10, 0});
    gui().gui_nodes.find(sink)->subpatch_id = id;
    containerOf(id).dirty = true;
    sm::rebuildContainerGUI(gui(), id);
    // Without a cable the boundary node has no kind to take over, so the face shows Generic until
    // the connection to the Gate input below.
    EXPECT_EQ(faceOf(id).ports[0].kind, uint8_t(K::Generic));
    // The engine's answer to a connection rebuilds the face with the resolved kind.
    ASSERT_TRUE(gui().postCommand(graph::GraphCommand::connect(in, 0, sink, 0)));
    engine().drainCommandQueue();
    gui().drainResponses();
    EXPECT_EQ(faceOf(id).ports[0].kind, uint8_t(K::Gate));

    // A container placed by hand gets a new subpatch, held by the view it was placed in.
    const uint16_t placed = engine().reserveNodeId(NodeType::SubpatchContainer);
    gui().pending_nodes.push_back({nullptr, {30, 30}, placed, uint16_t(NodeType::SubpatchContainer), id});
    ASSERT_TRUE(gui().postCommand(graph::GraphCommand::addNode(uint16_t(NodeType::SubpatchContainer), placed)));
    engine().drainCommandQueue();
    gui().drainResponses();
    const uint16_t made = sm::containerData(gui(), placed)->subpatch_id;
    ASSERT_NE(made, 0);
    EXPECT_NE(made, id);
    EXPECT_EQ(sm::findEntry(gui(), made)->parent_id, id);
}

class SubpatchWithManyNodes : public Subpatch {
protected:
    // The default of 64 is too small for the 600 nodes placed below.
    SubpatchWithManyNodes() : Subpatch(700) {}
};

TEST_F(SubpatchWithManyNodes, DeletingASubpatchDeletesEverythingInItAndItsNestedOnes) {
    const uint16_t outer = emptySubpatch(0);
    const uint16_t inner = emptySubpatch(outer);
    // Enough nodes to show that deletion has no small limit on how many it collects. They are put
    // into outer, and one more goes into the nested subpatch, so both levels hold nodes of their
    // own.
    for (int k = 0; k < 600; ++k) gui().gui_nodes.find(fx.addPlaced({}, {}, {float(k), 0}))->subpatch_id = outer;
    const uint16_t deep = fx.addPlaced({}, {}, {0, 0});
    gui().gui_nodes.find(deep)->subpatch_id = inner;
    const uint16_t keep = fx.addPlaced({}, {}, {0, 90});
    // Read before the delete, because afterwards there is no container left to find. The canvas is
    // still inside the nested subpatch at this point, so the delete also has to bring the view
    // back to 0.
    const uint16_t outer_container = *sm::findContainer(gui(), outer);
    sm::deleteSubpatch(gui(), outer);
    EXPECT_TRUE(gui().subpatches.empty());
    EXPECT_FALSE(engine().findNode(outer_container));
    EXPECT_FALSE(engine().findNode(deep));
    EXPECT_EQ(gui().container, 0);
    ASSERT_EQ(gui().gui_nodes.size(), 1u);
    EXPECT_TRUE(gui().gui_nodes.contains(keep));
    // The canvas records say nothing about nodes left behind in the engine, so the engine's ids
    // are counted as well. Ids start at 1, and the one still alive is the node kept outside.
    uint32_t live = 0;
    for (uint32_t n = 1; n < engine().nextNodeId(); ++n) live += engine().findNode(uint16_t(n)) ? 1 : 0;
    EXPECT_EQ(live, 1u);
}

TEST_F(Subpatch, RightClickOnAPortCutsItsCablesLaterListedFirst) {
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    const uint16_t a = fx.addPlaced({}, {K::Audio}, {0, 0});
    const uint16_t b = fx.addPlaced({K::Audio}, {}, {20, 0});
    const uint16_t c = fx.addPlaced({K::Audio}, {}, {20, 10});
    fx.connect(a, 0, b, 0);
    fx.connect(a, 0, c, 0);
    ASSERT_TRUE(gui().selection.add(b));
    // With zoom 1 and no camera offset, world positions can be given directly.
    gui().mouse_world = {55.0f, 5.0f};  // a's output at (55, 5)
    gui().right_pressed = 1;
    {
        // Within this block the edits are recorded as text instead of being carried out, so the
        // cables are still there for the second half. The nodes are 1, 2 and 3; the cable to 3 was
        // made last and is cut first.
        test_support::RecordingCommands recording;
        gui::subpatch_actions::handleRightClickInteractions(gui());
        EXPECT_EQ(recording.edits(), "disconnect 1:0 -> 3:0; disconnect 1:0 -> 2:0");
    }
    EXPECT_TRUE(gui().selection.empty());

    // Through the real command system: two undo steps, "Disconnected " on the status line.
    gui().rebuildGuiEdges();
    graph::message_log::resetForTesting();
    cs::initHistory();
    cs::setGUI(&gui());
    gui().right_pressed = 1;
    gui::subpatch_actions::handleRightClickInteractions(gui());
    EXPECT_EQ(cs::history().undo_stack.size(), 2u);
    EXPECT_TRUE(graph::message_log::statusMessage().view().starts_with("Disconnected "));
    EXPECT_TRUE(gui().edges.empty());
    // The history and the message log are global, so both are reset to keep this test's undo steps
    // and status line out of the next one.
    cs::deinit();
    graph::message_log::resetForTesting();
}

TEST_F(Subpatch, RightClickAndAltClickOnAnInnerControlExposeIt) {
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    const uint16_t id = emptySubpatch();
    const uint16_t inner = fx.addPlaced({}, {}, {10, 10});
    gui::GUINode& record = *gui().gui_nodes.find(inner);
    record.subpatch_id = id;
    gui::NodeComponent knob;
    knob.kind = gui::ComponentKind::label;
    knob.label = "Level";
    knob.rect = {1, 1, 2, 2};
    fx.setComponents(record, {knob});
    // The knob covers grid 11 to 13 both ways (node at 10, rect from 1, size 2). Its middle is 12,
    // or 120 in world units.
    gui().mouse_world = {120.0f, 120.0f};

    gui().right_pressed = 1;
    gui::subpatch_actions::handleRightClickInteractions(gui());
    ASSERT_TRUE(gui::context_menu::isOpen());
    EXPECT_EQ(gui::context_menu::g_menu.header[0].label, "Expose on Subpatch Face");
    EXPECT_FALSE(gui().right_pressed);
    // Picks entry 0 of the menu through the stored action, as a click on it would. The menu is
    // then closed so that the next right-click opens a fresh one.
    gui().context_menu_action(gui(), 0);
    gui::context_menu::close();
    EXPECT_EQ(containerOf(id).num_exposed, 1);
    // Compares exactly five characters, so the check does not depend on how the stored label ends.
    EXPECT_EQ(std::string_view(containerOf(id).exposed_params[0].label, 5), "Level");

    gui().right_pressed = 1;
    gui::subpatch_actions::handleRightClickInteractions(gui());
    EXPECT_EQ(gui::context_menu::g_menu.header[0].label, "Remove from Subpatch Face");
    // Closed without a choice, so the control is still exposed and the Alt-click below has
    // something to remove.
    gui::context_menu::close();

    // Alt-click toggles at once and takes the press; at the top level it does nothing.
    gui().left_pressed = 1;
    gui().alt = 1;
    gui::subpatch_actions::handleExposeToggleClick(gui());
    EXPECT_EQ(containerOf(id).num_exposed, 0);
    EXPECT_FALSE(gui().left_pressed);
    gui().container = 0;
    gui().left_pressed = 1;
    gui::subpatch_actions::handleExposeToggleClick(gui());
    // Alt is still held, but the press is left for other handlers, as the top level has no face to
    // expose on.
    EXPECT_TRUE(gui().left_pressed);
}

TEST_F(Subpatch, ARemoveTheEngineDoesNotTakeKeepsTheCanvasRecord) {
    const uint16_t a = fx.addPlaced({}, {}, {0, 0});
    graph::Graph* engine_graph = gui().graph;
    gui().graph = nullptr;  // no engine to post to
    gui().pushRemoveNode(a);
    // The record may go only once the engine has accepted the removal; otherwise a node would live
    // on in the engine with nothing on the canvas to reach it.
    EXPECT_TRUE(gui().gui_nodes.contains(a));
    gui().graph = engine_graph;
    gui().pushRemoveNode(a);
    EXPECT_FALSE(gui().gui_nodes.contains(a));
}

// --- The sound of a grouped patch -------------------------------------------------------

std::vector<float> renderOscillatorPatch(bool grouped) {
    test_support::PatchRenderer renderer;
    EXPECT_TRUE(renderer.ready());
    const uint16_t osc = renderer.add(NodeType::WaveformOsc);
    const uint16_t gain = renderer.add(NodeType::Gain);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    EXPECT_TRUE(renderer.connect(osc, 0, gain, 0));
    EXPECT_TRUE(renderer.connect(gain, 0, out, 0));
    // Renders a little before any grouping, so the oscillator is already running when its cables
    // are changed. A restart or a jump in its phase would then show up as a difference.
    std::vector<float> first = renderer.render(0.1);
    if (grouped) {
        test_support::GuiHarness harness;
        gui::GUI& gui = harness.gui();
        gui.graph = &renderer.graph();
        float x = 0;
        for (uint16_t id : {osc, gain, out}) {
            auto record = gui::createGUINode(renderer.node(id), {x, 0});
            gui.gui_nodes.insert(std::move(*record));
            x += 20;
        }
        // Grouping reads the canvas's own list of cables, so it has to be filled from the engine
        // first, or the cable from gain to out would not be seen as crossing.
        gui.rebuildGuiEdges();
        EXPECT_TRUE(gui.selection.add(osc));
        // With osc and gain selected, only the cable to the audio output crosses, so the sound now
        // has to pass through a new Subpatch Out.
        EXPECT_TRUE(gui.selection.add(gain));
        EXPECT_TRUE(sm::createSubpatchFromSelection(gui));
        EXPECT_NE(gui.container, 0);
        // The graph belongs to the renderer, which goes on rendering below. The canvas lets go of
        // its records and of the graph before the harness ends with this block.
        gui.gui_nodes.clear();
        gui.graph = nullptr;
    }
    std::vector<float> second = renderer.render(0.5);
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(SubpatchSound, GroupingLeavesTheSoundUnchanged) {
    // This test does not use the fixture, so it has to register the node faces itself before
    // records are made from them.
    gui::registerAllNodeGUIs();
    const std::vector<float> plain = renderOscillatorPatch(false);
    const std::vector<float> grouped = renderOscillatorPatch(true);
    ASSERT_EQ(plain.size(), grouped.size());
    float peak = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // The samples must be exactly equal, with no tolerance, since boundary nodes should only
        // pass the signal on. ASSERT stops at the first difference instead of reporting each later
        // sample too.
        ASSERT_EQ(plain[i], grouped[i]) << i;
        peak = std::max(peak, std::abs(plain[i]));
    }
    EXPECT_GT(peak, 0.01f);  // there was a tone to compare
}

}  // namespace
