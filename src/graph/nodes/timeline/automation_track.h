#pragma once
// Automation Track: the control signal of the automation clips placed on its track,
// interpolated between their points; 2v - 1 on a bipolar track.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/timeline/track_nodes.h"

namespace graph::nodes::timeline::automation_track {

inline constexpr uint8_t output_out = 0;

struct State {
    TrackBinding data;
    TrackMenu menu;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

}  // namespace graph::nodes::timeline::automation_track
