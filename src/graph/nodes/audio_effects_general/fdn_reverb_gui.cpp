// Canvas side of the Reverb: Size, Decay and Mix knobs and eight drag fields, each
// parameter with its hidden modulation port.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/fdn_reverb.h"
#include "graph/nodes/effect_face_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::fdn_reverb {

namespace {

using namespace effect_face;

// A full-width drag field in the column under the knobs.
gui::NodeComponent row(std::string_view label, ModParam& param, float y, float span = 8, uint8_t decimals = 2) {
    // The column spans all 6 units of the face. Each field is 0.75 high and the callers step y by
    // 0.8, which leaves a gap of 0.05; the last one, at 8.2, ends at 8.95, just inside the height
    // of 9.
    return dragFloat(label, param, {0, y, 6, 0.75f}, {.span = span, .decimals = decimals});
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    // The order here matches the last argument of the floatParam entries below, from Size at 0 to
    // Mix at 10. Mix therefore stands last although it is drawn beside Decay; moving an entry
    // means renumbering there.
    const gui::NodeComponent components[] = {
        knob("Size", d.size, {0, 0, 2, 2.5f}),
        knob("Decay", d.decay, {2, 0, 2, 2.5f}),
        row("Hi Damp", d.damping, 2.6f),
        row("Lo Damp", d.low_damping, 3.4f),
        row("Diffuse", d.diffusion, 4.2f),
        row("Early", d.early_mix, 5.0f),
        row("Mod Dep", d.mod_depth, 5.8f),
        row("Mod Rate", d.mod_rate, 6.6f, 10),
        row("PreDly", d.pre_delay, 7.4f, 5, 3),
        row("Width", d.width, 8.2f),
        knob("Mix", d.dry_wet, {4, 0, 2, 2.5f}),
    };
    // Input 0 is the audio input, so Size takes modulation input 1 and Mix takes input 11, in the
    // order of the fields in Data.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Size", "Size Mod", d.size, m + 0, 0),
        floatParam("Decay", "Decay Mod", d.decay, m + 1, 1),
        floatParam("Hi Damp", "Hi Damp Mod", d.damping, m + 2, 2),
        floatParam("Lo Damp", "Lo Damp Mod", d.low_damping, m + 3, 3),
        floatParam("Diffuse", "Diffuse Mod", d.diffusion, m + 4, 4),
        floatParam("Early", "Early Mod", d.early_mix, m + 5, 5),
        floatParam("Mod Dep", "Mod Dep Mod", d.mod_depth, m + 6, 6),
        floatParam("Mod Rate", "Mod Rate Mod", d.mod_rate, m + 7, 7),
        floatParam("PreDly", "PreDly Mod", d.pre_delay, m + 8, 8),
        floatParam("Width", "Width Mod", d.width, m + 9, 9),
        floatParam("Mix", "Mix Mod", d.dry_wet, m + 10, 10),
    };
    // Catches a parameter added on one side only. It checks the count, not the order.
    static_assert(std::size(params) == parameter_count);
    return buildFace(memory, gui_node, NodeType::FDNReverb, 6, 9, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::FDNReverb, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::fdn_reverb
