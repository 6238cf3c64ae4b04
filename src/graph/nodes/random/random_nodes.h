#pragma once
// The random sources: Random Integer, Weighted Random, Discrete Random, Noise, Perlin
// Noise, Random Trigger and Random Clock. Each type lives in its own module here; this
// registers them together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::random {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random
