// Canvas side of Melodic Transform: the length and axis knobs with their hidden integer
// ports "Len Mod" and "Axis Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/melodic_transform.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::melodic_transform {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        ef::intKnob("Len", data.length, {0.5f, 0, 2, 2.5f}),
        ef::intKnob("Axis", data.axis, {2.5f, 0, 2, 2.5f}),
    };
    const ef::ModulatedParam params[] = {
        ef::intParam("Len", "Len Mod", data.length, input_length_mod, 0),
        ef::intParam("Axis", "Axis Mod", data.axis, input_axis_mod, 1),
    };
    return ef::buildFace(memory, gui_node, NodeType::MelodicTransform, 5, 4, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MelodicTransform, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::melodic_transform
