// Node and cable drawing, checked on the recorded draw commands at zoom 1 with the
// world origin at the window's corner.
#include "gui/canvas/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/plugin_placeholder.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "support/catalogue_plugins.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/node_data.h"
#include "gui/gui.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_manager.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/theme.h"

namespace gui::renderer {
namespace {

using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;
using cairnlib::renderer::layerZ;
using graph::SignalKind;
using test_support::RecordedCommand;

// Compares the four components exactly, with no tolerance, so a colour passes only if it reaches
// the draw command unchanged, alpha included.
bool sameColor(const cairnlib::renderer::ColorF& a, const cairnlib::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// A canvas at zoom 1 with the world origin at the window's top-left corner.
struct DrawingFixture : test_support::CanvasFixture {
    // g_view is global and outlives a fixture, so zoom and camera are set again for each test. A
    // test that changes the zoom, as the marked cable check does with zoom 2, would otherwise
    // shift the coordinates of the tests after it. The mouse is parked far from every node placed
    // here, because drawNode also draws hover parts such as tooltips.
    DrawingFixture() {
        g_view.zoom = 1;
        g_view.camera_offset = {0, 0};
        gui().mouse_world = {-1000, -1000};
    }
    // The commands of one node drawn alone.
    std::vector<RecordedCommand> draw(GUINode& record, bool selected = false) {
        // Both the pending frame commands and the recorder are emptied first, so that what comes
        // back belongs to this one drawNode call and not to an earlier draw in the same test.
        cairnlib::renderer::beginFrameCommands();
        harness.recorder.clear();
        drawNode(gui(), record, *graph().findNode(record.node_id), selected, g_view.zoom);
        // The checks read the recorder, so the commands have to be flushed before they are copied.
        // The result is a copy, which lets a test keep one drawing while it makes the next.
        harness.flush();
        return harness.recorder.commands;
    }
};

// Filters by shape and layer and keeps the recorded order. The result points into the vector
// passed in, so that vector has to outlive any use of the elements.
std::vector<const RecordedCommand*> find(const std::vector<RecordedCommand>& commands, DrawKind kind, uint32_t layer) {
    std::vector<const RecordedCommand*> found;
    for (const auto& c : commands) {
        if (c.command.kind == kind && c.command.z == layerZ(layer)) found.push_back(&c);
    }
    return found;
}

TEST(NodeDrawing, TitledNodeGeometry) {
    DrawingFixture fx;
    // Two inputs on the top and left and two outputs on the right and bottom put one port on each
    // side, and the two signal kinds tell inputs from outputs by colour.
    const uint16_t id = fx.graph_fx.add({SignalKind::Audio, SignalKind::Audio}, {SignalKind::Control, SignalKind::Control});
    GUINode& record = fx.place(id, {5, 5},
                               {{false, 0.5f, graph::side_top},
                                {false, 0.5f, graph::side_left},
                                {true, 0.5f, graph::side_right},
                                {true, 0.5f, graph::side_bottom}});
    const auto commands = fx.draw(record);

    const auto bodies = find(commands, DrawKind::rounded_rect, layer_body);
    ASSERT_EQ(bodies.size(), 1u);
    // One grid cell is 10 world units, so grid (5, 5) starts at (50, 50) and this node covers 50
    // to 100 both ways. The body reaches 5.5 further on every side, and another 10 at the top for
    // the title: x runs from 44.5 to 105.5 and y from 34.5 to 105.5.
    const auto& body = bodies[0]->command.rounded_rect;
    EXPECT_FLOAT_EQ(body.x, 44.5f);
    EXPECT_FLOAT_EQ(body.y, 34.5f);
    EXPECT_FLOAT_EQ(body.w, 61);
    EXPECT_FLOAT_EQ(body.h, 71);
    EXPECT_TRUE(sameColor(bodies[0]->command.color, theme::bg));
    const auto outlines = find(commands, DrawKind::rounded_rect_outline, layer_frame);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_FLOAT_EQ(outlines[0]->command.rounded_rect_outline.y, 34.5f);
    EXPECT_TRUE(sameColor(outlines[0]->command.color, theme::fg));
    const auto bands = find(commands, DrawKind::rounded_rect, layer_frame);
    ASSERT_EQ(bands.size(), 1u);
    // The title band shares the body's left, top and width and ends at y 45, which is 5 above the
    // node's own area.
    EXPECT_FLOAT_EQ(bands[0]->command.rounded_rect.x, 44.5f);
    EXPECT_FLOAT_EQ(bands[0]->command.rounded_rect.y, 34.5f);
    EXPECT_FLOAT_EQ(bands[0]->command.rounded_rect.w, 61);
    EXPECT_FLOAT_EQ(bands[0]->command.rounded_rect.h, 10.5f);
    const auto labels = fx.harness.recorder.texts(graph::getNodeDisplayName(graph::NodeType::Empty));
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_NEAR(labels[0]->command.text.y, 35.75f, 0.5f);  // placed on whole pixels
    EXPECT_TRUE(sameColor(labels[0]->command.color, theme::bg));

    struct Dot {
        float x, y;
        cairnlib::Color color;
    };
    // A port at offset 0.5 lies at the start of its side, here coordinate 50, and its dot sits 5
    // outside the node's edge. The top one moves up by the 10 of the title as well: 50 - 5 - 10 =
    // 35.
    const Dot dots[] = {{50, 35, theme::port_audio},
                        {45, 50, theme::port_audio},
                        {105, 50, theme::port_control},
                        {50, 105, theme::port_control}};
    const auto drawn = find(commands, DrawKind::circle, layer_port);
    ASSERT_EQ(drawn.size(), 4u);
    // Dots are matched by index, so the ports have to be drawn in the order in which they were
    // placed above.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(drawn[i]->command.circle.cx, dots[i].x) << i;
        EXPECT_FLOAT_EQ(drawn[i]->command.circle.cy, dots[i].y) << i;
        EXPECT_FLOAT_EQ(drawn[i]->command.circle.r, 2) << i;
        EXPECT_TRUE(sameColor(drawn[i]->command.color, dots[i].color)) << i;
    }
    EXPECT_EQ(find(commands, DrawKind::rect, layer_notch).size(), 4u) << "one notch per port";

    // Selected: outline and band in the accent, the label still in the background colour.
    const auto selected = fx.draw(record, true);
    EXPECT_TRUE(sameColor(find(selected, DrawKind::rounded_rect_outline, layer_frame)[0]->command.color, theme::accent));
    EXPECT_TRUE(sameColor(find(selected, DrawKind::rounded_rect, layer_frame)[0]->command.color, theme::accent));
}

TEST(NodeDrawing, PortPositionsOnEverySide) {
    // The label height matters only for the top side, so that side is tried with 10 and with 0.
    // The last case sets a bit above the side value and expects the same place as plain side_left.
    struct Case {
        uint8_t side;
        float label_height;
        Vec2 expected;
    };
    // A 4 x 2 node at grid (2, 3), port at 1.0 along its side.
    const Case cases[] = {{graph::side_top, 10, {25, 15}}, {graph::side_top, 0, {25, 25}},
                          {graph::side_right, 10, {65, 35}}, {graph::side_bottom, 10, {25, 55}},
                          {graph::side_left, 10, {15, 35}}, {graph::side_left | 4, 10, {15, 35}}};
    for (const Case& c : cases) {
        // Along its side a port lies at 10 x (offset - 0.5), so offset 1.0 gives 5: x = 25 on the
        // top and bottom, y = 35 on the left and right. Across it, the point is 5 outside the
        // edge, for example 20 + 40 + 5 = 65 on the right and 30 - 5 - 10 = 15 on the top with its
        // label.
        const Vec2 p = getPortPosition({20, 30}, c.side, 1.0f, 4, 2, c.label_height);
        EXPECT_FLOAT_EQ(p.x, c.expected.x) << int(c.side);
        EXPECT_FLOAT_EQ(p.y, c.expected.y) << int(c.side);
    }
}

TEST(NodeDrawing, ListPortsAreRingsGenericPortsForegroundAndHiddenPortsNothing) {
    DrawingFixture fx;
    // Each port shows one case: a Generic input drawn in the foreground colour, an Audio input
    // hidden by the false in its placement, and a list output drawn as a ring in the colour of its
    // element kind.
    const uint16_t id = fx.graph_fx.add({SignalKind::Generic, SignalKind::Audio}, {SignalKind::IntegerList});
    GUINode& record = fx.place(id, {5, 5}, {{false, 0.5f}, {false, 1.5f, 255, false}, {true, 0.5f}});
    const auto commands = fx.draw(record);
    const auto rings = find(commands, DrawKind::circle_outline, layer_port);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_TRUE(sameColor(rings[0]->command.color, theme::port_integer));
    // The output's placement names no side, and it still lands on the right edge: 50 + 50 + 5 =
    // 105.
    EXPECT_FLOAT_EQ(rings[0]->command.circle_outline.cx, 105);
    EXPECT_FLOAT_EQ(rings[0]->command.circle_outline.thickness, 0.375f);
    const auto dots = find(commands, DrawKind::circle, layer_port);
    ASSERT_EQ(dots.size(), 1u) << "the hidden input has no dot";
    EXPECT_TRUE(sameColor(dots[0]->command.color, theme::fg));
    EXPECT_EQ(find(commands, DrawKind::rect, layer_notch).size(), 2u) << "nor a notch";

    // Hovering the hidden port shows no tooltip.
    fx.gui().mouse_world = {46, 61};
    // The mouse is one unit each way from (45, 60), where offset 1.5 puts a port on the left side,
    // so a visible port there would be hovered. The commands are a temporary, which is fine
    // because only emptiness is read before it goes away.
    EXPECT_TRUE(find(fx.draw(record), DrawKind::rounded_rect, layer_tooltip).empty());
}

TEST(NodeDrawing, TooltipOfAGenericInputBeforeAndAfterItResolves) {
    DrawingFixture fx;
    const uint16_t source = fx.addPlaced({}, {SignalKind::Audio}, {-20, 0});
    const uint16_t id = fx.graph_fx.add({SignalKind::Generic}, {SignalKind::Generic}, graph::NodeType::Attenuverter);
    GUINode& record = fx.place(id, {5, 5});
    // The mouse is about 3.2 units from the dot's centre, beyond the dot's radius of 2, so this
    // also needs a hover area larger than the dot.
    fx.gui().mouse_world = {46, 53};  // the input's dot is at (45, 50)

    // Gathers the tooltip's texts in drawing order, so comparing the whole vector checks the order
    // of the lines as well as their wording.
    const auto lines = [&fx](const std::vector<RecordedCommand>& commands) {
        std::vector<std::string> texts;
        for (const auto& c : commands) {
            if (c.command.kind == DrawKind::text && c.command.z == layerZ(layer_tooltip)) texts.push_back(c.text);
        }
        return texts;
    };
    auto commands = fx.draw(record);
    EXPECT_EQ(lines(commands),
              (std::vector<std::string>{"In", "Accepts: Audio, Control, Gate, Integer, Note", "buffer_index: 0"}));
    const auto boxes = find(commands, DrawKind::rounded_rect, layer_tooltip);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0]->command.rounded_rect.h, 35);
    EXPECT_FLOAT_EQ(boxes[0]->command.rounded_rect.x, 50);  // mouse + 4

