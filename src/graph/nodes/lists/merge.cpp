/*
 * Joins two lists by copying buffer numbers, not samples. process reads both element counts once
 * per block, and transformLists combines the rows of the two inputs through a lambda that places
 * A's elements before B's. The node has no state, so init only passes the ports and process on.
 */
#include "graph/nodes/lists/merge.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::merge {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    inputPort("", 2.0f, SignalKind::Generic),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Merge",
    .description = "Concatenates two lists into one",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListMerge, ports, process, id, arena, pool);
}

void process(Node& node) {
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    const ListBuffer* a = inputList(node, 0);
    const ListBuffer* b = inputList(node, 1);
    const uint8_t count_a = a ? a->elementCount() : 0;
    const uint8_t count_b = b ? b->elementCount() : 0;
    // A missing list is replaced by the empty one so that `rows` has an entry for both inputs; its
    // count of 0 keeps the loops from reading it.
    const ListBuffer* const inputs[] = {a ? a : &empty_list, b ? b : &empty_list};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [=](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       // `k` runs on through both loops, so B starts right where A ended and the
                       // limit applies to the joined length. With 10 and 9 elements, B's first 6
                       // fit and its last 3 are dropped.
                       uint8_t k = 0;
                       for (uint8_t j = 0; j < count_a && k < ListBuffer::max_elements; ++j) refs[k++] = rows[0]->elements[j];
                       for (uint8_t j = 0; j < count_b && k < ListBuffer::max_elements; ++j) refs[k++] = rows[1]->elements[j];
                   });
    // This must apply the same cut as the lambda: 10 + 9 gives 16 here too.
    out->element_count = uint8_t(std::min<int>(count_a + count_b, ListBuffer::max_elements));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListMerge, definition, init); }

}  // namespace graph::nodes::lists::merge
