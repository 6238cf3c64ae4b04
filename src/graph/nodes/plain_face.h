#pragma once
// The face of a node without components: its size and ports as the node type's table
// gives them. User interface layer (plain_face_gui.cpp).
#include "base/error.h"
#include "graph/registry/node_type.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes {

// Size from the type's definition, one face port per port definition (inputs and
// outputs numbered apart, a port not eligible as a default hidden), no components.
Status setupPlainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type);

}  // namespace graph::nodes
