// Canvas side of Pitches: eight rows of a switch and an offset field.
#include <array>

#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/pitch_harmony/pitches.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::pitches {

namespace {

// Entry k of both key tables goes with rows[k], so a row that is moved must move in all three.
constexpr std::string_view switch_keys[row_count] = {"en_1", "en_2", "en_3", "en_4", "en_5", "en_6", "en_7", "en_8"};
constexpr std::string_view offset_keys[row_count] = {"off_1", "off_2", "off_3", "off_4",
                                                     "off_5", "off_6", "off_7", "off_8"};

// Each row fills two neighbouring slots of both arrays, the switch at 2k and the offset at 2k + 1,
// so row 7 takes 14 and 15. The components hold the addresses of the parameters in the node's own
// Data, which must therefore outlive them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    std::array<gui::NodeComponent, 2 * row_count> components;
    std::array<effect_face::ModulatedParam, 2 * row_count> params;
    for (size_t k = 0; k < row_count; ++k) {
        ModToggle& on = data.*rows[k].on;
        ModIntParam& offset = data.*rows[k].offset;
        const float y = float(k);
        components[2 * k] = {.kind = gui::ComponentKind::toggle,
                             .binding = {gui::BindingTag::bool_param, &on},
                             .rect = {0, y, 1, 1}};
        // The limits repeat the -24 to 24 of offset() in the header; change both together.
        components[2 * k + 1] = {.kind = gui::ComponentKind::drag_int,
                                 .binding = {gui::BindingTag::int_param, &offset},
                                 .rect = {1, y, 1.5f, 1},
                                 .config = {.int_min = -24, .int_max = 24, .int_default = offset.default_value}};
        params[2 * k] = {.label = switch_keys[k], .param = &on, .kind = gui::ParamKind::Bool, .has_mod_port = false};
        params[2 * k + 1] = effect_face::intParamWithoutPort(offset_keys[k], offset);
    }
    // The width is the switch's 1 plus the field's 1.5, and the height is one unit for each of the
    // 8 rows.
    return effect_face::buildFace(memory, gui_node, NodeType::Pitches, 2.5f, 8, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Pitches, setupGUI, nullptr); }

}  // namespace graph::nodes::pitch_harmony::pitches
