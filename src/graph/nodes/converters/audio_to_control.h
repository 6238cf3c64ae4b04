#pragma once
// Audio to control: the left channel becomes a control signal on "L", the right one on "R"
// (a port hidden on the face).
#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::converters::audio_to_control {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::converters::audio_to_control
