#pragma once
// The one engine graph: node slots indexed by node id, one arena per node (packed: each
// as large as its type needs, small nodes sharing pages), the signal
// pool, the connection maps, the process order and its scratch, the mixer-bus tables.
// Its capacities are fixed until it is rebuilt.
//
// The Graph belongs to one thread at a time: the audio thread while it processes a
// block, or the main thread inside an edit scope. Its operations take no locks and
// share the scratch arrays, so two of them never run at the same time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "graph/core/audio_sharing.h"
#include "graph/core/commands.h"
#include "graph/core/connection_map.h"
#include "graph/core/graph_config.h"
#include "graph/core/node.h"
#include "graph/registry/node_type.h"
#include "graph/core/pools.h"

namespace graph {

// The flat form of one cable.
struct Edge {
    uint16_t source = 0;
    uint16_t target = 0;
    uint8_t source_port = 0;
    uint8_t target_port = 0;
};

inline constexpr size_t bus_count = 17;        // 0 the master, 1 to 16 groups
inline constexpr size_t max_bus_readers = 32;  // Mixer Taps per bus
inline constexpr size_t edge_scratch_size = 10000;
// Cables the connection tables hold, per node slot.
inline constexpr uint32_t cables_per_node = 16;

struct MixerBusTables {
    uint64_t buffers[bus_count] = {};  // audio pool indices, taken when the Graph is built
    uint16_t sender_count[bus_count] = {};
    uint16_t readers[bus_count][max_bus_readers] = {};
    uint8_t reader_count[bus_count] = {};
    uint8_t in_use[bus_count] = {};
    uint64_t signature = 0;
};

inline constexpr size_t probe_ring_size = 65536;

// What the GUI's scopes and analysers read: one port's samples, block after block.
struct Probe {
    std::atomic<uint64_t> write_index{0};
    float left[probe_ring_size] = {};
    float right[probe_ring_size] = {};
    std::atomic<uint16_t> node{0};
    std::atomic<uint8_t> port{0};
    std::atomic<uint8_t> is_output{1};
    std::atomic<uint8_t> kind{0};
    std::atomic<uint8_t> enabled{0};
};

// Block-to-block state of the transport and the ORCA clock scan.
struct TransportState {
    uint8_t previous_state = 0;
    uint8_t reset_debounce = 0;
    double position = 0;  // beats
    uint8_t previous_clock_gate = 0;
    uint64_t samples_since_tick = 0;
    uint64_t tick_interval = 0;
    uint32_t seen_jump_count = 0;
    uint32_t seen_stop_count = 0;
};

class CommandRing;
class ResponseRing;
class PortalManager;

class Graph {
public:
    Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    // Process-wide Graphs are torn down explicitly, in the program's shutdown order;
    // deinit is idempotent, so the destructor then does nothing.
    ~Graph() { deinit(); }

    // Builds every table with the capacities of `config`. Main thread. OutOfMemory
    // when anything cannot be allocated; nothing stays allocated then.
    Status init(CommandRing* commands, ResponseRing* responses, const GraphConfig& config);
    // Releases everything (node deinit hooks first). Main thread, engine paused. A
    // second call does nothing.
    void deinit();
    bool initialised() const { return slots_ != nullptr; }

    // Reserves the next node id and pre-allocates the type's long buffers. 0 when the
    // node limit is reached. Main thread.
    uint16_t reserveNodeId(NodeType type);
    // Makes a node of `type` in slot `id` (reserved before), stores it and runs its
    // onLoad hook. Refuses an id that was never reserved or whose slot is taken.
    Status createNode(uint16_t id, NodeType type);
    // The same with a given init function (types created directly, and tests).
    Status createNodeWith(uint16_t id, NodeInitFn init_fn);
    // The main-thread way to add a user-plugin node: inside an edit scope, creates the
    // node for registry entry `index` in the reserved slot `id` (init, then onLoad, so
    // neither allocation nor the plugin's own set-up runs on the audio thread), and posts
    // the node-added answer (success or not) like an add through the command ring.
    Status addUserPluginNodeMainThread(uint16_t index, uint16_t id);
    // The same for a VST3 node of catalogue entry `index` (the plugin is created here).
    Status addVst3NodeMainThread(uint16_t index, uint16_t id);
    // Disconnects every cable of the node, returns its output buffers, runs its
    // deinit and empties its slot.
    void removeNode(uint16_t id);

