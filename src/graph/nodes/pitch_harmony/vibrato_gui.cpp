// Canvas side of Vibrato: rate and depth knobs.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/vibrato.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::vibrato {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    // The node is const here, yet data gives a mutable Data, so the face works on the node's own
    // parameters.
    Data& data = node.data<Data>();
    const gui::NodeComponent knobs[] = {ef::knob("Rate", data.rate, {0, 0, 2, 2.5f}),
                                        ef::knob("Depth", data.depth, {2, 0, 2, 2.5f})};
    // Rate and Depth have no modulation port: the node's only input is the frequency. The two
    // knobs, each 2 wide, fill the face's width of 4.
    const ef::ModulatedParam params[] = {ef::floatParamWithoutPort("Rate", data.rate),
                                         ef::floatParamWithoutPort("Depth", data.depth)};
    return ef::buildFace(memory, gui_node, NodeType::Vibrato, 4, 2.5f, knobs, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Vibrato, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::vibrato
