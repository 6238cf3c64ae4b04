/*
 * Exchanges two elements of a list by reordering the buffer references in its rows, so no samples
 * are touched. process reads both indices once per block and transformLists applies the same
 * exchange to the rows it builds. Lists too short to swap pass through copyList unchanged, and a
 * missing input resets the output.
 */
#include "graph/nodes/lists/swap.h"

#include <cstring>
#include <utility>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::swap {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_a = 1;
constexpr uint8_t input_b = 2;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("a", 2.0f, SignalKind::Integer),
    inputPort("b", 3.0f, SignalKind::Integer),
    outputPort("", 2.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Swap",
    .description = "Swaps two channels in a list by index",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 3,
};

// The input list as it stands: its count and every row in use with its start frame.
void copyList(ListBuffer& out, const ListBuffer& in) {
    if (in.rows_in_use == 0) {
        out.reset();
    } else {
        // The row count is set first because the size of the copy below is worked out from it.
        out.rows_in_use = in.usableRows();
        std::memcpy(out.rows, in.rows, sizeof(ListBuffer::Row) * out.rows_in_use);
    }
    // This comes after the branch so that an input without rows still passes on its element count
    // after the reset.
    out.element_count = in.elementCount();
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListSwap, ports, process, id, arena, pool);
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
    if (c < 2) {
        copyList(*out, *in);
        return;
    }
    // Without cables a is 0 and b is 1, so the first two elements trade places. Equal indices
    // leave the list as it was.
    const uint8_t a = wrapIndex(firstInteger(node, input_a, 0), c);
    const uint8_t b = wrapIndex(firstInteger(node, input_b, 1), c);
    const ListBuffer* const inputs[] = {in};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [a, b](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       // The swap touches only two entries, so the rest of the row has to be
                       // copied beforehand.
                       std::memcpy(refs, rows[0]->elements, sizeof(rows[0]->elements));
                       std::swap(refs[a], refs[b]);
                   });
    out->element_count = c;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListSwap, definition, init); }

}  // namespace graph::nodes::lists::swap
