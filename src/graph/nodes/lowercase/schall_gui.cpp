// Canvas side of Schall: six knobs in a row; beneath them the source, the Spread field,
// the Freeze switch and the Level field.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/schall.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::schall {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Size", d.size, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Density", d.density, {2, 0, 2, 2.5f}, {.show_value = true}),
        knob("Figure", d.figure, {4, 0, 2, 2.5f}),
        knob("Pitch", d.pitch, {6, 0, 2, 2.5f}, {.show_value = true, .centered = true}),
        knob("Scatter", d.scatter, {8, 0, 2, 2.5f}),
        knob("Mix", d.mix, {10, 0, 2, 2.5f}),
        // The source is a signed field the selector writes as an index.
        segmentSelector(reinterpret_cast<uint32_t&>(d.source), source_options, {0, 2.5f, 6, 1.5f}),
        dragFloat("Spread", d.spread, {6, 2.5f, 3, 1}),
        toggle("Freeze", d.freeze, {9, 2.5f, 3, 1}),
        dragFloat("Level", d.level, {6, 3.5f, 6, 1}),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Size", "Size Mod", d.size, m + 0, 0),
        floatParam("Density", "Density Mod", d.density, m + 1, 1),
        floatParam("Figure", "Figure Mod", d.figure, m + 2, 2),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 3, 3),
        floatParam("Scatter", "Scatter Mod", d.scatter, m + 4, 4),
        floatParam("Mix", "Mix Mod", d.mix, m + 5, 5),
        floatParam("Spread", "Spread Mod", d.spread, m + 6, 7),
        toggleParam("Freeze", "Freeze Mod", d.freeze, m + 7, 8),
        floatParam("Level", "Level Mod", d.level, m + 8, 9),
    };
    return buildFace(memory, gui_node, NodeType::Schall, 12, 4.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Schall, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::schall
