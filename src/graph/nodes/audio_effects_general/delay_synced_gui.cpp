// Canvas side of the Delay (Synced): Fdbk and Mix knobs, the note value as a drag
// select, and the two knobs' modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::delay_synced {

namespace {
// GUI ports: "In", "Out", then Fdbk Mod and Mix Mod.
constexpr uint8_t gui_port_feedback_mod = 2;
// Both constants index gui_node.ports and also link the parameters at the end of setupGUI to their
// ports.
constexpr uint8_t gui_port_mix_mod = 3;
}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // Data sits inside State here, so it must be reached through State. The widgets keep pointers
    // to its fields.
    Data& data = node.data<State>().data;
    bindModInput(data.feedback, input_feedback_mod);
    bindModInput(data.mix, input_mix_mod);
    gui_node.width = 4;
    gui_node.height = 3.5f;
    // The counts are 3 components, 4 ports and 2 parameters, and must cover the indices used
    // below.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 4, 2); !made) return made;

    gui::NodeComponent* c = gui_node.components.data();
    c[0] = {.kind = gui::ComponentKind::knob,
            .binding = {gui::BindingTag::float_param, &data.feedback},
            .label = "Fdbk",
            .rect = {0, 0, 2, 2.5f}};
    c[1] = {.kind = gui::ComponentKind::knob,
            .binding = {gui::BindingTag::float_param, &data.mix},
            .label = "Mix",
            .rect = {2, 0, 2, 2.5f}};
    // The division is edited as a plain 32-bit number, which fits because Division is backed by
    // uint32_t. The chosen option's index is the enum value, so division_labels must keep the
    // enum's order: 4 is both "1/4" and Quarter.
    c[2] = {.kind = gui::ComponentKind::drag_select,
            .binding = {gui::BindingTag::u32_field, &data.division},
            .label = "Time",
            .rect = {0, 2.5f, 4, 1},
            .config = {.options = division_labels, .default_index = uint32_t(Division::Quarter)}};

    const NodeDef def = getNodeDef(NodeType::DelaySynced);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    // The last argument is the knob's slot in the component array: 0 for Fdbk, 1 for Mix.
    // Reordering the components means changing it too.
    gui_node.ports[gui_port_feedback_mod] = gui::modPort("Fdbk Mod", input_feedback_mod, 0);
    gui_node.ports[gui_port_mix_mod] = gui::modPort("Mix Mod", input_mix_mod, 1);
    // This has to follow the two assignments above, which replace the whole port, kind included.
    for (uint8_t p : {gui_port_feedback_mod, gui_port_mix_mod}) gui_node.ports[p].kind = kindByte(SignalKind::Control);

    gui_node.params[0] = {"Fdbk", &data.feedback, gui::ParamKind::Float, gui_port_feedback_mod, 1};
    gui_node.params[1] = {"Mix", &data.mix, gui::ParamKind::Float, gui_port_mix_mod, 1};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::DelaySynced, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::delay_synced
