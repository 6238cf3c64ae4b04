#pragma once
// Allpass: a stereo feed-forward stage over a short delay (up to 511 samples), the
// delayed input mixed with the dry one by a signed gain; delay and gain smoothed every
// frame.
#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/filters/short_delay.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::filters::allpass_filter {

using Data = short_delay::Data;

// A new Allpass: 4 ms, gain 0.
inline constexpr Data initial_data = short_delay::makeData(4.0f, ModParam::make(0.0f, -0.99f, 0.99f));

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::filters::allpass_filter
