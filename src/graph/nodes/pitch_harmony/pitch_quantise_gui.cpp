// Canvas side of Pitch Quantise: integer fields for the range's bottom and top.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch_quantise.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::pitch_quantise {

namespace {

// Takes the parameter by reference because the binding keeps its address; a copy would be gone on
// return. The default comes from the parameter itself, which lets Min and Max share this helper.
gui::NodeComponent field(std::string_view label, ModIntParam& param, float y) {
    return {.kind = gui::ComponentKind::drag_int,
            .binding = {gui::BindingTag::int_param, &param},
            .label = label,
            .rect = {0, y, 3.5f, 1},
            .config = {.int_min = 0, .int_max = 127, .int_default = param.default_value}};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    // Two fields of height 1, at y = 0 and y = 1, fill the face's height of 2.
    const gui::NodeComponent fields[] = {field("Min", data.min, 0), field("Max", data.max, 1)};
    // Neither bound has a port: the node's only inputs are the pitch and the scale.
    const ef::ModulatedParam params[] = {ef::intParamWithoutPort("Min", data.min),
                                         ef::intParamWithoutPort("Max", data.max)};
    return ef::buildFace(memory, gui_node, NodeType::PitchQuantise, 3.5f, 2, fields, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PitchQuantise, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::pitch_quantise