    // Connecting changes the port in the graph only. Without the handleNodeFlags call after it,
    // the GUI record would still hold the generic port when it is drawn again.
    fx.connect(source, 0, id, 0);
    node_manager::handleNodeFlags(fx.gui());  // the retyped port reaches the GUI record
    commands = fx.draw(record);
    const auto resolved = lines(commands);
    ASSERT_EQ(resolved.size(), 3u);
    EXPECT_EQ(resolved[1], "Generic (resolved to Audio)");
    // Only the move away from index 0 is checked, so the test does not depend on which buffer the
    // source was given.
    EXPECT_NE(resolved[2], "buffer_index: 0");
}

// A title wider than its band is cut at its end with an ellipsis, never at both ends,
// and the whole title shows in a tooltip while the mouse is over the band.
TEST(NodeDrawing, ALongTitleIsCutAtItsEndAndShownWholeInATooltip) {
    DrawingFixture fx;
    const uint16_t id = fx.graph_fx.add({}, {}, graph::NodeType::Attenuverter);
    GUINode& record = fx.place(id, {5, 5});
    record.width = 1;  // a band of 10 world units: "Attenuverter" does not fit
    const std::string_view title = graph::getNodeDisplayName(graph::NodeType::Attenuverter);
    // The layer tells the two places of a title apart: layer_frame holds the one in the band,
    // layer_tooltip the whole one.
    const auto bandTexts = [](const std::vector<RecordedCommand>& commands, uint32_t layer) {
        std::vector<std::string> texts;
        for (const auto& c : commands)
            if (c.command.kind == DrawKind::text && c.command.z == layerZ(layer)) texts.push_back(c.text);
        return texts;
    };
    auto commands = fx.draw(record);
    const auto shown = bandTexts(commands, layer_frame);
    ASSERT_EQ(shown.size(), 1u);
    const std::string ellipsis = "\u2026";
    // At least one byte of the title has to remain. Otherwise the kept part would be empty, and
    // the starts_with check below would pass for any title.
    ASSERT_GT(shown[0].size(), ellipsis.size());
    EXPECT_TRUE(shown[0].ends_with(ellipsis)) << shown[0];
    // Sizes are in bytes, and the ellipsis takes three of them in UTF-8, so its own size is
    // subtracted rather than one character.
    const std::string kept = shown[0].substr(0, shown[0].size() - ellipsis.size());
    EXPECT_TRUE(title.starts_with(kept)) << shown[0];  // the start of the title, whole
    EXPECT_TRUE(bandTexts(commands, layer_tooltip).empty());

    fx.gui().mouse_world = {52, 40};  // over the band
    commands = fx.draw(record);
    EXPECT_EQ(bandTexts(commands, layer_tooltip), std::vector<std::string>{std::string(title)});

    std::string storage;
    EXPECT_EQ(elideTitle("Gain", 100, 6, storage), "Gain");  // what fits stays whole
    // With no room at all the result is the ellipsis alone, not an empty string.
    EXPECT_EQ(elideTitle("Gain", 0, 6, storage), ellipsis);
}

