#include "graph/core/graph.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/allocators.h"
#include "graph/core/deferred_release.h"
#include "graph/core/engine_globals.h"
#include "graph/core/generic_port_manager.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/services/portal_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace graph {

namespace {
#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every arena is followed by a poisoned gap, and the bytes of
// an arena its node did not take stay poisoned, so an overrun of one node's arena is
// reported instead of landing in the next node's.
constexpr size_t arena_gap = 64;
void poisonArena(void* begin, size_t bytes) { ASAN_POISON_MEMORY_REGION(begin, bytes); }
void unpoisonArena(void* begin, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(begin, bytes); }
#else
constexpr size_t arena_gap = 0;
void poisonArena(void*, size_t) {}
void unpoisonArena(void*, size_t) {}
#endif
// Arena space is made present this much at a time, ahead of the arenas reserved.
constexpr size_t arena_populate_chunk = 64 * 1024;
// Each id may take a packed arena and then, once, a whole one (regrowArena).
constexpr size_t arena_space_per_node = 2 * (node_arena_size + arena_gap);

allocators::MemorySource& graphMemory() { return allocators::graph_memory_source; }
bool isPortal(const Node& node) {
    return node.nodeType() == NodeType::PortalIn || node.nodeType() == NodeType::PortalOut;
}
// Whether an output of kind `from` may feed an input of kind `to`: the same kind, or the
// list of it (promotion); an end still generic takes its kind later.
bool kindsFit(SignalKind from, SignalKind to) {
    if (from == SignalKind::Generic || to == SignalKind::Generic) return true;
    return from == to || listForm(from) == to;
}
}  // namespace

Status Graph::init(CommandRing* commands, ResponseRing* responses, const GraphConfig& config) {
    deinit();
    // Capacities come sanitised from the settings; guard the arithmetic all the same.
    if (config.max_nodes == 0 || config.max_nodes > 65535 ||
        config.max_nodes > uint64_t(UINT32_MAX) / cables_per_node) {
        return std::unexpected(Error::OutOfMemory);
    }
    config_ = config;
    if (config.open_midi) {
        midi_manager::init();
        midi_open_ = true;
    }
    commands_ = commands;
    responses_ = responses;
    allocators::MemorySource& memory = graphMemory();
    const size_t nodes = size_t(config.max_nodes);
    const uint32_t cable_capacity = uint32_t(config.max_nodes) * cables_per_node;

    auto fail = [this]() -> Status {
        deinit();
        return std::unexpected(Error::OutOfMemory);
    };

    slots_ = memory.allocateArray<Node>(nodes);
    if (!slots_) return fail();
    allocators::populate(slots_, nodes * sizeof(Node));  // written whole below
    for (size_t i = 0; i < nodes; ++i) new (&slots_[i]) Node{};
    // Arenas are not cleared: each node's init zeroes what it allocates. The space is
    // address space only until ids take arenas in it.
    arena_capacity_ = nodes * arena_space_per_node;
    arenas_ = static_cast<std::byte*>(memory.allocate(arena_capacity_, arena_alignment, false));
    arena_spans_ = memory.allocateArray<ArenaSpan>(nodes);
    in_degrees_ = memory.allocateArray<uint64_t>(nodes);
    traversal_stack_ = memory.allocateArray<uint16_t>(nodes);
    visited_ = memory.allocateArray<uint8_t>(nodes);
    edge_scratch_ = static_cast<Edge*>(memory.allocate(edge_scratch_size * sizeof(Edge), alignof(Edge), false));
    order_ = memory.allocateArray<uint16_t>(nodes + 2);  // two zero entries past the end
    plan_ = memory.allocateArray<uint16_t>(nodes + 2);   // the same
    plan_runs_ = memory.allocateArray<uint8_t>(nodes);
    plan_flush_ = memory.allocateArray<uint8_t>(nodes);
    node_costs_ = memory.allocateArray<NodeCost>(nodes);
    bus_endpoint_ids_ = memory.allocateArray<uint16_t>(nodes);
    audio_output_ids_ = memory.allocateArray<uint16_t>(nodes);
    work_capacity_ = size_t(cable_capacity) * 2 + 1;
    work_stack_ = memory.allocateArray<WorkItem>(work_capacity_);
    if (!arenas_ || !arena_spans_ || !in_degrees_ || !traversal_stack_ || !visited_ || !edge_scratch_ || !order_ || !plan_ ||
        !plan_runs_ || !plan_flush_ || !node_costs_ || !bus_endpoint_ids_ || !audio_output_ids_ || !work_stack_) {
        return fail();
    }
    if (!pool_.init(config, blockLength(), memory, allocators::general_memory_source)) return fail();
    if (!audio_sharing_.init(pool_.audioTableLength(), memory)) return fail();
    if (!outgoing_.init(uint32_t(nodes), cable_capacity, memory)) return fail();
    if (!incoming_.init(uint32_t(nodes), cable_capacity, memory)) return fail();
    void* probe_memory = memory.allocate(sizeof(Probe), alignof(Probe));
    void* portal_memory = memory.allocate(sizeof(PortalManager), alignof(PortalManager));
    if (!probe_memory || !portal_memory) {
        memory.free(probe_memory);
        memory.free(portal_memory);
        return fail();
    }
    probe_ = new (probe_memory) Probe{};
    portals_ = new (portal_memory) PortalManager{};
    if (!portals_->init(uint32_t(nodes), memory)) return fail();

    // The 17 bus buffers are taken now, so bus nodes never write into a reserved buffer.
    buses_ = MixerBusTables{};
    for (size_t bus = 0; bus < bus_count; ++bus) {
        auto index = pool_.allocateBuffer(SignalKind::Audio);
        if (!index) {
            deinit();
            return std::unexpected(index.error());
        }
        buses_.buffers[bus] = *index;
    }
    transport_ = TransportState{};
    frames_processed = 0;
    order_count_ = 0;
    order_valid_ = false;
    bus_endpoint_count_ = 0;
    audio_output_count_ = 0;
    node_lists_valid_ = false;
    portal_nodes_ = 0;
    reservation_.store(1, std::memory_order_relaxed);
    arenas_populated_.store(0, std::memory_order_relaxed);
    paused.store(1, std::memory_order_relaxed);
    paused_seen.store(1, std::memory_order_relaxed);
    cycle_detected_.store(false, std::memory_order_relaxed);
    processing.store(0, std::memory_order_relaxed);
    return {};
}

