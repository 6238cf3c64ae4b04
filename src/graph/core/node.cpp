/*
 * Builds live nodes and answers questions about their type definitions. An init function makes
 * ports and state in the caller's arena, often through the port helpers here; initWith wraps it,
 * first telling the pool which id is being made and afterwards giving each non-generic output a
 * signal buffer. The arena bytes a type's own init took are kept as a per-type maximum, shared
 * between threads, from which arenaNeed sizes later arenas. The last part picks a definition's
 * default ports and tests whether a cable's kind fits them.
 */
#include "graph/core/node.h"

#include <algorithm>
#include <atomic>

#include "base/allocators.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph {

namespace {

// Per type index; written with an atomic maximum, so the audio thread may make nodes too.
std::atomic<uint32_t> arena_use[node_type_count];

// Raises the stored maximum and never lowers it. A failed exchange reloads `seen`, so the loop
// also ends when another thread has meanwhile stored a value at least as large: with 300 to record
// and 400 just written, 400 stays.
void noteArenaUse(uint16_t type, size_t used) {
    if (type >= node_type_count) return;
    used = std::max<size_t>(used, 1);  // a type whose nodes take nothing is known all the same
    uint32_t seen = arena_use[type].load(std::memory_order_relaxed);
    while (seen < used && !arena_use[type].compare_exchange_weak(seen, uint32_t(used), std::memory_order_relaxed)) {
    }
}

}  // namespace

size_t arenaUse(uint16_t type) {
    return type < node_type_count ? arena_use[type].load(std::memory_order_relaxed) : 0;
}

// Rounds up to whole cache lines: 100 used bytes give (100 + 63) / 64 * 64 = 128. A result of 0
// from arenaUse means no size is known yet, so the full arena is given.
size_t arenaNeed(uint16_t type) {
    const size_t used = arenaUse(type);
    if (used == 0) return node_arena_size;
    return std::min(node_arena_size, (used + arena_alignment - 1) / arena_alignment * arena_alignment);
}

void processNothing(Node&) {}

void processEachInTurn(Node* const* nodes, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) nodes[k]->process(*nodes[k]);
}

// The arena returns raw memory, so each Port is constructed in place before the span is handed
// out. A count of 0 takes nothing from the arena and is a success, not a failure.
Result<std::span<Port>> allocatePorts(allocators::MemorySource& arena, size_t count) {
    if (count == 0) return std::span<Port>();
    void* memory = arena.allocate(count * sizeof(Port), alignof(Port));
    if (!memory) return std::unexpected(Error::OutOfMemory);
    Port* ports = static_cast<Port*>(memory);
    for (size_t i = 0; i < count; ++i) new (&ports[i]) Port{};
    return std::span<Port>(ports, count);
}

Status buildPortsFromDefs(Node& node, allocators::MemorySource& arena, std::span<const PortDef> defs,
                          std::span<const ParamDef> params) {
    // Counts first, because each direction is one contiguous span that cannot grow later. With
    // ports in, out, in and one modulated parameter this gives three inputs and one output, and
    // the modulation input lands at index 2.
    size_t input_count = 0;
    size_t output_count = 0;
    for (const PortDef& def : defs) (def.isOutput() ? output_count : input_count)++;
    for (const ParamDef& param : params) input_count += param.mod_input.has_value();
    auto inputs = allocatePorts(arena, input_count);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = allocatePorts(arena, output_count);
    if (!outputs) return std::unexpected(outputs.error());
    size_t in = 0, out = 0;
    for (const PortDef& def : defs) {
        Port& port = def.isOutput() ? (*outputs)[out++] : (*inputs)[in++];
        port.kind = def.kind;
        port.is_output = def.isOutput() ? 1 : 0;
        port.generic = def.generic & 1;
    }
    // Must walk `params` by the same test as the count above, and after the static ports, since
    // `in` carries on from the last static input.
    for (const ParamDef& param : params) {
        if (!param.mod_input) continue;
        Port& port = (*inputs)[in++];
        port.kind = param.mod_input->kind;
    }
    node.inputs = *inputs;
    node.outputs = *outputs;
    return {};
}

// The output buffers are not taken here; initWith does that once this returns. State and deinit
// stay null.
Result<Node> initStatelessNode(NodeType type, std::span<const PortDef> defs, ProcessFn process, uint16_t id,
                               allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, defs); !built) return std::unexpected(built.error());
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

Result<Node> Node::init(uint16_t id, NodeType type, void* arena, pools::SignalDataPool& pool) {
    return initWith(id, nodeTables().init[toIndex(type)], arena, pool);
}

