#pragma once
// The per-type tables: definition, init and GUI set-up, one entry per NodeType.
// Each node family fills its rows from one registration function kept beside its code
// (`registerMixerNodes(NodeTables&)`), called from graph/nodes/register_all.cpp.
// A type whose family is not built yet keeps a placeholder definition (its display
// name, no flags, no ports) and an init that refuses with UnsupportedType.
#include <array>
#include <span>

#include "graph/node.h"
#include "graph/node_def.h"

namespace allocators {
class MemorySource;
}

namespace graph {

using SetupGUIFn = Status (*)(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);
// What a generic port of the type takes when kind `kind` reaches it.
using ResolvedTypeFn = SignalKind (*)(bool is_output, uint8_t port, SignalKind kind);
// How a node takes part in the mixer buses: a sender (Mixer Channel, Mixer Return) has
// 17 send levels and 17 bus buffer indices the block fills in; a reader (Mixer Tap)
// has a bus id and one bus buffer index.
struct BusEndpoint {
    enum class Role : uint8_t { none, sender, reader };
    Role role = Role::none;
    const float* send_levels = nullptr;
    uint64_t* bus_buffers = nullptr;
    int32_t bus_id = 0;
};
using BusEndpointFn = BusEndpoint (*)(Node& node);

struct NodeTables {
    std::array<NodeDef, node_type_count> defs{};
    std::array<NodeInitFn, node_type_count> init{};
    std::array<bool, node_type_count> defined{};  // has its real definition
    std::array<ResolvedTypeFn, node_type_count> resolved_type{};    // absent: the kind itself
    std::array<BusEndpointFn, node_type_count> bus_endpoint{};  // absent: not on a bus

    // Registers a type's definition and init.
    void add(NodeType type, const NodeDef& def, NodeInitFn init_fn) {
        defs[toIndex(type)] = def;
        init[toIndex(type)] = init_fn;
        defined[toIndex(type)] = true;
    }
};

// The tables, built on first use from every family's registration function.
const NodeTables& nodeTables();

// Fills `tables` with every built family (graph/nodes/register_all.cpp).
void registerAllNodeTypes(NodeTables& tables);

// True when the type's family is built: it has its definition and its init.
bool isNodeTypeDefined(NodeType type);

// GUI side, registered by the user interface at start-up; the engine only stores and
// calls these pointers. Main thread.
void registerNodeGUI(NodeType type, SetupGUIFn setup, RefreshGUIFn refresh);
SetupGUIFn nodeSetupGUI(NodeType type);
RefreshGUIFn nodeRefreshGUI(NodeType type);

}  // namespace graph