void Graph::deinit() {
    // Idempotent: a second call (the destructor after an explicit teardown) touches
    // nothing, not even the memory source, which may already be gone at exit.
    if (!slots_ && !midi_open_) return;
    if (midi_open_) midi_manager::deinit();
    midi_open_ = false;
    if (slots_) {
        const uint16_t end = nextNodeId();
        for (uint32_t id = 1; id < end && id < config_.max_nodes; ++id) {
            Node& node = slots_[id];
            if (node.id != 0 && node.deinit) node.deinit(node);
        }
    }
    deferred_release::drain();  // what nodes removed on the audio thread left to release
    outgoing_.deinit();
    incoming_.deinit();
    pool_.deinit();  // frees untaken and waiting long buffers too
    allocators::MemorySource& memory = graphMemory();
    audio_sharing_.deinit(memory);
    if (portals_) {
        portals_->deinit();
        portals_->~PortalManager();
        memory.free(portals_);
        portals_ = nullptr;
    }
    if (probe_) {
        probe_->~Probe();
        memory.free(probe_);
        probe_ = nullptr;
    }
    if (arenas_) unpoisonArena(arenas_, arena_capacity_);  // the space goes back to the system
    for (void* p : {(void*)slots_, (void*)arenas_, (void*)arena_spans_, (void*)in_degrees_, (void*)traversal_stack_, (void*)visited_,
                    (void*)edge_scratch_, (void*)order_, (void*)plan_, (void*)plan_runs_, (void*)plan_flush_,
                    (void*)node_costs_,
                    (void*)bus_endpoint_ids_, (void*)audio_output_ids_,
                    (void*)work_stack_}) {
        memory.free(p);
    }
    slots_ = nullptr;
    arenas_ = nullptr;
    arena_spans_ = nullptr;
    arena_capacity_ = 0;
    in_degrees_ = nullptr;
    traversal_stack_ = nullptr;
    visited_ = nullptr;
    edge_scratch_ = nullptr;
    order_ = nullptr;
    plan_ = nullptr;
    plan_runs_ = nullptr;
    plan_flush_ = nullptr;
    node_costs_ = nullptr;
    bus_endpoint_ids_ = nullptr;
    audio_output_ids_ = nullptr;
    bus_endpoint_count_ = 0;
    audio_output_count_ = 0;
    node_lists_valid_ = false;
    work_stack_ = nullptr;
    work_capacity_ = 0;
    order_count_ = 0;
    order_valid_ = false;
    reservation_.store(1, std::memory_order_relaxed);
    arenas_populated_.store(0, std::memory_order_relaxed);
}

void Graph::clearVisited() { std::memset(visited_, 0, size_t(config_.max_nodes)); }

uint16_t Graph::takeId(size_t arena_bytes) {
    const uint64_t limit = std::min<uint64_t>(config_.max_nodes, 65535);
    const size_t step = arena_bytes + arena_gap;
    uint64_t word = reservation_.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t id = word & 0xFFFF;
        const uint64_t offset = word >> 16;
        if (id >= limit || offset + step > arena_capacity_) return 0;
        const uint64_t next = (id + 1) | ((offset + step) << 16);
        if (reservation_.compare_exchange_weak(word, next, std::memory_order_relaxed)) {
            arena_spans_[id] = ArenaSpan{size_t(offset), uint32_t(arena_bytes)};
            poisonArena(arenas_ + offset, step);  // until the node is made in it
            return uint16_t(id);
        }
    }
}

