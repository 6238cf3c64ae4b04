// Canvas side of the Modal Synth: the Decay, Bright, Hard and Inharm knobs over the
// material drop-down, their modulation ports hidden until shown from the controls.
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::modal_synth {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    bindModInputs(d);
    void* const fields[] = {&d.material, &d.decay, &d.brightness, &d.hardness, &d.inharm};
    constexpr std::string_view mod_names[] = {" Mod", "Decay Mod", "Bright Mod", "Hard Mod", "Inharm Mod"};
    return modal_voices::setupPlacedPanel(memory, gui_node, NodeType::ModalSynth, fields, mod_names);
}

void registerGUI() { registerNodeGUI(NodeType::ModalSynth, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::modal_synth
