// Canvas side of Gain and GainPoly.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::gain {

namespace {

// GUI ports: "In", "Out", then the level's modulation port.
constexpr uint8_t gui_port_level_mod = 2;

// Shared by both node types, which differ here only in the definition looked up and in where the
// level lives.
Status setupLevelGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, ModParam& level, NodeType type) {
    bindModInput(level, input_level_mod);
    // The knob in the middle of the type's width (the poly title needs more).
    gui_node.width = getNodeDef(type).width;
    gui_node.height = 2.5f;
    // One knob, three ports and one parameter; the indices used below must stay within these
    // counts.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;

    gui::NodeComponent& knob = gui_node.components[0];
    knob.kind = gui::ComponentKind::knob;
    knob.binding = {gui::BindingTag::float_param, &level};
    // Centres a knob 2 wide: x is 0 for Gain at width 2 and 0.25 for GainPoly at width 2.5.
    knob.rect = {(gui_node.width - 2) / 2, 0, 2, 2.5f};

    const NodeDef def = getNodeDef(type);
    // Inputs and outputs are numbered separately, so "In" and "Out" are both 0 although they fill
    // GUI ports 0 and 1.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    gui_node.ports[gui_port_level_mod] = gui::modPort(" Mod", input_level_mod, 0);

    gui_node.params[0] = {"level", &level, gui::ParamKind::Float, gui_port_level_mod, 1};
    return {};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupLevelGUI(memory, gui_node, node.data<Data>().level, NodeType::Gain);
}

// The state type must match the one initPoly allocated, as data<> is told the type here and the
// node type is passed alongside it.
Status setupPolyGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupLevelGUI(memory, gui_node, node.data<PolyData>().level, NodeType::GainPoly);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::Gain, setupGUI, nullptr);
    registerNodeGUI(NodeType::GainPoly, setupPolyGUI, nullptr);
}

}  // namespace graph::nodes::audio_effects_general::gain