bool Graph::regrowArena(uint16_t id) {
    const size_t step = node_arena_size + arena_gap;
    uint64_t word = reservation_.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t offset = word >> 16;
        if (offset + step > arena_capacity_) return false;
        const uint64_t next = (word & 0xFFFF) | ((offset + step) << 16);
        if (reservation_.compare_exchange_weak(word, next, std::memory_order_relaxed)) {
            arena_spans_[id] = ArenaSpan{size_t(offset), uint32_t(node_arena_size)};
            poisonArena(arenas_ + offset, step);
            return true;
        }
    }
}

void Graph::populateArenas(size_t begin, size_t end) {
    size_t done = arenas_populated_.load(std::memory_order_relaxed);
    if (end <= done) return;
    const size_t from = std::max(begin, done);
    const size_t to = std::min(arena_capacity_, (end + arena_populate_chunk - 1) / arena_populate_chunk * arena_populate_chunk);
    allocators::populate(arenas_ + from, to - from);
    while (done < to && !arenas_populated_.compare_exchange_weak(done, to, std::memory_order_relaxed)) {
    }
}

uint16_t Graph::reserveNodeId(NodeType type) {
    const size_t need = arenaNeed(toIndex(type));
    const uint16_t cur = takeId(need);
    if (cur == 0) {
        message_log::warning("Node limit reached ({}); node not added", config_.max_nodes);
        return 0;
    }
    const auto sizes = longBufferSizes(type);
    if (!sizes.empty()) pool_.preallocateLongBuffers(cur, sizes.data(), sizes.size());
    if (const ReserveFn reserve = nodeTables().reserve[toIndex(type)]) reserve(pool_, cur);
    // The arena's pages are taken here, so a node made on the audio thread does not
    // take their first-touch faults there. No live node uses this arena yet.
    const size_t offset = arena_spans_[cur].offset;
    populateArenas(offset, offset + need);
    return cur;
}

std::optional<Graph::ArenaPlace> Graph::arenaOwner(const void* pointer, size_t length) const {
    if (!arenas_) return std::nullopt;
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    const auto base = reinterpret_cast<uintptr_t>(arenas_);
    if (address < base || address - base >= arena_capacity_) return std::nullopt;
    const size_t offset = address - base;
    const uint16_t end = nextNodeId();
    for (uint16_t id = 1; id < end && id < config_.max_nodes; ++id) {
        if (!findNode(id)) continue;  // only live nodes' spans are settled
        const ArenaSpan& span = arena_spans_[id];
        if (offset < span.offset || offset - span.offset >= span.size) continue;
        if (length > span.size - (offset - span.offset)) return std::nullopt;
        return ArenaPlace{id, uint32_t(offset - span.offset)};
    }
    return std::nullopt;
}

Status Graph::createNode(uint16_t id, NodeType type) {
    return createNodeWith(id, nodeTables().init[toIndex(type)]);
}

Status Graph::createNodeWith(uint16_t id, NodeInitFn init_fn) {
    invalidateProcessOrder();
    node_lists_valid_ = false;
    if (id == 0 || id >= nextNodeId() || id >= config_.max_nodes) return std::unexpected(Error::NodeNotFound);
    if (slots_[id].id != 0) return std::unexpected(Error::NodeNotFound);  // never initialise a live slot twice
    size_t used = 0;
    bool arena_short = false;
    unpoisonArena(arena(id), arenaSize(id));
    auto node = Node::initWith(id, init_fn, arena(id), arenaSize(id), pool_, &used, &arena_short);
    if (!node && arena_short && arenaSize(id) < node_arena_size) {
        // The node needs more than its type's nodes used before: a whole arena, made
        // present here unless this is the audio thread (which takes no system calls).
        poisonArena(arena(id), arenaSize(id));
        if (!regrowArena(id)) return std::unexpected(Error::OutOfMemory);
        const size_t offset = arena_spans_[id].offset;
        if (!pool_.onAudioThread()) populateArenas(offset, offset + node_arena_size);
        unpoisonArena(arena(id), arenaSize(id));
        node = Node::initWith(id, init_fn, arena(id), arenaSize(id), pool_, &used, &arena_short);
    }
    if (!node) {
        poisonArena(arena(id), arenaSize(id));
        return std::unexpected(node.error());
    }
    poisonArena(static_cast<std::byte*>(arena(id)) + used, arenaSize(id) - used);
    node->id = id;
    node->pool = &pool_;
    slots_[id] = *node;
    if (isPortal(slots_[id])) ++portal_nodes_;
    if (slots_[id].onLoad) slots_[id].onLoad(slots_[id]);
    return {};
}

