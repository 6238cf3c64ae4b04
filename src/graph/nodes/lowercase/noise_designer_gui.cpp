// Canvas side of the Noise Designer: the lane settings and Tone on top, the four lane
// levels and Level beneath; Rate shows its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/noise_designer.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::noise_designer {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Drive", d.drive, {0, 0, 2, 2.5f}),
        knob("Rate", d.rate, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Levels", d.levels, {4, 0, 2, 2.5f}),
        knob("Bits", d.bits, {6, 0, 2, 2.5f}),
        knob("Clip", d.clip, {0, 2.5f, 2, 2.5f}),
        knob("Step", d.step, {2, 2.5f, 2, 2.5f}),
        knob("Round", d.round, {4, 2.5f, 2, 2.5f}),
        knob("Crush", d.crush, {6, 2.5f, 2, 2.5f}),
        knob("Tone", d.tone, {8, 0, 2, 2.5f}),
        knob("Level", d.level, {8, 2.5f, 2, 2.5f}),
    };
    // 0 for this node, since it has no fixed inputs; the constant keeps the numbers below right if
    // one is ever put in front.
    constexpr uint8_t m = input_first_mod;
    // The offset from `m` must follow the order of `parameters`, Drive first and Level last. The
    // last number counts the knobs in the order of `components`, which here is the same.
    const ModulatedParam params[] = {
        floatParam("Drive", "Drive Mod", d.drive, m + 0, 0),
        floatParam("Rate", "Rate Mod", d.rate, m + 1, 1),
        floatParam("Levels", "Levels Mod", d.levels, m + 2, 2),
        floatParam("Bits", "Bits Mod", d.bits, m + 3, 3),
        floatParam("Clip", "Clip Mod", d.clip, m + 4, 4),
        floatParam("Step", "Step Mod", d.step, m + 5, 5),
        floatParam("Round", "Round Mod", d.round, m + 6, 6),
        floatParam("Crush", "Crush Mod", d.crush, m + 7, 7),
        floatParam("Tone", "Tone Mod", d.tone, m + 8, 8),
        floatParam("Level", "Level Mod", d.level, m + 9, 9),
    };
    return buildFace(memory, gui_node, NodeType::NoiseDesigner, 10, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::NoiseDesigner, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::noise_designer
