#pragma once
// The timeline tab's state: one record inside the GUI root, never saved. Main thread.
#include <array>
#include <cstddef>
#include <cstdint>

namespace gui::timeline {

// A track whose node was (re-)created and waits for its canvas record before the tab
// binds the node to the track.
struct PendingBinding {
    uint32_t track_id = 0;
    uint16_t node_id = 0;
};

struct TimelineTab {
    static constexpr size_t max_pending_bindings = 16;
    std::array<PendingBinding, max_pending_bindings> pending_bindings{};
    size_t pending_binding_count = 0;

    // Appends a binding; false (dropped) when 16 are waiting.
    bool addPendingBinding(uint32_t track_id, uint16_t node_id) {
        if (pending_binding_count >= max_pending_bindings) return false;
        pending_bindings[pending_binding_count++] = {track_id, node_id};
        return true;
    }
};

}  // namespace gui::timeline
