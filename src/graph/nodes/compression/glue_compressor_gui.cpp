// Canvas side of the Glue: Thresh and Makeup knobs, the ratio selector and three drag
// fields. No modulation ports.
#include "graph/registry/node_tables.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "graph/nodes/effect_face_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::compression::glue_compressor {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Thresh", d.threshold, {0, 0, 2, 2.5f}),
        knob("Makeup", d.makeup, {2, 0, 2, 2.5f}),
        modeSelect(d.ratio, ratio_options, {0, 2.5f, 4, 1}),
        dragFloat("Atk", d.attack, {4, 0.25f, 3, 1}, {.span = 4, .decimals = 3}),
        dragFloat("Rel", d.release, {4, 1.25f, 3, 1}, {.span = 8}),
        dragFloat("Mix", d.mix, {4, 2.25f, 3, 1}, {.span = 8}),
    };
    // The unlabelled selector shows its saved key in the inspector.
    const ModulatedParam params[] = {
        floatParamWithoutPort("Thresh", d.threshold), floatParamWithoutPort("Makeup", d.makeup),
        intParamWithoutPort("ratio", d.ratio),        floatParamWithoutPort("Atk", d.attack),
        floatParamWithoutPort("Rel", d.release),      floatParamWithoutPort("Mix", d.mix),
    };
    return buildFace(memory, gui_node, NodeType::GlueCompressor, 7, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::GlueCompressor, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::glue_compressor
