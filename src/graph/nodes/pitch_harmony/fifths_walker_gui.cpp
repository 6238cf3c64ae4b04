// Canvas side of Fifths Walker: the interval and step-count knobs with their hidden
// integer ports "Int Mod" and "Steps Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/fifths_walker.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::fifths_walker {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        ef::intKnob("Int", data.interval, {0, 0, 2, 2.5f}),
        ef::intKnob("Steps", data.steps, {2, 0, 2, 2.5f}),
    };
    const ef::ModulatedParam params[] = {
        ef::intParam("Int", "Int Mod", data.interval, input_interval_mod, 0),
        ef::intParam("Steps", "Steps Mod", data.steps, input_steps_mod, 1),
    };
    return ef::buildFace(memory, gui_node, NodeType::FifthsWalker, 4, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::FifthsWalker, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::fifths_walker
