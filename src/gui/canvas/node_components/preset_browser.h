#pragma once
// preset_browser: the strip at the bottom of a synthesizer node that steps through and
// loads the presets saved for the node's type, without the inspector. The current
// preset's name sits between a previous and a next arrow (both wrap); a click on the
// name opens a list of up to ten presets above the strip. The list, the choice and the
// hover flags live in a graph::PresetBrowserState inside the node's data (binding
// preset_browser); the files are the preset manager's ("presets/<Tag>/<name>.json"),
// listed and read by it.
//
// The folder is read at the first update and again each time the list opens. Choosing a
// preset (a row or an arrow) loads it at once, as the preset menu does, and says so on
// the status line; the name shown is always the preset last applied to the node: a
// preset that fails to load is reported (console and status line) and leaves the node
// and the name as they were, while the arrows step on past it. A re-read list keeps
// showing the applied preset wherever it now sorts, or no name once its file is gone.
// Loading is not an undo step. Main thread only; runs in the pop-up pass.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/registry/node_type.h"
#include "gui/nodes/gui_node.h"

namespace graph {
class Graph;
struct Node;
struct PresetBrowserState;
}  // namespace graph

namespace gui::canvas::node_components::preset_browser {

inline constexpr std::string_view placeholder_text = "Presets";  // no preset applied
inline constexpr uint32_t visible_rows = 10;
inline constexpr float row_height = 1.6f;   // grid units
inline constexpr float arrow_width = 1.8f;  // grid units, each end of the strip

// The component of a node's GUI set-up: the browser over `state` at `rect` (grid units,
// relative to the node body).
NodeComponent component(graph::PresetBrowserState& state, ComponentRect rect);

// Reads the node type's preset folder into the record (needs_refresh cleared). The
// applied preset (`current`) and the chosen one are found again by name; one whose file
// is gone is dropped.
void refresh(graph::PresetBrowserState& state, graph::NodeType type);

// Loads the preset at `current` into the node through the preset manager's reader.
// Unavailable when `current` names no listed preset; otherwise the reader's error with
// the node unchanged.
Status loadCurrentPreset(graph::Graph& graph, const graph::PresetBrowserState& state, graph::Node& node);

void registerKinds();

}  // namespace gui::canvas::node_components::preset_browser
