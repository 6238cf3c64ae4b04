// Canvas side of the MVerb: Decay, Size and Mix knobs and six drag fields, each
// parameter with its hidden modulation port.
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/mverb.h"
#include "graph/nodes/effect_face_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::mverb {

namespace {

using namespace effect_face;

// A full-width drag field in the column under the knobs.
gui::NodeComponent row(std::string_view label, ModParam& param, float y) {
    // Rows are 0.75 high and sit 0.8 apart, so 0.05 stays free between them; the last, at 6.6,
    // ends at 7.35, inside the face height of 7.5.
    return dragFloat(label, param, {0, y, 6, 0.75f}, {.span = 8});
}

// Works on the node's own Data, so the widgets and the modulation entries are both handed the same
// ModParam objects that the node holds.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    const gui::NodeComponent components[] = {
        row("Damp", d.damping, 2.6f),
        row("BW", d.bandwidth, 3.4f),
        knob("Decay", d.decay, {0, 0, 2, 2.5f}),
        row("Density", d.density, 4.2f),
        knob("Size", d.size, {2, 0, 2, 2.5f}),
        row("PreDly", d.predelay, 5.0f),
        row("Early", d.early_mix, 5.8f),
        row("Gain", d.gain, 6.6f),
        knob("Mix", d.mix, {4, 0, 2, 2.5f}),
    };
    // Input 0 carries audio, so the modulation inputs run from m + 0 = 1 for Damp to m + 8 = 9 for
    // Mix.
    constexpr uint8_t m = input_first_mod;
    // The last argument of an entry equals the position of that parameter in components (Size is 4
    // in both), so reorder the two lists together.
    const ModulatedParam params[] = {
        floatParam("Damp", "Damp Mod", d.damping, m + 0, 0),
        floatParam("BW", "BW Mod", d.bandwidth, m + 1, 1),
        floatParam("Decay", "Decay Mod", d.decay, m + 2, 2),
        floatParam("Density", "Density Mod", d.density, m + 3, 3),
        floatParam("Size", "Size Mod", d.size, m + 4, 4),
        floatParam("PreDly", "PreDly Mod", d.predelay, m + 5, 5),
        floatParam("Early", "Early Mod", d.early_mix, m + 6, 6),
        floatParam("Gain", "Gain Mod", d.gain, m + 7, 7),
        floatParam("Mix", "Mix Mod", d.mix, m + 8, 8),
    };
    // Stops the build when an entry is missing or surplus against the header's count; a wrong
    // order still compiles.
    static_assert(std::size(params) == parameter_count);
    return buildFace(memory, gui_node, NodeType::MVerb, 6, 7.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MVerb, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::mverb
