// Canvas side of AR: the envelope display (AR shape), two drag fields, the
// trigger-mode selector, the Gate and Env ports and the hidden modulation inputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::ar {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    return setupTwoStageGUI(memory, gui_node, data, data.release_time, data.release_curve,
                            {&data.attack_time, &data.display_decay, &data.display_sustain, &data.release_time,
                             &data.attack_curve, &data.display_decay_curve, &data.release_curve},
                            {.type = NodeType::AR,
                             .shape = EnvelopeBinding::ar,
                             .fall_label = "R",
                             .fall_mod_label = "R Mod",
                             .fall_curve_label = "R Curve",
                             .gate_input = input_gate,
                             .env_output = output_env,
                             .attack_mod_input = input_attack_mod,
                             .fall_mod_input = input_release_mod});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AR, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::ar
