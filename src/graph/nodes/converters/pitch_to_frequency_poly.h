#pragma once
// Pitch to frequency for a list of pitches (one per voice): each element goes through
// the pitch table into one of the node's own 16 control buffers, which the output
// list names. The engine inserts it where an integer list is cabled to a control list.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::converters::pitch_to_frequency_poly {

inline constexpr size_t voice_count = 16;

struct Pitch2FrequencyPolyData {
    uint64_t element_buffers[voice_count] = {};  // control pool indices, owned from init to deinit
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::pitch_to_frequency_poly
