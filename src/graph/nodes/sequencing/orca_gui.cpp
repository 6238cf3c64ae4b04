// Canvas side of the Orca node: the Patch, Note Ch and Ctrl knobs; Notes and CV out.
#include "graph/nodes/sequencing/orca.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::sequencing::orca {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The node's state is allocated as State but read here as OrcaData, which works only while
    // data is the first member of State.
    OrcaData& data = node.data<OrcaData>();
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 2, 3); !made) return made;
    gui_node.width = 6;
    gui_node.height = 2.5f;
    ModIntParam* params[] = {&data.patch, &data.channel, &data.control};
    constexpr std::string_view labels[] = {"Patch", "Note Ch", "Ctrl"};
    for (uint8_t k = 0; k < 3; ++k) {
        // Knob k sits at x = 2k, so 0, 2 and 4, matching the rectangles in the node's parameter
        // table and filling the width of 6.
        gui_node.components[k] = {.kind = gui::ComponentKind::knob_int,
                                  .binding = {gui::BindingTag::int_param, params[k]},
                                  .label = labels[k],
                                  .rect = {2.0f * k, 0, 2, 2.5f}};
        // The last two values are 0 because these knobs have no modulation port; the node has
        // outputs only.
        gui_node.params[k] = {labels[k], params[k], gui::ParamKind::Integer, 0, 0};
    }
    const NodeDef def = getNodeDef(NodeType::Orca);
    // Both ports come from the registered definition, so its order must match the output numbers
    // given here.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_cv);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Orca, setupGUI, nullptr); }

}  // namespace graph::nodes::sequencing::orca
