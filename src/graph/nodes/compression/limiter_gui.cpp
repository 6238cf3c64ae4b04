// Canvas side of the Limiter: the Thresh knob and three drag fields, each with its
// hidden modulation port.
#include "graph/node_tables.h"
#include "graph/nodes/compression/limiter.h"
#include "graph/nodes/effect_gui.h"
#include "gui/gui_node.h"

namespace graph::nodes::compression::limiter {

namespace {

using effect_gui::Widget;
using gui::ComponentKind;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    constexpr int16_t m = input_first_mod;
    const Widget widgets[] = {
        {ComponentKind::knob, "Thresh", "threshold", &d.threshold, {0, 0, 2, 3}, 0, 2, {}, m + 0, "Thresh Mod"},
        {ComponentKind::drag_float, "Atk", "attack", &d.attack, {2, 0, 3.5f, 1}, 4, 3, {}, m + 1, "Atk Mod"},
        {ComponentKind::drag_float, "Rel", "release", &d.release, {2, 1, 3.5f, 1}, 8, 2, {}, m + 2, "Rel Mod"},
        {ComponentKind::drag_float,
         "Gain",
         "makeup_gain",
         &d.makeup_gain,
         {2, 2, 3.5f, 1},
         8,
         2,
         {},
         m + 3,
         "Gain Mod"},
    };
    return effect_gui::setupWidgets(memory, gui_node, NodeType::Limiter, 5.5f, 3, widgets);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Limiter, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::limiter
