/*
 * Thins a list to elements 0, n, 2n and so on, passing on buffer numbers and not samples. process
 * fixes the step and the output count once per block, then transformLists applies the same choice
 * to the input's rows.
 */
#include "graph/nodes/lists/nth.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::nth {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_step = 1;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("n", 2.0f, SignalKind::Integer),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Step Select",
    .description = "Outputs every Nth channel from a list",
    .flags = node_flags::List,
    .ports = ports,
    .width = 3,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListNth, ports, process, id, arena, pool);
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
    // An empty list has to leave here: with c = 0 and step 2 the count formula below would give 1,
    // an element that does not exist.
    if (c == 0) {
        out->element_count = 0;
        return;
    }
    // "n" is taken from the block's first frame, and is 2 without a cable. The lower limit keeps
    // the division below from dividing by 0; n = 0 acts as 1 and passes the whole list.
    const uint8_t step = uint8_t(std::clamp<int32_t>(firstInteger(node, input_step, 2), 1, ListBuffer::max_elements));
    // Rounds up so that element 0 always counts: c = 7 and step 3 give 6 / 3 + 1 = 3, elements 0,
    // 3 and 6. The last index read, (count - 1) * step, never exceeds c - 1.
    const uint8_t count = uint8_t((c - 1) / step + 1);
    const ListBuffer* const inputs[] = {in};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [=](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       for (uint8_t j = 0; j < count; ++j) refs[j] = rows[0]->elements[j * step];
                   });
    out->element_count = count;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListNth, definition, init); }

}  // namespace graph::nodes::lists::nth
