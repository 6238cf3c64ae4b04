#pragma once
// Pack: up to 16 single signals in, one list out. The list holds the connected inputs
// among the first `num_channels`, in port order with the gaps closed; its elements are
// the source nodes' own buffers. The face grows to show one free input below the last
// connected one.
#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/signal_kind.h"
#include "json/fields.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::pack4 {

inline constexpr uint8_t channel_port_count = 16;

// The state of Pack and Unpack, and their saved record. Written by the main thread's
// refresh and (Unpack) the audio thread's process, each a single word read and written
// through relaxed atomic accesses.
struct ChannelCounts {
    uint32_t num_channels = 2;  // channel ports shown (2 to 16 in use)
    uint32_t max_channels = 2;

    uint32_t shown() { return std::atomic_ref(num_channels).load(std::memory_order_relaxed); }
    void set(uint32_t n) {
        std::atomic_ref(num_channels).store(n, std::memory_order_relaxed);
        std::atomic_ref(max_channels).store(n, std::memory_order_relaxed);
    }
};

// The saved fields of ChannelCounts, kept as saved; a count above 16 shows and packs 16.
extern const json::FieldDesc channel_count_fields[2];

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// The channel count the face shows: one free input below the highest connected one,
// 2 to 16. Main thread.
uint32_t channelsWanted(const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::pack4
