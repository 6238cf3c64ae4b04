// Canvas side of the Electric Piano: the model drop-down over the Decay, Tone, Trem, Vel
// and Drive knobs, their modulation ports hidden until shown from the controls.
#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::electric_piano {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    bindModInputs(d);
    void* const fields[] = {&d.model, &d.decay, &d.tone, &d.tremolo, &d.vel_curve, &d.drive};
    constexpr std::string_view mod_names[] = {" Mod", "Decay Mod", "Tone Mod", "Trem Mod", "Vel Mod", "Drive Mod"};
    return modal_voices::setupPlacedPanel(memory, gui_node, NodeType::ElectricPiano, fields, mod_names);
}

void registerGUI() { registerNodeGUI(NodeType::ElectricPiano, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::electric_piano