// A plugin's placeholder is the size its node has with the plugin (only taller when its
// ports need it), says "missing" on its face and names the plugin in its title, which a
// long name or id does not widen: it is cut at its end, whole in the title's tooltip.
TEST(NodeDrawing, APluginPlaceholderKeepsItsNodesSizeAndCutsItsLongNameAsATitle) {
    namespace pp = graph::nodes::plugin_placeholder;
    // Declared before the fixture, so the catalogue folder is in place before the canvas is made
    // and is destroyed after it.
    test_support::CatalogueFolder catalogues;  // neither catalogue knows the plugins
    DrawingFixture fx;
    gui::registerAllNodeGUIs();
    const std::string long_id = "org.example.a-plugin-whose-id-is-long";
    const std::string vst3_id = "0123456789abcdef0123456789abcdef";
    pp::Ports ports;
    ports.input_count = 1;
    ports.output_count = 1;
    // Every slot is filled, not just the ones in use, so the taller variant below only has to
    // raise its input count.
    std::fill_n(ports.inputs, pp::max_ports, SignalKind::Audio);
    std::fill_n(ports.outputs, pp::max_ports, SignalKind::Audio);
    pp::Ports tall = ports;
    tall.input_count = 5;
    // Five inputs need five rows, so the CLAP node grows from height 3 to 5, while its width stays
    // 6 in spite of the long id.
    const struct {
        graph::NodeType type;
        std::string id;
        pp::Ports ports;
        float width, height;
    } cases[] = {
        {graph::NodeType::VST3Node, vst3_id, ports, 6, 3},
        {graph::NodeType::CLAPNode, long_id, ports, 6, 3},
        {graph::NodeType::CLAPNode, long_id, tall, 6, 5},
        {graph::NodeType::PluginNode, long_id, ports, 5, 1},
    };
    const std::string ellipsis = "\u2026";
    for (const auto& c : cases) {
        const std::string what = std::string(graph::getNodeDisplayName(c.type)) + " with " +
                                 std::to_string(c.ports.input_count) + " inputs";
        // A saved node whose record names a plugin no catalogue has, made as a load makes it.
        const uint16_t id = fx.graph().reserveNodeId(c.type);
        // The three Saved types differ but share the plugin_id and plugin_id_len fields, so one
        // generic lambda serves them all, paired with the matching prepareSavedNode.
        const auto make = [&](auto saved, auto prepare_saved) {
            // The id is copied without a terminator, so its length has to be stored beside it. The
            // cast uses the field's own type, whatever that is in each Saved.
            std::memcpy(saved.plugin_id, c.id.data(), c.id.size());
            saved.plugin_id_len = decltype(saved.plugin_id_len)(c.id.size());
            // False is the expected answer here, as neither catalogue knows the id. The ports
            // passed in are then what gives the placeholder its inputs and outputs.
            EXPECT_FALSE(prepare_saved(saved, c.ports)) << what;
            const auto created = fx.graph().createNode(id, c.type);
            // A failing ASSERT inside the lambda leaves the lambda only, not the test. That is why
            // the test body looks the node up again before using it.
            ASSERT_TRUE(created) << what << ": error." << errorName(created.error());
            graph::NodeData record;
            record.tag = c.type;
            std::memcpy(record.payload.data(), &saved, sizeof saved);
            ASSERT_TRUE(graph::applyNodeData(*fx.graph().findNode(id), record)) << what;
        };
        if (c.type == graph::NodeType::VST3Node) make(graph::nodes::vst3_node::Saved{}, graph::nodes::vst3_node::prepareSavedNode);
        if (c.type == graph::NodeType::CLAPNode) make(graph::nodes::clap_node::Saved{}, graph::nodes::clap_node::prepareSavedNode);
        if (c.type == graph::NodeType::PluginNode) make(graph::nodes::plugin_node::Saved{}, graph::nodes::plugin_node::prepareSavedNode);
        ASSERT_NE(fx.graph().findNode(id), nullptr) << what;
        auto made = gui::createGUINode(*fx.graph().findNode(id), {5, 5});
        ASSERT_TRUE(made) << what;
        GUINode& record = fx.gui().gui_nodes.insert(std::move(*made));
        EXPECT_EQ(record.width, c.width) << what;
        EXPECT_EQ(record.height, c.height) << what;
        // The node's label text is the whole id. Only the drawn title is cut, so the tooltip still
        // has the full text to show.
        EXPECT_EQ(getLabelText(*fx.graph().findNode(id)), c.id) << what;

        // The previous case left the mouse over the band, which would bring up the tooltip and
        // break the check that there is none.
        fx.gui().mouse_world = {-1000, -1000};
        auto commands = fx.draw(record);
        std::vector<std::string> band, face, tips;
        for (const auto& d : commands) {
            // Texts are sorted by place: tooltip by layer, then title or face by height. The node
            // starts at y 50 and its band ends at 45, so 50 separates the two.
            if (d.command.kind != DrawKind::text) continue;
            if (d.command.z == layerZ(layer_tooltip)) tips.push_back(d.text);
            else if (d.command.text.y < 50) band.push_back(d.text);  // above the body
            else face.push_back(d.text);
        }
        ASSERT_EQ(band.size(), 1u) << what;
        EXPECT_TRUE(band[0].ends_with(ellipsis)) << what << ": " << band[0];
        EXPECT_TRUE(c.id.starts_with(band[0].substr(0, band[0].size() - ellipsis.size()))) << what;
        // The room for a title is the node's width in world units plus the margin on both sides,
        // measured at text size 6.
        EXPECT_LE(cairnlib::renderer::measureText(band[0], 6).width, record.width * 10 + 2 * title_margin) << what;
        EXPECT_TRUE(face.empty()) << what;  // the face's label is too small to draw at zoom 1
        ASSERT_EQ(record.components.size(), 1u) << what;
        EXPECT_EQ(record.components[0].label, "missing") << what;
        // Component rectangles are in grid cells like the record's width, so the two compare
        // without the factor of 10.
        EXPECT_LE(record.components[0].rect.x + record.components[0].rect.width, record.width) << what;
        EXPECT_TRUE(tips.empty()) << what;

        fx.gui().mouse_world = {52, 40};  // over the band
        commands = fx.draw(record);
        tips.clear();
        for (const auto& d : commands)
            if (d.command.kind == DrawKind::text && d.command.z == layerZ(layer_tooltip)) tips.push_back(d.text);
        EXPECT_EQ(tips, std::vector<std::string>{c.id}) << what;
    }
}