    // Joins output `source_port` of `source` to input `target_port` of `target`.
    // `bulk`: main-thread bulk edits skip the cycle check and the portal refresh.
    Status connectPortsImpl(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port, bool bulk);
    Status disconnectPorts(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
    // Makes a node's generic ports generic again when it has no cable left.
    void resetGenericPortsIfDisconnected(uint16_t id);

    // One engine block: commands, pause handshake, transport, global clock, ORCA,
    // mixer buses, every node in order, probe. Audio thread, graph lock held.
    void process();

    // The processor cycles each node took, summed over the blocks since the cost window
    // began (a node of a batch run is given an equal share of the run's cycles). The audio
    // callback opens a window for its blocks and closes it after; a window opened untimed
    // counts nothing, and outside a window process() reads no counter (a read costs about
    // as much as the cheapest nodes). Audio thread, graph lock held.
    void beginCostWindow(bool timed) {
        ++cost_window_;
        cost_timing_ = timed;
    }
    void endCostWindow() { cost_timing_ = false; }
    struct HeavyNode {
        uint16_t id = 0;
        uint16_t type = 0;    // its NodeType
        uint64_t cycles = 0;  // 0: no entry
    };
    // The three live nodes with the most cycles in the window, most first (a node only
    // displaces a smaller count). Allocates nothing.
    void heaviestNodes(std::span<HeavyNode, 3> out) const;
    // Executes every waiting command, answering each on the response ring.
    void drainCommandQueue();
    void writeProbe(const Node& node);
    Probe& probe() { return *probe_; }
    // The pause handshake for a thread that holds the graph lock while no block runs:
    // the pause hooks, then paused-seen. Main thread inside an edit scope.
    void acknowledgePause();

    // The mixer-bus pass of a block on its own (tests).
    void routeBusesForTesting() { routeBuses(); }

    // Refreshes the portal links (after a project load, or a channel name change).
    void updatePortals();
    PortalManager& portals() { return *portals_; }

    // Orders the live nodes so that each runs after its sources.
    void calculateProcessOrder();
    // The order as the next blocks run it (see plan_); valid with the process order.
    std::span<const uint16_t> executionPlan() const { return {plan_, order_count_}; }
    std::span<const uint8_t> executionRuns() const { return {plan_runs_, order_count_}; }
    void invalidateProcessOrder() {
        order_count_ = 0;
        order_valid_ = false;
    }
    bool processOrderValid() const { return order_valid_; }
    // Audio outputs that live only within a block share storage (graph/audio_sharing.h);
    // on by default. Turning it off takes effect at once; either way the plan is remade.
    void setAudioSharing(bool enabled);
    const AudioSharing& audioSharing() const { return audio_sharing_; }
    std::span<const uint16_t> processOrder() const { return {order_, order_count_}; }
    bool cycleDetected() const { return cycle_detected_.load(std::memory_order_acquire); }

    // The live node with this id, or null.
    Node* findNode(uint16_t id);
    const Node* findNode(uint16_t id) const;
    bool isLive(uint16_t id) const { return findNode(id) != nullptr; }
    // The live Audio Output nodes in id order, for the device mix after each block.
    // Audio thread, or whichever thread owns the Graph.
    std::span<const uint16_t> audioOutputNodes() {
        refreshNodeLists();
        return {audio_output_ids_, audio_output_count_};
    }
    // Slot access for loops over every id below nextNodeId().
    Node& slot(uint16_t id) { return slots_[id]; }
    uint16_t nextNodeId() const { return uint16_t(reservation_.load(std::memory_order_relaxed) & 0xFFFF); }
    uint32_t maxNodes() const { return uint32_t(config_.max_nodes); }
    const GraphConfig& config() const { return config_; }
    // A reserved id's arena and its size in bytes (what the node's type needs, whole
    // cache lines; node_arena_size for a type not made before). Ids below nextNodeId().
    void* arena(uint16_t id) const { return arenas_ + arena_spans_[id].offset; }
    size_t arenaSize(uint16_t id) const { return arena_spans_[id].size; }
    // The live node whose arena holds all of [pointer, pointer + length), with the offset
    // of `pointer` in it.
    struct ArenaPlace {
        uint16_t id = 0;
        uint32_t offset = 0;
    };
    std::optional<ArenaPlace> arenaOwner(const void* pointer, size_t length) const;

    SignalDataPool& pool() { return pool_; }
    const SignalDataPool& pool() const { return pool_; }
    const ConnectionMap& outgoing() const { return outgoing_; }
    const ConnectionMap& incoming() const { return incoming_; }
    MixerBusTables& buses() { return buses_; }

    // Mixer-bus senders: a Mixer Channel or Mixer Return node whose input 0 has a cable
    // sends to every bus with a positive level. Calls f(reader) for each hidden edge
    // from `sender` to a Mixer Tap (loop breakers and readers with a direct cable into
    // the sender excluded). `extra_input0`: treat input 0 as connected (cycle check of a
    // cable into it).
    template <typename F>
    void forEachHiddenBusEdge(uint16_t sender, bool extra_input0, F&& f) const;

    // Scratch shared by the operations (one entry per node id).
    uint8_t* visitedFlags() { return visited_; }
    void clearVisited();

    // Generic-port resolution scratch: (node, kind) pairs.
    struct WorkItem {
        uint16_t node;
        uint8_t kind;
    };
    WorkItem* workStack() { return work_stack_; }
    size_t workStackCapacity() const { return work_capacity_; }

    CommandRing* commandRing() const { return commands_; }
    ResponseRing* responseRing() const { return responses_; }

    // Set while a rebuild is needed for the GUI's own bookkeeping (frames processed).
    uint64_t frames_processed = 0;
    std::atomic<uint8_t> paused{1};
    std::atomic<uint8_t> paused_seen{1};
    std::atomic<uint8_t> processing{0};

private:
    void buildExecutionPlan();
    // Every node of the plan in turn (batch runs together), with or without counting
    // each node's cycles.
    template <bool timed>
    void runPlan(bool probing, uint16_t probed);
    bool cycleCheckReaches(uint16_t source, uint16_t target, uint8_t target_port);
    void refreshPortals() { updatePortals(); }
    void runTransport(uint8_t now, bool& reset_pulse);
    void fillGlobalBuffers(uint8_t now, bool reset_pulse);
    void runOrca();
    void routeBuses();
    // The per-block passes that look at one kind of node use lists of their ids instead
    // of scanning every slot; the lists are rebuilt after a node comes or goes.
    void refreshNodeLists();
    void addConverter(const GraphCommand& command, uint16_t& converter, Error& error);
    bool postResponse(const GraphResponse& response);

    GraphConfig config_{};
    CommandRing* commands_ = nullptr;
    ResponseRing* responses_ = nullptr;

    // Takes the next id and an arena of `arena_bytes` for it in one step (either thread
    // may reserve: the main thread for new nodes, the audio thread for converters).
    // 0 when the node limit is reached.
    uint16_t takeId(size_t arena_bytes);
    // Moves id's arena to a fresh one of node_arena_size bytes (a node that needed more
    // than its type had used). False when the arena space is used up.
    bool regrowArena(uint16_t id);
    // Makes the pages of [begin, end) of the arena space present, ahead in whole chunks.
    // Main thread.
    void populateArenas(size_t begin, size_t end);

    Node* slots_ = nullptr;
    // Arena space: ids take their arenas from it in reservation order, bump-allocated.
    struct ArenaSpan {
        size_t offset = 0;
        uint32_t size = 0;
    };
    std::byte* arenas_ = nullptr;
    size_t arena_capacity_ = 0;
    ArenaSpan* arena_spans_ = nullptr;
    std::atomic<size_t> arenas_populated_{0};  // arena space bytes made present
    SignalDataPool pool_;
    ConnectionMap outgoing_;
    ConnectionMap incoming_;
    MixerBusTables buses_{};

    uint16_t* bus_endpoint_ids_ = nullptr;
    uint16_t bus_endpoint_count_ = 0;
    uint16_t* audio_output_ids_ = nullptr;
    uint16_t audio_output_count_ = 0;
    bool node_lists_valid_ = false;

    uint16_t* traversal_stack_ = nullptr;
    uint16_t* order_ = nullptr;
    uint16_t order_count_ = 0;
    // How a block runs the order: node ids, with runs of nodes of one type that offer a
    // batch process gathered together. plan_runs_[i] is the length of the run that
    // starts at i (1 for a node run alone); plan_flush_ marks nodes that read a node
    // waiting in a run, which must run before them.
    uint16_t* plan_ = nullptr;
    uint8_t* plan_runs_ = nullptr;
    uint8_t* plan_flush_ = nullptr;
    bool plan_has_runs_ = false;
    // Per node slot: cycles in the window `window`; a count from an earlier window is 0.
    struct NodeCost {
        uint64_t cycles = 0;
        uint32_t window = 0;
    };
    NodeCost* node_costs_ = nullptr;
    uint32_t cost_window_ = 1;
    bool cost_timing_ = false;
    void addCost(uint16_t id, uint64_t cycles) {
        NodeCost& cost = node_costs_[id];
        cost.cycles = (cost.window == cost_window_ ? cost.cycles : 0) + cycles;
        cost.window = cost_window_;
    }
    AudioSharing audio_sharing_;
    bool order_valid_ = false;
    uint64_t* in_degrees_ = nullptr;
    uint8_t* visited_ = nullptr;
    Edge* edge_scratch_ = nullptr;
    WorkItem* work_stack_ = nullptr;
    size_t work_capacity_ = 0;
    Probe* probe_ = nullptr;
    PortalManager* portals_ = nullptr;
    uint32_t portal_nodes_ = 0;  // live Portal In and Portal Out nodes
    TransportState transport_{};
    uint16_t ticks_[512] = {};

    bool midi_open_ = false;
    // The next id (low 16 bits) and the next free arena offset (above) in one word, so
    // an id and its arena are taken together.
    std::atomic<uint64_t> reservation_{1};
    std::atomic<bool> cycle_detected_{false};
};

// --- inline ---------------------------------------------------------------------------

inline Node* Graph::findNode(uint16_t id) {
    if (id == 0 || id >= nextNodeId() || id >= config_.max_nodes || slots_[id].id == 0) return nullptr;
    return &slots_[id];
}
inline const Node* Graph::findNode(uint16_t id) const { return const_cast<Graph*>(this)->findNode(id); }

}  // namespace graph

#include "graph/registry/node_tables.h"

namespace graph {

template <typename F>
void Graph::forEachHiddenBusEdge(uint16_t sender, bool extra_input0, F&& f) const {
    Node* node = const_cast<Graph*>(this)->findNode(sender);
    if (!node) return;
    const BusEndpointFn endpoint_of = nodeTables().bus_endpoint[node->type];
    if (!endpoint_of) return;
    const bool input_connected = !node->inputs.empty() && node->inputs[0].connection_count > 0;
    if (!input_connected && !extra_input0) return;
    const BusEndpoint endpoint = endpoint_of(*node);
    if (endpoint.role != BusEndpoint::Role::sender || !endpoint.send_levels) return;
    const float* levels = endpoint.send_levels;
    for (size_t bus = 0; bus < bus_count; ++bus) {
        if (!(levels[bus] > 0.0f)) continue;
        for (size_t r = 0; r < buses_.reader_count[bus] && r < max_bus_readers; ++r) {
            const uint16_t reader = buses_.readers[bus][r];
            const Node* reader_node = findNode(reader);
            if (!reader_node || reader_node->isLoopBreaker()) continue;
            if (incoming_.contains(sender, reader)) continue;  // a direct cable drops the hidden edge
            f(reader);
        }
    }
}

}  // namespace graph
