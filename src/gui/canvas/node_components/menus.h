#pragma once
// The list and number controls and the passive components: dropdown_menu (a box with a
// scrollable pop-up list), drag_select (an option chosen by dragging, wrapping),
// drag_float and drag_int (numbers changed by dragging), light, label and scope.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::menus {

inline constexpr int32_t visible_rows = 5;

// The drop-down's working state beyond the hover flag.
struct DropdownState {
    int32_t scroll = 0;
    int32_t hovered_option = -1;
    bool open = false;
};

// The options a drop-down or drag_select offers: the node's rebuilt list when it has
// one, else the configured one.
std::span<const std::string_view> optionsOf(const NodeComponent& c);
std::string_view optionAt(const NodeComponent& c, size_t i);
size_t optionCount(const NodeComponent& c);

// Clears the GUI's open pop-up when its owner no longer shows an open list (the node was
// deleted or rebuilt, the project was loaded). Drop-downs call it before they look.
void validateOpenPopup(CanvasState& gui);

// The scope node's sample ring.
using ScopeRing = graph::ScopeBuffer;
// The scope's own state: its node's time scale (how wide each stored sample is drawn)
// and the class of the node's input kind, given by the node's face.
struct ScopeState {
    float time_scale = 1.0f;
    uint8_t kind_class = 0;
};
// Gives `c`, a scope, its node's time scale and input kind class.
void configureScope(NodeComponent& c, float time_scale, uint8_t kind_class);
// The points a scope draws for a plot `plot_width` world units wide: the ring's samples
// that fit (each takes time_scale / 4 world units), every stride-th, oldest first.
struct ScopePoints {
    uint64_t start = 0, points = 0;
};
ScopePoints scopePoints(uint64_t count, uint64_t stride, float plot_width, float time_scale);

void registerKinds();

}  // namespace gui::canvas::node_components::menus
