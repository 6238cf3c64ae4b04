#pragma once
// Node and cable drawing in canvas world units (10 per grid unit), with the renderer's
// current zoom and camera offset: a node's body, outline, title band and label, its
// components, its ports as dots in notches of the outline, the exposed-control badge
// and the tooltip of the port under the mouse; a cable as one curve or a right-angle
// route, solid or dotted, hollow for list signals. Only appends draw commands. Main
// thread only, inside the GUI draw.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cairnlib/color.h"
#include "cairnlib/primitives.h"
#include "graph/core/graph.h"

namespace gui {
struct CanvasState;
struct GUINode;
}  // namespace gui

namespace gui::renderer {

using cairnlib::Vec2;

// Layers of a node (z = 10 + 20 x layer) and of a cable.
inline constexpr uint32_t layer_body = 1;
inline constexpr uint32_t layer_frame = 2;    // outline, title band, label, preset button
inline constexpr uint32_t layer_notch = 3;    // port notches and backing discs, exposed badge
inline constexpr uint32_t layer_port = 4;     // port dots and rings
inline constexpr uint32_t layer_tooltip = 50;
inline constexpr uint32_t layer_cable = 0;
inline constexpr uint32_t layer_cable_core = 1;  // the background core of a list cable

inline constexpr float title_height = 10;  // world units

// 10 for a node type with a title, 0 for one without (the text note).
float labelHeight(graph::NodeType type);

// The theme colour of a signal kind (low four bits): a list kind takes its element's
// colour; Empty and Generic the foreground.
cairnlib::Color getPortColor(uint8_t signal_type);

// A port's centre in world units for a node whose body starts at `origin` (grid position
// x 10): with off = 10 x along - 5, top (x + off, y - label_height - 5), right
// (x + 10 w + 5, y + off), bottom (x + off, y + 10 h + 5), left (x - 5, y + off).
Vec2 getPortPosition(Vec2 origin, uint8_t side, float along, float width, float height, float label_height);

// The node's title: the type's display name, or a VST3 or CLAP node's plugin name, or a
// plugin placeholder's plugin name or id (subpatch names come from their own layer).
std::string_view getLabelText(const graph::Node& node);

// How far a whole title may reach past the body on each side of the band, in world units;
// a title that must be cut keeps further from the band's rounded ends, its ellipsis
// included.
inline constexpr float title_margin = 3;
inline constexpr float cut_title_margin = 2;
// The title as the band shows it at world size `size`: whole when it fits `max_width`,
// else its longest start that fits with an ellipsis after it (kept in `storage`).
std::string_view elideTitle(std::string_view title, float max_width, float size, std::string& storage);

// One port at world (x, y): a notch cut into the outline, a backing disc, then a dot
// (one signal) or a ring (a list).
void drawNotchPort(const cairnlib::Color& color, uint8_t side, bool is_list, float x, float y);

// The node's frame, title, components (in array order), visible ports and the tooltip of
// the port within 4 world units of the mouse. `zoom` is passed to the components.
void drawNode(CanvasState& gui, GUINode& gui_node, const graph::Node& node, bool selected, float zoom);

// --- Cables -------------------------------------------------------------------------

struct BezierPoints {
    Vec2 p0, c1, c2, p3;
};
// p0 = from, p3 = to; each control point leaves its end by 0.35 x |to - from| in the
// direction of its side (top -y, right +x, bottom +y, left -x).
BezierPoints calculateBezierPoints(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side);

struct Route {
    uint64_t count = 0;
    std::array<Vec2, 6> points{};
    std::span<const Vec2> view() const { return {points.data(), size_t(count)}; }
};
// A right-angle route of 4 to 6 points: each end leaves 15 world units out of its side,
// and the stubs are joined straight, with one bend or with two.
Route calculateRightAnglePoints(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side);

// Strokes a route between two port ends: the right-angle polyline while the cable style
// is right angles, else the curve; dotted draws a dot every 5 world units.
void drawCableStroke(Vec2 from, Vec2 to, uint8_t from_side, uint8_t to_side, const cairnlib::Color& color,
                     uint32_t layer, bool dotted, float thickness);

// One cable between two GUI nodes: nothing when the source's output or the target's
// input with the cable's index is missing; coloured by the source port's kind; a list
// cable is a 1.9 stroke with a 0.9 background core; `marked` draws it dotted.
// The title heights come from the nodes' types in the GUI root's graph.
void drawEdgeStyled(const CanvasState& gui, const GUINode& from, const GUINode& to, const graph::Edge& cable, bool marked);

// Dots of radius 0.9 x thickness x zoom pixels along the polyline, one every 5 world
// units of its length from the first point on.
void drawDottedPolyline(std::span<const Vec2> points, const cairnlib::Color& color, uint32_t layer,
                        float thickness);

}  // namespace gui::renderer
