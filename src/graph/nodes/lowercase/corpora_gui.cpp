// Canvas side of Corpora: the corpus map on top, the status line under it, five knobs and
// the Scrub switch, then the two axis selectors and the grain window; the status line is
// the last component.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/corpora.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::corpora {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    s.map_view = {s.unit_x, s.unit_y, s.unit_level, &s.unit_count, &d.cursor_x, &d.cursor_y, &s.last_played,
                  &s.pick_radius};
    s.status_label = {s.status.text, &s.status.length, folder_slots::status_capacity};
    const gui::NodeComponent components[] = {
        knob("Seg", d.seg_ms, {0, 7, 2, 2.5f}),
        knob("Spread", d.spread, {2, 7, 2, 2.5f}),
        knob("Rate", d.rate, {4, 7, 2, 2.5f}),
        knob("Pitch", d.pitch, {6, 7, 2, 2.5f}, {.centered = true}),
        knob("Level", d.level, {8, 7, 2, 2.5f}),
        toggle("Scrub", d.scrub, {10, 7, 2, 2.5f}),
        dragSelect(d.x_axis, AXES, axis_bright, {0, 9.5f, 3, 1}, "X"),
        dragSelect(d.y_axis, AXES, axis_noise, {3, 9.5f, 3, 1}, "Y"),
        dragSelect(d.window, WINDOWS, window_gauss, {6, 9.5f, 6, 1}, "Window"),
        corpusMap(s.map_view, {0, 0, 12, 6}),
        label(s.status_label, {0, 6, 12, 1}),
    };
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Seg", "Seg Mod", d.seg_ms, m + 0, 0),
        floatParam("Spread", "Spread Mod", d.spread, m + 1, 1),
        floatParam("Rate", "Rate Mod", d.rate, m + 2, 2),
        floatParam("Pitch", "Pitch Mod", d.pitch, m + 3, 3),
        floatParam("Level", "Level Mod", d.level, m + 4, 4),
        toggleParam("Scrub", "Scrub Mod", d.scrub, m + 5, 5),
    };
    return buildFace(memory, gui_node, NodeType::Corpora, 12, 10.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Corpora, setupGUI, refreshGUI); }

}  // namespace graph::nodes::lowercase::corpora
