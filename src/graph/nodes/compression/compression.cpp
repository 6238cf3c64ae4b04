/*
 * Adds the dynamics node types to one table through each type's own registerNodes; a new type
 * needs its call here.
 */
#include "graph/nodes/compression/compression.h"

#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "graph/nodes/compression/limiter.h"

namespace graph::nodes::compression {

void registerNodes(NodeTables& tables) {
    compressor::registerNodes(tables);
    glue_compressor::registerNodes(tables);
    limiter::registerNodes(tables);
}

}  // namespace graph::nodes::compression
