/*
 * Builds a hash table from channel name to source buffer, then writes that buffer and its kind
 * into matching Portal Out outputs and their consumers. init sizes the table once; updatePortals
 * refills it, inserting the Portal Ins in a first pass and looking names up in a second. Consumers
 * that can't take the channel's kind are disconnected by updateConnectedPortsFromPortal. Entries
 * borrow their name characters from node data, so a lookup relies on that data staying in place
 * since the last refresh.
 */
#include "graph/services/portal_manager.h"

#include <cstring>

#include "base/allocators.h"
#include "graph/core/graph.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"

namespace graph {

namespace {
// FNV-1a over the bytes. The cast to uint8_t keeps a negative char from sign-extending into the
// high bits of h.
uint64_t hashName(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : name) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h;
}
}  // namespace

Status PortalManager::init(uint32_t node_capacity, allocators::MemorySource& memory) {
    deinit();
    // A power of two lets a mask wrap the slot index. A node capacity of 100 gives 256, the first
    // power not below 200.
    uint32_t capacity = 16;
    while (capacity < node_capacity * 2u && capacity < (1u << 30)) capacity <<= 1;
    entries_ = memory.allocateArray<Entry>(capacity);
    // deinit has left capacity_ at 0, so after this failure insert and find return early instead
    // of touching a null table.
    if (!entries_) return std::unexpected(Error::OutOfMemory);
    allocators::populate(entries_, size_t(capacity) * sizeof(Entry));  // written whole below
    for (uint32_t i = 0; i < capacity; ++i) new (&entries_[i]) Entry{};
    memory_ = &memory;
    capacity_ = capacity;
    count_ = 0;
    updating_ = false;
    return {};
}

