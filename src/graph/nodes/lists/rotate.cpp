/*
 * Shifts a list circularly by reordering buffer references, leaving the samples where they are.
 * process reads the amount once, before transformLists runs, so one shift holds for the whole
 * block. The output always has as many elements as the input, and without an input list it is
 * reset.
 */
#include "graph/nodes/lists/rotate.h"

#include <cstring>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::rotate {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_amount = 1;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("n", 2.0f, SignalKind::Integer),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Rotate",
    .description = "Circular shift of list channels by an integer amount",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListRotate, ports, process, id, arena, pool);
}

void process(Node& node) {
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    const ListBuffer* in = inputList(node, input_list);
    if (!in) {
        out->reset();
        return;
    }
    const uint8_t c = in->elementCount();
    out->element_count = c;
    // An empty list leaves here, after its count of 0 is stored, because there is no valid index
    // to wrap the amount into.
    if (c == 0) return;
    const uint8_t shift = wrapIndex(firstInteger(node, input_amount, 0), c);
    const ListBuffer* const inputs[] = {in};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [c, shift](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       std::memcpy(refs, rows[0]->elements, sizeof(rows[0]->elements));
                       // With c = 4 and n = -1, shift is 3, so outputs 0 to 3 show inputs 3, 0, 1
                       // and 2.
                       for (uint8_t k = 0; k < c; ++k) refs[k] = rows[0]->elements[(shift + k) % c];
                   });
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListRotate, definition, init); }

}  // namespace graph::nodes::lists::rotate
