// Canvas side of the Stereo Widener: Delay and Width knobs with their modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/stereo_widener.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::stereo_widener {

// Fills the counts it asks allocateGUINode for: 2 components, 4 ports and 2 params. Ports 0 and 1
// carry the audio in and out, ports 2 and 3 the modulation inputs of the knobs. A failed
// allocation is returned before any of the arrays is written.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<State>().data;
    bindModInput(data.delay, input_delay_mod);
    bindModInput(data.width, input_width_mod);
    gui_node.width = 4.5f;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;
    // params, labels and mod_names are read with the same index k, so their orders have to agree.
    ModParam* params[] = {&data.delay, &data.width};
    const std::string_view labels[] = {"Delay", "Width"};
    const std::string_view mod_names[] = {"Delay Mod", "Width Mod"};
    const NodeDef def = getNodeDef(NodeType::StereoWidener);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (uint8_t k = 0; k < 2; ++k) {
        // The knobs start at x = 0.25 and 2.25 and are 2 wide, which leaves 0.25 free on each side
        // of the 4.5 wide node.
        gui_node.components[k] = {.kind = gui::ComponentKind::knob,
                                  .binding = {gui::BindingTag::float_param, params[k]},
                                  .label = labels[k],
                                  .rect = {0.25f + 2.0f * k, 0, 2, 2.5f}};
        const uint8_t gui_port = uint8_t(2 + k);
        // Adding k to input_delay_mod reaches input_width_mod only while the two indexes are
        // neighbours.
        gui_node.ports[gui_port] = gui::modPort(mod_names[k], uint8_t(input_delay_mod + k), k);
        gui_node.ports[gui_port].kind = kindByte(SignalKind::Control);
        gui_node.params[k] = {labels[k], params[k], gui::ParamKind::Float, gui_port, 1};
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::StereoWidener, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::stereo_widener
