#pragma once
// The dynamics family: Compressor, Glue and Limiter, registered together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::compression {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::compression