TEST(NodeDrawing, PresetButtonShowsWhileTheMouseIsOverItsSquare) {
    DrawingFixture fx;
    const uint16_t id = fx.graph_fx.add({}, {});
    GUINode& record = fx.place(id, {5, 5});  // px = py = 50, W = 50: square x 95..105.5, y 34.5..45
    struct Case {
        float x, y;
        bool shown;
    };
    // The square's edges count as inside: both opposite corners show the button, and a tenth of a
    // unit beyond an edge hides it.
    const Case cases[] = {{95, 34.5f, true}, {105.5f, 45, true}, {100, 40, true},
                          {94.9f, 40, false}, {105.6f, 40, false}, {100, 45.1f, false}};
    for (const Case& c : cases) {
        fx.gui().mouse_world = {c.x, c.y};
        const auto commands = fx.draw(record);
        size_t small = 0;
        for (const auto* r : find(commands, DrawKind::rounded_rect, layer_frame)) {
            // The title band lies in the same layer with the same shape but is 61 wide, so the
            // width of 8.5 picks out the button. That number is exact in a float, so == is
            // reliable.
            if (r->command.rounded_rect.w == 8.5f) ++small;
        }
        EXPECT_EQ(small, c.shown ? 1u : 0u) << c.x << ", " << c.y;
        EXPECT_EQ(find(commands, DrawKind::circle, layer_frame).size(), c.shown ? 3u : 0u);
    }
}

