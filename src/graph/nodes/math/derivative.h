#pragma once
// Slope: the rate of change of a control signal in units per second.
#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::math::derivative {

struct SlopeState {
    float previous = 0;  // the last input sample of the previous block
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::math::derivative
