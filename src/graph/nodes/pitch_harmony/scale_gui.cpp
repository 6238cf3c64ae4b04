// Canvas side of Scale: the scale menu and its hidden integer port " Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/scale.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::scale {

namespace {

// The menu and the port entry both refer to the one scale_type in the node's Data, the value
// process reads to choose the row.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // A height of 1.5 starting at 0.25 centres the menu in the node's 2 units.
    const gui::NodeComponent menu{.kind = gui::ComponentKind::dropdown_menu,
                                  .binding = {gui::BindingTag::int_param, &data.scale_type},
                                  .rect = {0, 0.25f, 5, 1.5f},
                                  .config = {.options = scale_names}};
    // input_scale_mod is the same input that init binds to the parameter; the two must agree.
    const effect_face::ModulatedParam params[] = {
        effect_face::intParam("scale_type", " Mod", data.scale_type, input_scale_mod, 0)};
    return effect_face::buildFace(memory, gui_node, NodeType::Scale, 5, 2, {&menu, 1}, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Scale, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::scale
