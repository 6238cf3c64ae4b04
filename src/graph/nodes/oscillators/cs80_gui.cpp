// Canvas side of the CS-80: a control per panel parameter, the four envelope displays,
// the three waveform previews, and the 30 modulation ports hidden until shown.
#include <array>

#include "graph/nodes/oscillators/cs80.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::cs80 {

namespace {

// Has to equal the number of params_array rows that carry a rectangle: rowPlaces numbers those
// from 0, and setupGUI puts the displays at fixed indices from 58 on. One more placed row would
// take index 58 and be overwritten by the first envelope display.
constexpr size_t control_count = 58;
constexpr size_t component_count = control_count + 7;
constexpr size_t port_count = 2 + mod_input_count;

// Each row's control (none for the inspector-only rows) and modulation input (0 none).
struct RowPlace {
    uint8_t component = 0xFF;
    uint8_t input = 0;
};
// Walks the table once with two separate counters, so a row's indices depend on how many placed or
// modulated rows precede it, and inserting a row renumbers those after it. Inputs count from 1,
// which frees 0 to mean none.
std::array<RowPlace, param_count> rowPlaces() {
    std::array<RowPlace, param_count> places{};
    uint8_t component = 0, input = 1;
    for (size_t r = 0; r < param_count; ++r) {
        if (params_array[r].rect) places[r].component = component++;
        if (params_array[r].mod_input) places[r].input = input++;
    }
    return places;
}
const std::array<RowPlace, param_count> row_places = rowPlaces();

// The modulation ports' names: the row's label and " Mod".
constexpr std::string_view mod_port_names[mod_input_count] = {
    " Mod",      "Detune II Mod", "Vol Mod",  "PW Mod",   "HPF Mod",  "LPF Mod",  "Res Mod",   "Level Mod",
    "A Mod",     "D Mod",         "S Mod",    "R Mod",    "PW Mod",   "HPF Mod",  "LPF Mod",   "Res Mod",
    "Level Mod", "A Mod",         "D Mod",    "S Mod",    "R Mod",    " Mod",     "Rate Mod",  "VCO Mod",
    "VCF Mod",   "VCA Mod",       "Ring Mod", "Freq Mod", "Ens Mod",  "Brill Mod",
};

// Reads row.rect without a test, so the caller passes placed rows only. The binding is an untyped
// pointer plus a tag, so record must be the field whose type fits row.kind.
gui::NodeComponent control(const ParamDef& row, void* record) {
    gui::NodeComponent c;
    c.label = row.label;
    c.rect = {row.rect->x, row.rect->y, row.rect->width, row.rect->height};
    c.config = row.payload;
    switch (row.kind) {
        case ParamDefKind::Select:
            c.kind = gui::ComponentKind::drag_select;
            c.binding = {gui::BindingTag::int_param, record};
            break;
        case ParamDefKind::Toggle:
            c.kind = gui::ComponentKind::toggle;
            c.binding = {gui::BindingTag::bool_param, record};
            break;
        case ParamDefKind::FloatField:
            c.kind = gui::ComponentKind::drag_float;
            c.binding = {gui::BindingTag::float_param, record};
            break;
        default:
            c.kind = gui::ComponentKind::knob;
            c.binding = {gui::BindingTag::float_param, record};
            break;
    }
    return c;
}

gui::NodeComponent display(gui::ComponentKind kind, gui::BindingTag tag, void* binding, gui::ComponentRect rect) {
    gui::NodeComponent c;
    c.kind = kind;
    c.binding = {tag, binding};
    c.rect = rect;
    return c;
}

// Must agree with the binding tags chosen in control, since both describe the same record; any
// kind but Select and Toggle counts as a float.
gui::ParamKind paramKind(ParamDefKind kind) {
    if (kind == ParamDefKind::Select) return gui::ParamKind::Integer;
    if (kind == ParamDefKind::Toggle) return gui::ParamKind::Bool;
    return gui::ParamKind::Float;
}

}  // namespace

// Hands the GUI node pointers straight into the node's State, so that State must stay in place
// while they are used. The allocation comes before any write to components, ports or params, and
// its failure is returned before the size is set.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    bindModInputs(d);
    bindDisplays(s);
    if (auto made = gui::allocateGUINode(memory, gui_node, component_count, port_count, param_count); !made)
        return made;
    gui_node.width = 26;
    gui_node.height = 19;

    gui::NodeComponent* c = gui_node.components.data();
    for (size_t r = 0; r < param_count; ++r)
        if (params_array[r].rect) c[row_places[r].component] = control(params_array[r], recordAt(d, r));
    using gui::BindingTag;
    using gui::ComponentKind;
    // Components run block by block while bindings pair up by column: the upper block takes
    // envelopes 0 and 2, the lower one 1 and 3. The lower block repeats the upper rectangles 7
    // units further down, such as y 4 and 11.
    c[58] = display(ComponentKind::envelope_display, BindingTag::envelope, &s.envelope_bindings[0], {8, 4, 8, 2.5f});
    c[59] = display(ComponentKind::envelope_display, BindingTag::envelope, &s.envelope_bindings[2], {16, 1.5f, 8, 5});
    c[60] = display(ComponentKind::waveform_shape_display, BindingTag::wave_shape, &s.shape_bindings[0],
                    {2, 4, 6, 2.5f});
    c[61] = display(ComponentKind::envelope_display, BindingTag::envelope, &s.envelope_bindings[1], {8, 11, 8, 2.5f});
    c[62] = display(ComponentKind::envelope_display, BindingTag::envelope, &s.envelope_bindings[3], {16, 8.5f, 8, 5});
    c[63] = display(ComponentKind::waveform_shape_display, BindingTag::wave_shape, &s.shape_bindings[1],
                    {2, 11, 6, 2.5f});
    c[64] = display(ComponentKind::waveform_shape_display, BindingTag::wave_shape, &s.shape_bindings[2],
                    {0, 15.5f, 4, 2.5f});

    const NodeDef def = getNodeDef(NodeType::CS80);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (size_t r = 0; r < param_count; ++r) {
        const RowPlace place = row_places[r];
        gui::ParamDescriptor& p = gui_node.params[r];
        const ParamDef& row = params_array[r];
        p = {row.label.empty() ? row.key : row.label, recordAt(d, r), paramKind(row.kind), 0, 0};
        // Rows without a modulation input keep has_mod_port at 0; the flag is needed because port
        // index 0 is itself a real port.
        if (!place.input) continue;
        // Ports 0 and 1 are taken, so input 1 lands on port 2 and input 30 on port 31, the last of
        // the 32.
        const uint8_t port = uint8_t(1 + place.input);
        gui_node.ports[port] = gui::modPort(mod_port_names[place.input - 1], place.input, place.component);
        p.mod_port = port;
        p.has_mod_port = 1;
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::CS80, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::cs80
