// Canvas side of Distribute: the face it shares with Insert.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/insert.h"

namespace graph::nodes::lists::distribute {

namespace {

static_assert(input_channels_mod == insert::input_channels_mod);

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return insert::setupChannelKnobFace(memory, gui_node, NodeType::ListDistribute,
                                        node.data<DistributeData>().num_channels);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListDistribute, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::distribute
