// Canvas side of the sync oscillator: a shape preview over one master cycle, four
// knobs, the shape and mode selectors and three numeric fields.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/sync_oscillator.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::sync_oscillator {

namespace {

// GUI ports 0 to 3 are "Freq", "Sync", "Out" and "Trig"; the modulation ports follow.
constexpr uint8_t gui_first_mod_port = 4;

struct ModPortRow {
    std::string_view name;
    uint8_t component;
};
// Row k belongs to input input_first_mod + k. The component numbers are indices into the array
// filled by setupGUI and skip 5, the mode selector, which has no modulation input.
constexpr ModPortRow mod_ports[] = {
    {"Sync Mod", 0}, {"Skew Mod", 1}, {"Window Mod", 2}, {"Spread Mod", 3},
    {"Shape Mod", 4}, {"Depth Mod", 6}, {"Phase Mod", 7}, {"Chance Mod", 8},
};

// All four knobs share one row and size, so only x varies. The component keeps a pointer to the
// parameter, which must outlive it.
gui::NodeComponent knob(ModParam& param, std::string_view label, float x) {
    gui::NodeComponent c;
    c.kind = gui::ComponentKind::knob;
    c.binding = {gui::BindingTag::float_param, &param};
    c.label = label;
    c.rect = {x, 2.5f, 2, 2.5f};
    return c;
}

// Takes range, default and skew from the parameter itself, so the field can't drift from the
// limits in Data. The drag scale and decimals repeat those in the node's parameter table.
gui::NodeComponent dragFloat(ModParam& param, std::string_view label, float x, float width) {
    gui::NodeComponent c;
    c.kind = gui::ComponentKind::drag_float;
    c.binding = {gui::BindingTag::float_param, &param};
    c.label = label;
    c.rect = {x, 6, width, 1};
    c.config = {.min = param.min,
                .max = param.max,
                .default_value = param.default_value,
                .drag_scale = 4,
                .skew = param.skew,
                .decimals = 2};
    return c;
}

}  // namespace

// Binds the modulation inputs, allocates the component, port and parameter arrays, then fills them
// by index. The node must already have its state and ports, as both are read here. The bindings
// repeat those of init and must stay equal to them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.sync, input_first_mod + 0);
    bindModInput(data.skew, input_first_mod + 1);
    bindModInput(data.window, input_first_mod + 2);
    bindModInput(data.spread, input_first_mod + 3);
    bindModInput(data.shape, input_first_mod + 4);
    bindModInput(data.depth, input_first_mod + 5);
    bindModInput(data.reset_phase, input_first_mod + 6);
    bindModInput(data.chance, input_first_mod + 7);
    gui_node.width = 8;
    gui_node.height = 7;
    // Ten components, twelve ports (four fixed plus eight for modulation) and eight parameters.
    // The indices below rely on these counts, and nothing may be filled before this succeeds.
    if (auto made = gui::allocateGUINode(memory, gui_node, 10, 12, 8); !made) return made;

    auto& c = gui_node.components;
    c[0] = knob(data.sync, "Sync", 0);
    c[1] = knob(data.skew, "Skew", 2);
    c[2] = knob(data.window, "Window", 4);
    c[3] = knob(data.spread, "Spread", 6);
    c[4].kind = gui::ComponentKind::drag_select;
    c[4].binding = {gui::BindingTag::int_param, &data.shape};
    c[4].label = "Shape";
    c[4].rect = {0, 5, 3.5f, 1};
    c[4].config = {.options = shape_options, .default_index = 2};
    c[5].kind = gui::ComponentKind::segment_selector;
    // The mode is edited as a plain 32-bit field, which works because SyncMode has uint32_t as its
    // underlying type. The segments must stay in enum order.
    c[5].binding = {gui::BindingTag::u32_field, &data.mode};
    c[5].rect = {3.5f, 5, 4.5f, 1};  // room for "HARD" in its segment
    c[5].config = {.options = mode_options};
    c[6] = dragFloat(data.depth, "Depth", 0, 3);
    c[7] = dragFloat(data.reset_phase, "Phase", 3, 2.5f);
    c[8] = dragFloat(data.chance, "Chance", 5.5f, 2.5f);

    const NodeDef def = getNodeDef(NodeType::SyncOsc);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_sync);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_out);
    gui_node.ports[3] = gui::portFromDef(def.ports[3], output_trig);
    for (uint8_t k = 0; k < 8; ++k) {
        const uint8_t input = uint8_t(input_first_mod + k);
        gui::GUIPort& port = gui_node.ports[gui_first_mod_port + k];
        port = gui::modPort(mod_ports[k].name, input, mod_ports[k].component);
        // The kind comes from the built node, so the Shape port can differ from the control-rate
        // ones.
        port.kind = node.inputs[input].kind;
    }

    // The pointer is untyped because Shape is a ModIntParam and the rest are ModParam; kind must
    // match the type behind it.
    struct Row {
        std::string_view label;
        void* param;
        gui::ParamKind kind;
    };
    const Row rows[] = {
        {"Sync", &data.sync, gui::ParamKind::Float},           {"Skew", &data.skew, gui::ParamKind::Float},
        {"Window", &data.window, gui::ParamKind::Float},       {"Spread", &data.spread, gui::ParamKind::Float},
        {"Shape", &data.shape, gui::ParamKind::Integer},       {"Depth", &data.depth, gui::ParamKind::Float},
        {"Phase", &data.reset_phase, gui::ParamKind::Float},   {"Chance", &data.chance, gui::ParamKind::Float},
    };
    // Rows and modulation ports share the index k, so both tables must keep the same order: Depth
    // is row 5 and port 9.
    for (uint8_t k = 0; k < 8; ++k)
        gui_node.params[k] = {rows[k].label, rows[k].param, rows[k].kind, uint8_t(gui_first_mod_port + k), 1};

    // The binding is stored in Data because the component holds its address. It links the preview
    // function to the phase that process publishes after each block.
    data.shape_binding = {&data, previewEval, &data.shown_phase};
    c[9].kind = gui::ComponentKind::waveform_shape_display;
    c[9].binding = {gui::BindingTag::wave_shape, &data.shape_binding};
    c[9].rect = {0, 0, 8, 2.5f};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::SyncOsc, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::sync_oscillator
