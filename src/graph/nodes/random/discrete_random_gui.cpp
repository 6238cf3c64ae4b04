// Canvas side of Discrete Random: no components, "Clock" and "Out".
#include "graph/registry/node_tables.h"
#include "graph/nodes/plain_face.h"
#include "graph/nodes/random/discrete_random.h"

namespace graph::nodes::random::discrete_random {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::DiscreteRandom);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DiscreteRandom, setupGUI, nullptr); }

}  // namespace graph::nodes::random::discrete_random
