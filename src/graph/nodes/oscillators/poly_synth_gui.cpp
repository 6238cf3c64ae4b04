// Canvas side of the Simp Synth: four selectors, eighteen knobs and the preset browser,
// with the six modulation ports hidden until shown from their controls.
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::poly_synth {

namespace {

// Components 0 to 21 in order: (record field, selector options or none); the label and
// rectangle come from the parameter's definition.
struct Control {
    size_t param;  // row of the definition's parameter table (record order)
    std::span<const std::string_view> options;
};
constexpr Control controls[] = {
    {0, waveform_options}, {1, waveform_options}, {19, unison_options}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {20, {}},
    {7, filter_type_options}, {8, {}}, {9, {}}, {10, {}}, {11, {}}, {12, {}}, {13, {}}, {14, {}}, {21, {}}, {15, {}},
    {16, {}}, {17, {}}, {18, {}}, {6, {}},
};

// The record's parameters by definition row.
void* paramAt(Data& d, size_t row) {
    void* fields[] = {&d.osc1_waveform, &d.osc2_waveform, &d.osc_mix,       &d.osc2_detune,   &d.osc2_fine,
                      &d.fm_amount,     &d.waveshape,     &d.filter_type,   &d.filter_cutoff, &d.filter_res,
                      &d.filter_env,    &d.amp_attack,    &d.amp_decay,     &d.amp_sustain,   &d.amp_release,
                      &d.filt_attack,   &d.filt_decay,    &d.filt_sustain,  &d.filt_release,  &d.unison_voices,
                      &d.unison_spread, &d.master_vol};
    return fields[row];
}

struct ModPortRow {
    std::string_view name;
    uint8_t input;
    uint8_t component;
};
constexpr ModPortRow mod_ports[] = {
    {" Mod", input_osc1_mod, 0},        {" Mod", input_osc2_mod, 1},       {" Mod", input_unison_mod, 2},
    {" Mod", input_filter_type_mod, 8}, {"Cutoff Mod", input_cutoff_mod, 9}, {"Res Mod", input_res_mod, 10},
};

constexpr size_t browser_index = std::size(controls);

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    bindModInputs(s.data);
    if (auto made = gui::allocateGUINode(memory, gui_node, std::size(controls) + 1, 2 + std::size(mod_ports), 0);
        !made)
        return made;
    gui_node.width = 10;
    gui_node.height = 14.5f;

    const NodeDef def = getNodeDef(NodeType::PolySynth);
    for (size_t i = 0; i < std::size(controls); ++i) {
        const ParamDef& param = def.params[controls[i].param];
        gui::NodeComponent& c = gui_node.components[i];
        const bool selector = !controls[i].options.empty();
        c.kind = selector ? gui::ComponentKind::drag_select : gui::ComponentKind::knob;
        c.binding = {selector ? gui::BindingTag::int_param : gui::BindingTag::float_param,
                     paramAt(s.data, controls[i].param)};
        c.label = param.label;
        c.rect = {param.rect->x, param.rect->y, param.rect->width, param.rect->height};
        if (selector) c.config = {.options = controls[i].options, .default_index = 0};
    }
    gui_node.components[browser_index] =
        gui::canvas::node_components::preset_browser::component(s.preset_browser, {0, 12.25f, 10, 2});

    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (size_t m = 0; m < std::size(mod_ports); ++m)
        gui_node.ports[2 + m] = gui::modPort(mod_ports[m].name, mod_ports[m].input, mod_ports[m].component);

    if (auto built = gui::buildParamDescriptorsFromComponents(memory, gui_node); !built) return built;
    // The selectors have no label on the panel; the inspector names them by their keys.
    for (size_t i = 0; i < gui_node.params.size(); ++i) {
        if (gui_node.params[i].kind == gui::ParamKind::Integer) gui_node.params[i].label = def.params[controls[i].param].key;
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::PolySynth, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::poly_synth
