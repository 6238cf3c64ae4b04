// Canvas side of Perlin Noise: the field picture over five knobs, the X and Y outputs
// and the hidden modulation ports of Speed, Scale and Amount.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/perlin_noise.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::perlin_noise {

namespace {

// GUI ports 0 and 1 are the X and Y outputs, so the three modulation ports start at 2. A GUI port
// index is therefore not a node input index: Speed is modulated through port 2 but input 0.
constexpr uint8_t gui_port_speed_mod = 2;

// The knobs, the picture and the params take addresses inside the node's state, so that state must
// stay in place while gui_node is in use.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    PerlinNoiseData& data = node.data<PerlinNoiseData>();
    bindModInput(data.speed, input_speed_mod);
    bindModInput(data.scale, input_scale_mod);
    bindModInput(data.amplitude, input_amount_mod);
    gui_node.width = 10.5f;
    gui_node.height = 7.5f;
    // The counts are components, ports and params. They must cover the indices filled below, and a
    // failed allocation returns before those are touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, 5, 5); !made) return made;
    gui::NodeComponent* c = gui_node.components.data();
    // The parameter comes by reference because its address goes into the binding; a copy would
    // leave the knob pointing at a dead local. The row starts at 5, under the picture, and ends at
    // 5 + 2.5 = 7.5, the node's height.
    auto knob = [](ModParam& param, std::string_view label, float x) {
        return gui::NodeComponent{.kind = gui::ComponentKind::knob,
                                  .binding = {gui::BindingTag::float_param, &param},
                                  .label = label,
                                  .rect = {x, 5, 2, 2.5f}};
    };
    // 2.125 apart: the captions "Amount" and "Octaves" are wider than their knobs.
    c[0] = knob(data.speed, "Speed", 0);
    c[1] = knob(data.scale, "Scale", 2.125f);
    c[2] = knob(data.amplitude, "Amount", 4.25f);
    c[3] = {.kind = gui::ComponentKind::knob_int,
            .binding = {gui::BindingTag::int_param, &data.octaves},
            .label = "Octaves",
            .rect = {6.375f, 5, 2, 2.5f}};
    c[4] = knob(data.persistence, "Detail", 8.5f);
    c[5] = {.kind = gui::ComponentKind::perlin_display,
            .binding = {gui::BindingTag::perlin, &data.display},
            .rect = {0, 0, 10.5f, 5}};

    const NodeDef def = getNodeDef(NodeType::PerlinNoise);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_x);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_y);
    gui_node.ports[gui_port_speed_mod] = gui::modPort("Speed Mod", input_speed_mod, 0);
    gui_node.ports[gui_port_speed_mod + 1] = gui::modPort("Scale Mod", input_scale_mod, 1);
    gui_node.ports[gui_port_speed_mod + 2] = gui::modPort("Amount Mod", input_amount_mod, 2);
    // Runs after the three assignments above, since each of those replaces the whole port, its
    // kind included.
    for (uint8_t p = gui_port_speed_mod; p < gui_port_speed_mod + 3; ++p) gui_node.ports[p].kind = kindByte(SignalKind::Control);

    // The fourth item is a GUI port index, so Speed gives 2 here although its node input is 0.
    // Octaves and Detail have no modulation port and give 0, 0.
    gui_node.params[0] = {"Speed", &data.speed, gui::ParamKind::Float, gui_port_speed_mod, 1};
    gui_node.params[1] = {"Scale", &data.scale, gui::ParamKind::Float, gui_port_speed_mod + 1, 1};
    gui_node.params[2] = {"Amount", &data.amplitude, gui::ParamKind::Float, gui_port_speed_mod + 2, 1};
    gui_node.params[3] = {"Octaves", &data.octaves, gui::ParamKind::Integer, 0, 0};
    gui_node.params[4] = {"Detail", &data.persistence, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

// setupGUI is local to this unit, so the rest of the program can reach it only through this
// registration.
void registerGUI() { registerNodeGUI(NodeType::PerlinNoise, setupGUI, nullptr); }

}  // namespace graph::nodes::random::perlin_noise
