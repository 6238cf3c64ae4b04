// Canvas side of the Vinyl Surface: the six layers' knobs in two rows of three, Level and
// the RPM selector beside them.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/vinyl_surface.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::vinyl_surface {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Pops", d.pops, {0, 0, 2, 2.5f}),
        knob("Dust", d.dust, {2, 0, 2, 2.5f}),
        knob("Crackle", d.crackle, {4, 0, 2, 2.5f}),
        knob("Mid", d.mid, {0, 2.5f, 2, 2.5f}),
        knob("Hiss", d.hiss, {2, 2.5f, 2, 2.5f}),
        knob("Rumble", d.rumble, {4, 2.5f, 2, 2.5f}),
        knob("Level", d.level, {6, 0, 2, 2.5f}),
        // The speed is a signed field the selector writes as an index.
        dragSelect(reinterpret_cast<uint32_t&>(d.rpm), rpm_options, rpm_33, {6, 3, 2, 1}, "RPM"),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Pops", "Pops Mod", d.pops, m + 0, 0),
        floatParam("Dust", "Dust Mod", d.dust, m + 1, 1),
        floatParam("Crackle", "Crackle Mod", d.crackle, m + 2, 2),
        floatParam("Mid", "Mid Mod", d.mid, m + 3, 3),
        floatParam("Hiss", "Hiss Mod", d.hiss, m + 4, 4),
        floatParam("Rumble", "Rumble Mod", d.rumble, m + 5, 5),
        floatParam("Level", "Level Mod", d.level, m + 6, 6),
    };
    return buildFace(memory, gui_node, NodeType::VinylSurface, 8, 5, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::VinylSurface, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::vinyl_surface
