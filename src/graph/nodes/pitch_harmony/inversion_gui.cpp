// Canvas side of Inversion: one integer knob for the amount.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/inversion.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::inversion {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // This rectangle and the 2.5 by 2.5 size below repeat those in inversion.cpp, so change them
    // together.
    const gui::NodeComponent knob = effect_face::intKnob("", data.inversion, {0.25f, 0, 2, 2.5f});
    // The knob gets no modulation port because cables reach the amount through the ordinary "Inv"
    // input, which process reads with the knob's value passed alongside.
    const effect_face::ModulatedParam params[] = {effect_face::intParamWithoutPort("inversion", data.inversion)};
    return effect_face::buildFace(memory, gui_node, NodeType::Inversion, 2.5f, 2.5f, {&knob, 1}, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Inversion, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::inversion
