/*
 * Registers the canvas setups; the single gate_extend call covers Gate Hold and Gate Len.
 */
#include "graph/nodes/gate/gate_extend.h"
#include "graph/nodes/gate/gate_nodes.h"
#include "graph/nodes/gate/humanizer.h"

namespace graph::nodes::gate {

void registerGUI() {
    gate_extend::registerGUI();
    humanizer::registerGUI();
}

}  // namespace graph::nodes::gate
