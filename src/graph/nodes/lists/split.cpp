/*
 * Cuts one list into two by handing out references to its element buffers, without copying
 * samples. For each block process reads a single split index, then calls writePart twice, so that
 * the two parts follow on from each other and keep the input's order. Nothing is kept between
 * blocks, and without an input list both outputs are reset.
 */
#include "graph/nodes/lists/split.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::split {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_point = 1;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("n", 2.0f, SignalKind::Integer),
    outputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 2.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Split",
    .description = "Splits a list into two at a given index",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

// Output `port` gets `count` elements of the input from `first` on.
void writePart(const Node& node, size_t port, const ListBuffer& in, uint8_t first, uint8_t count) {
    ListBuffer* out = outputList(node, port);
    // The two outputs are independent: a null one is skipped and the other part is still written.
    if (!out) return;
    const ListBuffer* const inputs[] = {&in};
    transformLists(*out, inputs, uint32_t(node.pool->blockLength()),
                   [=](uint32_t, const ListBuffer::Row* const* rows, uint16_t* refs) {
                       for (uint8_t k = 0; k < count; ++k) refs[k] = rows[0]->elements[first + k];
                   });
    out->element_count = count;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListSplit, ports, process, id, arena, pool);
}

void process(Node& node) {
    const ListBuffer* in = inputList(node, input_list);
    if (!in) {
        for (size_t port = 0; port < 2; ++port) {
            if (ListBuffer* out = outputList(node, port)) out->reset();
        }
        return;
    }
    const uint8_t c = in->elementCount();
    // The index may equal c, so either part can be empty: 5 elements with no cable give parts of 2
    // and 3, n = 9 gives 5 and 0, n = -1 gives 0 and 5. The clamp also keeps c - s from going
    // below zero.
    const uint8_t s = uint8_t(std::clamp<int32_t>(firstInteger(node, input_point, c / 2), 0, c));
    writePart(node, 0, *in, 0, s);
    writePart(node, 1, *in, s, uint8_t(c - s));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListSplit, definition, init); }

}  // namespace graph::nodes::lists::split