void Graph::removeNode(uint16_t id) {
    invalidateProcessOrder();
    node_lists_valid_ = false;
    if (id == 0 || id >= nextNodeId() || id >= config_.max_nodes) return;
    message_log::ringWritef("Removing node {}", id);

    // Cables go in batches of the edge scratch: outgoing first, then incoming.
    for (;;) {
        size_t count = 0;
        outgoing_.forEach(id, [&](uint8_t port, Connection c) {
            if (count < edge_scratch_size) edge_scratch_[count++] = Edge{id, c.node, port, c.port};
        });
        incoming_.forEach(id, [&](uint8_t port, Connection c) {
            if (count < edge_scratch_size) edge_scratch_[count++] = Edge{c.node, id, c.port, port};
        });
        if (count == 0) break;
        bool stopped = false;
        for (size_t i = 0; i < count && !stopped; ++i) {
            const Edge& e = edge_scratch_[i];
            stopped = !disconnectPorts(e.source, e.source_port, e.target, e.target_port).has_value();
        }
        if (stopped) break;
    }

    Node& node = slots_[id];
    if (node.id != 0) {
        if (node.nodeType() != NodeType::PortalOut) {
            for (Port& port : node.outputs) {
                if (port.signalKind() != SignalKind::Generic) pool_.freeBuffer(port.kind, port.buffer_index);
                port.storeBufferIndex(0);
            }
        }
        if (node.deinit) node.deinit(node);
        if (isPortal(node)) --portal_nodes_;
        node = Node{};
    }
    outgoing_.removeNode(id);
    incoming_.removeNode(id);
    message_log::ringWritef("Removed node {}", id);
}

bool Graph::cycleCheckReaches(uint16_t source, uint16_t target, uint8_t target_port) {
    clearVisited();
    size_t top = 0;
    traversal_stack_[top++] = target;
    visited_[target] = 1;
    while (top > 0) {
        const uint16_t n = traversal_stack_[--top];
        if (n == source) return true;
        outgoing_.forEach(n, [&](uint8_t, Connection c) {
            const Node* t = findNode(c.node);
            if (!t || visited_[c.node] || t->isLoopBreaker()) return;
            visited_[c.node] = 1;
            traversal_stack_[top++] = c.node;
        });
        const bool cable_into_input0 = n == target && target_port == 0;
        forEachHiddenBusEdge(n, cable_into_input0, [&](uint16_t reader) {
            if (visited_[reader]) return;
            if (n == target && reader == source) return;  // the new cable is a direct one
            visited_[reader] = 1;
            traversal_stack_[top++] = reader;
        });
    }
    return false;
}

