// Canvas side of the Glue: Thresh and Makeup knobs, the ratio selector and three drag
// fields. No modulation ports.
#include "graph/node_tables.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "graph/nodes/effect_gui.h"
#include "gui/gui_node.h"

namespace graph::nodes::compression::glue_compressor {

namespace {

using effect_gui::Widget;
using gui::ComponentKind;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    const Widget widgets[] = {
        {ComponentKind::knob, "Thresh", "threshold", &d.threshold, {0, 0, 2, 2.5f}},
        {ComponentKind::knob, "Makeup", "makeup", &d.makeup, {2, 0, 2, 2.5f}},
        {ComponentKind::drag_select, "", "ratio", &d.ratio, {0, 2.5f, 4, 1}, 0, 0, ratio_options},
        {ComponentKind::drag_float, "Atk", "attack", &d.attack, {4, 0.25f, 3, 1}, 4, 3},
        {ComponentKind::drag_float, "Rel", "release", &d.release, {4, 1.25f, 3, 1}, 8, 2},
        {ComponentKind::drag_float, "Mix", "mix", &d.mix, {4, 2.25f, 3, 1}, 8, 2},
    };
    return effect_gui::setupWidgets(memory, gui_node, NodeType::GlueCompressor, 7, 3.5f, widgets);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::GlueCompressor, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::glue_compressor
