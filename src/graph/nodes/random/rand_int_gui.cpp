// Canvas side of Random Integer: Min and Max knobs, "Trig", "Out" and the two hidden
// integer ports "Min Mod" and "Max Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/rand_int.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::rand_int {

namespace {

// Ports 0 and 1 are "Trig" and "Out", so the modulation ports follow from 2.
constexpr uint8_t gui_port_min_mod = 2;

// Each knob and its params entry point at the same field of the node's state, so they show and
// change one value.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    RandIntData& data = node.data<RandIntData>();
    bindModInput(data.min, input_min_mod);
    bindModInput(data.max, input_max_mod);
    gui_node.width = 4.5f;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;
    // Two knobs of width 2 in a node 4.5 wide leave 0.25 free on either side.
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.min},
                              .label = "Min",
                              .rect = {0.25f, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.max},
                              .label = "Max",
                              .rect = {2.25f, 0, 2, 2.5f}};

    const NodeDef def = getNodeDef(NodeType::RandInt);
    // def.ports is indexed by place in the definition, while the second argument counts within one
    // direction: "Out" is entry 1 but output 0.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trig);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    // The second argument is the node input, where "Trig" takes 0 and Min Mod is 1; the last
    // equals the index of the knob's entry in params.
    gui_node.ports[gui_port_min_mod] = gui::modPort("Min Mod", input_min_mod, 0);
    gui_node.ports[gui_port_min_mod + 1] = gui::modPort("Max Mod", input_max_mod, 1);
    // Must follow the assignments above, which would overwrite the kind.
    for (uint8_t p = gui_port_min_mod; p < gui_port_min_mod + 2; ++p) gui_node.ports[p].kind = kindByte(SignalKind::Integer);

    gui_node.params[0] = {"Min", &data.min, gui::ParamKind::Integer, gui_port_min_mod, 1};
    gui_node.params[1] = {"Max", &data.max, gui::ParamKind::Integer, gui_port_min_mod + 1, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RandInt, setupGUI, nullptr); }

}  // namespace graph::nodes::random::rand_int
