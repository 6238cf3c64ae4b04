// Canvas side of Pitch Shift: octave and semitone knobs, each with its hidden port.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch_shift.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::pitch_shift {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    // The node's storage is a State; reading it as Data relies on data being its first member.
    Data& data = node.data<Data>();
    const gui::NodeComponent knobs[] = {ef::intKnob("Octave", data.octave_shift, {0, 0, 2, 2.5f}),
                                        ef::intKnob("Semi", data.semitone_shift, {2, 0, 2, 2.5f})};
    // In the order of the knobs. Each entry names the same mod input that init bound to that
    // parameter, so the two must be changed together.
    const ef::ModulatedParam params[] = {
        ef::intParam("Octave", "Octave Mod", data.octave_shift, input_octave_mod, 0),
        ef::intParam("Semi", "Semi Mod", data.semitone_shift, input_semi_mod, 1)};
    // Two knobs, each 2 wide, fill the width of 4.
    return ef::buildFace(memory, gui_node, NodeType::PitchShift, 4, 2.5f, knobs, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PitchShift, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::pitch_shift
