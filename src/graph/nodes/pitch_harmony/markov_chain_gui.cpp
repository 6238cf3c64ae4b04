// Canvas side of the Markov Chain: the chain menu filling the node, "Clock" (its
// default input), "Reset" and "Out".
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/pitch_harmony/markov_chain.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::markov_chain {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, getNodeDef(NodeType::MarkovChain).ports.size(), 0);
        !made)
        return made;
    gui_node.width = 7;
    gui_node.height = 2;
    // Room for the longest chain name (32 bytes) and its terminator.
    Data& data = node.data<Data>();
    data.name_binding = {data.chain_name, &data.chain_name_len, markov_chains::max_name_length + 1};
    gui_node.components[0] = {.kind = gui::ComponentKind::chain_dropdown_menu,
                              .binding = {gui::BindingTag::name_buffer, &data.name_binding},
                              .rect = {0, 0, 7, 2}};
    clock::faces::copyDefPorts(gui_node, NodeType::MarkovChain);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MarkovChain, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::markov_chain
