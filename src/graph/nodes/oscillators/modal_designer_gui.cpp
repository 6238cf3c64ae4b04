// Canvas side of the Modal Designer: the decay-scale, gain and ratio bar editors stacked
// on the left, the preset drop-down under them, seven knobs on the right; the knobs'
// modulation ports are hidden until shown from the knobs.
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::modal_designer {

namespace {

// Three bar editors, the preset menu and seven knobs; the ports below are Notes, Out and seven
// modulation inputs.
constexpr size_t component_count = 11;
constexpr size_t port_count = 9;
constexpr uint8_t first_knob = 4;

// Keeps the address of `binding`, so it must be one that outlives the canvas node, such as a
// member of State and not a local.
gui::NodeComponent bars(BarEditorBinding& binding, float min, float max, gui::ComponentRect rect) {
    gui::NodeComponent c;
    c.kind = gui::ComponentKind::bar_editor;
    c.binding = {gui::BindingTag::bar_editor, &binding};
    c.rect = rect;
    c.config.min = min;
    c.config.max = max;
    return c;
}

struct KnobRow {
    std::string_view label;
    std::string_view mod_name;
    gui::ComponentRect rect;
};
// In record order (decay to drive), the order of their modulation inputs.
constexpr KnobRow knobs[] = {
    {"Decay", "Dcy", {7, 5, 2, 2.5f}}, {"Bright", "Brt", {7, 2.5f, 2, 2.5f}}, {"Hard", "Hrd", {7, 7.5f, 2, 2.5f}},
    {"Inharm", "Inh", {9, 5, 2, 2.5f}}, {"Vel", "Vel", {7, 0, 2, 2.5f}},      {"Trem", "Trm", {9, 0, 2, 2.5f}},
    {"Drive", "Drv", {9, 2.5f, 2, 2.5f}},
};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    // The views point at the record's own lists, so a drag changes what the next note reads and a
    // preset change shows in the bars.
    s.ratio_bars = {d.ratios, partial_count};
    s.gain_bars = {d.gains, partial_count};
    s.decay_bars = {d.decay_scales, partial_count};
    bindModInputs(d);
    // No parameter descriptors are requested here; the last call of this function builds them from
    // the components.
    if (auto made = gui::allocateGUINode(memory, gui_node, component_count, port_count, 0); !made) return made;
    gui_node.width = 11;
    gui_node.height = 10.5f;

    gui::NodeComponent* c = gui_node.components.data();
    // Same range as noteOn's limit on ratios. The index order is the reverse of the screen order:
    // ratios lie at the bottom, decay scales at the top.
    c[0] = bars(s.ratio_bars, 0.5f, 16.0f, {0, 6, 7, 2.5f});
    c[1] = bars(s.gain_bars, 0.0f, 1.0f, {0, 3, 7, 2.5f});
    c[2] = bars(s.decay_bars, 0.0f, 1.0f, {0, 0, 7, 2.5f});
    c[3].kind = gui::ComponentKind::dropdown_menu;
    c[3].binding = {gui::BindingTag::int_param, &d.preset};
    c[3].rect = {0, 9, 7, 1.5f};
    c[3].config = {.options = preset_options, .default_index = 0};
    // Must keep the order of the knobs table and of bindModInputs, or a knob would show one
    // parameter while its port modulates another.
    ModParam* params[] = {&d.decay, &d.brightness, &d.hardness, &d.inharm, &d.vel_curve, &d.tremolo, &d.drive};
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = c[first_knob + k];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::float_param, params[k]};
        knob.label = knobs[k].label;
        knob.rect = knobs[k].rect;
    }

    const NodeDef def = getNodeDef(NodeType::ModalDesigner);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::GUIPort& port = gui_node.ports[2 + k];
        // For k = 0 this joins port 2, input 1 and component 4, the Decay knob.
        port = gui::modPort(knobs[k].mod_name, uint8_t(input_decay_mod + k), uint8_t(first_knob + k));
        // Set after the assignment above, which replaces the whole port.
        port.position = float(k);
    }
    // Comes last because it works from the finished components; its own failure is passed on to
    // the caller.
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

void registerGUI() { registerNodeGUI(NodeType::ModalDesigner, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::modal_designer