// --- Cables -------------------------------------------------------------------------

// A large patch seen zoomed out: its texts no longer crowd out the rest of the frame's.
// The top bar, the tab titles and the status line drawn after a thousand nodes are
// there, whether the nodes' texts are too small to read or fill the text pool.
TEST(NodeDrawing, AThousandNodesZoomedOutLeaveTheRestOfTheFramesTexts) {
    registerAllNodeGUIs();
    const struct {
        graph::NodeType type;
        float zoom;
        size_t canvas_bytes;  // at least, of texts that can be read
    } cases[] = {{graph::NodeType::ComponentShowcase, 0.25f, 0},
                 {graph::NodeType::DriftMixer, 0.5f, 0},
                 {graph::NodeType::ComponentShowcase, 2, cairnlib::renderer::text_pool_capacity},
                 {graph::NodeType::DriftMixer, 2, cairnlib::renderer::text_pool_capacity}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        // A new canvas for every case keeps the nodes from adding up to more than a thousand.
        test_support::CanvasFixture fx(1100, 20000);
        GUI& gui = fx.gui();
        for (int i = 0; i < 1000; ++i) {
            const uint16_t id = fx.graph_fx.addReal(c.type);
            ASSERT_NE(id, 0) << i;
            // Forty columns and twenty-five rows, one cell apart, so the nodes overlap. Even at
            // zoom 2 their origins span only 39 x 10 x 2 = 780 by 24 x 10 x 2 = 480 pixels, within
            // the 1100 by 20000 window.
            auto record = createGUINode(fx.graph_fx.node(id), {float(i % 40), float(i / 40)});  // all in view
            ASSERT_TRUE(record);
            gui.gui_nodes.insert(std::move(*record));
        }
        // Whole frames run here instead of a lone drawNode, so the zoom is set on the GUI's camera
        // and not directly in g_view.
        gui.camera.zoom = c.zoom;
        fx.harness.frame();
        // Logged between the two frames, so the status line can first appear in the second, after
        // the nodes have been drawn once.
        graph::message_log::log("the status line");
        fx.harness.frame();
        size_t bytes = 0;
        for (const auto& r : fx.harness.recorder.commands) bytes += r.text.size();
        std::printf("zoom %.2f: %zu bytes of text in %zu flushes\n", double(c.zoom), bytes, fx.harness.recorder.flushes);
        // The bound matters only at zoom 2, where the texts together must at least equal the
        // pool's capacity. That shows the pool really was filled when the texts below are looked
        // for.
        EXPECT_GE(bytes, c.canvas_bytes);
        EXPECT_FALSE(fx.harness.recorder.texts("the status line").empty());
        for (const char* text : {"Untitled", "BPM", "Canvas"}) EXPECT_FALSE(fx.harness.recorder.texts(text).empty()) << text;
    }
}