Status Graph::connectPortsImpl(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port,
                               bool bulk) {
    invalidateProcessOrder();
    Node* src = findNode(source);
    Node* dst = findNode(target);
    if (source == 0 || target == 0 || source >= nextNodeId() || target >= nextNodeId() ||
        source >= config_.max_nodes || target >= config_.max_nodes) {
        return std::unexpected(Error::NodeNotFound);
    }
    if (!src || !dst || source_port >= src->outputs.size() || target_port >= dst->inputs.size()) {
        return std::unexpected(Error::PortOutOfRange);
    }
    if (dst->inputs[target_port].connection_count != 0) return std::unexpected(Error::PortAlreadyConnected);
    if (!bulk && !dst->isLoopBreaker() && cycleCheckReaches(source, target, target_port)) {
        return std::unexpected(Error::WouldCreateCycle);
    }

    const SignalKind f = src->outputs[source_port].signalKind();
    const SignalKind g = dst->inputs[target_port].signalKind();
    if (f != SignalKind::Generic && g != SignalKind::Generic) {
        if (f != g && listForm(f) != g) return std::unexpected(Error::IncompatiblePortTypes);
    } else {
        std::optional<SignalKind> d;
        if (f == SignalKind::Generic && g == SignalKind::Generic) {
            clearVisited();
            d = GenericPortManager::findConcreteType(*this, source);
            if (!d) {
                clearVisited();
                d = GenericPortManager::findConcreteType(*this, target);
            }
        } else {
            d = f == SignalKind::Generic ? g : f;
        }
        if (d) {
            const uint16_t mask = 1u << kindByte(*d);
            if (f == SignalKind::Generic && !(getNodeSupportedSignalTypes(src->nodeType()) & mask)) {
                return std::unexpected(Error::IncompatiblePortTypes);
            }
            if (g == SignalKind::Generic && !(getNodeSupportedSignalTypes(dst->nodeType()) & mask)) {
                return std::unexpected(Error::IncompatiblePortTypes);
            }
            // The kinds the two ends take must fit as concrete kinds do, before anything
            // is retyped: a list reaching List Insert's input types it with the list's
            // base form, and the list's buffer would be read as one of that kind (the
            // saved pair is refused when the project is opened again).
            const SignalKind f_after =
                f == SignalKind::Generic ? generic_port_manager::resolvedKind(src->type, true, source_port, *d) : f;
            const SignalKind g_after =
                g == SignalKind::Generic ? generic_port_manager::resolvedKind(dst->type, false, target_port, *d) : g;
            if (!kindsFit(f_after, g_after)) return std::unexpected(Error::IncompatiblePortTypes);
            // Nor may the kind retype a cable already made, while its ends were generic,
            // into a pair that does not fit.
            const auto fitsWhereItSpreads = [&](uint16_t from) {
                clearVisited();
                return GenericPortManager::propagationFits(*this, from, *d);
            };
            if ((f == SignalKind::Generic && !fitsWhereItSpreads(source)) ||
                (g == SignalKind::Generic && !fitsWhereItSpreads(target))) {
                return std::unexpected(Error::IncompatiblePortTypes);
            }
            if (f == SignalKind::Generic) {
                clearVisited();
                if (auto r = GenericPortManager::propagateType(*this, source, *d); !r) return r;
                clearVisited();
                if (g == SignalKind::Generic) {
                    if (auto r = GenericPortManager::propagateType(*this, target, *d); !r) return r;
                }
            } else {
                // Only the target end is generic.
                clearVisited();
                if (auto r = GenericPortManager::propagateType(*this, target, *d); !r) return r;
            }
        }
    }

    Port& out = src->outputs[source_port];
    Port& in = dst->inputs[target_port];
    if (!kindsFit(out.signalKind(), in.signalKind())) {
        // Resolution through the rest of the component gave the ends kinds that do not
        // fit: refused, and ends left without a cable take no kind.
        resetGenericPortsIfDisconnected(source);
        resetGenericPortsIfDisconnected(target);
        return std::unexpected(Error::IncompatiblePortTypes);
    }
    const bool promote = listForm(out.signalKind()) == in.signalKind();
    uint64_t list_index = 0;
    if (promote) {
        auto index = pool_.allocateBuffer(in.kind);
        if (!index) return std::unexpected(index.error());
        list_index = *index;
    }
    if (!outgoing_.add(source, source_port, Connection{target, target_port})) {
        if (promote) pool_.freeBuffer(in.kind, list_index);
        return std::unexpected(Error::OutOfMemory);
    }
    if (!incoming_.add(target, target_port, Connection{source, source_port})) {
        outgoing_.remove(source, source_port, Connection{target, target_port});
        if (promote) pool_.freeBuffer(in.kind, list_index);
        return std::unexpected(Error::OutOfMemory);
    }
    ++out.connection_count;
    ++in.connection_count;
    if (promote) {
        ListBuffer& list = pool_.list(list_index);
        list.reset();
        list.rows[0].elements[0] = uint16_t(out.buffer_index);
        list.element_count = 1;
        in.storeBufferIndex(list_index);
    } else {
        in.storeBufferIndex(out.buffer_index);
    }
    if (src->onConnectionsChanged) src->onConnectionsChanged(*src);
    if (dst->onConnectionsChanged) dst->onConnectionsChanged(*dst);
    if (!bulk) refreshPortals();
    return {};
}

Status Graph::disconnectPorts(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    invalidateProcessOrder();
    if (source == 0 || target == 0 || source >= nextNodeId() || target >= nextNodeId() ||
        source >= config_.max_nodes || target >= config_.max_nodes) {
        return std::unexpected(Error::NodeNotFound);
    }
    Node* src = findNode(source);
    Node* dst = findNode(target);
    if (!src || !dst || source_port >= src->outputs.size() || target_port >= dst->inputs.size()) {
        return std::unexpected(Error::PortOutOfRange);
    }
    // A cable that is not recorded is refused before any port, count or map changes.
    bool recorded = false;
    outgoing_.forEachOnPort(source, source_port,
                            [&](Connection c) { recorded |= c.node == target && c.port == target_port; });
    if (!recorded) {
        message_log::ringWrite("warning:   No matching connection found to remove!");
        return std::unexpected(Error::ConnectionNotFound);
    }
    outgoing_.remove(source, source_port, Connection{target, target_port});
    incoming_.remove(target, target_port, Connection{source, source_port});

    Port& out = src->outputs[source_port];
    Port& in = dst->inputs[target_port];
    if (in.connection_count < 2) {
        if (listForm(out.signalKind()) == in.signalKind()) pool_.freeBuffer(in.kind, in.buffer_index);
        in.storeBufferIndex(0);
    }
    if (in.connection_count) --in.connection_count;
    if (out.connection_count) --out.connection_count;
    resetGenericPortsIfDisconnected(source);
    resetGenericPortsIfDisconnected(target);
    if (src->onConnectionsChanged) src->onConnectionsChanged(*src);
    if (dst->onConnectionsChanged) dst->onConnectionsChanged(*dst);
    src->markPortsChanged();
    dst->markPortsChanged();
    refreshPortals();
    return {};
}

