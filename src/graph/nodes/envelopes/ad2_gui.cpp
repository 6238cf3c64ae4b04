// Canvas side of AD 2: the envelope display (AD shape), two drag fields, the
// trigger-mode selector, the Trig and Env ports and the hidden modulation inputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::ad2 {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    return setupTwoStageGUI(memory, gui_node, data, data.decay_time, data.decay_curve,
                            {&data.attack_time, &data.decay_time, &data.display_sustain, &data.display_release,
                             &data.attack_curve, &data.decay_curve, &data.display_release_curve},
                            {.type = NodeType::AD2,
                             .shape = EnvelopeBinding::ad,
                             .fall_label = "D",
                             .fall_mod_label = "D Mod",
                             .fall_curve_label = "D Curve",
                             .gate_input = input_trig,
                             .env_output = output_env,
                             .attack_mod_input = input_attack_mod,
                             .fall_mod_input = input_decay_mod});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AD2, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::ad2
