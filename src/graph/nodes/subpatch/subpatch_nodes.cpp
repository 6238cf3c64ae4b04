/*
 * Provides the nodes that carry a signal over a subpatch's edge and the container that represents
 * the subpatch outside. Both boundary types share one init and one process function and differ
 * only in their type and definition. processBoundary picks the buffer pool by the output port's
 * kind and copies one block without altering its values, or clears the output when no cable is
 * present. The container gets a record but neither ports nor a process function.
 */
#include "graph/nodes/subpatch/subpatch_nodes.h"

#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::subpatch {

namespace {

// Both ports take the kind of their first cable.
constexpr PortDef boundary_ports[] = {
    inputPort("In", 1.0f, SignalKind::Generic),
    outputPort("Out", 1.0f, SignalKind::Generic),
};

constexpr NodeDef input_definition{
    .name = "Subpatch In",
    .description = "Subpatch boundary input",
    .flags = node_flags::Subpatch,
    .ports = boundary_ports,
    .width = 4,
    .height = 1,
};
constexpr NodeDef output_definition{
    .name = "Subpatch Out",
    .description = "Subpatch boundary output",
    .flags = node_flags::Subpatch,
    .ports = boundary_ports,
    .width = 4,
    .height = 1,
};
// No ports are listed, because their number varies per subpatch; the canvas side builds them from
// the counts in ContainerData.
constexpr NodeDef container_definition{
    .name = "Subpatch",
    .description = "Container representing a subpatch",
    .flags = node_flags::Subpatch,
    .width = 5,
    .height = 5,
};

// Ports are built before the state is allocated, and a failure in either returns its error without
// a node.
Result<Node> initBoundary(NodeType type, uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, boundary_ports); !built) return std::unexpected(built.error());
    // The live ports keep kind 1 but not the generic flag: the first cable resolves them,
    // and the reset of generic ports never turns them back once the cables go.
    node.inputs[0].generic = 0;
    node.outputs[0].generic = 0;
    auto data = allocateState<BoundaryData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = processBoundary;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace

// The container is not a boundary, though it belongs to the same family.
bool isBoundary(NodeType type) { return type == NodeType::SubpatchInput || type == NodeType::SubpatchOutput; }

Result<Node> initInput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initBoundary(NodeType::SubpatchInput, id, arena, pool);
}

Result<Node> initOutput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initBoundary(NodeType::SubpatchOutput, id, arena, pool);
}

// Only the record is allocated. It starts with zero port counts and dirty set, so a new container
// has no ports until the counts are filled in.
Result<Node> initContainer(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto data = allocateState<ContainerData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SubpatchContainer);
    return node;
}

void processBoundary(Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const Port& in = node.inputs[0];
    const Port& out = node.outputs[0];
    // One kind selects the pool for both buffers, so input and output must have been resolved to
    // the same kind.
    const SignalKind kind = out.signalKind();
    const bool connected = in.connection_count > 0;
    switch (kind) {
        case SignalKind::Audio: {
            // Silence, or a one-channel input, passes as one channel.
            const AudioBuffer src = pool.audio(in.buffer_index);
            // The mark is set on every block, so an output that was one-channel returns to two
            // when the source does. As below, the right channel is skipped only when the returned
            // value says so.
            const bool one = pool.markOneChannel(out.buffer_index, !connected || SignalDataPool::isOneChannel(src));
            const AudioBuffer dst = pool.audio(out.buffer_index);
            if (!connected) {
                std::memset(dst.left, 0, n * sizeof(float));
                // Nothing connected asks for one channel, but if the result is still two, the
                // right side must be cleared too or it would repeat old samples.
                if (!one) std::memset(dst.right, 0, n * sizeof(float));
                return;
            }
            std::memcpy(dst.left, src.left, n * sizeof(float));
            if (!one) std::memcpy(dst.right, src.right, n * sizeof(float));
            return;
        }
        case SignalKind::Control: {
            float* dst = pool.control(out.buffer_index);
            // Sizes follow the element type: n floats here, n int16_t values for integers and n
            // single bytes for gates.
            if (!connected) std::memset(dst, 0, n * sizeof(float));
            else std::memcpy(dst, pool.control(in.buffer_index), n * sizeof(float));
            return;
        }
        case SignalKind::Integer: {
            int16_t* dst = pool.integer(out.buffer_index);
            if (!connected) std::memset(dst, 0, n * sizeof(int16_t));
            else std::memcpy(dst, pool.integer(in.buffer_index), n * sizeof(int16_t));
            return;
        }
        case SignalKind::Gate: {
            uint8_t* dst = pool.gate(out.buffer_index);
            if (!connected) std::memset(dst, 0, n);
            else std::memcpy(dst, pool.gate(in.buffer_index), n);
            return;
        }
        case SignalKind::Note: {
            NoteBuffer& dst = pool.note(out.buffer_index);
            if (!connected) {
                dst.count = 0;
                return;
            }
            const NoteBuffer& src = pool.note(in.buffer_index);
            // The count is held to the capacity before it is stored and used for the copy, so an
            // oversized count can neither overrun dst.events nor be passed on to the next reader.
            const uint16_t count = src.count > NoteBuffer::capacity ? NoteBuffer::capacity : src.count;
            dst.count = count;
            dst.dropped = src.dropped;
            if (count > 0) std::memcpy(dst.events, src.events, count * sizeof(NoteEvent));
            return;
        }
        default: {
            // List kinds have no cases of their own and are handled here together; a port still
            // waiting for its first cable also lands here and leaves at once.
            if (!isListKind(kind)) return;  // not yet resolved: nothing to write
            ListBuffer& dst = pool.list(out.buffer_index);
            if (!connected) {
                // A zero element count is enough to empty the list; the old rows stay in memory.
                dst.element_count = 0;
                return;
            }
            // Lists carry buffer references: only the rows in use are copied.
            const ListBuffer& src = pool.list(in.buffer_index);
            // usableRows, not rows_in_use, sets the length of the copy, while rows_in_use is
            // passed on as it stands. The copied rows still refer to the source's buffers, so no
            // signal data is duplicated.
            const uint8_t rows = src.usableRows();
            dst.rows_in_use = src.rows_in_use;
            dst.element_count = src.element_count;
            std::memcpy(dst.rows, src.rows, rows * sizeof(ListBuffer::Row));
            return;
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SubpatchInput, input_definition, initInput);
    tables.add(NodeType::SubpatchOutput, output_definition, initOutput);
    tables.add(NodeType::SubpatchContainer, container_definition, initContainer);
    // Both boundary types use the same record and field table, so a field added to BoundaryData
    // applies to both. Each table must describe the type that the matching init allocates.
    registerNodeData<BoundaryData>(tables, NodeType::SubpatchInput, boundary_fields);
    registerNodeData<BoundaryData>(tables, NodeType::SubpatchOutput, boundary_fields);
    registerNodeData<ContainerData>(tables, NodeType::SubpatchContainer, container_fields);
}

}  // namespace graph::nodes::subpatch
