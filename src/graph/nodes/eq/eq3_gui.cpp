// Canvas side of the EQ-3: three vertical gain sliders showing their values, two
// horizontal corner sliders above them, and the five modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/eq/eq3.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::eq::eq3 {

namespace {

// GUI ports: "In", "Out", then the modulation ports in input order.
constexpr uint8_t gui_port_first_mod = 2;

struct SliderFace {
    ModParam Data::*param;
    std::string_view label;
    std::string_view mod_name;
    gui::ComponentRect rect;
    bool vertical;  // the gains; they also show their value
};

// In modulation input order (inputs 1 to 5).
constexpr SliderFace faces[] = {
    {&Data::low_gain, "Low", "Low Mod", {0, 1, 1, 3}, true},
    {&Data::mid_gain, "Mid", "Mid Mod", {1.5f, 1, 1, 3}, true},
    {&Data::high_gain, "High", "High Mod", {3, 1, 1, 3}, true},
    {&Data::low_mid_crossover, "Lo/Mid", "Lo/Mid Mod", {0, 0, 2.05f, 1}, false},
    {&Data::mid_high_crossover, "Mid/Hi", "Mid/Hi Mod", {2, 0, 1.95f, 1}, false},
};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    constexpr size_t count = std::size(faces);
    gui_node.width = 4;
    gui_node.height = 4;
    if (auto made = gui::allocateGUINode(memory, gui_node, count, 2 + count, count); !made) return made;

    const NodeDef def = getNodeDef(NodeType::EQ3);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (uint8_t k = 0; k < count; ++k) {
        const SliderFace& face = faces[k];
        ModParam& param = data.*face.param;
        const uint8_t input = uint8_t(input_low_mod + k);
        const uint8_t gui_port = uint8_t(gui_port_first_mod + k);
        bindModInput(param, input);
        gui::NodeComponent& slider = gui_node.components[k];
        slider.kind = gui::ComponentKind::slider;
        slider.binding = {gui::BindingTag::float_param, &param};
        slider.label = face.label;
        slider.rect = face.rect;
        slider.config.vertical = face.vertical;
        slider.config.show_value = face.vertical;
        gui_node.ports[gui_port] = gui::modPort(face.mod_name, input, k);
        gui_node.ports[gui_port].kind = kindByte(SignalKind::Control);
        gui_node.params[k] = {face.label, &param, gui::ParamKind::Float, gui_port, 1};
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::EQ3, setupGUI, nullptr); }

}  // namespace graph::nodes::eq::eq3
