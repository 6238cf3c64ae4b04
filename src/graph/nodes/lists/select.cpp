/*
 * Reads one element of a list into a single output buffer, through copyPicked and a callback that
 * names the element for a frame. process first makes sure that there is an element to pick and
 * that the list's base kind matches the output's, and otherwise clears the output. The module also
 * supplies the rule that turns a resolved kind into its list form on inputs and its single form on
 * outputs.
 */
#include "graph/nodes/lists/select.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"

namespace graph::nodes::lists::select {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_index = 1;

// A kind without a list form is returned unchanged, and baseOf does the same for a kind without a
// base form.
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
SignalKind baseOf(SignalKind kind) { return baseForm(kind).value_or(kind); }

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("i", 2.0f, SignalKind::Integer),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Select",
    .description = "Selects a single channel from a list by index",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? baseOf(kind) : listOf(kind);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListSelect, ports, process, id, arena, pool);
}

void process(Node& node) {
    const uint64_t out = writableSingle(node, 0);
    if (out == 0) return;
    const ListBuffer* in = inputList(node, input_list);
    const uint8_t c = in ? in->elementCount() : 0;
    const SignalKind kind = node.outputs[0].signalKind();
    // Nothing to pick from: silence rather than the last block.
    if (c == 0 || baseForm(node.inputs[input_list].signalKind()) != kind) {
        clearSingle(node, 0);
        return;
    }
    const int16_t* index = integerInput(node, input_index);
    const uint32_t frames = uint32_t(node.pool->blockLength());
    if (!index) {
        copyPicked(*node.pool, kind, *in, out, frames, [](uint32_t) { return uint8_t(0); });
    } else {
        // The index is wrapped separately for each frame: with c = 4, -1 picks element 3 and 5
        // picks element 1. The early return above guarantees that c is not 0 here.
        copyPicked(*node.pool, kind, *in, out, frames, [&](uint32_t f) { return wrapIndex(index[f], c); });
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ListSelect, definition, init);
    // The rule ignores the port number, so the other list readers can share it as it is.
    for (NodeType type : {NodeType::Unpack4, NodeType::ListSelect, NodeType::ListSeqSwitch, NodeType::ListSum}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::select
