#pragma once
// Connection records: every cable is kept twice, by source (outgoing map) and by
// target (incoming map). Storage is taken once when the Graph is built, so adding a
// cable on the audio thread never allocates; a full table refuses with OutOfMemory.
//
// Each node's entries form one list ordered by its own port number; within one port
// the cables keep the order they were made in, and a removal moves the port's last
// entry into the removed entry's place.
#include <cstdint>

#include "base/error.h"

namespace allocators {
class MemorySource;
}

namespace graph {

struct Connection {
    uint16_t node = 0;  // outgoing: the target node; incoming: the source node
    uint8_t port = 0;   // outgoing: the target's input; incoming: the source's output
};

enum class RemoveResult : uint8_t { Removed, NodeMissing, PortMissing, EntryMissing };

class ConnectionMap {
public:
    ConnectionMap() = default;
    ConnectionMap(const ConnectionMap&) = delete;
    ConnectionMap& operator=(const ConnectionMap&) = delete;

    Status init(uint32_t node_capacity, uint32_t entry_capacity, allocators::MemorySource& memory);
    void deinit();

    // Appends `connection` to the list of (node, port). OutOfMemory when the table is full.
    Status add(uint16_t node, uint8_t port, Connection connection);
    RemoveResult remove(uint16_t node, uint8_t port, Connection connection);
    // Drops every entry of `node`.
    void removeNode(uint16_t node);

    bool hasNode(uint16_t node) const { return node < node_capacity_ && heads_[node] != none; }
    bool hasPort(uint16_t node, uint8_t port) const;
    size_t count(uint16_t node) const;
    size_t countOnPort(uint16_t node, uint8_t port) const;
    bool contains(uint16_t node, uint16_t other_node) const;  // any entry naming other_node
    size_t freeEntries() const { return free_count_; }

    // Calls f(port, connection) for every entry of `node`, ports in increasing order.
    template <typename F>
    void forEach(uint16_t node, F&& f) const {
        if (node >= node_capacity_) return;
        for (uint32_t e = heads_[node]; e != none; e = entries_[e].next) f(entries_[e].port, entries_[e].connection);
    }
    template <typename F>
    void forEachOnPort(uint16_t node, uint8_t port, F&& f) const {
        if (node >= node_capacity_) return;
        for (uint32_t e = heads_[node]; e != none; e = entries_[e].next) {
            if (entries_[e].port == port) f(entries_[e].connection);
            else if (entries_[e].port > port) break;
        }
    }

private:
    static constexpr uint32_t none = UINT32_MAX;
    struct Entry {
        Connection connection;
        uint8_t port;
        uint32_t next;
    };

    allocators::MemorySource* memory_ = nullptr;
    uint32_t node_capacity_ = 0;
    uint32_t* heads_ = nullptr;
    Entry* entries_ = nullptr;
    uint32_t entry_capacity_ = 0;
    uint32_t free_head_ = none;  // entries given back, most recent first
    uint32_t next_unused_ = 0;   // entries from here on were never handed out
    uint32_t free_count_ = 0;
};

}  // namespace graph
