/*
 * Reorders a list through a stored permutation that step advances. process passes step to
 * shuffle::processPermuting, so only the ports and the stepping rule are specific to this node.
 * init allocates the state itself because the permutation has to last from block to block.
 */
#include "graph/nodes/lists/swap2.h"

#include <utility>

#include "graph/registry/node_tables.h"

namespace graph::nodes::lists::swap2 {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("clk", 2.0f, SignalKind::Gate),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Swap2",
    .description = "Two-phase pair swap on clock trigger",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

void step(shuffle::PermutationState& state, uint8_t count) {
    uint8_t* p = state.permutation;
    // The cap bounds the slots touched to 0 to 15.
    const int c = count > 16 ? 16 : count;
    for (int j = 0; j + 1 < c; j += 2) std::swap(p[j], p[j + 1]);
    // Four elements, 0 1 2 3, are 1 0 3 2 after the pairs, 2 0 3 1 after this line and 2 3 0 1 at
    // the end; a second step restores 0 1 2 3. A count of 0 would index before the array here.
    std::swap(p[c - 1], p[0]);
    if (c != 2) {
        for (int j = 1; j + 1 < c; j += 2) std::swap(p[j], p[j + 1]);
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<shuffle::PermutationState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ListSwap2);
    return node;
}

void process(Node& node) { shuffle::processPermuting(node, step); }

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListSwap2, definition, init); }

}  // namespace graph::nodes::lists::swap2