TEST(CableDrawing, RightAngleRoutes) {
    using graph::side_bottom, graph::side_left, graph::side_right, graph::side_top;
    struct Case {
        const char* name;
        Vec2 from, to;
        uint8_t from_side, to_side;
        std::vector<Vec2> expected;
    };
    // Every route leaves and enters through a straight stub of 15 along the port's side. With stub
    // ends at x 15 and 85 the turn is at their middle, 50; with 115 and -15 the cable would double
    // back, so it crosses at the middle y, (0 + 40) / 2 = 20. Ends only 0.5 apart count as level
    // and get no bend.
    const Case cases[] = {
        {"level right to left", {0, 0}, {100, 0.5f}, side_right, side_left,
         {{0, 0}, {15, 0}, {85, 0.5f}, {100, 0.5f}}},
        {"right to left, entry right of exit: turns at the middle x", {0, 0}, {100, 40}, side_right, side_left,
         {{0, 0}, {15, 0}, {50, 0}, {50, 40}, {85, 40}, {100, 40}}},
        {"right to left, entry left of exit: turns at the middle y", {100, 0}, {0, 40}, side_right, side_left,
         {{100, 0}, {115, 0}, {115, 20}, {-15, 20}, {-15, 40}, {0, 40}}},
        {"right to right", {0, 0}, {50, 40}, side_right, side_right,
         {{0, 0}, {15, 0}, {15, 20}, {65, 20}, {65, 40}, {50, 40}}},
        {"bottom to left: one bend", {0, 0}, {100, 100}, side_bottom, side_left,
         {{0, 0}, {0, 15}, {85, 15}, {85, 100}, {100, 100}}},
        {"level bottom to top", {0, 0}, {0.5f, 100}, side_bottom, side_top,
         {{0, 0}, {0, 15}, {0.5f, 85}, {0.5f, 100}}},
        {"top to top", {0, 0}, {40, 20}, side_top, side_top,
         {{0, 0}, {0, -15}, {20, -15}, {20, 5}, {40, 5}, {40, 20}}},
    };
    for (const Case& c : cases) {
        const Route route = calculateRightAnglePoints(c.from, c.to, c.from_side, c.to_side);
        // The count is asserted first, so the loop below never reads past the expected points.
        ASSERT_EQ(route.count, c.expected.size()) << c.name;
        for (size_t i = 0; i < route.count; ++i) {
            EXPECT_FLOAT_EQ(route.points[i].x, c.expected[i].x) << c.name << " point " << i;
            EXPECT_FLOAT_EQ(route.points[i].y, c.expected[i].y) << c.name << " point " << i;
        }
    }
    // The ends are 50 apart (a 3-4-5 triangle), and each control point goes 0.35 of that out from
    // its port's side: 0 + 17.5 and 30 - 17.5 = 12.5.
    const BezierPoints b = calculateBezierPoints({0, 0}, {30, 40}, graph::side_right, graph::side_left);
    EXPECT_FLOAT_EQ(b.c1.x, 17.5f);  // 0.35 x 50
    EXPECT_FLOAT_EQ(b.c2.x, 12.5f);
    // Coincident ends give a distance of 0, so the control points fall on the ends themselves. The
    // exact comparison would also fail on a NaN.
    const BezierPoints same = calculateBezierPoints({7, 7}, {7, 7}, graph::side_top, graph::side_bottom);
    EXPECT_EQ(same.c1.x, 7);
    EXPECT_EQ(same.c2.y, 7);
}

