// The texts of every node type's face as a new node of the type shows it, read from the
// recorded draw commands at zoom 1 and 2, with no control hovered and then with each
// one hovered in turn: no two texts of a face touch or overlap, the title is whole, no
// text reaches past the node's frame, and no caption or option is drawn cut short.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/registry/node_type.h"
#include "gui/canvas/renderer.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"

namespace gui {
namespace {

using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;
using test_support::RecordedCommand;

// A drawn text's ink in screen pixels: from the top of its capitals to as far below the
// baseline as they reach above it (descenders included), and the least gap it must keep
// from a text beside it (a space at its size: less reads as one word).
struct TextBox {
    float x0, y0, x1, y1;
    float gap;
    std::string text;
};

float pixelSize(const cairnlib::renderer::TextData& d, float zoom) {
    return d.world ? std::round(zoom * float(d.size)) : float(d.size);
}

// The texts drawn, each fixed-width number (drawn one character at a time, one cell
// after the other) joined into one box.
std::vector<TextBox> textBoxes(const std::vector<RecordedCommand>& commands, float zoom) {
    namespace r = cairnlib::renderer;
    std::vector<TextBox> boxes;
    bool last_single = false;
    for (const RecordedCommand& c : commands) {
        if (c.command.kind != DrawKind::text || c.text.empty()) continue;
        const float px = pixelSize(c.command.text, zoom);
        if (px < r::min_world_text_pixels) continue;  // not drawn
        const auto size = uint16_t(px);
        const float ascender = float(r::fontAscender(size).value_or(0));
        const auto capital = r::getOrCacheGlyph('H', size);
        const float cap = capital ? float(capital->bearing_y) : ascender;
        const float x = c.command.text.x, y = c.command.text.y;
        TextBox box{x,
                    y + ascender - cap,
                    x + r::measureText(c.text, size).width,
                    y + 2 * ascender - cap,
                    r::measureText(" ", size).width,
                    c.text};
        const bool single = r::decodeUtf8(c.text, 0).length == c.text.size();
        if (single && last_single && !boxes.empty() && boxes.back().y0 == box.y0 &&
            std::fabs(boxes.back().x1 - box.x0) < box.gap) {
            boxes.back().x1 = std::max(boxes.back().x1, box.x1);
            boxes.back().text += c.text;
            continue;
        }
        last_single = single;
        boxes.push_back(std::move(box));
    }
    return boxes;
}

struct FaceWalk : test_support::CanvasFixture {
    FaceWalk() : CanvasFixture(400, 40000), view(g_view) {
        registerAllNodeGUIs();
        gui().mouse_world = {-1000, -1000};
    }
    ~FaceWalk() { g_view = view; }
    const cairnlib::renderer::ViewState view;  // the zoom and camera the other tests expect

    std::vector<RecordedCommand> draw(GUINode& record, const graph::Node& node, float zoom) {
        g_view.zoom = zoom;
        g_view.camera_offset = {0, 0};
        cairnlib::renderer::beginFrameCommands();
        harness.recorder.clear();
        renderer::drawNode(gui(), record, node, false, zoom);
        harness.flush();
        return harness.recorder.commands;
    }

    // What is wrong with the face's texts as drawn, one line each.
    std::vector<std::string> problems(GUINode& record, const graph::Node& node, float zoom) {
        std::vector<std::string> found;
        const auto say = [&](std::string what) { found.push_back(fmt::format("zoom {}: {}", zoom, what)); };
        const std::vector<TextBox> boxes = textBoxes(draw(record, node, zoom), zoom);

        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const TextBox &p = boxes[i], &q = boxes[j];
                const float gap = std::max(p.gap, q.gap);
                if (p.x0 < q.x1 + gap && q.x0 < p.x1 + gap && p.y0 < q.y1 && q.y0 < p.y1)
                    say(fmt::format("\"{}\" and \"{}\" touch", p.text, q.text));
            }
        }
        // The frame's outline, in pixels.
        const float left = (record.position[0] * 10 - 5.5f) * zoom;
        const float right = (record.position[0] * 10 + record.width * 10 + 5.5f) * zoom;
        const float bottom = (record.position[1] * 10 + record.height * 10 + 5.5f) * zoom;
        const std::string_view title = renderer::getLabelText(node);
        std::vector<std::string_view> whole{title};
        for (const NodeComponent& c : record.components) {
            whole.push_back(c.label);
            whole.insert(whole.end(), c.config.options.begin(), c.config.options.end());
        }
        bool title_seen = false;
        for (const TextBox& b : boxes) {
            if (b.x0 < left || b.x1 > right || b.y1 > bottom) say(fmt::format("\"{}\" leaves the frame", b.text));
            title_seen |= b.text == title;
            if (std::find(whole.begin(), whole.end(), b.text) != whole.end()) continue;
            for (const std::string_view w : whole) {
                if (!w.empty() && b.text.size() < w.size() && w.starts_with(b.text)) {
                    say(fmt::format("\"{}\" is cut from \"{}\"", b.text, w));
                    break;
                }
            }
        }
        if (graph::getNodeDef(node.nodeType()).has_title && !title_seen) say(fmt::format("title \"{}\" is cut", title));
        return found;
    }

    // The problems of the face at rest, then what hovering each control adds.
    std::vector<std::string> faceProblems(GUINode& record, const graph::Node& node) {
        std::vector<std::string> found;
        for (const float zoom : {1.0f, 2.0f}) {
            for (NodeComponent& c : record.components) c.state.hovered = 0;
            const std::vector<std::string> resting = problems(record, node, zoom);
            found.insert(found.end(), resting.begin(), resting.end());
            for (size_t i = 0; i < record.components.size(); ++i) {
                NodeComponent& c = record.components[i];
                c.state.hovered = 1;
                for (const std::string& p : problems(record, node, zoom)) {
                    if (std::find(resting.begin(), resting.end(), p) == resting.end())
                        found.push_back(fmt::format("{} with component {} (\"{}\") hovered", p, i, c.label));
                }
                c.state.hovered = 0;
            }
        }
        return found;
    }
};

TEST(NodeFaceText, EveryFaceShowsItsTextsWholeAndApart) {
    FaceWalk fx;
    std::vector<std::string> failures;
    std::vector<std::string_view> not_made;
    int faces = 0;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const auto type = graph::NodeType(t);
        if (!graph::isNodeTypeDefined(type)) continue;
        const std::string_view tag = graph::nodeTypeTagName(type);
        const uint16_t id = fx.graph_fx.addReal(type);
        if (id == 0) {
            not_made.push_back(tag);
            continue;
        }
        const graph::Node& node = fx.graph_fx.node(id);
        auto made = createGUINode(node, {2, 3});
        ASSERT_TRUE(made) << tag;
        GUINode& record = fx.gui().gui_nodes.insert(std::move(*made));
        ++faces;
        for (const std::string& p : fx.faceProblems(record, node)) failures.push_back(fmt::format("{}: {}", tag, p));
    }
    std::printf("%d faces walked\n", faces);
    // The plugin nodes are made for a plugin; without one they are placeholders.
    EXPECT_EQ(not_made, (std::vector<std::string_view>{"VST3Node", "PluginNode", "CLAPNode"}));
    EXPECT_EQ(faces + int(not_made.size()), 271);
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace gui
