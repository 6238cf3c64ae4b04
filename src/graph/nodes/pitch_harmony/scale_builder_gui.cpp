// Canvas side of Scale Builder: a column of the 13 steps, highest first (a switch and
// the interval's name per row), then the octave counts below and above.
#include <array>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch_faces_gui.h"
#include "graph/nodes/pitch_harmony/scale_builder.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::scale_builder {

namespace {

// Row j names step 12 - j.
constexpr std::string_view row_labels[13] = {"8", "M7", "m7", "M6", "m6", "5", "T", "4", "M3", "m3", "M2", "m2", "1"};

gui::NodeComponent octaves(std::string_view label, ModIntParam& param, float y) {
    return {.kind = gui::ComponentKind::drag_int,
            .binding = {gui::BindingTag::int_param, &param},
            .label = label,
            .rect = {0, y, 3.5f, 1},
            .config = {.int_min = 0, .int_max = max_octaves, .int_default = 0}};
}

Status setupGUIColumn(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    std::array<gui::NodeComponent, 28> components;
    for (uint8_t j = 0; j < 13; ++j) {
        const uint8_t step = uint8_t(12 - j);
        components[2 * j] = {.kind = gui::ComponentKind::toggle,
                             .binding = {gui::BindingTag::bool_param, &(data.*steps[step])},
                             .rect = {0, float(j), 1, 1}};
        components[2 * j].color = faces::keyColour(step);
        components[2 * j + 1] = {
            .kind = gui::ComponentKind::label, .label = row_labels[j], .rect = {1, float(j), 2.5f, 1}};
    }
    components[26] = octaves("Down", data.down, 13);
    components[27] = octaves("Up", data.up, 14);
    return effect_face::buildFace(memory, gui_node, NodeType::ScaleBuilder, 3.5f, 15, components, {});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ScaleBuilder, setupGUIColumn, nullptr); }

}  // namespace graph::nodes::pitch_harmony::scale_builder
