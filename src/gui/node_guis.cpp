#include "gui/node_guis.h"

#include "graph/nodes/converters/converters.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/special/feedback.h"

namespace gui {

void registerAllNodeGUIs() {
    graph::nodes::special::feedback::registerGUI();
    graph::nodes::portal::registerGUI();
    graph::nodes::converters::registerGUI();
}

}  // namespace gui
