#pragma once
// The long buffers (delay lines, reverbs, live recordings) each node type takes, in samples, in the
// order its init takes them. Reserving a node id pre-allocates them on the main thread
// so that creating the node on the audio thread does not allocate.
#include <cstdint>
#include <span>

#include "graph/registry/node_type.h"

namespace graph {
std::span<const uint64_t> longBufferSizes(NodeType type);
}
