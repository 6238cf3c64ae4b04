#pragma once
// The live node record: ports and state in the node's arena, the process function
// and hooks as plain function pointers.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/registry/node_type.h"
#include "graph/core/signal_kind.h"

namespace allocators {
class MemorySource;
}
namespace gui {
struct GUINode;
}

namespace graph {

namespace pools {
class SignalDataPool;
}

struct Node;
struct SampleDropInfo;  // made by the canvas's sample drag and drop; read by nodes that take drops

using ProcessFn = void (*)(Node& node);
// Processes several nodes at once, exactly as processing each in turn would. The Graph
// hands it only nodes whose types share the function and that do not read one another's
// outputs (at most max_process_batch). A type offers one through its node tables where
// several nodes can share the work, such as oscillators stepping their phases side by
// side. The Graph may run such a node later than its place in the order, so its process,
// like a self-contained one (NodeTables::self_contained), touches only its inputs, outputs
// and state (and settings no node writes, such as the tempo).
using ProcessBatchFn = void (*)(Node* const* nodes, uint16_t count);
inline constexpr uint16_t max_process_batch = 64;
// The batch process of types whose nodes gain nothing from sharing their work (each
// node's block is one pass over its frames already) but whose nodes should still wait
// in the plan's runs beside their neighbours: each node's own process, in turn. Nodes of
// any such types may share one run. Audio thread.
void processEachInTurn(Node* const* nodes, uint16_t count);
using NodeHookFn = void (*)(Node& node);
using RefreshGUIFn = void (*)(gui::GUINode& gui_node, Node& node);
using SampleDropFn = void (*)(Node& node, std::string_view path, const SampleDropInfo& info);
// A node type's init: builds the node's ports and state in its arena.
using NodeInitFn = Result<Node> (*)(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// The most arena bytes any node may take. Each node's arena is as large as its type
// needs (arenaNeed), so the arenas of small nodes share pages.
inline constexpr size_t node_arena_size = 50432;
// Arenas start on cache lines.
inline constexpr size_t arena_alignment = 64;

namespace node_flag_bits {
inline constexpr uint8_t ports_changed = 1 << 0;  // a port's kind changed or a cable went
inline constexpr uint8_t loop_breaker = 1 << 1;   // inputs do not count for the process order
}  // namespace node_flag_bits

void processNothing(Node& node);

struct Node {
    std::span<Port> inputs;
    std::span<Port> outputs;
    ProcessFn process = processNothing;
    NodeHookFn onPause = nullptr;
    NodeHookFn onPlay = nullptr;
    NodeHookFn onConnectionsChanged = nullptr;
    NodeHookFn deinit = nullptr;
    RefreshGUIFn refreshGUI = nullptr;
    NodeHookFn onDeserialize = nullptr;
    NodeHookFn onLoad = nullptr;
    SampleDropFn onSampleDrop = nullptr;
    void* state = nullptr;
    pools::SignalDataPool* pool = nullptr;
    uint16_t id = 0;  // 0: empty slot
    uint16_t type = 0;
    uint8_t flags = 0;

    NodeType nodeType() const { return NodeType(type); }
    // Loaded atomically: the main thread takes the ports-changed bit of the same byte
    // while the audio thread orders the nodes.
    bool isLoopBreaker() const {
        return (std::atomic_ref(const_cast<uint8_t&>(flags)).load(std::memory_order_relaxed) &
                node_flag_bits::loop_breaker) != 0;
    }
    template <typename T>
    T& data() const { return *static_cast<T*>(state); }

    // The ports-changed bit is set by whichever thread edits the Graph and read and
    // cleared by the main thread once per frame; the port kinds stored before the bit is
    // set are seen by the thread that takes it (release, acquire).
    void markPortsChanged() { std::atomic_ref(flags).fetch_or(node_flag_bits::ports_changed, std::memory_order_release); }
    bool takePortsChanged() {
        return (std::atomic_ref(flags).fetch_and(uint8_t(~node_flag_bits::ports_changed), std::memory_order_acq_rel) &
                node_flag_bits::ports_changed) != 0;
    }

    // Makes a live node of `type` with id `id` in `arena` (node_arena_size bytes):
    // runs the type's init and gives every non-generic output its buffer. On failure
    // nothing stays taken from the pool.
    static Result<Node> init(uint16_t id, NodeType type, void* arena, pools::SignalDataPool& pool);
    // The same with an explicit init function (the few callers that create a known type
    // directly, and tests).
    static Result<Node> initWith(uint16_t id, NodeInitFn init_fn, void* arena, pools::SignalDataPool& pool);
    // The same in an arena of `arena_size` bytes. `used` receives the bytes the init
    // took; `arena_short` is set when the init failed because the arena was too small.
    static Result<Node> initWith(uint16_t id, NodeInitFn init_fn, void* arena, size_t arena_size,
                                 pools::SignalDataPool& pool, size_t* used, bool* arena_short);
};

// The most arena bytes a node of type index `type` has taken at init in this process; 0
// before the first one is made. Lets an id's reservation touch only the pages its node
// will use. Any thread.
size_t arenaUse(uint16_t type);
// The arena a new node of type index `type` is given: what its type has used, rounded up
// to whole cache lines, or node_arena_size while no node of the type has been made.
size_t arenaNeed(uint16_t type);

// Helpers for node inits: allocate ports from the arena and fill them from the
// type's port definitions, inputs and outputs numbered apart.
struct PortDef;
struct ParamDef;
Result<std::span<Port>> allocatePorts(allocators::MemorySource& arena, size_t count);
// Builds the inputs and outputs of `node` from `defs`, then appends one input for each
// parameter of `params` that has a modulation input, in parameter order, of the kind
// its definition names. The first modulation input's index is the number of static
// inputs.
Status buildPortsFromDefs(Node& node, allocators::MemorySource& arena, std::span<const PortDef> defs,
                          std::span<const ParamDef> params = {});
// The whole init of a node without state of its own: its ports from `defs`, its
// processing `process`, its type and id, and the pool it reads its buffers from.
Result<Node> initStatelessNode(NodeType type, std::span<const PortDef> defs, ProcessFn process, uint16_t id,
                               allocators::MemorySource& arena, pools::SignalDataPool& pool);

template <typename T>
Result<T*> allocateState(allocators::MemorySource& arena);

}  // namespace graph

#include "base/allocators.h"

namespace graph {
template <typename T>
Result<T*> allocateState(allocators::MemorySource& arena) {
    static_assert(sizeof(T) <= node_arena_size, "node state must fit the node arena");
    void* memory = arena.allocate(sizeof(T), alignof(T));
    if (!memory) return std::unexpected(Error::OutOfMemory);
    return new (memory) T{};
}
}  // namespace graph
