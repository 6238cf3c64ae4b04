// Canvas side of the Pan node.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/panner.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::panner {

namespace {

// A position in gui_node.ports, after In and Out; it is not the node's input number, which is
// input_pan_mod = 1.
constexpr uint8_t gui_port_pan_mod = 2;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.pan, input_pan_mod);
    gui_node.width = 2;
    gui_node.height = 2.5f;
    // Makes room for one component, three ports and one parameter; the writes below index into
    // that room, so they must come after it and stay within those counts.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;

    const NodeDef def = getNodeDef(NodeType::Panner);
    gui::NodeComponent& knob = gui_node.components[0];
    knob.kind = gui::ComponentKind::knob;
    knob.binding = {gui::BindingTag::float_param, &data.pan};
    knob.rect = {0, 0, 2, 2.5f};
    // Taken from the definition, so the centred look is set in one place; params[0] is the pan
    // entry.
    knob.config.centered = def.params[0].payload.centered;

    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    gui_node.ports[gui_port_pan_mod] = gui::modPort(" Mod", input_pan_mod, 0);

    gui_node.params[0] = {"pan", &data.pan, gui::ParamKind::Float, gui_port_pan_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Panner, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::panner
