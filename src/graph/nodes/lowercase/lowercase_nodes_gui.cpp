#include "graph/nodes/lowercase/compander.h"
#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/lowercase/lowercase_nodes.h"
#include "graph/nodes/lowercase/phase_lfo.h"

namespace graph::nodes::lowercase {

void registerGUI() {
    low_pass_gate::registerGUI();
    phase_lfo::registerGUI();
    compander::registerGUI();
}

}  // namespace graph::nodes::lowercase
