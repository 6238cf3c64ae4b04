// Canvas side of To Vinyl: Groove and Mix knobs beside the Mid HP, Side HP and De-Ess
// fields.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/distortion_gui.h"
#include "graph/nodes/audio_effects_general/to_vinyl.h"

namespace graph::nodes::audio_effects_general::to_vinyl {

namespace {

using namespace distortion_gui;

// Only lays out the controls; init has already bound the modulation inputs.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The fields are listed before the knobs although the knobs stand to their left. The rects
    // repeat those in the node's params table, so the two have to be changed together.
    const gui::NodeComponent components[] = {
        dragFloat("Mid HP", data.mid_freq, {4, 0, 5, 1}),
        dragFloat("Side HP", data.side_freq, {4, 1, 5, 1}),
        dragFloat("De-Ess", data.de_ess, {4, 2, 5, 1}),
        knob("Groove", data.groove, {0, 0, 2, 3}),
        knob("Mix", data.mix, {2, 0, 2, 3}),
    };
    // The last number is the control's place in components, 0 to 4. Reordering that list without
    // these numbers would tie a param to the wrong control.
    const ModulatedParam params[] = {
        floatParam("Mid HP", "Mid HP Mod", data.mid_freq, input_mid_freq_mod, 0),
        floatParam("Side HP", "Side HP Mod", data.side_freq, input_side_freq_mod, 1),
        floatParam("De-Ess", "De-Ess Mod", data.de_ess, input_de_ess_mod, 2),
        floatParam("Groove", "Groove Mod", data.groove, input_groove_mod, 3),
        floatParam("Mix", "Mix Mod", data.mix, input_mix_mod, 4),
    };
    // The width of 9 is where the fields end, 4 + 5, and the height of 3 holds their three rows.
    return buildFace(memory, gui_node, NodeType::ToVinyl, 9, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ToVinyl, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::to_vinyl
