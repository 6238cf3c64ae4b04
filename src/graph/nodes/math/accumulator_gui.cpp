// Canvas side of the Accumulator: Min and Max knobs over the Clamp / Wrap selector.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/math/accumulator.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::math::accumulator {

namespace {

// The components and parameters hold pointers into the node's own AccumulatorData, so the canvas
// edits the values that process loads, without a copy.
Status setupAccumulator(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    AccumulatorData& data = node.data<AccumulatorData>();
    gui_node.width = 4;
    gui_node.height = 4;
    // The counts are components, ports and parameters. They must cover the indexes filled below,
    // and a failure returns before any of them is written.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 4, 2); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.lo},
                              .label = "Min",
                              .rect = {0, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.hi},
                              .label = "Max",
                              .rect = {2, 0, 2, 2.5f}};
    // The enum is stored as uint32_t, which is what allows the u32 binding. The order of mode_tags
    // must follow the enum values, Clamp at 0 and Wrap at 1.
    gui_node.components[2] = {.kind = gui::ComponentKind::segment_selector,
                              .binding = {gui::BindingTag::u32_field, &data.mode},
                              .rect = {0, 2.5f, 4, 1.5f},
                              .config = {.options = mode_tags}};
    const NodeDef def = getNodeDef(NodeType::Accumulator);
    for (uint8_t i = 0; i < 3; ++i) gui_node.ports[i] = gui::portFromDef(def.ports[i], i);
    // The output is the fourth port of the definition, but its index restarts at 0 because inputs
    // and outputs are numbered separately.
    gui_node.ports[3] = gui::portFromDef(def.ports[3], 0);
    gui_node.params[0] = {"Min", &data.lo, gui::ParamKind::Integer, 0, 0};
    gui_node.params[1] = {"Max", &data.hi, gui::ParamKind::Integer, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Accumulator, setupAccumulator, nullptr); }

}  // namespace graph::nodes::math::accumulator
