// Canvas side of the logic family.
#include "graph/nodes/logic/comparator.h"
#include "graph/nodes/logic/logic_gates.h"
#include "graph/nodes/logic/logic_nodes.h"

namespace graph::nodes::logic {

void registerGUI() {
    logic_gates::registerGUI();
    comparator::registerGUI();
}

}  // namespace graph::nodes::logic