void Graph::resetGenericPortsIfDisconnected(uint16_t id) {
    Node* node = findNode(id);
    if (!node) return;
    bool has_generic = false;
    for (const Port& p : node->inputs) has_generic |= p.isGeneric();
    for (const Port& p : node->outputs) has_generic |= p.isGeneric();
    if (!has_generic) return;
    if (outgoing_.hasNode(id) || incoming_.hasNode(id)) return;
    for (Port& p : node->inputs) {
        if (!p.isGeneric()) continue;
        p.storeKind(kindByte(SignalKind::Generic));
        p.storeBufferIndex(0);
    }
    const bool portal_out = node->nodeType() == NodeType::PortalOut;
    for (Port& p : node->outputs) {
        if (!p.isGeneric()) continue;
        // The buffer goes back to the pool, except a portal output's, which is borrowed.
        if (!portal_out && p.signalKind() != SignalKind::Generic) pool_.freeBuffer(p.kind, p.buffer_index);
        p.storeKind(kindByte(SignalKind::Generic));
        p.storeBufferIndex(0);
    }
    node->markPortsChanged();
}

void Graph::refreshNodeLists() {
    if (node_lists_valid_) return;
    const NodeTables& tables = nodeTables();
    const uint16_t end = uint16_t(std::min<uint64_t>(nextNodeId(), config_.max_nodes));
    bus_endpoint_count_ = 0;
    audio_output_count_ = 0;
    for (uint16_t id = 1; id < end; ++id) {
        const Node& node = slots_[id];
        if (node.id == 0) continue;
        if (tables.bus_endpoint[node.type]) bus_endpoint_ids_[bus_endpoint_count_++] = id;
        if (node.nodeType() == NodeType::AudioOutput) audio_output_ids_[audio_output_count_++] = id;
    }
    node_lists_valid_ = true;
}

void Graph::calculateProcessOrder() {
    const uint16_t end = uint16_t(std::min<uint64_t>(nextNodeId(), config_.max_nodes));
    order_count_ = 0;
    order_valid_ = true;
    std::memset(in_degrees_, 0, size_t(config_.max_nodes) * sizeof(uint64_t));

    for (uint16_t id = 1; id < end; ++id) {
        const Node& node = slots_[id];
        if (node.id == 0 || node.isLoopBreaker()) continue;
        in_degrees_[id] = incoming_.count(id);
    }
    for (uint16_t id = 1; id < end; ++id) {
        if (slots_[id].id == 0) continue;
        forEachHiddenBusEdge(id, false, [&](uint16_t reader) { ++in_degrees_[reader]; });
    }

    clearVisited();
    size_t top = 0;
    size_t live = 0;
    for (uint16_t id = 1; id < end; ++id) {
        if (slots_[id].id == 0) continue;
        ++live;
        if (in_degrees_[id] == 0) traversal_stack_[top++] = id;
    }
    bool forced = false;
    uint16_t lowest_unplaced = 1;
    for (;;) {
        if (top == 0) {
            if (order_count_ >= live) break;
            while (lowest_unplaced < end && (slots_[lowest_unplaced].id == 0 || visited_[lowest_unplaced])) {
                ++lowest_unplaced;
            }
            if (lowest_unplaced >= end) break;
            in_degrees_[lowest_unplaced] = 0;
            traversal_stack_[top++] = lowest_unplaced;
            forced = true;
        }
        const uint16_t c = traversal_stack_[--top];
        if (visited_[c]) continue;
        visited_[c] = 1;
        order_[order_count_++] = c;
        auto release = [&](uint16_t t) {
            const Node* node = findNode(t);
            if (!node || node->isLoopBreaker() || visited_[t]) return;
            if (in_degrees_[t] > 0 && --in_degrees_[t] == 0) traversal_stack_[top++] = t;
        };
        outgoing_.forEach(c, [&](uint8_t, Connection conn) { release(conn.node); });
        forEachHiddenBusEdge(c, false, release);
    }
    order_[order_count_] = 0;
    order_[order_count_ + 1] = 0;
    cycle_detected_.store(forced, std::memory_order_release);
    buildExecutionPlan();
}

