/*
 * Turns nodes, ports and cables into draw commands in screen space. Node positions and sizes are
 * in grid units and become world units at ten to one; g_view's camera offset and zoom then take
 * them to pixels. Drawing a node lays down its body, title band, components, ports and tooltips,
 * and a port's place comes from the same function that anchors cables, so the two meet. Cables are
 * looked up by port at both ends, then stroked as a curve or a right-angled route, solid or
 * dotted. Layers, not call order alone, decide what lies on top.
 */
#include "gui/canvas/renderer.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/registry/node_registry.h"
#include "graph/core/signal_kind.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/canvas_state.h"
#include "gui/nodes/gui_node.h"
#include "gui/widgets/theme.h"

namespace gui::renderer {

namespace {

using cairnlib::Color;
using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;

// The camera offset is in world units, so it is added before the zoom: x = 10 with an offset of 5
// at zoom 2 lands at pixel 30.
float screenX(float x) { return (x + g_view.camera_offset[0]) * g_view.zoom; }
float screenY(float y) { return (y + g_view.camera_offset[1]) * g_view.zoom; }

// Fills in kind, colour and depth; the caller must still set the shape member that matches the
// kind before pushing the command.
DrawCommand command(DrawKind kind, const Color& color, uint32_t layer) {
    DrawCommand c;
    c.kind = kind;
    c.color = cairnlib::renderer::toColorF(color);
    c.z = cairnlib::renderer::layerZ(layer);
    return c;
}

// World-space shapes without a primitive of their own, with the primitives' transform
// and culling.
void fillRect(const Color& color, uint32_t layer, float x, float y, float w, float h) {
    const float X = screenX(x), Y = screenY(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (cairnlib::renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rect, color, layer);
    c.rect = {X, Y, W, H};
    cairnlib::renderer::pushCommand(c);
}

void fillRoundedRect(const Color& color, uint32_t layer, float x, float y, float w, float h, float radius) {
    const float X = screenX(x), Y = screenY(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (cairnlib::renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rounded_rect, color, layer);
    c.rounded_rect = {X, Y, W, H, radius * g_view.zoom};
    cairnlib::renderer::pushCommand(c);
}

// True when a world-space circle would be culled.
bool circleCulled(float x, float y, float r) {
    const float cx = screenX(x), cy = screenY(y), R = r * g_view.zoom;
    return cairnlib::renderer::isCulled(cx - R, cy - R, cx + R, cy + R);
}

// The radius is in world units and scales with the zoom, but the thickness is taken as pixels. A
// caller who wants a line that grows with the zoom must scale it first.
void ring(const Color& color, uint32_t layer, float x, float y, float r, float thickness_pixels) {
    const float cx = screenX(x), cy = screenY(y), R = r * g_view.zoom;
    if (cairnlib::renderer::isCulled(cx - R, cy - R, cx + R, cy + R)) return;
    DrawCommand c = command(DrawKind::circle_outline, color, layer);
    c.circle_outline = {cx, cy, R, thickness_pixels};
    cairnlib::renderer::pushCommand(c);
}

// Width in world units of text drawn at world size `size`: measured at the pixel size
// the text is drawn at, then divided by the zoom.
float textWidth(std::string_view text, float size) {
    const float zoom = g_view.zoom;
    // Written as a negated comparison so that a NaN zoom also returns here, along with zero and
    // negative ones, before the division below.
    if (!(zoom > 0)) return 0;
    // Text is measured at a whole pixel size of at least 1: size 6 at zoom 0.1 rounds from 0.6 to
    // 1, and the width then reflects that larger size.
    const auto pixels = uint32_t(std::max(1.0f, std::round(size * zoom)));
    return cairnlib::renderer::measureText(text, pixels).width / zoom;
}

bool isList(uint8_t signal_type) { return graph::isListKind(graph::kindFromByte(signal_type)); }

constexpr std::string_view accepts_text = "Accepts: Audio, Control, Gate, Integer, Note";

// Up to 8 lines in a 512-byte buffer; a line that does not fit is left out.
struct TooltipLines {
    // The lines are views into this object's own buffer, so it must outlive their use, and a
    // copy's lines would still point into the original.
    static constexpr size_t capacity = 512;
    static constexpr size_t max_lines = 8;
    char buffer[capacity];
    size_t used = 0;
    std::array<std::string_view, max_lines> lines{};
    size_t count = 0;
    template <typename... Args>
    void add(fmt::format_string<Args...> format, Args&&... args) {
        if (count >= max_lines) return;
        const size_t room = capacity - used;
        // format_to_n writes at most `room` characters but reports the full length. A line that is
        // too long may leave characters in the free part of the buffer; `used` does not move, so
        // the next line overwrites them.
        const auto result = fmt::format_to_n(buffer + used, room, format, std::forward<Args>(args)...);
        if (result.size > room) return;
        lines[count++] = std::string_view(buffer + used, result.size);
        used += result.size;
    }
};

// A box at the mouse with `lines`, the first at size 7 in fg, the rest at 6 in mg.
void drawTooltipBox(std::span<const std::string_view> lines, float mouse_x, float mouse_y);

// The whole title of a node whose band shows it cut.
void drawTitleTooltip(std::string_view title, float mouse_x, float mouse_y) {
    const std::string_view lines[] = {title};
    drawTooltipBox(lines, mouse_x, mouse_y);
}

void drawTooltip(const GUIPort& port, const graph::Node& node, float mouse_x, float mouse_y) {
    TooltipLines text;
    if (port.name.empty()) {
        text.add("{}", port.is_output ? "Out" : "In");
    } else {
        text.add("{}", port.name);
    }
    const std::span<graph::Port> live = port.is_output ? node.outputs : node.inputs;
    // The canvas record's port index is checked against the node's live ports before it is used.
    // Out of range, the port is treated as not generic and its buffer index is shown as 0.
    const bool in_range = port.index < live.size();
    const bool generic = in_range && live[port.index].isGeneric();
    const auto kind = graph::kindFromByte(port.kind);
    // A fixed port names its kind. A generic one lists what it accepts while its kind is still
    // Generic, and otherwise names the kind it has taken on.
    if (!generic) {
        text.add("{}", graph::signalKindName(kind));
    } else if (kind == graph::SignalKind::Generic) {
        text.add("{}", accepts_text);
    } else {
        text.add("Generic (resolved to {})", graph::signalKindName(kind));
    }
    text.add("buffer_index: {}", in_range ? live[port.index].loadBufferIndex() : 0);

    drawTooltipBox(std::span<const std::string_view>(text.lines.data(), text.count), mouse_x, mouse_y);
}

void drawTooltipBox(std::span<const std::string_view> lines, float mouse_x, float mouse_y) {
    float widest = 0;
    for (size_t k = 0; k < lines.size(); ++k) widest = std::max(widest, textWidth(lines[k], k == 0 ? 7.0f : 6.0f));
    const float w = 10 + widest;
    // Needs at least one line, since the unsigned size() - 1 would wrap on an empty span. Three
    // lines give 19 + 16 = 35 units. The 10 added to the width leaves 5 on either side of the
    // text, which starts at the mouse plus 9 in a box that starts at plus 4.
    const float h = 19 + 8 * float(lines.size() - 1);
    const float x = mouse_x + 4, y = mouse_y + 4;

    // The box is culled as a whole: past the right or bottom edge, or wholly above or left.
    const float X = screenX(x), Y = screenY(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (!(X > float(g_view.viewport_width) || Y > float(g_view.viewport_height) || std::min(X + W, Y + H) < 0)) {
        DrawCommand box = command(DrawKind::rounded_rect, theme::bg, layer_tooltip);
        box.rounded_rect = {X, Y, W, H, 1 * g_view.zoom};
        cairnlib::renderer::pushCommand(box);
        DrawCommand outline = command(DrawKind::rounded_rect_outline, theme::fg, layer_tooltip);
        outline.rounded_rect_outline = {X, Y, W, H, 2 * g_view.zoom, std::max(g_view.zoom, 1.0f)};
        cairnlib::renderer::pushCommand(outline);
    }
    for (size_t k = 0; k < lines.size(); ++k) {
        cairnlib::drawText(lines[k], k == 0 ? theme::fg : theme::mg, layer_tooltip, mouse_x + 9,
                           mouse_y + 9 + 8 * float(k), k == 0 ? 7.0f : 6.0f);
    }
}

// An accent square inside a background border of 1 unit, with two strokes that meet at the top
// middle to form an upward chevron; y grows downward.
void drawExposedBadge(float x, float y) {
    fillRoundedRect(theme::bg, layer_notch, x, y, 8, 8, 2.5f);
    fillRoundedRect(theme::accent, layer_notch, x + 1, y + 1, 6, 6, 2);
    cairnlib::drawLine(theme::bg, layer_notch, x + 2.2f, y + 5.28f, x + 4, y + 2.72f, 1);
    cairnlib::drawLine(theme::bg, layer_notch, x + 4, y + 2.72f, x + 5.8f, y + 5.28f, 1);
}

}  // namespace

float labelHeight(graph::NodeType type) { return graph::getNodeDef(type).has_title ? title_height : 0; }

Color getPortColor(uint8_t signal_type) { return theme::portColor(graph::kindFromByte(signal_type)); }

// `along` counts grid cells from 1, so 1 gives an offset of 5, the middle of the first cell. Ports
// sit 5 units outside the content: on the right side of a node 4 cells wide, x is the origin plus
// 45. The top side also clears the title band.
Vec2 getPortPosition(Vec2 origin, uint8_t side, float along, float width, float height, float label_height) {
    const float off = 10 * along - 5;
    switch (side & 3) {
    case graph::side_top: return {origin.x + off, origin.y - label_height - 5};
    case graph::side_right: return {origin.x + 10 * width + 5, origin.y + off};
    case graph::side_bottom: return {origin.x + off, origin.y + 10 * height + 5};
    default: return {origin.x - 5, origin.y + off};
    }
}

// A plugin title is used when it is not empty; otherwise control falls through to the type's
// display name. For VST3 and CLAP nodes the title is asked for only once the node has state.
std::string_view getLabelText(const graph::Node& node) {
    // A VST3 or CLAP node is titled by its plugin, and so is any plugin's placeholder.
    if (node.nodeType() == graph::NodeType::VST3Node && node.state) {
        if (const std::string_view name = graph::nodes::vst3_node::title(node); !name.empty()) return name;
    }
    if (node.nodeType() == graph::NodeType::CLAPNode && node.state) {
        if (const std::string_view name = graph::nodes::clap_node::title(node); !name.empty()) return name;
    }
    if (node.nodeType() == graph::NodeType::PluginNode) {
        if (const std::string_view name = graph::nodes::plugin_node::placeholderTitle(node); !name.empty()) return name;
    }
    return graph::getNodeDisplayName(node.nodeType());
}

// The result views either `title` or `storage`, so both must stay alive and unchanged while it is
// used.
std::string_view elideTitle(std::string_view title, float max_width, float size, std::string& storage) {
    if (textWidth(title, size) <= max_width) return title;
    constexpr std::string_view ellipsis = "\u2026";
    // The longest start of the title, cut between characters, that fits with the ellipsis.
    size_t keep = title.size();
    while (keep > 0) {
        // Steps back one whole UTF-8 character, because bytes of the form 10xxxxxx continue the
        // one before. In "né" (3 bytes) keep goes from 3 past 2 to 1, dropping both bytes of é
        // together.
        do --keep;
        while (keep > 0 && (uint8_t(title[keep]) & 0xC0) == 0x80);
        storage.assign(title.substr(0, keep));
        while (!storage.empty() && storage.back() == ' ') storage.pop_back();  // no space before the ellipsis
        storage += ellipsis;
        if (textWidth(storage, size) <= max_width) return storage;
    }
    // Reached when even the ellipsis alone is wider than the limit, or the title is empty; the
    // ellipsis is returned all the same.
    storage.assign(ellipsis);
    return storage;
}

// First a background strip, 10 units long, runs from the frame's outer edge 1.25 units inward and
// breaks the outline behind the port. The outer edge is half a unit beyond the port's centre, so
// the strip's offset differs by side: -0.5 at the top and left, -0.75 at the right and bottom.
void drawNotchPort(const Color& color, uint8_t side, bool is_list, float x, float y) {
    switch (side & 3) {
    case graph::side_top: fillRect(theme::bg, layer_notch, x - 5, y - 0.5f, 10, 1.25f); break;
    case graph::side_right: fillRect(theme::bg, layer_notch, x - 0.75f, y - 5, 1.25f, 10); break;
    case graph::side_bottom: fillRect(theme::bg, layer_notch, x - 5, y - 0.75f, 10, 1.25f); break;
    default: fillRect(theme::bg, layer_notch, x - 0.5f, y - 5, 1.25f, 10); break;
    }
    if (circleCulled(x, y, 2)) return;
    cairnlib::drawCircle(theme::bg, layer_notch, x, y, 2);
    if (is_list) {
        // ring() takes pixels, so the thickness is scaled here; the lower bound keeps the line
        // from thinning further below zoom 1.
        ring(color, layer_port, x, y, 2, std::max(0.375f * g_view.zoom, 0.375f));
    } else {
        cairnlib::drawCircle(color, layer_port, x, y, 2);
    }
}

void drawNode(CanvasState& gui, GUINode& gui_node, const graph::Node& node, bool selected, float zoom) {
    // The position is the content's top left corner in world units. The title band and the margin
    // lie outside it, at smaller coordinates.
    const float px = gui_node.position[0] * 10, py = gui_node.position[1] * 10;
    const float W = gui_node.width * 10, H = gui_node.height * 10;
    const float lh = labelHeight(node.nodeType());
    const Color& frame = selected ? theme::accent : theme::fg;

    // Body and outline: the content, the title band above it and a 5.5 margin.
    fillRoundedRect(theme::bg, layer_body, px - 5.5f, py - lh - 5.5f, W + 11, H + lh + 11, 5);
    cairnlib::drawRoundedRectangleOutline(frame, layer_frame, px - 5.5f, py - lh - 5.5f, W + 11, H + lh + 11, 5, 1);

    if (lh == title_height) {
        // The band's offsets are fixed numbers. Its top at -15.5 meets the body's top at -lh - 5.5
        // for a title height of 10, so a change to that height has to be carried through here and
        // in the mouse tests below.
        fillRoundedRect(frame, layer_frame, px - 5.5f, py - 15.5f, W + 11, 10.5f, 5);
        fillRect(frame, layer_frame, px - 5, py - 10, W + 10, 5);  // squares the band's lower corners
        std::string_view label = getLabelText(node);
        // Without the hook, or when it returns nothing for this node, the label found above stays.
        if (const auto name = gui.subpatch_hooks.subpatch_name ? gui.subpatch_hooks.subpatch_name(wholeGUI(gui), node.id) : std::nullopt)
            label = *name;  // a container shows its subpatch's name
        // A title wider than the band is cut at its end; the whole title shows in a tooltip.
        std::string elided_storage;
        // The fit test and the cut use different margins, one on each side of the content width.
        // elided_storage is declared outside this expression because `shown` may view it until the
        // text is drawn.
        const std::string_view shown = textWidth(label, 6) <= W + 2 * title_margin
                                           ? label
                                           : elideTitle(label, W + 2 * cut_title_margin, 6, elided_storage);
        cairnlib::drawText(shown, theme::bg, layer_frame, px + (W - textWidth(shown, 6)) / 2, py - 14.25f, 6);
        const float tx = gui.mouse_world[0], ty = gui.mouse_world[1];
        if (shown.size() != label.size() && tx >= px - 5.5f && tx <= px + W + 5.5f && ty >= py - 15.5f && ty <= py - 5)
            drawTitleTooltip(label, tx, ty);
        // The preset button, while the mouse is over its square at the band's right end.
        const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
        if (mx >= px + W - 5 && mx <= px + W + 5.5f && my >= py - 15.5f && my <= py - 5) {
            // The centre of the hover square: halfway between -5 and 5.5 is 0.25, and halfway
            // between -15.5 and -5 is -10.25.
            const float cx = px + W + 0.25f, cy = py - 10.25f;
            fillRoundedRect(theme::bg, layer_frame, cx - 4.25f, cy - 4.25f, 8.5f, 8.5f, 4);
            for (float dx : {-2.4f, 0.0f, 2.4f}) cairnlib::drawCircle(frame, layer_frame, cx + dx, cy, 0.75f);
        }
    }

    // Badges apply inside an open container, to nodes that belong to it. Container 0 counts as
    // none, and an absent hook leaves `exposed` null, which the loop tests before calling.
    const bool in_subpatch = gui.container != 0 && gui_node.subpatch_id == gui.container;
    const auto exposed = in_subpatch ? gui.subpatch_hooks.is_exposed : nullptr;
    for (size_t i = 0; i < gui_node.components.size(); ++i) {
        NodeComponent& component = gui_node.components[i];
        // State is ensured before the component is measured and drawn. The rectangle comes back in
        // grid units, hence the factor of 10 for the badge.
        canvas::node_components::ensureState(component);
        const ComponentRect rect = canvas::node_components::canvasRect(gui_node, component);
        canvas::node_components::drawComponent(&gui, component, rect, zoom);
        if (exposed && exposed(wholeGUI(gui), gui_node.node_id, uint8_t(i))) drawExposedBadge(rect.x * 10, rect.y * 10);
    }

    const Vec2 origin{px, py};
    // Two passes over the same list push the inputs' commands before the outputs', whatever order
    // the ports are stored in.
    for (const bool outputs : {false, true}) {
        for (const GUIPort& port : gui_node.ports) {
            if (!port.visible || (port.is_output != 0) != outputs) continue;
            const Vec2 p = getPortPosition(origin, port.side, port.position, gui_node.width, gui_node.height, lh);
            drawNotchPort(getPortColor(port.kind), port.side, isList(port.kind), p.x, p.y);
        }
    }

    const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
    for (const GUIPort& port : gui_node.ports) {
        if (!port.visible) continue;
        const Vec2 p = getPortPosition(origin, port.side, port.position, gui_node.width, gui_node.height, lh);
        const float dx = p.x - mx, dy = p.y - my;
        // Compares squared distances, so 16 means within 4 world units of the port's centre, twice
        // the drawn radius. Ports closer together than that can each show a tooltip.
        if (dx * dx + dy * dy <= 16) drawTooltip(port, node, mx, my);
    }
}

// --- Cables -------------------------------------------------------------------------

namespace {

Vec2 outward(uint8_t side) {
    switch (side & 3) {
    case graph::side_top: return {0, -1};
    case graph::side_right: return {1, 0};
    case graph::side_bottom: return {0, 1};
    default: return {-1, 0};
    }
}

Vec2 moved(Vec2 p, uint8_t side, float distance) {
    const Vec2 d = outward(side);
    return {p.x + d.x * distance, p.y + d.y * distance};
}

bool horizontal(uint8_t side) { return (side & 3) == graph::side_right || (side & 3) == graph::side_left; }

}  // namespace

// The control points leave each port straight outward by 0.35 of the distance between the ends:
// ports 100 units apart get handles of 35. Coinciding ends give handles of length 0.
BezierPoints calculateBezierPoints(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side) {
    const float d = 0.35f * std::hypot(to.x - from.x, to.y - from.y);
    return {from, moved(from, from_side, d), moved(to, to_side, d), to};
}

// Both ends get a stub of 15 units straight out of the port, a and b; the shape then decides how
// the stubs are joined.
Route calculateRightAnglePoints(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side) {
    const Vec2 a = moved(from, from_side, 15), b = moved(to, to_side, 15);
    const uint8_t fs = from_side & 3, ts = to_side & 3;
    enum class Shape { straight, elbow, mid_y, mid_x };
    Shape shape;
    if (horizontal(fs) && horizontal(ts)) {
        // Stubs less than 1 unit apart in height are joined directly, which avoids a tiny step in
        // the cable.
        if (std::fabs(a.y - b.y) < 1) {
            shape = Shape::straight;
        } else if (fs == graph::side_right && ts == graph::side_left) {
            // With the target ahead, the cable turns halfway across: from (0, 0) to (100, 40) the
            // stubs end at (15, 0) and (85, 40), and the turns are (50, 0) and (50, 40). With the
            // stubs past each other it crosses at the middle height instead, so it does not double
            // back along its stub.
            shape = a.x > b.x ? Shape::mid_y : Shape::mid_x;
        } else if (fs == graph::side_left && ts == graph::side_right) {
            shape = a.x < b.x ? Shape::mid_y : Shape::mid_x;
        } else {
            shape = Shape::mid_y;
        }
    } else if (horizontal(fs)) {
        const bool along = fs == graph::side_right ? b.x >= a.x : b.x <= a.x;
        const bool across = ts == graph::side_top ? a.y >= b.y : a.y <= b.y;
        shape = along && across ? Shape::elbow : Shape::mid_y;
    } else if (horizontal(ts)) {
        shape = Shape::elbow;
    } else if (std::fabs(a.x - b.x) < 1) {
        shape = Shape::straight;
    } else if (fs == graph::side_top && ts == graph::side_bottom) {
        shape = a.y >= b.y ? Shape::mid_y : Shape::mid_x;
    } else if (fs == graph::side_bottom && ts == graph::side_top) {
        shape = a.y <= b.y ? Shape::mid_y : Shape::mid_x;
    } else {
        shape = Shape::mid_x;
    }

    Route route;
    // Nothing checks the capacity here. A straight route has 4 points, an elbow 5 and the mid
    // shapes 6, so a shape with more turns needs a larger array in Route.
    const auto add = [&route](Vec2 p) { route.points[route.count++] = p; };
    add(from);
    add(a);
    switch (shape) {
    case Shape::straight: break;
    case Shape::elbow: add({b.x, a.y}); break;
    case Shape::mid_y: {
        const float my = (a.y + b.y) / 2;
        add({a.x, my});
        add({b.x, my});
        break;
    }
    case Shape::mid_x: {
        const float mx = (a.x + b.x) / 2;
        add({mx, a.y});
        add({mx, b.y});
        break;
    }
    }
    add(b);
    add(to);
    return route;
}

void drawDottedPolyline(std::span<const Vec2> points, const Color& color, uint32_t layer, float thickness) {
    if (points.size() < 2) return;
    const float radius = 0.9f * thickness * g_view.zoom;
    // Dots do not take their own layer's depth: layer 0 keeps its depth, and every other layer is
    // drawn at the depth of layer 1.
    const float z = cairnlib::renderer::layerZ(layer == 0 ? 0 : 1);
    const auto dot = [&](Vec2 p) {
        const float cx = screenX(p.x), cy = screenY(p.y);
        if (cairnlib::renderer::isCulled(cx - radius, cy - radius, cx + radius, cy + radius)) return;
        DrawCommand c = command(DrawKind::circle, color, layer);
        c.z = z;
        c.circle = {cx, cy, radius};
        cairnlib::renderer::pushCommand(c);
    };
    constexpr float spacing = 5;
    double walked = 0;     // length of the segments before this one
    // Distances run along the whole line, so the spacing carries across corners. With segments of
    // 7 and 8 units, dots fall at 0 and 5 on the first and at 10 and 15 on the second, where 10
    // gives t = (10 - 7) / 8 = 0.375.
    double next_dot = 0;   // distance of the next dot from the start
    for (size_t i = 1; i < points.size(); ++i) {
        const Vec2 a = points[i - 1], b = points[i];
        const double length = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        // Keeps coinciding points from causing a division by zero below; the skipped length is not
        // added to `walked`.
        if (length < 0.0001) continue;
        while (next_dot <= walked + length) {
            const double t = (next_dot - walked) / length;
            dot({float(a.x + (b.x - a.x) * t), float(a.y + (b.y - a.y) * t)});
            next_dot += spacing;
        }
        walked += length;
    }
}

void drawCableStroke(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side, const Color& color, uint32_t layer,
                     bool dotted, float thickness) {
    if (right_angle_cables) {
        const Route route = calculateRightAnglePoints(from, to, from_side, to_side);
        if (dotted) {
            drawDottedPolyline(route.view(), color, layer, thickness);
            return;
        }
        for (size_t i = 1; i < route.count; ++i) {
            cairnlib::drawLine(color, layer, route.points[i - 1].x, route.points[i - 1].y, route.points[i].x,
                               route.points[i].y, thickness);
        }
        return;
    }
    const BezierPoints b = calculateBezierPoints(from, to, from_side, to_side);
    if (!dotted) {
        cairnlib::drawBezierCurveCubicV(color, layer, b.p0, b.c1, b.c2, b.p3, thickness);
        return;
    }
    // The curve is flattened to 64 segments so that dots can be spaced by length, which equal
    // steps of t would not give. The weights sum to 1; at k = 32 they are 0.125, 0.375, 0.375 and
    // 0.125. The last sample is the end point itself, free of rounding.
    std::array<Vec2, 65> samples;
    for (int k = 0; k < 64; ++k) {
        const float t = float(k) / 64, u = 1 - t;
        const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        samples[size_t(k)] = {w0 * b.p0.x + w1 * b.c1.x + w2 * b.c2.x + w3 * b.p3.x,
                              w0 * b.p0.y + w1 * b.c1.y + w2 * b.c2.y + w3 * b.p3.y};
    }
    samples[64] = b.p3;
    drawDottedPolyline(samples, color, layer, thickness);
}

namespace {

struct PortEnd {
    Vec2 position;
    uint8_t side;
    uint8_t kind;
};

// Matches the port's index and direction, not its place in the list, and does not look at
// `visible`, so a cable to a hidden port still gets its end.
std::optional<PortEnd> cableEnd(const GUINode& gui_node, uint8_t index, bool output, float label_height) {
    for (const GUIPort& port : gui_node.ports) {
        if ((port.is_output != 0) != output || port.index != index) continue;
        const Vec2 origin{gui_node.position[0] * 10, gui_node.position[1] * 10};
        return PortEnd{getPortPosition(origin, port.side, port.position, gui_node.width, gui_node.height, label_height),
                       port.side, port.kind};
    }
    return std::nullopt;
}

float labelHeightOf(const CanvasState& gui, uint16_t node_id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(node_id) : nullptr;
    // With no graph or no such node, a title is assumed; this affects the height of ports on the
    // top side.
    return node ? labelHeight(node->nodeType()) : title_height;
}

}  // namespace

void drawEdgeStyled(const CanvasState& gui, const GUINode& from, const GUINode& to, const graph::Edge& cable, bool marked) {
    const auto source = cableEnd(from, cable.source_port, true, labelHeightOf(gui, from.node_id));
    const auto target = cableEnd(to, cable.target_port, false, labelHeightOf(gui, to.node_id));
    // A cable whose port is not in the canvas record at either end is not drawn.
    if (!source || !target) return;
    const Color color = getPortColor(source->kind);
    if (isList(source->kind)) {
        // A list cable is a wide coloured stroke with a background core along the same path: 1.9
        // less 0.9 leaves 0.5 of colour on each side, so it reads as a double line. Marked cables
        // are dotted in both strokes.
        drawCableStroke(source->position, target->position, source->side, target->side, color, layer_cable, marked,
                        1.9f);
        drawCableStroke(source->position, target->position, source->side, target->side, theme::bg,
                        layer_cable_core, marked, 0.9f);
    } else {
        drawCableStroke(source->position, target->position, source->side, target->side, color, layer_cable, marked,
                        1.0f);
    }
}

}  // namespace gui::renderer
