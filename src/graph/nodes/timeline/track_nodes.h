#pragma once
// The timeline track nodes: MIDI Track, Audio Track and Automation Track each play one
// arrangement track, named by id, at the block's beat range. What the three share: the
// saved binding and the drop-down of the project's tracks of the node's kind, which the
// timeline tab fills every frame.
//
// Threads: the GUI writes `track_id` (relaxed) and the option list; the audio thread
// reads only `track_id`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/shared_field.h"
#include "graph/registry/node_type.h"
#include "graph/stores/arrangement.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::timeline {

inline constexpr size_t max_track_options = 32;
inline constexpr size_t option_name_capacity = 25;  // 24 text bytes and a NUL

// The saved part, the same for the three types.
struct TrackBinding {
    uint32_t track_id = 0;   // 0: plays nothing
    int32_t track_sel = 0;   // kept from the file and written back unchanged
};

// The drop-down: entry 0 "(none)" with id 0, then tracks of the node's kind.
struct TrackMenu {
    uint64_t option_count = 0;
    std::array<const std::string_view*, max_track_options> labels{};
    std::array<std::string_view, max_track_options> views{};
    std::array<uint32_t, max_track_options> option_track_ids{};
    int32_t menu_index = -1;  // what the drop-down edits; -1 none chosen
    char names[max_track_options][option_name_capacity] = {};
};

// The track kind a track node type plays; none for other types.
bool trackKindOf(NodeType type, arrangement::TrackKind& kind);
bool isTrackNode(NodeType type);
// The binding and menu of a live track node (its type checked by the caller).
TrackBinding& bindingOf(Node& node);
TrackMenu& menuOf(Node& node);
inline uint32_t boundTrack(const TrackBinding& b) { return loadRelaxed(b.track_id); }

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::timeline
