// Canvas side of the Reverb: Size, Decay and Mix knobs and eight drag fields, each
// parameter with its hidden modulation port.
#include "graph/node_tables.h"
#include "graph/nodes/audio_effects_general/fdn_reverb.h"
#include "graph/nodes/effect_gui.h"
#include "gui/gui_node.h"

namespace graph::nodes::audio_effects_general::fdn_reverb {

namespace {

using effect_gui::Widget;
using gui::ComponentKind;

Widget row(std::string_view label, std::string_view key, ModParam& param, float y, float span, uint8_t decimals,
           int16_t input, std::string_view mod_name) {
    return {ComponentKind::drag_float, label, key, &param, {0, y, 6, 0.75f}, span, decimals, {}, input, mod_name};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    constexpr int16_t m = input_first_mod;
    const Widget widgets[] = {
        {ComponentKind::knob, "Size", "size", &d.size, {0, 0, 2, 2.5f}, 0, 2, {}, m + 0, "Size Mod"},
        {ComponentKind::knob, "Decay", "decay", &d.decay, {2, 0, 2, 2.5f}, 0, 2, {}, m + 1, "Decay Mod"},
        row("Hi Damp", "damping", d.damping, 2.6f, 8, 2, m + 2, "Hi Damp Mod"),
        row("Lo Damp", "low_damping", d.low_damping, 3.4f, 8, 2, m + 3, "Lo Damp Mod"),
        row("Diffuse", "diffusion", d.diffusion, 4.2f, 8, 2, m + 4, "Diffuse Mod"),
        row("Early", "early_mix", d.early_mix, 5.0f, 8, 2, m + 5, "Early Mod"),
        row("Mod Dep", "mod_depth", d.mod_depth, 5.8f, 8, 2, m + 6, "Mod Dep Mod"),
        row("Mod Rate", "mod_rate", d.mod_rate, 6.6f, 10, 2, m + 7, "Mod Rate Mod"),
        row("PreDly", "pre_delay", d.pre_delay, 7.4f, 5, 3, m + 8, "PreDly Mod"),
        row("Width", "width", d.width, 8.2f, 8, 2, m + 9, "Width Mod"),
        {ComponentKind::knob, "Mix", "dry_wet", &d.dry_wet, {4, 0, 2, 2.5f}, 0, 2, {}, m + 10, "Mix Mod"},
    };
    return effect_gui::setupWidgets(memory, gui_node, NodeType::FDNReverb, 6, 9, widgets);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::FDNReverb, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::fdn_reverb
