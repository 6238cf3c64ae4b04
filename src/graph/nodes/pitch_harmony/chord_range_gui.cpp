// Canvas side of Chord Range: integer knobs for the window's bottom and width.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/chord_range.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::chord_range {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    // The node is const here, yet its Data comes back as a mutable reference, so the knobs and
    // parameters below are built from the node's own values.
    Data& data = node.data<Data>();
    const gui::NodeComponent knobs[] = {ef::intKnob("Min", data.min_pitch, {0, 0, 2, 2.5f}),
                                        ef::intKnob("Range", data.range, {2, 0, 2, 2.5f})};
    // Unlike the voicing nodes, these parameters name no modulation port; the header gives the
    // window's bottom and width the ordinary inputs 1 and 2.
    const ef::ModulatedParam params[] = {ef::intParamWithoutPort("Min", data.min_pitch),
                                         ef::intParamWithoutPort("Range", data.range)};
    return ef::buildFace(memory, gui_node, NodeType::ChordRange, 4, 3, knobs, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ChordRange, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::chord_range
