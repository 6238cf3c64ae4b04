#include "gui/node_guis.h"

#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/special/feedback.h"

namespace gui {

void registerAllNodeGUIs() {
    graph::nodes::special::feedback::registerGUI();
    graph::nodes::oscillators::multi_waveform_osc::registerGUI();
}

}  // namespace gui
