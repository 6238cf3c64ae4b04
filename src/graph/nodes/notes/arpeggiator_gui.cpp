// Canvas side of the Arpeggiator: Oct, Rate N and Rate D knobs over the mode selector.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/notes/arpeggiator.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::notes::arpeggiator {

namespace {

using namespace effect_face;

// Binds the controls to the node's own settings, with the same places and sizes as the param table
// in the node's definition.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        modeSelect(data.mode, mode_options, {0, 2.5f, 6, 1}),
        intKnob("Oct", data.octaves, {0, 0, 2, 2.5f}),
        intKnob("Rate N", data.rate_num, {2, 0, 2, 2.5f}),
        intKnob("Rate D", data.rate_den, {4, 0, 2, 2.5f}),
    };
    // Lists the same four settings again, each as a param that has no input port of its own.
    const ModulatedParam params[] = {
        intParamWithoutPort("mode", data.mode),
        intParamWithoutPort("Oct", data.octaves),
        intParamWithoutPort("Rate N", data.rate_num),
        intParamWithoutPort("Rate D", data.rate_den),
    };
    // The size repeats the node definition: three knobs 2 wide make 6, and 2.5 of knobs plus a
    // selector row of 1 make 3.5.
    return buildFace(memory, gui_node, NodeType::Arpeggiator, 6, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Arpeggiator, setupGUI, nullptr); }

}  // namespace graph::nodes::notes::arpeggiator
