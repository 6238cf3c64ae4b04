// Canvas side of the Phase Garden: six knobs in a row; beneath them the voice count, the
// pan mode, the Stretch and Freeze switches and the Grain and Level fields.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/phase_garden.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::phase_garden {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Base", d.base, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Step", d.step, {2, 0, 2, 2.5f}, {.show_value = true, .centered = true}),
        knob("Length", d.length, {4, 0, 2, 2.5f}, {.show_value = true}),
        knob("Pan Rate", d.pan_rate, {6, 0, 2, 2.5f}, {.show_value = true}),
        knob("Width", d.width, {8, 0, 2, 2.5f}),
        knob("Mix", d.mix, {10, 0, 2, 2.5f}),
        intKnob("Voices", d.voices, {0, 2.5f, 2, 2.5f}),
        // The mode is a signed field the selector writes as an index.
        segmentSelector(reinterpret_cast<uint32_t&>(d.pan_mode), pan_mode_options, {2, 2.5f, 10, 1.5f}),
        toggle("Stretch", d.stretch, {2, 4, 5, 1}),
        toggle("Freeze", d.freeze, {7, 4, 5, 1}),
        dragFloat("Grain", d.grain, {2, 5.5f, 5, 1}),
        dragFloat("Level", d.level, {7, 5.5f, 5, 1}),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Base", "Base Mod", d.base, m + 0, 0),
        floatParam("Step", "Step Mod", d.step, m + 1, 1),
        floatParam("Length", "Length Mod", d.length, m + 2, 2),
        floatParam("Pan Rate", "Pan Rate Mod", d.pan_rate, m + 3, 3),
        floatParam("Width", "Width Mod", d.width, m + 4, 4),
        floatParam("Mix", "Mix Mod", d.mix, m + 5, 5),
        intParam("Voices", "Voices Mod", d.voices, m + 6, 6),
        toggleParam("Stretch", "Stretch Mod", d.stretch, m + 7, 8),
        toggleParam("Freeze", "Freeze Mod", d.freeze, m + 8, 9),
        floatParam("Grain", "Grain Mod", d.grain, m + 9, 10),
        floatParam("Level", "Level Mod", d.level, m + 10, 11),
    };
    return buildFace(memory, gui_node, NodeType::PhaseGarden, 12, 6.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PhaseGarden, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::phase_garden