// Passes the full node_arena_size, so `arena` must really be that large.
Result<Node> Node::initWith(uint16_t id, NodeInitFn init_fn, void* arena, pools::SignalDataPool& pool) {
    return initWith(id, init_fn, arena, node_arena_size, pool, nullptr, nullptr);
}

Result<Node> Node::initWith(uint16_t id, NodeInitFn init_fn, void* arena, size_t arena_size,
                            pools::SignalDataPool& pool, size_t* used, bool* arena_short) {
    // Has to come before init_fn: takeLongBuffer and takeRecording find the reservation through
    // the current id.
    pool.setCurrentNodeId(id);
    allocators::FixedMemorySource memory(arena, std::min(arena_size, node_arena_size));
    auto made = init_fn(id, memory, pool);
    // Both reports are written before the failure return, so a caller can tell a refused arena
    // request from another error and retry with a larger arena.
    if (used) *used = memory.used();
    if (arena_short) *arena_short = !made && memory.refused();
    if (!made) return made;
    Node node = *made;
    // Only a type's own init tells what its nodes need (tests make nodes of other shapes
    // under a type's index).
    if (node.type < node_type_count && init_fn == nodeTables().init[node.type]) noteArenaUse(node.type, memory.used());
    // A hook set by the init itself wins; the type's table fills in only when there is none.
    if (!node.refreshGUI && node.type < node_type_count) node.refreshGUI = nodeRefreshGUI(node.nodeType());

    for (size_t i = 0; i < node.outputs.size(); ++i) {
        Port& port = node.outputs[i];
        if (port.signalKind() == SignalKind::Generic) continue;
        auto index = pool.allocateBuffer(port.kind);
        if (!index) {
            // Give back what this creation took: earlier outputs, then the node's own.
            for (size_t j = 0; j < i; ++j) {
                // Generic outputs skipped by the loop come through here too, and freeBuffer
                // ignores them because their kind has no buffer family.
                pool.freeBuffer(node.outputs[j].kind, node.outputs[j].buffer_index);
                node.outputs[j].buffer_index = 0;
            }
            if (node.deinit) node.deinit(node);
            return std::unexpected(index.error());
        }
        port.buffer_index = *index;
    }
    return node;
}

namespace {

// Returns a position counted within one direction. The first port that is both eligible and
// preferred wins at once; otherwise the answer exists only if exactly one port is eligible. Two
// eligible inputs with no preference therefore give no default, while marking the second preferred
// gives 1.
std::optional<uint8_t> defaultIndex(std::span<const PortDef> ports, bool outputs) {
    uint8_t position = 0;
    std::optional<uint8_t> only_eligible;
    int eligible_count = 0;
    for (const PortDef& def : ports) {
        if (def.isOutput() != outputs) continue;
        if (def.isDefaultEligible()) {
            if (def.isPreferred()) return position;
            ++eligible_count;
            only_eligible = position;
        }
        ++position;
    }
    if (eligible_count == 1) return only_eligible;
    return std::nullopt;
}

// The port at `position` among the ports of one direction.
const PortDef* portAt(std::span<const PortDef> ports, bool outputs, uint8_t position) {
    uint8_t n = 0;
    for (const PortDef& def : ports) {
        if (def.isOutput() != outputs) continue;
        if (n++ == position) return &def;
    }
    return nullptr;
}

// Compares the low four bits of the kind bytes, so higher bits do not affect the match. A port
// that is generic by kind or by flag takes every kind.
bool accepts(const PortDef& port, SignalKind kind) {
    const uint8_t own = port.kind & 0x0F;
    return own == (kindByte(kind) & 0x0F) || own == kindByte(SignalKind::Generic) || port.isGeneric();
}

bool defaultAccepts(std::span<const PortDef> ports, bool outputs, SignalKind kind) {
    const auto position = defaultIndex(ports, outputs);
    if (!position) return false;
    const PortDef* port = portAt(ports, outputs, *position);
    return port && accepts(*port, kind);
}

}  // namespace

std::optional<uint8_t> NodeDef::getDefaultInputIndex() const { return defaultIndex(ports, false); }
std::optional<uint8_t> NodeDef::getDefaultOutputIndex() const { return defaultIndex(ports, true); }

// The direction flips: a cable coming from an output needs an input on this node, so from_output
// set to true tests the default input.
bool NodeDef::canConnectToPort(SignalKind kind, bool from_output) const {
    return defaultAccepts(ports, !from_output, kind);
}

// Inserting splits the cable in two, so the default input and the default output must both take
// its kind.
bool NodeDef::canInsertOnEdge(SignalKind kind) const {
    return defaultAccepts(ports, false, kind) && defaultAccepts(ports, true, kind);
}

}  // namespace graph