void PortalManager::deinit() {
    if (memory_) memory_->free(entries_);
    memory_ = nullptr;
    entries_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

bool PortalManager::insert(std::string_view name, PortalInfo info) {
    if (capacity_ == 0) return false;
    uint32_t slot = uint32_t(hashName(name)) & (capacity_ - 1);
    for (uint32_t probes = 0; probes < capacity_; ++probes, slot = (slot + 1) & (capacity_ - 1)) {
        Entry& e = entries_[slot];
        if (!e.used) {
            // Checked only on reaching a free slot, so a name already present can still be updated
            // at the limit. With 16 slots 12 names fit: a 13th gives 65 > 64.
            if ((count_ + 1) * 5 > size_t(capacity_) * 4) return false;  // kept at most 80 % full
            e = Entry{name.data(), uint32_t(name.size()), info, true};
            ++count_;
            return true;
        }
        if (std::string_view(e.name, e.length) == name) {
            e.info = info;  // a later Portal In of the same name wins
            return true;
        }
    }
    return false;
}

const PortalInfo* PortalManager::find(std::string_view name) const {
    if (capacity_ == 0) return nullptr;
    uint32_t slot = uint32_t(hashName(name)) & (capacity_ - 1);
    for (uint32_t probes = 0; probes < capacity_; ++probes, slot = (slot + 1) & (capacity_ - 1)) {
        const Entry& e = entries_[slot];
        // Probing may stop at the first unused slot because entries are never removed singly;
        // updatePortals clears them all together.
        if (!e.used) return nullptr;
        if (std::string_view(e.name, e.length) == name) return &e.info;
    }
    return nullptr;
}

void PortalManager::updatePortals(Graph& graph) {
    // A nested call returns at once, so it can't clear the map while the loops below are using it.
    if (updating_) return;
    updating_ = true;
    for (uint32_t i = 0; i < capacity_; ++i) entries_[i].used = false;
    count_ = 0;

    const uint16_t end = graph.nextNodeId();
    for (uint16_t id = 1; id < end; ++id) {
        Node* node = graph.findNode(id);
        if (!node || node->nodeType() != NodeType::PortalIn || node->inputs.empty()) continue;
        const std::string_view name = node->data<PortalData>().name();
        const Port& in = node->inputs[0];
        // A Portal In without a cable isn't registered, so its channel has no source unless
        // another Portal In carries it.
        if (name.empty() || in.connection_count == 0) continue;
        if (!insert(name, PortalInfo{in.buffer_index, in.kind})) {
            // Through the audio log ring: the refresh may run on the audio thread.
            message_log::ringWritef("error: Failed to update portal map for channel {}: error.{}", name,
                                    errorName(Error::OutOfMemory));
        }
    }

    // Needs the finished map: a Portal Out may have a lower id than its Portal In.
    for (uint16_t id = 1; id < end; ++id) {
        Node* node = graph.findNode(id);
        if (!node || node->nodeType() != NodeType::PortalOut || node->outputs.empty()) continue;
        Port& out = node->outputs[0];
        const std::string_view name = node->data<PortalData>().name();
        if (name.empty()) {
            // Once the output is generic and has no cables, later refreshes skip this and don't
            // mark the node as changed again.
            if (out.signalKind() != SignalKind::Generic || out.connection_count > 0) {
                out.storeKind(kindByte(SignalKind::Generic));
                out.storeBufferIndex(0);
                node->markPortsChanged();
                updateConnectedPortsFromPortal(graph, id, 0, kindByte(SignalKind::Generic));
            }
            continue;
        }
        if (const PortalInfo* info = find(name)) {
            const uint8_t old_kind = out.kind;
            out.storeKind(info->kind);
            out.storeBufferIndex(info->buffer_index);
            // Only the low four bits count as a change here: 0x12 and 0x02 compare equal, and the
            // new byte is stored without marking the node.
            if ((old_kind & 0x0F) != (info->kind & 0x0F)) node->markPortsChanged();
            if (out.connection_count > 0) {
                updateConnectedPortsFromPortal(graph, id, info->buffer_index, info->kind);
                // Dropping its last consumer made the output generic again; it stays
                // linked while the channel has a source.
                if (out.kind != info->kind || out.buffer_index != info->buffer_index) {
                    out.storeKind(info->kind);
                    out.storeBufferIndex(info->buffer_index);
                    node->markPortsChanged();
                }
            }
        } else {
            // No Portal In carries the channel: the consumers read silence and keep their cables.
            out.storeBufferIndex(0);
            // Done directly rather than through updateConnectedPortsFromPortal, which drops the
            // cables when given the generic kind.
            graph.outgoing().forEachOnPort(id, 0, [&](Connection c) {
                if (Node* target = graph.findNode(c.node); target && c.port < target->inputs.size()) {
                    target->inputs[c.port].storeBufferIndex(0);
                }
            });
            if (out.signalKind() != SignalKind::Generic) {
                out.storeKind(kindByte(SignalKind::Generic));
                node->markPortsChanged();
            }
        }
    }
    updating_ = false;
}

void PortalManager::updateConnectedPortsFromPortal(Graph& graph, uint16_t portal_out, uint64_t buffer_index,
                                                   uint8_t kind) {
    Node* node = graph.findNode(portal_out);
    if (!node || node->outputs.empty()) return;
    const SignalKind k = kindFromByte(kind);
    // Cables to drop are collected first (the list changes as they go); one node's
    // output has at most as many cables as the tables hold, so a fixed batch with
    // repeats covers them all.
    constexpr size_t batch = 64;
    for (;;) {
        Connection marked[batch];
        size_t count = 0;
        graph.outgoing().forEachOnPort(portal_out, 0, [&](Connection c) {
            Node* target = graph.findNode(c.node);
            if (!target || c.port >= target->inputs.size()) return;
            Port& in = target->inputs[c.port];
            // A generic channel keeps no consumer, a generic input adopts the kind if its node
            // type's bit mask includes it, and a typed input must already match.
            bool drop;
            if (k == SignalKind::Generic) {
                drop = true;
            } else if (in.isGeneric()) {
                drop = !(getNodeSupportedSignalTypes(target->nodeType()) & (1u << kindByte(k)));
                if (!drop) {
                    in.storeKind(kindByte(k));
                    in.storeBufferIndex(buffer_index);
                    target->markPortsChanged();
                }
            } else {
                drop = in.signalKind() != k;
                if (!drop) in.storeBufferIndex(buffer_index);
            }
            if (drop && count < batch) marked[count++] = c;
        });
        if (count == 0) return;
        bool progressed = false;
        for (size_t i = 0; i < count; ++i) {
            message_log::ringWritef("info: Disconnecting incompatible portal connection: {}:0 -> {}:{}", portal_out,
                                    marked[i].node, marked[i].port);
            auto result = graph.disconnectPorts(portal_out, 0, marked[i].node, marked[i].port);
            if (!result) {
                message_log::ringWritef("error: Failed to disconnect incompatible portal connection: error.{}",
                                        errorName(result.error()));
                continue;
            }
            progressed = true;
            if (ResponseRing* ring = graph.responseRing()) {
                ring->push(GraphResponse::disconnected(portal_out, marked[i].node, 0, marked[i].port));
            }
        }
        // A full batch may have left cables uncollected, so the scan repeats: 150 cables to drop
        // go as 64, 64 and 22, and the short batch ends the loop. Without the progress check, 64
        // cables that all fail to disconnect would be collected again forever.
        if (!progressed || count < batch) return;
    }
}

}  // namespace graph
