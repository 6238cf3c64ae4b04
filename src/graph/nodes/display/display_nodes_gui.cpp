// Canvas side of the display nodes: the scope (drawn at its node's time scale) over its
// Speed field, the phase scope's trace, the light and the VU Meter's strip.
#include <algorithm>
#include <cmath>

#include "graph/core/shared_field.h"
#include "graph/nodes/display/display_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::display {

namespace {

// Allocates the face of `type` at its definition's size with `components` components and
// the definition's ports.
Status face(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, size_t components) {
    // Size and ports come from the registered definition, so the face follows a change made there.
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;
    gui_node.height = def.height;
    if (auto made = gui::allocateGUINode(memory, gui_node, components, def.ports.size(), 0); !made) return made;
    // Inputs and outputs are numbered apart, while ports[p] keeps the definition's order: the VU
    // Meter's In and Out are ports 0 and 1 there, but each has index 0 in its own direction.
    uint8_t in = 0, out = 0;
    for (size_t p = 0; p < def.ports.size(); ++p) {
        const PortDef& port = def.ports[p];
        gui_node.ports[p] = gui::portFromDef(port, port.isOutput() ? out++ : in++);
    }
    return {};
}

// Gives the scope component its node's time scale (within the Speed field's range) and
// input kind class.
void giveScopeItsNode(gui::NodeComponent& scope, const ScopeData& d) {
    // The value is read once, so the NaN test and the clamp see the same number even if it is
    // being edited.
    const float value = loadRelaxed(d.time_scale.value);
    // std::clamp would hand a NaN straight through, as its comparisons are false, so NaN is turned
    // into the minimum first.
    const float time_scale = std::isnan(value) ? d.time_scale.min : std::clamp(value, d.time_scale.min, d.time_scale.max);
    gui::canvas::node_components::menus::configureScope(scope, time_scale, loadRelaxed(d.kind_class));
}

Status setupScope(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ScopeData& d = node.data<ScopeData>();
    if (auto made = face(memory, gui_node, NodeType::Scope, 2); !made) return made;
    // The binding points into the node's state, which must stay at its address while the face
    // exists. The two rects stack to 3.5 + 1 = 4.5 units, the height in the definition.
    gui_node.components[0] = {.kind = gui::ComponentKind::scope,
                              .binding = {gui::BindingTag::scope, &d.buffer},
                              .label = "Scope",
                              .rect = {0, 0, 9, 3.5f}};
    // Done here as well as in refreshScope, so the component is complete before its first refresh.
    giveScopeItsNode(gui_node.components[0], d);
    gui::NodeComponent& speed = gui_node.components[1];
    speed = {.kind = gui::ComponentKind::drag_float,
             .binding = {gui::BindingTag::float_param, &d.time_scale},
             .label = "Speed",
             .rect = {0, 3.5f, 9, 1}};
    // These limits are copied, not bound: a later change to the parameter's range would not reach
    // the field. Three decimals are enough to show the minimum of 0.001.
    speed.config = {.min = d.time_scale.min,
                    .max = d.time_scale.max,
                    .default_value = d.time_scale.default_value,
                    .skew = d.time_scale.skew,
                    .decimals = 3};
    // Comes last because it reads the components, which must be filled in by then.
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

// Every frame: a Speed edit shows at once, and the kind follows the cable.
void refreshScope(gui::GUINode& gui_node, Node& node) {
    // Relies on setupScope putting the scope in slot 0, and leaves a face without one alone.
    if (gui_node.components.empty() || gui_node.components[0].kind != gui::ComponentKind::scope) return;
    giveScopeItsNode(gui_node.components[0], node.data<ScopeData>());
}

Status setupPhaseScope(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (auto made = face(memory, gui_node, NodeType::PhaseScope, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::xy_display,
                              .binding = {gui::BindingTag::xy, &node.data<PhaseScopeData>().trace},
                              .rect = {0, 0, 3.5f, 3.5f}};
    return {};
}

Status setupLight(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (auto made = face(memory, gui_node, NodeType::Light, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::light,
                              .binding = {gui::BindingTag::bool_field, &node.data<LightData>().state},
                              .rect = {0, 0, 1, 1}};
    return {};
}

Status setupVuMeter(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    VuMeterData& d = node.data<VuMeterData>();
    if (auto made = face(memory, gui_node, NodeType::VuMeter, 1); !made) return made;
    // The view holds pointers to arrays in the same state object, so it is filled in here, once
    // that object has its final place. A strip_count of 1 matches the first dimension of both
    // arrays.
    d.strips = StripView{.strip_count = 1, .peaks = d.peaks, .meters = d.meter_state, .show_hold_value = 1};
    gui_node.components[0] = {.kind = gui::ComponentKind::vu_strips,
                              .binding = {gui::BindingTag::meter_strips, &d.strips},
                              .rect = {0, 0, 3, 8}};
    return {};
}

}  // namespace

void registerGUI() {
    // Only the scope needs a refresh, since its time scale and kind class are copied into the
    // component. The other faces bind pointers to live state.
    registerNodeGUI(NodeType::Scope, setupScope, refreshScope);
    registerNodeGUI(NodeType::PhaseScope, setupPhaseScope, nullptr);
    registerNodeGUI(NodeType::Light, setupLight, nullptr);
    registerNodeGUI(NodeType::VuMeter, setupVuMeter, nullptr);
}

}  // namespace graph::nodes::display
