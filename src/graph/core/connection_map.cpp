#include "graph/core/connection_map.h"

#include "base/allocators.h"

namespace graph {

Status ConnectionMap::init(uint32_t node_capacity, uint32_t entry_capacity, allocators::MemorySource& memory) {
    deinit();
    memory_ = &memory;
    heads_ = memory.allocateArray<uint32_t>(node_capacity ? node_capacity : 1);
    entries_ = memory.allocateArray<Entry>(entry_capacity ? entry_capacity : 1);
    if (!heads_ || !entries_) {
        deinit();
        return std::unexpected(Error::OutOfMemory);
    }
    node_capacity_ = node_capacity;
    entry_capacity_ = entry_capacity;
    allocators::populate(heads_, size_t(node_capacity) * sizeof(uint32_t));  // written whole below
    // The entries are handed out in order as they are first needed, so starting a map
    // writes none of them; their pages are made present now all the same, as a cable
    // may be made on the audio thread.
    allocators::populate(entries_, size_t(entry_capacity) * sizeof(Entry));
    for (uint32_t n = 0; n < node_capacity; ++n) heads_[n] = none;
    free_head_ = none;
    next_unused_ = 0;
    free_count_ = entry_capacity;
    return {};
}

void ConnectionMap::deinit() {
    if (memory_) {
        memory_->free(heads_);
        memory_->free(entries_);
    }
    memory_ = nullptr;
    heads_ = nullptr;
    entries_ = nullptr;
    node_capacity_ = entry_capacity_ = free_count_ = next_unused_ = 0;
    free_head_ = none;
}

Status ConnectionMap::add(uint16_t node, uint8_t port, Connection connection) {
    if (node >= node_capacity_ || (free_head_ == none && next_unused_ >= entry_capacity_)) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Entries given back first, then the next never used.
    uint32_t e;
    if (free_head_ != none) {
        e = free_head_;
        free_head_ = entries_[e].next;
    } else {
        e = next_unused_++;
    }
    --free_count_;
    entries_[e] = Entry{connection, port, none};
    // Insert after the last entry whose port is not above `port`.
    uint32_t* link = &heads_[node];
    while (*link != none && entries_[*link].port <= port) link = &entries_[*link].next;
    entries_[e].next = *link;
    *link = e;
    return {};
}

RemoveResult ConnectionMap::remove(uint16_t node, uint8_t port, Connection connection) {
    if (!hasNode(node)) return RemoveResult::NodeMissing;
    uint32_t found = none;
    uint32_t last = none;       // the port's last entry
    uint32_t* last_link = nullptr;
    for (uint32_t* link = &heads_[node]; *link != none; link = &entries_[*link].next) {
        const Entry& entry = entries_[*link];
        if (entry.port < port) continue;
        if (entry.port > port) break;
        if (found == none && entry.connection.node == connection.node && entry.connection.port == connection.port) {
            found = *link;
        }
        last = *link;
        last_link = link;
    }
    if (last == none) return RemoveResult::PortMissing;
    if (found == none) return RemoveResult::EntryMissing;
    // The port's last entry takes the removed entry's place.
    entries_[found].connection = entries_[last].connection;
    *last_link = entries_[last].next;
    entries_[last].next = free_head_;
    free_head_ = last;
    ++free_count_;
    return RemoveResult::Removed;
}

void ConnectionMap::removeNode(uint16_t node) {
    if (node >= node_capacity_) return;
    uint32_t e = heads_[node];
    while (e != none) {
        const uint32_t next = entries_[e].next;
        entries_[e].next = free_head_;
        free_head_ = e;
        ++free_count_;
        e = next;
    }
    heads_[node] = none;
}

bool ConnectionMap::hasPort(uint16_t node, uint8_t port) const { return countOnPort(node, port) > 0; }

size_t ConnectionMap::count(uint16_t node) const {
    size_t n = 0;
    forEach(node, [&](uint8_t, Connection) { ++n; });
    return n;
}

size_t ConnectionMap::countOnPort(uint16_t node, uint8_t port) const {
    size_t n = 0;
    forEachOnPort(node, port, [&](Connection) { ++n; });
    return n;
}

bool ConnectionMap::contains(uint16_t node, uint16_t other_node) const {
    bool found = false;
    forEach(node, [&](uint8_t, Connection c) { found |= c.node == other_node; });
    return found;
}

}  // namespace graph
