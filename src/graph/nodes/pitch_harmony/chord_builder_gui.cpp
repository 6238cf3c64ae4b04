// Canvas side of Chord Builder: four switches for the chord tones.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/chord_builder.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::chord_builder {

namespace {

// The component is given the address of the toggle inside the node's Data, so that Data must stay
// in place while the switch is in use.
gui::NodeComponent toneSwitch(ModToggle& toggle, std::string_view label, float x, float y) {
    return {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_param, &toggle},
            .label = label,
            .rect = {x, y, 2, 2}};
}

// No modulation port is declared: the node's gates change the intervals, not these switches.
effect_face::ModulatedParam toneDescriptor(ModToggle& toggle, std::string_view label) {
    return {.label = label, .param = &toggle, .kind = gui::ParamKind::Bool, .has_mod_port = false};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The 2 x 2 switches fill the width of 4 in two rows, from y = 1 to y = 5. These rects and the
    // face size below repeat the node definition, so change them together.
    const gui::NodeComponent switches[] = {
        toneSwitch(data.en_root, "Root", 0, 1),
        toneSwitch(data.en_3rd, "Third", 2, 1),
        toneSwitch(data.en_5th, "Fifth", 0, 3),
        toneSwitch(data.en_7th, "Seventh", 2, 3),
    };
    const effect_face::ModulatedParam params[] = {
        toneDescriptor(data.en_root, "Root"),
        toneDescriptor(data.en_3rd, "Third"),
        toneDescriptor(data.en_5th, "Fifth"),
        toneDescriptor(data.en_7th, "Seventh"),
    };
    return effect_face::buildFace(memory, gui_node, NodeType::ChordBuilder, 4, 6, switches, params);
}

}  // namespace

// No refresh function is registered, as the switches are bound straight to their toggles.
void registerGUI() { registerNodeGUI(NodeType::ChordBuilder, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::chord_builder
