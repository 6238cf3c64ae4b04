// Canvas side of the logic gates and the flip flop: faces of ports only (two inputs
// over one output for the two-input gates, In and Out for NOT and the flip flop).
#include "graph/registry/node_tables.h"
#include "graph/nodes/logic/logic_gates.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::logic::logic_gates {

namespace {

template <NodeType type>
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, type);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::OrGate, setupGUI<NodeType::OrGate>, nullptr);
    registerNodeGUI(NodeType::AndGate, setupGUI<NodeType::AndGate>, nullptr);
    registerNodeGUI(NodeType::XorGate, setupGUI<NodeType::XorGate>, nullptr);
    registerNodeGUI(NodeType::NorGate, setupGUI<NodeType::NorGate>, nullptr);
    registerNodeGUI(NodeType::NandGate, setupGUI<NodeType::NandGate>, nullptr);
    registerNodeGUI(NodeType::NotGate, setupGUI<NodeType::NotGate>, nullptr);
    registerNodeGUI(NodeType::FlipFlop, setupGUI<NodeType::FlipFlop>, nullptr);
}

}  // namespace graph::nodes::logic::logic_gates
