// Canvas side of Diatonic Chord: the degree and note-count knobs, the latter with its
// hidden integer port "Notes Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/diatonic_chord.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::diatonic_chord {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const gui::NodeComponent knobs[] = {ef::intKnob("Degree", data.degree, {0, 0, 2, 2.5f}),
                                        ef::intKnob("Notes", data.note_count, {2, 0, 2, 2.5f})};
    const ef::ModulatedParam params[] = {ef::intParamWithoutPort("Degree", data.degree),
                                         ef::intParam("Notes", "Notes Mod", data.note_count, input_notes_mod, 1)};
    return ef::buildFace(memory, gui_node, NodeType::DiatonicChord, 4, 2.5f, knobs, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DiatonicChord, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::diatonic_chord
