// Canvas side of the math family. Add, Sub, Mult, Div, Mod and Slope show only their
// ports; Min / Max and the Accumulator have faces of their own.
#include "graph/registry/node_tables.h"
#include "graph/nodes/math/accumulator.h"
#include "graph/nodes/math/math_nodes.h"
#include "graph/nodes/math/min_max.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::math {

namespace {

template <NodeType type>
Status setupPortsOnly(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, type);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::Add, setupPortsOnly<NodeType::Add>, nullptr);
    registerNodeGUI(NodeType::Subtract, setupPortsOnly<NodeType::Subtract>, nullptr);
    registerNodeGUI(NodeType::Multiply, setupPortsOnly<NodeType::Multiply>, nullptr);
    registerNodeGUI(NodeType::Divide, setupPortsOnly<NodeType::Divide>, nullptr);
    registerNodeGUI(NodeType::Modulus, setupPortsOnly<NodeType::Modulus>, nullptr);
    registerNodeGUI(NodeType::Derivative, setupPortsOnly<NodeType::Derivative>, nullptr);
    min_max::registerGUI();
    accumulator::registerGUI();
}

}  // namespace graph::nodes::math
