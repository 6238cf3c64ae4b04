/*
 * Builds the per-type node tables once, on the first call of nodeTables(), and hands them out
 * read-only from then on. The GUI pointers sit apart in atomic arrays, so they can be registered
 * without touching those tables.
 */
#include "graph/registry/node_tables.h"

#include <atomic>

#include "graph/registry/node_registry.h"

namespace graph {

namespace {

Result<Node> refuseUnbuiltType(uint16_t, allocators::MemorySource&, pools::SignalDataPool&) {
    return std::unexpected(Error::UnsupportedType);
}

NodeTables buildTables() {
    NodeTables tables;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        // Each row gets its placeholder before the families register, so a type that no family
        // adds still has a name and an init that refuses.
        tables.defs[t] = NodeDef{.name = getNodeDisplayName(NodeType(t))};
        tables.init[t] = refuseUnbuiltType;
    }
    registerAllNodeTypes(tables);
    return tables;
}

std::array<std::atomic<SetupGUIFn>, node_type_count> setup_gui_table{};
std::array<std::atomic<RefreshGUIFn>, node_type_count> refresh_gui_table{};

}  // namespace

const NodeTables& nodeTables() {
    static const NodeTables tables = buildTables();
    return tables;
}

bool isNodeTypeDefined(NodeType type) { return nodeTables().defined[toIndex(type)]; }

void registerNodeGUI(NodeType type, SetupGUIFn setup, RefreshGUIFn refresh) {
    setup_gui_table[toIndex(type)].store(setup, std::memory_order_relaxed);
    refresh_gui_table[toIndex(type)].store(refresh, std::memory_order_relaxed);
}

SetupGUIFn nodeSetupGUI(NodeType type) { return setup_gui_table[toIndex(type)].load(std::memory_order_relaxed); }

RefreshGUIFn nodeRefreshGUI(NodeType type) {
    return refresh_gui_table[toIndex(type)].load(std::memory_order_relaxed);
}

}  // namespace graph
