/*
 * Registers a node type without ports, parameters or state; its init sets only the id, type and
 * pool, so it allocates nothing and has no failure path.
 */
#include "graph/nodes/special/empty.h"

#include "graph/registry/node_tables.h"

namespace graph::nodes::special::empty {

namespace {
constexpr NodeDef definition{
    .name = "Empty",
    .description = "empty, hopefully the user never sees this one lol",
    .flags = 0,
    .width = 5,
    .height = 5,
};

Result<Node> init(uint16_t id, allocators::MemorySource&, pools::SignalDataPool& pool) {
    // No process function is assigned here, unlike in nodes that handle signals.
    Node node;
    node.id = id;
    node.type = toIndex(NodeType::Empty);
    node.pool = &pool;
    return node;
}
}  // namespace

}  // namespace graph::nodes::special::empty

namespace graph {
void registerEmptyNode(NodeTables& tables) {
    using namespace nodes::special::empty;
    tables.add(NodeType::Empty, definition, init);
}
}  // namespace graph
