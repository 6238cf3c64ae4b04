/*
 * Fans one signal out into a list by repeating its buffer index, so the elements all refer to the
 * same buffer and process copies no samples. The count is read once per block, and one row is
 * written for the whole block. With nothing connected to the signal input, the output list is
 * reset instead.
 */
#include "graph/nodes/lists/repeat.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"

namespace graph::nodes::lists::repeat {

namespace {

constexpr uint8_t input_signal = 0;
constexpr uint8_t input_count = 1;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("n", 2.0f, SignalKind::Integer),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Repeat",
    .description = "Duplicates a single signal into a list of N copies",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListRepeat, ports, process, id, arena, pool);
}

void process(Node& node) {
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    const Port& in = node.inputs[input_signal];
    if (in.connection_count == 0) {
        out->reset();
        return;
    }
    // Clamping comes before the narrowing: 300 becomes max_elements, where a bare cast to uint8_t
    // would give 44, and 0 or -3 become 1.
    const uint8_t n = uint8_t(std::clamp<int32_t>(firstInteger(node, input_count, 1), 1, ListBuffer::max_elements));
    uint16_t refs[ListBuffer::max_elements] = {};
    for (uint8_t k = 0; k < n; ++k) refs[k] = uint16_t(in.buffer_index);
    out->writeOneRow(refs);
    out->element_count = n;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListRepeat, definition, init); }

}  // namespace graph::nodes::lists::repeat