// Nodes whose type offers a batch process wait in an open run (one per batch function)
// until the run is full, a node reading one of them must run, or the order ends; then
// the run goes into the plan where it stands. A waiting node's inputs were all written
// before its place in the order, and nothing after that place reads its outputs before
// the run is placed, so every node sees what it would have seen. (A batched type is
// self-contained, below, so what the nodes passed over write cannot reach it either.)
//
// A node that reads waiting nodes need not place them all at once:
// - one whose type is self-contained (its process reads only its inputs and state and
//   writes only its outputs and state) waits too, behind every run: the nodes passed over
//   neither read it (their readers are marked as well) nor are read by it (they come
//   later in the order), and it touches nothing else they could see. So a Mixer reading
//   eight oscillators lets the next eight join their run.
// - one whose type offers a batch process joins its own run, which from then on is
//   placed after the runs it reads (each run keeps which runs it reads, directly or
//   through others). So filters reading oscillators and LFOs run side by side too. When
//   it reads a node of its own run (directly or through another run), that run is placed
//   first, with the runs it reads, and the node starts the next; when it reads a waiting
//   self-contained node, everything waiting is placed first.
// - any other places the runs it reads, with the runs those read, and runs where it
//   stands; the other runs stay open behind it (they read nothing it writes and it reads
//   none of them), so a node of a type without a batch process never breaks up the runs
//   of its neighbours. Only when it reads a waiting self-contained node is everything
//   waiting placed first.
void Graph::buildExecutionPlan() {
    struct Run {
        ProcessBatchFn process_batch = nullptr;
        uint8_t reads = 0;  // bit r: reads a node of run r, directly or through other runs
        uint16_t count = 0;
        uint16_t ids[max_process_batch];
    };
    constexpr size_t open_runs = 6;
    constexpr size_t max_waiting_readers = 64;
    // What plan_flush_ holds for a node: bit r when it reads a waiting node of run r, and
    // this bit when it reads a waiting self-contained node.
    constexpr uint8_t reads_waiting_reader = 0x80;
    static_assert(open_runs < 7);
    Run runs[open_runs];
    uint16_t readers[max_waiting_readers];
    size_t reader_count = 0;
    uint16_t placed = 0;
    plan_has_runs_ = false;
    auto markReaders = [&](uint16_t id, uint8_t bit) {
        outgoing_.forEach(id, [&](uint8_t, Connection conn) { plan_flush_[conn.node] |= bit; });
        forEachHiddenBusEdge(id, false, [&](uint16_t reader) { plan_flush_[reader] |= bit; });
    };
    // Once a node runs, its readers no longer wait for it.
    auto unmarkReaders = [&](uint16_t id, uint8_t bit) {
        outgoing_.forEach(id, [&](uint8_t, Connection conn) { plan_flush_[conn.node] &= uint8_t(~bit); });
        forEachHiddenBusEdge(id, false, [&](uint16_t reader) { plan_flush_[reader] &= uint8_t(~bit); });
    };
    auto placeOne = [&](uint16_t id) {
        plan_runs_[placed] = 1;
        plan_[placed++] = id;
    };
    auto place = [&](size_t r) {
        Run& run = runs[r];
        if (run.count == 0) return;
        plan_has_runs_ |= run.count > 1;
        plan_runs_[placed] = uint8_t(run.count);
        for (uint16_t k = 0; k < run.count; ++k) {
            if (k > 0) plan_runs_[placed] = 0;
            plan_[placed++] = run.ids[k];
            unmarkReaders(run.ids[k], uint8_t(1u << r));
        }
        run = Run{};
    };
    // Runs follow the runs they read (a run reads fewer runs than any run reading it);
    // waiting readers may read any run, so they follow all of them.
    auto placeAll = [&] {
        for (;;) {
            size_t next = open_runs;
            for (size_t r = 0; r < open_runs; ++r) {
                if (runs[r].count > 0 && (next == open_runs || std::popcount(runs[r].reads) <
                                                                   std::popcount(runs[next].reads))) {
                    next = r;
                }
            }
            if (next == open_runs) break;
            place(next);
        }
        for (size_t r = 0; r < reader_count; ++r) {
            placeOne(readers[r]);
            unmarkReaders(readers[r], reads_waiting_reader);
        }
        reader_count = 0;
    };

    // Runs go into the plan with the runs they read (a full run, the runs a node of its
    // kind reads through its own, or the runs a node without a batch process reads); the
    // other runs stay open, and forget the runs placed (they are no longer waiting).
    auto placeWithReads = [&](uint8_t runs_placed) {
        uint8_t leaving = runs_placed;
        for (size_t r = 0; r < open_runs; ++r) {
            if (runs_placed & (1u << r)) leaving |= runs[r].reads;
        }
        for (;;) {
            size_t next = open_runs;
            for (size_t r = 0; r < open_runs; ++r) {
                if ((leaving & (1u << r)) && runs[r].count > 0 &&
                    (next == open_runs || std::popcount(runs[r].reads) < std::popcount(runs[next].reads))) {
                    next = r;
                }
            }
            if (next == open_runs) break;
            place(next);
        }
        for (Run& run : runs) run.reads &= uint8_t(~leaving);
    };
    auto placeFull = [&](size_t full) { placeWithReads(uint8_t(1u << full)); };
    // Waiting readers that no longer read anything waiting follow the runs just placed,
    // in order, instead of waiting for the end: the outputs they read are then done with
    // sooner, and their storage can serve the next run (graph/audio_sharing.h). Pass by
    // pass: the readers ready now are placed and release their own readers, whose marks
    // from readers still waiting are then made again; a Mixer of Mixers follows in the
    // next pass.
    auto placeReadyReaders = [&] {
        for (;;) {
            uint16_t ready[max_waiting_readers];
            size_t ready_count = 0, kept = 0;
            for (size_t r = 0; r < reader_count; ++r) {
                const uint16_t id = readers[r];
                if (plan_flush_[id] == 0) ready[ready_count++] = id;
                else readers[kept++] = id;
            }
            if (ready_count == 0) return;
            for (size_t r = 0; r < ready_count; ++r) {
                placeOne(ready[r]);
                unmarkReaders(ready[r], reads_waiting_reader);
            }
            reader_count = kept;
            for (size_t w = 0; w < kept; ++w) markReaders(readers[w], reads_waiting_reader);
        }
    };

    const NodeTables& tables = nodeTables();
    std::memset(plan_flush_, 0, size_t(config_.max_nodes));
    for (uint16_t i = 0; i < order_count_; ++i) {
        const uint16_t id = order_[i];
        const Node& node = slots_[id];
        const bool known_type = node.type < node_type_count;
        const ProcessBatchFn process_batch = known_type ? tables.process_batch[node.type] : nullptr;
        if (!process_batch) {
            if (const uint8_t waits_for = plan_flush_[id]) {
                if (known_type && tables.self_contained[node.type] && reader_count < max_waiting_readers) {
                    readers[reader_count++] = id;
                    markReaders(id, reads_waiting_reader);
                    continue;
                }
                if (waits_for & reads_waiting_reader) {
                    placeAll();
                } else {
                    placeWithReads(waits_for);
                    placeReadyReaders();
                }
            }
            placeOne(id);
            continue;
        }
        size_t r = open_runs;
        for (size_t k = 0; k < open_runs; ++k) {
            if (runs[k].count > 0 && runs[k].process_batch == process_batch) r = k;
        }
        for (size_t k = 0; k < open_runs && r == open_runs; ++k) {
            if (runs[k].count == 0) r = k;
        }
        // The runs it reads, and the runs those read.
        auto readsOf = [&](uint8_t waits_for) {
            uint8_t reads = waits_for;
            for (size_t k = 0; k < open_runs; ++k) {
                if (waits_for & (1u << k)) reads |= runs[k].reads;
            }
            return reads;
        };
        if (plan_flush_[id] & reads_waiting_reader) {
            placeAll();
            r = 0;
        } else if (r < open_runs && (readsOf(plan_flush_[id]) & (1u << r))) {
            // It reads a node of its own run, directly or through a run that reads that
            // run: its run goes first, with what that run reads, and it starts the next.
            placeFull(r);
        }
        if (const uint8_t waits_for = plan_flush_[id]; waits_for && r < open_runs) {
            runs[r].reads |= readsOf(waits_for);
            for (size_t k = 0; k < open_runs; ++k) {
                if (runs[k].reads & (1u << r)) runs[k].reads |= runs[r].reads;
            }
        }
        if (r == open_runs) {
            placeAll();
            r = 0;
        }
        Run& run = runs[r];
        run.process_batch = process_batch;
        run.ids[run.count++] = id;
        markReaders(id, uint8_t(1u << r));
        if (run.count == max_process_batch) {
            placeFull(r);
            placeReadyReaders();
        }
    }
    placeAll();
    plan_[placed] = 0;
    plan_[placed + 1] = 0;
    audio_sharing_.assign(slots_, {plan_, placed}, {plan_runs_, placed}, tables, pool_);
}

void Graph::setAudioSharing(bool enabled) {
    audio_sharing_.setEnabled(enabled, pool_);
    invalidateProcessOrder();
}

void Graph::updatePortals() {
    // Without a portal node, and with no channel left from before, the refresh would walk
    // every node to find nothing: patches of thousands of nodes are then built in time
    // linear in their size.
    if (portals_ && (portal_nodes_ > 0 || portals_->channelCount() > 0)) portals_->updatePortals(*this);
    // Consumers' inputs may now read other buffers: the plan and its storage sharing
    // are made again before the next block.
    invalidateProcessOrder();
}

}  // namespace graph
