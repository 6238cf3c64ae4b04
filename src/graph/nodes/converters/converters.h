#pragma once
// The signal-kind converters: small nodes that turn one signal kind into another,
// sample by sample. The engine inserts the first five between two ports whose kinds
// do not fit (audio to control, control to audio, control to gate, control to
// integer, gate to control); each has its input at port 0 and its output at port 0.
// Change Detect is only ever placed by hand.
#include <span>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"

namespace graph {
struct NodeTables;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::converters {

// Every converter face is 4 x 1 grid units, wider only where its title needs more.
inline constexpr float face_width = 4;
inline constexpr float face_height = 1;

// The init shared by the converters without state: ports from `ports`, no hooks but
// `process`, flags 0.
Result<Node> initStateless(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                           std::span<const PortDef> ports, ProcessFn process);

// User interface layer: a 4 x 1 face without components whose ports are the type's
// port definitions (a port not eligible as a default stays hidden).
Status setupPlainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters
