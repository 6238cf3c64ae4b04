// Canvas side of the Drift Mixer: six knobs, the mode selector, Hold, Norm and Spread,
// and the meter strips of the eight inputs and the output.
#include <string_view>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/mixers/drift_mixer.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::mixers::drift_mixer {

namespace {

// Six knobs at 0 to 5, the mode selector at 6, Hold at 7, Norm at 8, Spread at 9 and the meter
// strips at 10.
constexpr size_t component_count = 11;
// Eight audio inputs, the trigger and two outputs. That it equals component_count is a
// coincidence; the two change independently.
constexpr size_t static_port_count = 11;
constexpr size_t mod_port_count = 9;

// One modulatable parameter: its component, label, and modulation input.
struct ParamSlot {
    // Index into gui_node.components. The table jumps from 5 to 7 because the mode selector at 6
    // has no modulation input.
    uint8_t component;
    std::string_view label;
    std::string_view mod_name;
    // The engine's input number, not the GUI port index: Rate Mod is engine input 9 but GUI port
    // 11, because the two outputs also take static GUI ports.
    uint8_t input;
    gui::ParamKind kind;
};

// In parameter order; component numbers as laid out below.
constexpr ParamSlot slots[mod_port_count] = {
    {0, "Rate", "Rate Mod", input_rate_mod, gui::ParamKind::Float},
    {1, "Fade", "Fade Mod", input_fade_mod, gui::ParamKind::Float},
    {2, "Density", "Density Mod", input_density_mod, gui::ParamKind::Float},
    {3, "Floor", "Floor Mod", input_floor_mod, gui::ParamKind::Float},
    {4, "Chaos", "Chaos Mod", input_chaos_mod, gui::ParamKind::Float},
    {5, "Level", "Level Mod", input_level_mod, gui::ParamKind::Float},
    {7, "Hold", "Hold Mod", input_hold_mod, gui::ParamKind::Bool},
    {8, "Norm", "Norm Mod", input_norm_mod, gui::ParamKind::Float},
    {9, "Spread", "Spread Mod", input_spread_mod, gui::ParamKind::Float},
};

// Leaves config at its default, so callers set config after assigning the result; set earlier, it
// would be overwritten.
gui::NodeComponent component(gui::ComponentKind kind, gui::BindingTag tag, void* target, std::string_view label,
                             gui::ComponentRect rect) {
    gui::NodeComponent c;
    c.kind = kind;
    c.binding = {tag, target};
    c.label = label;
    c.rect = rect;
    return c;
}

}  // namespace

// The components and params hold raw pointers into the node's State, so that State must keep its
// address for as long as the GUI node is used.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    gui_node.width = 12;
    gui_node.height = 10;
    if (auto made = gui::allocateGUINode(memory, gui_node, component_count, static_port_count + mod_port_count,
                                         mod_port_count);
        !made) {
        return made;
    }

    const NodeDef def = getNodeDef(NodeType::DriftMixer);
    ModParam* knobs[] = {&data.rate, &data.fade, &data.density, &data.floor, &data.chaos, &data.level};
    // Must follow the order of slots, which supplies label and kind for the same index. The void
    // pointers hide the type, so the compiler can't catch a mismatch.
    void* targets[mod_port_count] = {&data.rate,  &data.fade, &data.density, &data.floor, &data.chaos,
                                     &data.level, &data.hold, &data.norm,    &data.spread};

    for (size_t i = 0; i < 6; ++i) {
        gui::NodeComponent& c = gui_node.components[i];
        c = component(gui::ComponentKind::knob, gui::BindingTag::float_param, knobs[i], slots[i].label,
                      {2.0f * float(i), 5, 2, 2.5f});
        // Taken by index, so the definition's first six params must be in the order of knobs.
        c.config = def.params[i].payload;  // Rate and Fade always show their value
    }
    gui::NodeComponent& selector = gui_node.components[6];
    selector = component(gui::ComponentKind::segment_selector, gui::BindingTag::u32_field, &data.mode, "",
                         {0, 7.5f, 12, 1.5f});
    selector.config.options = mode_names;
    gui_node.components[7] =
        component(gui::ComponentKind::toggle, gui::BindingTag::bool_param, &data.hold, "Hold", {0, 9, 4, 1});
    gui::NodeComponent& norm = gui_node.components[8];
    norm = component(gui::ComponentKind::drag_float, gui::BindingTag::float_param, &data.norm, "Norm", {4, 9, 4, 1});
    // Range and default repeat those of Data::norm by hand; a change there has to be made here
    // too.
    norm.config = {.min = 0, .max = 1, .default_value = 0.5f};
    gui::NodeComponent& spread = gui_node.components[9];
    spread = component(gui::ComponentKind::drag_float, gui::BindingTag::float_param, &data.spread, "Spread",
                       {8, 9, 4, 1});
    spread.config = {.min = 0, .max = 1, .default_value = 0.3f};

    // Kept in State rather than in a local because component 10 stores its address. There are nine
    // strips but eight gains: the output strip "M" has no fader gain.
    s.strip_view = StripView{
        .strip_count = strip_count,
        .peaks = s.peaks,
        .meters = s.meters,
        .channel_gains = s.channel_gains,
        .channel_count = channel_count,
        .active = s.connected,
        .labels = STRIP_LABELS,
    };
    gui_node.components[10] =
        component(gui::ComponentKind::vu_strips, gui::BindingTag::meter_strips, &s.strip_view, "", {0, 0, 12, 5});

    // Inputs and outputs are numbered separately, each from 0, while p runs over both.
    uint8_t in = 0, out = 0;
    for (size_t p = 0; p < def.ports.size(); ++p) {
        const PortDef& port = def.ports[p];
        gui_node.ports[p] = gui::portFromDef(port, port.isOutput() ? out++ : in++);
    }
    for (size_t i = 0; i < mod_port_count; ++i) {
        // Modulation ports follow the static ones. For Hold, i is 6, which gives GUI port 17,
        // engine input 15 and component 7.
        const uint8_t gui_port = uint8_t(static_port_count + i);
        gui_node.ports[gui_port] = gui::modPort(slots[i].mod_name, slots[i].input, slots[i].component);
        gui_node.params[i] = {slots[i].label, targets[i], slots[i].kind, gui_port, 1};
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::DriftMixer, setupGUI, nullptr); }

}  // namespace graph::nodes::mixers::drift_mixer
