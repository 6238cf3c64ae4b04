// Canvas side of Rainy Day: six knobs in a row over the material selector; Density shows
// its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/rainy_day.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::rainy_day {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Density", d.density, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Size", d.size, {2, 0, 2, 2.5f}),
        knob("Bright", d.bright, {4, 0, 2, 2.5f}),
        knob("Spread", d.spread, {6, 0, 2, 2.5f}),
        knob("Wind", d.wind, {8, 0, 2, 2.5f}),
        knob("Level", d.level, {10, 0, 2, 2.5f}),
        // The material is a signed field the selector writes as an index.
        segmentSelector(reinterpret_cast<uint32_t&>(d.material), material_options, {0, 2.5f, 12, 1.5f}),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", d.density, m + 0, 0),
        floatParam("Size", "Size Mod", d.size, m + 1, 1),
        floatParam("Bright", "Bright Mod", d.bright, m + 2, 2),
        floatParam("Spread", "Spread Mod", d.spread, m + 3, 3),
        floatParam("Wind", "Wind Mod", d.wind, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
    };
    return buildFace(memory, gui_node, NodeType::RainyDay, 12, 4, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RainyDay, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::rainy_day
