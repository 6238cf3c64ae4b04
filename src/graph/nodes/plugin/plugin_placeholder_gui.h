#pragma once
// The face of a plugin placeholder (plugin_placeholder.h): "missing" and the plugin's name
// (its id when no catalogue knows it), and one port per port of the node, so every saved
// cable shows.
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::plugin_placeholder {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, std::string_view plugin_id);

}  // namespace graph::nodes::plugin_placeholder
