/*
 * Registers the canvas faces of the dynamics family, one call for each type that registerNodes in
 * compression.cpp adds.
 */
#include "graph/nodes/compression/compression.h"
#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "graph/nodes/compression/limiter.h"

namespace graph::nodes::compression {

void registerGUI() {
    compressor::registerGUI();
    glue_compressor::registerGUI();
    limiter::registerGUI();
}

}  // namespace graph::nodes::compression
