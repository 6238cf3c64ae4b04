/*
 * Connects the graph to the engine's global clock, reset, tempo and root pitch. Three reader nodes
 * copy a block of engine data into their single output, with a fallback while the engine has no
 * buffer. Global Set works the other way: it passes its integer inputs to the global setters and
 * raises an atomic request flag for a reset. All four share initWith, and only Global Set carries
 * state from one block to the next.
 */
#include "graph/nodes/global_context/global_context_nodes.h"

#include <algorithm>
#include <cstring>

#include "graph/services/global_context.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::global_context {

namespace gc = graph::global_context;

namespace {

constexpr PortDef clock_ports[] = {outputPort("Clock", 1.0f, SignalKind::Gate)};
constexpr PortDef reset_ports[] = {outputPort("Reset", 1.0f, SignalKind::Gate)};
constexpr PortDef pitch_ports[] = {outputPort("Pitch", 1.0f, SignalKind::Integer)};
// The index follows the order here, not the vertical position: BPM, Root and Reset must match
// input_bpm (0), input_root (1) and input_reset (2).
constexpr PortDef set_ports[] = {
    inputPort("BPM", 3.0f, SignalKind::Integer),
    inputPort("Root", 2.0f, SignalKind::Integer),
    inputPort("Reset", 1.0f, SignalKind::Gate),
};

constexpr NodeDef clock_definition{
    .name = "Global Clock",
    .description = "Outputs the global clock signal",
    .flags = node_flags::Clock | node_flags::Global,
    .ports = clock_ports,
    .width = 4,
    .height = 1,
};
constexpr NodeDef reset_definition{
    .name = "Global Reset",
    .description = "Outputs the global clock reset signal",
    .flags = node_flags::Global | node_flags::Gate,
    .ports = reset_ports,
    .width = 4,
    .height = 1,
};
constexpr NodeDef pitch_definition{
    .name = "Global Pitch",
    .description = "Outputs the global root pitch",
    .flags = node_flags::Pitch | node_flags::Global,
    .ports = pitch_ports,
    .width = 4,
    .height = 1,
};
constexpr NodeDef set_definition{
    .name = "Global Set",
    .description = "Sets global BPM/root pitch and triggers global reset",
    .flags = node_flags::Global,
    .ports = set_ports,
    .width = 4,
    .height = 3,
};

// Shared by all four nodes. With with_state false no state is allocated, so the process function
// passed in must not ask the node for data; the readers use only their pool and output.
Result<Node> initWith(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      std::span<const PortDef> ports, ProcessFn process, bool with_state) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    if (with_state) {
        auto data = allocateState<global_context_set::Data>(arena);
        if (!data) return std::unexpected(data.error());
        node.state = *data;
    }
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

// The engine's gate of the block into the node's own output (zeros while the engine has none).
void copyGate(Node& node, const uint8_t* source) {
    const SignalDataPool& pool = *node.pool;
    uint8_t* out = pool.gate(node.outputs[0].buffer_index);
    // A gate frame is one byte, so the block length is also the byte count, and the engine's
    // buffer must hold at least that many.
    if (source) std::memcpy(out, source, pool.blockLength());
    else std::memset(out, 0, pool.blockLength());
}

}  // namespace

namespace global_clock {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith(id, arena, pool, NodeType::GlobalClock, clock_ports, process, false);
}
void process(Node& node) { copyGate(node, gc::global_clock_buffer); }
}  // namespace global_clock

namespace global_clock_reset {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith(id, arena, pool, NodeType::GlobalClockReset, reset_ports, process, false);
}
void process(Node& node) { copyGate(node, gc::global_reset_buffer); }
}  // namespace global_clock_reset

namespace global_pitch {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith(id, arena, pool, NodeType::GlobalPitch, pitch_ports, process, false);
}
void process(Node& node) {
    const SignalDataPool& pool = *node.pool;
    int16_t* out = pool.integer(node.outputs[0].buffer_index);
    if (gc::global_pitch_buffer) {
        // Pitch frames are int16_t, so the byte count is twice the block length.
        std::memcpy(out, gc::global_pitch_buffer, pool.blockLength() * sizeof(int16_t));
    } else {
        // The atomic is loaded once, so the whole block carries a single pitch even if the root
        // changes meanwhile.
        std::fill_n(out, pool.blockLength(), int16_t(gc::global_root_pitch.load(std::memory_order_relaxed)));
    }
}
}  // namespace global_pitch

namespace global_context_set {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith(id, arena, pool, NodeType::GlobalContext, set_ports, process, true);
}

// Reads frame 0 of the integer inputs; an unconnected input leaves its global value alone.
void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const Port& bpm = node.inputs[input_bpm];
    const Port& root = node.inputs[input_root];
    const Port& reset = node.inputs[input_reset];
    if (bpm.connection_count > 0) {
        // Bounded to 1..400: a cable value of 0 sets 1 and 500 sets 400. The setter is called in
        // every block while BPM is connected, so the cable keeps reasserting its tempo.
        gc::setTempo(float(std::clamp<int32_t>(pool.integer(bpm.buffer_index)[0], 1, 400)));
    }
    if (root.connection_count > 0) gc::setRootPitch(pool.integer(root.buffer_index)[0]);
    if (reset.connection_count == 0) {
        // Forgetting the level here means that a gate already high when the cable is connected
        // again counts as new and requests a reset.
        data.reset_was_high = 0;
        return;
    }
    // Block granularity: the first block with a high frame after one without requests
    // one reset, so a gate held high for many blocks resets once.
    const uint8_t* gate = pool.gate(reset.buffer_index);
    // Combines all frames so that a pulse one frame long is not missed, wherever it falls in the
    // block. Only bit 0 counts as high.
    uint8_t any = 0;
    for (uint64_t i = 0, n = pool.blockLength(); i < n; ++i) any |= gate[i];
    any &= 1;
    // For blocks that are high, high, low, high, the first and the fourth make a request. A gate
    // that drops and rises again without a fully low block between makes no second one.
    if (any && !data.reset_was_high) gc::transport_reset_request.store(1, std::memory_order_release);
    data.reset_was_high = any;
}
}  // namespace global_context_set

// No data fields are registered for Global Set, since its only state is the level seen in the
// previous block.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::GlobalClock, clock_definition, global_clock::init);
    tables.add(NodeType::GlobalClockReset, reset_definition, global_clock_reset::init);
    tables.add(NodeType::GlobalPitch, pitch_definition, global_pitch::init);
    tables.add(NodeType::GlobalContext, set_definition, global_context_set::init);
}

}  // namespace graph::nodes::global_context