TEST(CableDrawing, ListCablesAreHollowAndMissingPortsDrawNothing) {
    DrawingFixture fx;
    const uint16_t a = fx.addPlaced({}, {SignalKind::AudioList, SignalKind::Gate}, {0, 0});
    const uint16_t b = fx.addPlaced({SignalKind::AudioList, SignalKind::Gate}, {}, {20, 0});
    // An edge is written as source, target, output index, input index. Both nodes need a GUI
    // record, since the lookups are dereferenced directly.
    const auto strokes = [&fx](const graph::Edge& edge, bool marked) {
        cairnlib::renderer::beginFrameCommands();
        fx.harness.recorder.clear();
        drawEdgeStyled(fx.gui(), *fx.gui().gui_nodes.find(edge.source), *fx.gui().gui_nodes.find(edge.target), edge,
                       marked);
        fx.harness.flush();
        return fx.harness.recorder.commands;
    };
    auto list = strokes({a, b, 0, 0}, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].command.kind, DrawKind::bezier);
    EXPECT_FLOAT_EQ(list[0].command.bezier.thickness, 1.9f);
    EXPECT_EQ(list[0].command.z, layerZ(0));
    EXPECT_TRUE(sameColor(list[0].command.color, theme::port_audio));
    // The background stroke lies one layer above the coloured one and is 1.0 thinner, which leaves
    // a coloured wall of 0.5 on each side.
    EXPECT_FLOAT_EQ(list[1].command.bezier.thickness, 0.9f);
    EXPECT_EQ(list[1].command.z, layerZ(1));
    EXPECT_TRUE(sameColor(list[1].command.color, theme::bg));

    auto gate = strokes({a, b, 1, 1}, false);
    ASSERT_EQ(gate.size(), 1u);
    EXPECT_FLOAT_EQ(gate[0].command.bezier.thickness, 1.0f);
    EXPECT_TRUE(sameColor(gate[0].command.color, theme::port_gate));
    EXPECT_TRUE(strokes({a, b, 2, 0}, false).empty()) << "no output 2";
    EXPECT_TRUE(strokes({a, b, 0, 5}, false).empty()) << "no input 5";

    // Marked: dotted, every outer dot with a smaller background dot over it.
    g_view.zoom = 2;
    auto marked = strokes({a, b, 0, 0}, true);
    ASSERT_FALSE(marked.empty());
    size_t outer = 0, inner = 0;
    for (const auto& c : marked) {
        // The kind is asserted first, so circle fields are read only from circle commands.
        ASSERT_EQ(c.command.kind, DrawKind::circle);
        // Radii scale with the zoom: 0.9 x 1.9 x 2 = 3.42 for the outer dots and 0.9 x 0.9 x 2 =
        // 1.62 for the inner. They are compared with ==, so they are computed from float factors
        // rather than written as rounded decimals.
        if (c.command.circle.r == 0.9f * 1.9f * 2) ++outer;
        if (c.command.circle.r == 0.9f * 0.9f * 2) ++inner;
    }
    EXPECT_EQ(outer, inner);
    // Together with the equal counts, this rules out a dot of any third size.
    EXPECT_EQ(outer + inner, marked.size());
}

