// The canvas records of the two reverbs: knobs and drag fields at their places bound to
// their parameters, "In" and "Out", and one hidden modulation port per parameter.
#include <gtest/gtest.h>

#include <vector>

#include "graph/registry/node_type.h"
#include "gui/nodes/gui_node.h"
#include "support/effect_face_check.h"

namespace graph::nodes::audio_effects_general {
namespace {

using test_support::ExpectedWidget;

// Each widget is listed with its label, parameter key, rectangle, span and decimals, and the
// shared checker compares both faces with these lists.
TEST(ReverbGUI, ComponentsPortsAndDescriptorsFollowTheTables) {
    using K = gui::ComponentKind;
    // A drag field fills the whole face width of 6. Rows sit 0.8 apart and are 0.75 high, which
    // leaves a gap of 0.05.
    auto row = [](std::string_view label, std::string_view key, float y, float span = 8, uint8_t decimals = 2) {
        return ExpectedWidget{K::drag_float, label, key, {0, y, 6, 0.75f}, span, decimals};
    };
    // The knobs take the top 2.5 units, so rows start at 2.6. The last one ends at 8.2 + 0.75 =
    // 8.95, inside the height of 9.
    const std::vector<ExpectedWidget> fdn = {
        {K::knob, "Size", "size", {0, 0, 2, 2.5f}},
        {K::knob, "Decay", "decay", {2, 0, 2, 2.5f}},
        row("Hi Damp", "damping", 2.6f),
        row("Lo Damp", "low_damping", 3.4f),
        row("Diffuse", "diffusion", 4.2f),
        row("Early", "early_mix", 5.0f),
        row("Mod Dep", "mod_depth", 5.8f),
        row("Mod Rate", "mod_rate", 6.6f, 10),
        row("PreDly", "pre_delay", 7.4f, 5, 3),
        row("Width", "width", 8.2f),
        {K::knob, "Mix", "dry_wet", {4, 0, 2, 2.5f}},
    };
    // This list is not in screen order: Decay is at the top left but comes third. Keys also differ
    // from the other reverb, "predelay" and "mix" against "pre_delay" and "dry_wet".
    const std::vector<ExpectedWidget> plate = {
        row("Damp", "damping", 2.6f),
        row("BW", "bandwidth", 3.4f),
        {K::knob, "Decay", "decay", {0, 0, 2, 2.5f}},
        row("Density", "density", 4.2f),
        {K::knob, "Size", "size", {2, 0, 2, 2.5f}},
        row("PreDly", "predelay", 5.0f),
        row("Early", "early_mix", 5.8f),
        row("Gain", "gain", 6.6f),
        {K::knob, "Mix", "mix", {4, 0, 2, 2.5f}},
    };
    test_support::expectEffectFace(NodeType::FDNReverb, 6, 9, {"In", "Out"}, fdn, true);
    test_support::expectEffectFace(NodeType::MVerb, 6, 7.5f, {"In", "Out"}, plate, true);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
