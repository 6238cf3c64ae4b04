/*
 * Mirrors a list by reordering its buffer references rather than its samples. process resets the
 * output when there is no input list. Otherwise it hands transformLists a callback that fills the
 * output references from an input row, then gives the output the input's element count.
 */
#include "graph/nodes/lists/reverse.h"

#include <cstring>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::reverse {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 1.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Reverse",
    .description = "Reverses the order of channels in a list",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 1,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListReverse, ports, process, id, arena, pool);
}

void process(Node& node) {
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    const ListBuffer* in = inputList(node, 0);
    if (!in) {
        out->reset();
        return;
    }
    const uint8_t c = in->elementCount();
    const ListBuffer* const inputs[] = {in};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [c](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       std::memcpy(refs, rows[0]->elements, sizeof(rows[0]->elements));
                       // With c = 4, slots 0 to 3 take elements 3, 2, 1 and 0. Slots from c up
                       // keep the references copied just above, and with c = 0 the loop does not
                       // run.
                       for (uint8_t k = 0; k < c; ++k) refs[k] = rows[0]->elements[c - 1 - k];
                   });
    out->element_count = c;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListReverse, definition, init); }

}  // namespace graph::nodes::lists::reverse
