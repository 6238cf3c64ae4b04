// Canvas side of the Flanger: the type selector, six knobs and their modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::flanger {

namespace {

// Holds a pointer to member, so one constant table serves every Flanger node; setupGUI applies it
// to the data of the node at hand.
struct Knob {
    ModParam Data::*param;
    std::string_view label;
    float x, y;
};

// In modulation input order (inputs 1 to 6); components 1 to 6, after the type selector.
constexpr Knob knobs[] = {
    {&Data::rate, "Rate", 0, 0},           {&Data::depth, "Depth", 2, 0},
    {&Data::feedback, "Fdbk", 4, 0},       {&Data::delay_offset, "Offset", 0, 2.5f},
    {&Data::stereo_width, "Width", 2, 2.5f}, {&Data::mix, "Mix", 4, 2.5f},
};
// Indexed together with knobs, so both tables must keep the same order.
constexpr std::string_view mod_names[] = {"Rate Mod", "Depth Mod", "Fdbk Mod", "Offset Mod", "Width Mod", "Mix Mod"};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<State>().data;
    constexpr size_t count = std::size(knobs);
    gui_node.width = 6;
    gui_node.height = 6;
    // Seven components (selector and six knobs), eight ports (in, out and six modulation ports)
    // and six parameters. The arrays are written only after this succeeds.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1 + count, 2 + count, count); !made) return made;
    // Bound as a plain 32-bit field, which relies on FlangerType having uint32_t underneath and on
    // type_options following the order of its values.
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::u32_field, &data.flanger_type},
                              .rect = {0, 5, 6, 1},
                              .config = {.options = type_options}};
    const NodeDef def = getNodeDef(NodeType::Flanger);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (uint8_t k = 0; k < count; ++k) {
        ModParam& param = data.*knobs[k].param;
        // The three numbers count from different starts: for Fdbk, k = 2, the node input is 3, the
        // component 3 and the GUI port 4.
        const uint8_t input = uint8_t(input_rate_mod + k);
        const uint8_t component = uint8_t(1 + k);
        const uint8_t gui_port = uint8_t(2 + k);
        // init makes the same binding, so both must agree on the input numbers.
        bindModInput(param, input);
        // The binding keeps the parameter's address, so the node's state has to stay in place as
        // long as this face uses it.
        gui_node.components[component] = {.kind = gui::ComponentKind::knob,
                                           .binding = {gui::BindingTag::float_param, &param},
                                           .label = knobs[k].label,
                                           .rect = {knobs[k].x, knobs[k].y, 2, 2.5f}};
        gui_node.ports[gui_port] = gui::modPort(mod_names[k], input, component);
        // Set after modPort has filled the port; the other way round, the assignment of the whole
        // port would overwrite it.
        gui_node.ports[gui_port].kind = kindByte(SignalKind::Control);
        gui_node.params[k] = {knobs[k].label, &param, gui::ParamKind::Float, gui_port, 1};
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::Flanger, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::flanger
