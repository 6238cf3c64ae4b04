#include "gui/node_guis.h"

#include "graph/nodes/special/feedback.h"

namespace gui {

void registerAllNodeGUIs() {
    graph::nodes::special::feedback::registerGUI();
}

}  // namespace gui
