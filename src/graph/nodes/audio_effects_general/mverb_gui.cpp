// Canvas side of the MVerb: Decay, Size and Mix knobs and six drag fields, each
// parameter with its hidden modulation port.
#include "graph/node_tables.h"
#include "graph/nodes/audio_effects_general/mverb.h"
#include "graph/nodes/effect_gui.h"
#include "gui/gui_node.h"

namespace graph::nodes::audio_effects_general::mverb {

namespace {

using effect_gui::Widget;
using gui::ComponentKind;

Widget row(std::string_view label, std::string_view key, ModParam& param, float y, int16_t input,
           std::string_view mod_name) {
    return {ComponentKind::drag_float, label, key, &param, {0, y, 6, 0.75f}, 8, 2, {}, input, mod_name};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    constexpr int16_t m = input_first_mod;
    const Widget widgets[] = {
        row("Damp", "damping", d.damping, 2.6f, m + 0, "Damp Mod"),
        row("BW", "bandwidth", d.bandwidth, 3.4f, m + 1, "BW Mod"),
        {ComponentKind::knob, "Decay", "decay", &d.decay, {0, 0, 2, 2.5f}, 0, 2, {}, m + 2, "Decay Mod"},
        row("Density", "density", d.density, 4.2f, m + 3, "Density Mod"),
        {ComponentKind::knob, "Size", "size", &d.size, {2, 0, 2, 2.5f}, 0, 2, {}, m + 4, "Size Mod"},
        row("PreDly", "predelay", d.predelay, 5.0f, m + 5, "PreDly Mod"),
        row("Early", "early_mix", d.early_mix, 5.8f, m + 6, "Early Mod"),
        row("Gain", "gain", d.gain, 6.6f, m + 7, "Gain Mod"),
        {ComponentKind::knob, "Mix", "mix", &d.mix, {4, 0, 2, 2.5f}, 0, 2, {}, m + 8, "Mix Mod"},
    };
    return effect_gui::setupWidgets(memory, gui_node, NodeType::MVerb, 6, 7.5f, widgets);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MVerb, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::mverb
