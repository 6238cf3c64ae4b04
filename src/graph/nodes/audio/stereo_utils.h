#pragma once
// Stereo utilities: take stereo signals apart and put them together. Stateless;
// unconnected inputs read as silence.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio::stereo_utils {

Result<Node> initStereoMerge(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initStereoSplit(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initMSEncode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initMSDecode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// audio thread
void processStereoMerge(Node& node);
void processStereoSplit(Node& node);
void processMSEncode(Node& node);
void processMSDecode(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio::stereo_utils
