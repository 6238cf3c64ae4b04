// Canvas side of the Plugin node: its widgets, ports and size from the plugin's descriptor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/nodes/plugin/plugin_node.h"
#include "graph/nodes/plugin/plugin_placeholder_gui.h"
#include "graph/registry/node_tables.h"
#include "graph/plugins/plugin_registry.h"
#include "gui/canvas/node_search.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::plugin_node {

namespace {

// The size of a node whose plugin's descriptor gives none.
constexpr float default_width = 5.0f, default_height = 1.0f;

// 0xFF means that the component has no valid parameter. The negative test comes first, since a
// negative index must not reach the array. Unknown kinds fold to boolean just as paramKind does on
// the engine side; the widget would otherwise bind to a different slot member than the one in use.
uint8_t kindOf(const BwPluginDescriptor& desc, int32_t param) {
    if (param < 0 || param >= int32_t(desc.param_count)) return 0xFF;
    const uint8_t kind = desc.params[param].kind;
    return kind <= BW_PARAM_BOOL ? kind : uint8_t(BW_PARAM_BOOL);
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view. The text
// is not copied and stays the descriptor's.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// One widget per descriptor component. A control whose parameter it cannot serve (none,
// or one of another kind) shows as its label, unbound.
void setUpComponent(Data& d, const BwPluginComponent& c, gui::NodeComponent& out, size_t& options_used) {
    const BwPluginDescriptor& desc = *d.descriptor;
    const uint8_t kind = kindOf(desc, c.param);
    out.rect = {c.x, c.y, c.w, c.h};
    // The label falls back to the parameter's name and then to a question mark. An empty but
    // non-null label stays empty.
    out.label = c.label ? text(c.label) : (kind != 0xFF && desc.params[c.param].name ? text(desc.params[c.param].name) : "?");
    out.kind = gui::ComponentKind::label;
    out.binding = {gui::BindingTag::none, nullptr};
    // The slot is null without a valid parameter. Each branch below that uses it also requires a
    // real kind, which 0xFF never matches.
    ParamSlot* slot = kind != 0xFF ? &d.params[c.param] : nullptr;
    const uint8_t component_kind = c.kind;
    if ((component_kind == BW_COMPONENT_KNOB || component_kind == BW_COMPONENT_SLIDER) && kind == BW_PARAM_INT) {
        out.kind = gui::ComponentKind::knob_int;
        out.binding = {gui::BindingTag::int_param, &slot->i};
        out.config.show_value = c.data.bytes[4] != 0;
    } else if (component_kind == BW_COMPONENT_KNOB && kind == BW_PARAM_FLOAT) {
        out.kind = gui::ComponentKind::knob;
        out.binding = {gui::BindingTag::float_param, &slot->f};
        out.config.show_value = c.data.knob.show_value != 0;
        // A skew that is zero, negative or not finite is replaced by 1. It is written to the live
        // parameter, not only to the widget.
        const float skew = c.data.knob.skew;
        slot->f.skew = std::isfinite(skew) && skew > 0 ? skew : 1.0f;
    } else if (component_kind == BW_COMPONENT_SLIDER && kind == BW_PARAM_FLOAT) {
        out.kind = gui::ComponentKind::slider;
        out.binding = {gui::BindingTag::float_param, &slot->f};
        out.config.vertical = c.data.slider.vertical != 0;
        out.config.show_value = c.data.slider.show_value != 0;
        slot->f.skew = 1.0f;
    } else if (component_kind == BW_COMPONENT_TOGGLE && kind == BW_PARAM_BOOL) {
        out.kind = gui::ComponentKind::toggle;
        out.binding = {gui::BindingTag::bool_param, &slot->b};
    } else if (component_kind == BW_COMPONENT_CHOICE && kind == BW_PARAM_INT) {
        out.kind = gui::ComponentKind::dropdown_menu;
        out.binding = {gui::BindingTag::int_param, &slot->i};
        const size_t wanted = c.data.choice.options ? c.data.choice.option_count : 0;
        // All choices of a node share 256 option texts. With 250 used and 10 wanted, this one gets
        // 6. The subtraction cannot wrap, because options_used never grows past the limit.
        const size_t count = std::min(wanted, max_option_texts - options_used);
        for (size_t k = 0; k < count; ++k) d.option_texts[options_used + k] = text(c.data.choice.options[k]);
        // The span points into the node's state, so the menu texts are valid only as long as the
        // node.
        out.config.options = std::span<const std::string_view>(d.option_texts + options_used, count);
        options_used += count;
    } else if (component_kind >= BW_COMPONENT_LIGHT && kind == BW_PARAM_BOOL) {
        out.kind = gui::ComponentKind::light;
        out.binding = {gui::BindingTag::bool_param, &slot->b};
    }
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    // Must come before the descriptor test, because a placeholder has no descriptor and would
    // otherwise end up without any ports on the canvas.
    if (d.placeholder) return plugin_placeholder::setupGUI(memory, gui_node, node, default_width, default_height);
    if (!d.descriptor) return {};
    const BwPluginDescriptor& desc = *d.descriptor;
    size_t float_params = 0;
    for (uint32_t i = 0; i < desc.param_count; ++i) float_params += kindOf(desc, int32_t(i)) == BW_PARAM_FLOAT;
    // The port total must match the two loops below: one port per descriptor entry and one per
    // float parameter.
    if (auto made = gui::allocateGUINode(memory, gui_node, desc.component_count, desc.port_count + float_params, 0);
        !made)
        return made;
    // Starts at zero on each setup, so setting up the same node again overwrites its option texts
    // instead of using up the rest.
    size_t options_used = 0;
    for (uint32_t i = 0; i < desc.component_count; ++i)
        setUpComponent(d, desc.components[i], gui_node.components[i], options_used);

    uint8_t inputs = 0, outputs = 0;
    for (uint32_t i = 0; i < desc.port_count; ++i) {
        const BwPluginPort& p = desc.ports[i];
        gui::GUIPort& port = gui_node.ports[i];
        const bool is_output = p.direction != BW_PORT_INPUT;
        port.name = p.name ? text(p.name) : "?";
        port.position = std::isfinite(p.position) ? p.position : 0.0f;
        port.side = is_output ? side_right : side_left;
        // Inputs and outputs are counted separately, in descriptor order, as init does. Ports
        // declared in, out, in get the indices 0, 0 and 1.
        port.index = is_output ? outputs++ : inputs++;
        port.is_output = is_output;
        port.visible = 1;
    }
    size_t next = desc.port_count;
    for (uint32_t i = 0; i < desc.param_count; ++i) {
        if (kindOf(desc, int32_t(i)) != BW_PARAM_FLOAT) continue;
        uint8_t component = 0xFF;  // none: the port drives a parameter without a widget
        for (uint32_t k = 0; k < desc.component_count; ++k) {
            const gui::BindingTag tag = gui_node.components[k].binding.tag;
            // Looks for the first widget really bound to this float. Matching the parameter number
            // is not enough: a toggle that names a float parameter became an unbound label. The
            // components must therefore be set up before this loop.
            if (desc.components[k].param == int32_t(i) && tag == gui::BindingTag::float_param) {
                component = uint8_t(k);
                break;
            }
        }
        gui_node.ports[next++] = gui::modPort(d.mod_names[i], d.params[i].f.mod_port, component);
    }
    // Sizes that are not finite fall back to the defaults, and a height of 1 or less becomes 1.
    gui_node.width = std::isfinite(desc.width) && desc.width > 0 ? desc.width : default_width;
    gui_node.height = std::isfinite(desc.height) && desc.height > 1 ? desc.height : default_height;
    // Runs last, since it works from the bindings that the components have received by now.
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

size_t catalogueCount() { return plugin_registry::count(); }

std::optional<std::string_view> catalogueName(size_t index) {
    // The range test comes before the narrowing: index 65536 would otherwise turn into 0 and
    // return the first plugin's name.
    const plugin_registry::UserPluginEntry* entry = index <= 0xFFFF ? plugin_registry::entry(uint16_t(index)) : nullptr;
    if (!entry) return std::nullopt;
    return entry->descriptor->name ? std::string_view(entry->descriptor->name) : std::string_view("Unknown");
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::PluginNode, setupGUI, nullptr);
    // The node search lists the loaded user plugins by name.
    gui::node_search::g_catalogues.user_plugins.count = catalogueCount;
    // The search goes by index, so the name function covers a missing entry with nullopt and an
    // unnamed plugin with a fixed text.
    gui::node_search::g_catalogues.user_plugins.name = catalogueName;
}

}  // namespace graph::nodes::plugin_node
