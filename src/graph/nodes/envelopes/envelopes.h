#pragma once
// The envelope generators: ADSR, AD, ADSR 2, AD 2, AR, VCA ADSR and VCA ADSR Poly.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::envelopes {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::envelopes
