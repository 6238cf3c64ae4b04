/*
 * Runs four two-input operations through one process function. The node type selects a row of the
 * table, the row gives the operation, and the signal kind of input A selects the loop inside run.
 * The per-sample rules are templates on the operation, so both choices are made once per block and
 * not per sample. The nodes keep no state between blocks: what they do follows from their type,
 * their ports and the signal pool.
 */
#include "graph/nodes/math/arithmetic.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::math::arithmetic {

namespace {

// All three ports are Generic, so their kind is settled by the connections; process reads it from
// A alone.
constexpr PortDef ports[] = {
    inputPort("A", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("B", 2.0f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

struct OperationRow {
    NodeType type;
    Operation op;
    NodeDef definition;
};

// registerNodes picks these rows by position, while init and process search them by type.
// Reordering the rows therefore means changing the indexes in registerNodes too.
constexpr OperationRow rows[] = {
    {NodeType::Add, Operation::add,
     {.name = "Add", .description = "Adds two signals together sample by sample", .flags = node_flags::Math,
      .ports = ports, .width = 2, .height = 2}},
    {NodeType::Subtract, Operation::subtract,
     {.name = "Sub", .description = "Subtracts one signal from another sample by sample", .flags = node_flags::Math,
      .ports = ports, .width = 2, .height = 2}},
    {NodeType::Multiply, Operation::multiply,
     {.name = "Mult", .description = "Multiplies two signals together sample by sample", .flags = node_flags::Math,
      .ports = ports, .width = 2, .height = 2}},
    {NodeType::Divide, Operation::divide,
     {.name = "Div", .description = "Divides one signal by another sample by sample", .flags = node_flags::Math,
      .ports = ports, .width = 2, .height = 2}},
};

// Returns null for a type outside the table. init turns that into UnsupportedType, and process
// leaves the output alone.
const OperationRow* rowOf(NodeType type) {
    for (const OperationRow& row : rows) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The node table's init functions take no node type, so each type gets its own instantiation that
// passes it on to the shared init.
template <NodeType type>
Result<Node> initType(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return init(id, arena, pool, type);
}

template <Operation op>
float floatRule(float a, float b) {
    if constexpr (op == Operation::add) return a + b;
    else if constexpr (op == Operation::subtract) return a - b;
    else if constexpr (op == Operation::multiply) return a * b;
    else return b == 0.0f ? 0.0f : a / b;  // -0.0 too; a NaN B divides
}

// In 32 bits, then saturated: nothing wraps.
template <Operation op>
int16_t integerRule(int16_t a, int16_t b) {
    int32_t r;
    // The widest result, -32768 times -32768, is 2^30 and still fits in 32 bits.
    if constexpr (op == Operation::add) r = int32_t(a) + b;
    else if constexpr (op == Operation::subtract) r = int32_t(a) - b;
    else if constexpr (op == Operation::multiply) r = int32_t(a) * b;
    else {
        // Integer division by zero is undefined behaviour in C++, so this test has to come before
        // the division.
        if (b == 0) return 0;
        // The one quotient outside the range keeps the 16-bit result.
        if (a == INT16_MIN && b == -1) return INT16_MIN;
        // The quotient drops its fraction: -7 / 2 gives -3.
        r = int32_t(a) / b;
    }
    // Saturation in numbers: 30000 + 10000 is 40000 and is written as 32767.
    return int16_t(std::clamp<int32_t>(r, INT16_MIN, INT16_MAX));
}

template <Operation op>
uint8_t gateRule(uint8_t a, uint8_t b) {
    // Only bit 0 of a gate byte counts. Masking first lets b ^ 1 act as a logical NOT and keeps
    // the result at 0 or 1.
    a &= 1;
    b &= 1;
    if constexpr (op == Operation::add) return a | b;
    else if constexpr (op == Operation::subtract) return a & (b ^ 1);
    else if constexpr (op == Operation::multiply) return a & b;
    else return (a & b) ^ 1;
}

// Reads both inputs and writes the output in the pool buffers of one kind. The kind has to be that
// of the buffers behind all three indexes, since each index is looked up in the pool of that kind.
template <Operation op>
void run(const Node& node, SignalKind kind) {
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const uint64_t a = node.inputs[input_a].buffer_index;
    const uint64_t b = node.inputs[input_b].buffer_index;
    const uint64_t out = node.outputs[0].buffer_index;
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer x = pool.audio(a), y = pool.audio(b);
            // One rule for both channels: one-channel inputs (silence included) give a
            // one-channel output.
            const bool one = pool.markOneChannel(out, (a == 0 || SignalDataPool::isOneChannel(x)) &&
                                                          (b == 0 || SignalDataPool::isOneChannel(y)));
            const AudioBuffer z = pool.audio(out);
            for (uint64_t i = 0; i < n; ++i) z.left[i] = floatRule<op>(x.left[i], y.left[i]);
            // With a one-channel output only the left samples are computed, which saves the second
            // loop.
            if (one) return;
            for (uint64_t i = 0; i < n; ++i) z.right[i] = floatRule<op>(x.right[i], y.right[i]);
            return;
        }
        case SignalKind::Control: {
            const float *x = pool.control(a), *y = pool.control(b);
            float* z = pool.control(out);
            for (uint64_t i = 0; i < n; ++i) z[i] = floatRule<op>(x[i], y[i]);
            return;
        }
        case SignalKind::Integer: {
            const int16_t *x = pool.integer(a), *y = pool.integer(b);
            int16_t* z = pool.integer(out);
            for (uint64_t i = 0; i < n; ++i) z[i] = integerRule<op>(x[i], y[i]);
            return;
        }
        case SignalKind::Gate: {
            const uint8_t *x = pool.gate(a), *y = pool.gate(b);
            uint8_t* z = pool.gate(out);
            for (uint64_t i = 0; i < n; ++i) z[i] = gateRule<op>(x[i], y[i]);
            return;
        }
        case SignalKind::Note: {
            // Merging is the only note operation; the other three return here and leave the output
            // buffer as it is.
            if constexpr (op != Operation::add) return;
            // A's events in their order, then B's; what does not fit is counted as dropped.
            NoteBuffer& z = pool.note(out);
            // push adds to what is there, so without this the events of an earlier block would
            // remain ahead of the new ones.
            z.clear();
            // If both inputs read the same buffer, its events are added twice.
            for (const uint64_t source : {a, b}) {
                const NoteBuffer& events = pool.note(source);
                // Limits the loop to the array's capacity even if the stored count is larger.
                const uint16_t count = std::min(events.count, NoteBuffer::capacity);
                for (uint16_t e = 0; e < count; ++e) z.push(events.events[e]);
            }
            return;
        }
        default: return;
    }
}

}  // namespace

// The type is checked before anything is built, so process can find a row for each node made here.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type) {
    if (!rowOf(type)) return std::unexpected(Error::UnsupportedType);
    return initStatelessNode(type, ports, process, id, arena, pool);
}

void process(Node& node) {
    if (node.outputs[0].buffer_index == 0) return;  // no kind yet
    const OperationRow* row = rowOf(node.nodeType());
    if (!row) return;
    // All three ports carry the kind of A.
    const SignalKind kind = node.inputs[input_a].signalKind();
    // Turns the run-time operation into a template argument. A new Operation needs a case here and
    // a branch in each rule, because the final else of the rules is division.
    switch (row->op) {
        case Operation::add: run<Operation::add>(node, kind); return;
        case Operation::subtract: run<Operation::subtract>(node, kind); return;
        case Operation::multiply: run<Operation::multiply>(node, kind); return;
        case Operation::divide: run<Operation::divide>(node, kind); return;
    }
}

void registerNodes(NodeTables& tables) {
    // The row index and the template argument must name the same type: the row supplies the
    // definition, the argument the type the node is given.
    tables.add(NodeType::Add, rows[0].definition, initType<NodeType::Add>);
    tables.add(NodeType::Subtract, rows[1].definition, initType<NodeType::Subtract>);
    tables.add(NodeType::Multiply, rows[2].definition, initType<NodeType::Multiply>);
    tables.add(NodeType::Divide, rows[3].definition, initType<NodeType::Divide>);
}

}  // namespace graph::nodes::math::arithmetic
