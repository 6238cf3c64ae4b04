#pragma once
// Portals carry a signal across the patch without a cable: every Portal Out whose
// channel name matches a Portal In with a cable into its input hands that cable's
// buffer to its own consumers. The manager rebuilds the channel map and rewires every
// Portal Out after each edit that can change the links. Storage is taken when the
// Graph is built, so a refresh on the audio thread never allocates.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/registry/widget_bindings.h"

namespace allocators {
class MemorySource;
}

namespace graph {

class Graph;

struct PortalInfo {
    uint64_t buffer_index = 0;
    uint8_t kind = 0;
};

// The saved and live state of both portal node types.
struct PortalData {
    static constexpr size_t name_capacity = 40;
    static constexpr size_t max_name_length = 32;
    uint64_t channel_name_len = 0;
    char channel_name[name_capacity] = {};
    // The canvas field's or menu's view of the name; set by the node's face, never saved.
    NameBufferBinding name_binding;

    std::string_view name() const {
        const size_t length = channel_name_len < max_name_length ? size_t(channel_name_len) : max_name_length;
        return {channel_name, length};
    }
};

class PortalManager {
public:
    Status init(uint32_t capacity, allocators::MemorySource& memory);
    void deinit();

    void updatePortals(Graph& graph);
    static void updateConnectedPortsFromPortal(Graph& graph, uint16_t portal_out, uint64_t buffer_index, uint8_t kind);

    const PortalInfo* find(std::string_view name) const;
    size_t channelCount() const { return count_; }

private:
    struct Entry {
        const char* name = nullptr;  // points into the Portal In's state
        uint32_t length = 0;
        PortalInfo info{};
        bool used = false;
    };
    bool insert(std::string_view name, PortalInfo info);

    allocators::MemorySource* memory_ = nullptr;
    Entry* entries_ = nullptr;
    uint32_t capacity_ = 0;  // a power of two, at least twice the node capacity
    size_t count_ = 0;
    bool updating_ = false;
};

}  // namespace graph
