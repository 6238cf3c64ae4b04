// Canvas side of the Drum Rack: the 4 x 4 pad grid, the waveform of the selected pad
// and four knobs that edit it, the Base Note in the inspector, and the grid as the
// target of a dropped sample file.
#include <cmath>

#include "graph/nodes/samplers/drum_rack.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/switches.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::drum_rack {

namespace {

// One row describes one knob. The member pointer names a field without naming a pad, so the same
// row serves whichever pad is shown.
struct KnobRow {
    float Pad::*field;
    std::string_view label;
    float min, max, default_value;
};
// Row k becomes component 2 + k, and its place in the row of knobs follows from k too, so
// reordering rows moves the knobs.
constexpr KnobRow knobs[] = {
    {&Pad::start_point, "Start", 0.0f, 1.0f, 0.0f},
    {&Pad::end_point, "End", 0.0f, 1.0f, 1.0f},
    {&Pad::pitch, "Pitch", 0.25f, 4.0f, 1.0f},
    {&Pad::volume, "Vol", 0.0f, 2.0f, 1.0f},
};

constexpr float cell_width = grid_width / 4;
constexpr float cell_height = grid_height / 4;

}  // namespace

// World coordinates are ten to a grid unit. For a node at (10, 20) and the mouse at (135, 275), lx
// is 3.5 and ly is 27.5 - 25.5 = 2, which gives column 1, row 1.
std::optional<uint32_t> getDropPad(float node_x, float node_y, float mouse_x, float mouse_y) {
    const float lx = mouse_x / 10 - node_x;
    const float ly = mouse_y / 10 - (node_y + grid_top);
    // Written as a negated test so that a NaN coordinate is also rejected, before the casts to
    // integer below.
    if (!(lx >= 0 && lx < grid_width && ly >= 0 && ly < grid_height)) return std::nullopt;
    const int32_t column = std::min(int32_t(lx / cell_width), 3);
    const int32_t row = std::min(int32_t(ly / cell_height), 3);
    return uint32_t(gui::canvas::node_components::switches::padAt(column, row));
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    bindDisplays(s);
    copyPadLabels(s);

    // Six components: the grid, the waveform and one for each row of `knobs`. A new row needs a
    // larger count here, or the loop below writes past the end.
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, 2, 1); !made) return made;
    gui_node.width = 8;
    // grid_top + grid_height, so the body ends where the pad grid does.
    gui_node.height = 11.5f;
    gui_node.drop_target = getDropPad;

    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::drum_pad_grid;
    c[0].binding = {gui::BindingTag::drum_pads, &s.pads_binding};
    c[0].rect = {0, grid_top, grid_width, grid_height};
    c[1].kind = gui::ComponentKind::waveform_display;
    c[1].binding = {gui::BindingTag::waveform_view, &s.waveform_view};
    c[1].rect = {0, 2.5f, 8, 3};
    // The knobs start on pad 0; refreshFace moves them once a pad is shown.
    Pad& first = s.data.pads[0];
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = c[2 + k];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::f32_value, &(first.*knobs[k].field)};
        knob.label = knobs[k].label;
        knob.rect = {2.0f * float(k), 0, 2, 2.5f};
        knob.config.min = knobs[k].min;
        knob.config.max = knobs[k].max;
        knob.config.default_value = knobs[k].default_value;
    }

    const NodeDef def = getNodeDef(NodeType::DrumRack);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.params[0] = gui::ParamDescriptor{.label = "Base Note", .param = &s.data.base_note,
                                              .kind = gui::ParamKind::Integer};
    return {};
}

namespace {

// The display refresh, then the four knobs follow the shown pad.
void refreshFace(gui::GUINode& gui_node, Node& node) {
    // Must run first, as it brings shown_pad up to date for the lines below.
    refreshGUI(gui_node, node);
    State& s = node.data<State>();
    // shown_pad is -1 until a refresh has shown a pad, and would index before the array.
    if (gui_node.components.size() != 2 + std::size(knobs) || s.shown_pad < 0) return;
    Pad& p = s.data.pads[s.shown_pad];
    // Only the target changes: label, range and default are the same for every pad.
    for (size_t k = 0; k < std::size(knobs); ++k) gui_node.components[2 + k].binding.target = &(p.*knobs[k].field);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DrumRack, setupGUI, refreshFace); }

}  // namespace graph::nodes::samplers::drum_rack
