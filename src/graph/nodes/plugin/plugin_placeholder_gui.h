#pragma once
// The face of a plugin placeholder (plugin_placeholder.h): "missing", at the size its real
// node has (taller when its ports need it), and one port per port of the node, so every
// saved cable shows. Its title names the plugin, cut as any title that does not fit.

#include "base/error.h"
#include "graph/core/node.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::plugin_placeholder {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, float width, float height);

}  // namespace graph::nodes::plugin_placeholder
