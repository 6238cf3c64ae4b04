// Canvas side of the Sampler: the waveform with the region markers, three knobs with
// their hidden modulation ports, the Sync toggle, the Bounce button and the bar and loop
// selectors.
#include "graph/nodes/samplers/sampler.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::sampler {

namespace {

// Lays out the node's face by filling a fixed list of eight components and five ports. Each
// component is bound by address to a field of the node's state, so the face holds no values of its
// own here. One table of rows drives three steps that must agree: binding a parameter to its
// modulation input, placing its knob and making its port.
struct KnobRow {
    ModParam Data::*param;
    std::string_view label;
    std::string_view port;  // its modulation port's name
    uint8_t input;
};
// Row order fixes the layout: row k becomes component 1 + k at x = 2k, and port 2 + k. Pitch (k =
// 2) is component 3 at x = 4 and port 4. A fourth row would run into the Sync toggle, which has
// component 4 and x = 6.
constexpr KnobRow knobs[] = {
    {&Data::start_point, "Start", "Start Mod", input_start_mod},
    {&Data::end_point, "End", "End Mod", input_end_mod},
    {&Data::pitch, "Pitch", "Pitch Mod", input_pitch_mod},
};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    for (const KnobRow& k : knobs) bindModInput(data.*k.param, k.input);
    nameEmptyAsNoSample(sampleFile(s));

    // The counts must cover the fixed indices used below: components 0..7 and ports 0..4.
    if (auto made = gui::allocateGUINode(memory, gui_node, 8, 5, 0); !made) return made;
    gui_node.width = 9.5f;
    gui_node.height = 7;

    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::waveform_display;
    c[0].binding = {gui::BindingTag::waveform_view, &s.waveform_view};
    c[0].rect = {0, 0, 9.5f, 3.5f};
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = c[1 + k];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::float_param, &(data.*knobs[k].param)};
        knob.label = knobs[k].label;
        knob.rect = {2.0f * float(k), 3.5f, 2, 2.5f};
    }
    c[4].kind = gui::ComponentKind::toggle;
    c[4].binding = {gui::BindingTag::bool_field, &data.sync_enabled};
    c[4].label = "Sync";
    c[4].rect = {6, 3.5f, 1.5f, 2.5f};
    c[5].kind = gui::ComponentKind::button;
    c[5].binding = {gui::BindingTag::bool_field, &s.bounce_request};
    c[5].label = "Bounce";
    c[5].rect = {7.5f, 3.5f, 2, 2.5f};  // as wide as its caption
    c[6].kind = gui::ComponentKind::drag_select;
    c[6].binding = {gui::BindingTag::u32_field, &data.loop_bars_index};
    c[6].label = "Bars";
    c[6].rect = {0, 6, 4.75f, 1};
    c[6].config = {.options = bars_labels, .default_index = 1};
    c[7].kind = gui::ComponentKind::drag_select;
    c[7].binding = {gui::BindingTag::u32_field, &data.loop_mode};
    // The enum is stored as a uint32_t, which allows this binding; the option labels must stay in
    // the order of its values.
    c[7].label = "Loop";
    c[7].rect = {4.75f, 6, 4.75f, 1};
    c[7].config = {.options = loop_mode_options, .default_index = 0};

    const NodeDef def = getNodeDef(NodeType::Sampler);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trig);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    // The last argument is the index of the knob's component, which ties the port to its knob.
    for (size_t k = 0; k < std::size(knobs); ++k)
        gui_node.ports[2 + k] = gui::modPort(knobs[k].port, knobs[k].input, uint8_t(1 + k));
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

void registerGUI() { registerNodeGUI(NodeType::Sampler, setupGUI, refreshGUI); }

}  // namespace graph::nodes::samplers::sampler
