#pragma once
// A node that draws its own random numbers renders the same audio again when the
// process-wide generator starts from the same seed.
#include <functional>

#include "graph/core/node.h"
#include "graph/registry/node_type.h"

namespace test_support {

// Renders `seconds` of output 0 of a fresh node of `type` at 44,100 Hz twice, each time
// from seed 0x5eed; `prepare` sets each node up after it is made. Both channels of the
// two renders must be equal bit for bit, and not all silent.
void expectRepeatableRender(graph::NodeType type, double seconds = 60,
                            const std::function<void(graph::Node&)>& prepare = {});

}  // namespace test_support
