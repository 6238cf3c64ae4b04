// Canvas side of Cricket Field: the field display over six knobs; the listener's two
// modulation ports drive no control.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/cricket_field.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::cricket_field {

namespace {

using namespace effect_face;

// The components list in setupGUI has indices 0 to 6, so 255 matches no entry. Listen X and Listen
// Y pass it because their ports have no knob.
constexpr uint8_t no_component = 255;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // The view holds raw pointers into this node's own State, so a drag on the canvas edits the
    // same positions and listener values that are saved with Data. Set them before cricketField
    // takes the view below.
    s.view.xs = d.pos_x;
    s.view.ys = d.pos_y;
    s.view.listener_x = &d.listen_x.value;
    s.view.listener_y = &d.listen_y.value;
    s.view.new_field_count = &s.new_field_requests;
    // The order matters: the last argument of each floatParam below is an index into this list.
    // The field comes last, at 6, so the knobs keep 0 to 5.
    const gui::NodeComponent components[] = {
        knob("Density", d.density, {0, 6, 2, 2.5f}),
        knob("Temp", d.temp, {2, 6, 2, 2.5f}, {.show_value = true}),
        knob("Sync", d.sync, {4, 6, 2, 2.5f}),
        knob("Pitch", d.pitch, {6, 6, 2, 2.5f}, {.centered = true}),
        knob("Night", d.night, {8, 6, 2, 2.5f}),
        knob("Level", d.level, {10, 6, 2, 2.5f}),
        cricketField(s.view, {0, 0, 12, 6}),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", d.density, m + 0, 0),
        floatParam("Temp", "Temp Mod", d.temp, m + 1, 1),
        floatParam("Sync", "Sync Mod", d.sync, m + 2, 2),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 3, 3),
        floatParam("Night", "Night Mod", d.night, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
        floatParam("Listen X", "Listen X Mod", d.listen_x, m + 6, no_component),
        floatParam("Listen Y", "Listen Y Mod", d.listen_y, m + 7, no_component),
    };
    // The face is 12 wide for six knobs of 2, and 8.5 high for the field's 6 plus the knob row's
    // 2.5.
    return buildFace(memory, gui_node, NodeType::CricketField, 12, 8.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::CricketField, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::cricket_field
