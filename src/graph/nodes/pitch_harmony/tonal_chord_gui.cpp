// Canvas side of Tonal Chord: the mode menu and the note-count knob with its hidden
// integer port "Ext Mod".
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/tonal_chord.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::tonal_chord {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    namespace ef = effect_face;
    Data& data = node.data<Data>();
    const gui::NodeComponent components[] = {
        {.kind = gui::ComponentKind::dropdown_menu,
         .binding = {gui::BindingTag::u32_field, &data.harmony_mode},
         .rect = {2.5f, 0.5f, 3.5f, 1.5f},
         .config = {.options = harmony_mode_names}},
        ef::intKnob("Ext", data.extensions, {0, 0, 2, 2.5f}),
    };
    const ef::ModulatedParam params[] = {ef::intParam("Ext", "Ext Mod", data.extensions, input_ext_mod, 1)};
    return ef::buildFace(memory, gui_node, NodeType::TonalChord, 6, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::TonalChord, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::tonal_chord