TEST(CableDrawing, DotsEveryFiveUnitsAlongThePolyline) {
    DrawingFixture fx;
    const auto dots = [&fx](std::vector<Vec2> points) {
        cairnlib::renderer::beginFrameCommands();
        fx.harness.recorder.clear();
        drawDottedPolyline(points, theme::fg, 0, 1);
        fx.harness.flush();
        std::vector<Vec2> at;
        for (const auto& c : fx.harness.recorder.commands) at.push_back({c.command.circle.cx, c.command.circle.cy});
        return at;
    };
    // Length 12 over a bend: dots at 0, 5 and 10 carried across the corner.
    const auto bent = dots({{10, 10}, {18, 10}, {18, 14}});
    // The first segment is 8 long and takes the dots at 0 and 5. The one at 10 is 2 past the
    // corner, at (18, 12); restarting the spacing at the corner would put a dot on (18, 10)
    // instead.
    ASSERT_EQ(bent.size(), 3u);
    EXPECT_FLOAT_EQ(bent[1].x, 15);
    EXPECT_FLOAT_EQ(bent[2].x, 18);
    EXPECT_FLOAT_EQ(bent[2].y, 12);
    EXPECT_EQ(dots({{10, 10}, {10, 10}, {20, 10}}).size(), 3u) << "an empty segment adds nothing; 10 long ends on a dot";
    // A single point has no segment, so not even the dot at distance 0 is drawn.
    EXPECT_TRUE(dots({{10, 10}}).empty());
}

}  // namespace
}  // namespace gui::renderer
