#pragma once
// The comb, allpass and crossover filters, the equalisers, the delays, the stereo
// widener, the chorus and the flanger.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::eq_delay_effects {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::eq_delay_effects
