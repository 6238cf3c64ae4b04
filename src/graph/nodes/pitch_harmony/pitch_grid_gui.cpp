// Canvas side of Pitch Grid: twelve rows of pitch classes, highest first, each with the
// interval's name and a switch per octave, then the base octave.
#include <array>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitch_faces_gui.h"
#include "graph/nodes/pitch_harmony/pitch_grid.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::pitch_grid {

namespace {

// Row j names class 11 - j.
constexpr std::string_view row_labels[12] = {"M7", "m7", "M6", "m6", "5", "T", "4", "M3", "m3", "M2", "m2", "1"};
// A label followed by one switch per octave, so row j starts at component 6 j.
constexpr size_t components_per_row = 1 + octave_rows;

// Builds the face from 73 components: twelve rows of six, then the base field. The bindings hold
// addresses inside the node's own data, so a switch on the canvas works directly on the cell that
// process reads.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The array starts without set values; the loops and the last assignment below fill every
    // element.
    std::array<gui::NodeComponent, 12 * components_per_row + 1> components;
    for (size_t j = 0; j < 12; ++j) {
        const size_t pitch_class = 11 - j;
        gui::NodeComponent* row = &components[j * components_per_row];
        row[0] = {.kind = gui::ComponentKind::label, .label = row_labels[j], .rect = {0, float(j), 2, 1}};
        for (size_t r = 0; r < octave_rows; ++r) {
            // Cells are stored by octave but drawn by class, hence the index. Row 4 is class 7, so
            // its switch for r = 2 is cell 31, drawn at x = 4.
            row[1 + r] = {.kind = gui::ComponentKind::toggle,
                          .binding = {gui::BindingTag::bool_param, &data.cells[12 * r + pitch_class]},
                          .rect = {2 + float(r), float(j), 1, 1}};
            row[1 + r].color = faces::keyColour(uint32_t(pitch_class));
        }
    }
    // Sits in the thirteenth line of the face, under the rows at 0 to 11.
    components.back() = {.kind = gui::ComponentKind::drag_int,
                         .binding = {gui::BindingTag::int_param, &data.base},
                         .label = "Base oct",
                         .rect = {0, 12, 7, 1},
                         .config = {.int_min = -max_base, .int_max = max_base, .int_default = 0}};
    return effect_face::buildFace(memory, gui_node, NodeType::PitchGrid, 7, 13, components, {});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::PitchGrid, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::pitch_grid
