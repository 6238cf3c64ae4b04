// Canvas side of Spectral Freeze: the waveform with one marker on the scrub position,
// and the Pos, Bright (centred) and Shimmer knobs with their hidden modulation ports.
#include "graph/nodes/samplers/spectral_freeze.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::spectral_freeze {

namespace {

struct KnobRow {
    ModParam Data::*param;
    std::string_view label;
    std::string_view port;  // its modulation port's name
    uint8_t input;
};
constexpr KnobRow knobs[] = {
    {&Data::position, "Pos", "Pos Mod", input_position_mod},
    {&Data::brightness, "Bright", "Bright Mod", input_brightness_mod},
    {&Data::shimmer, "Shimmer", "Shimmer Mod", input_shimmer_mod},
};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    for (const KnobRow& k : knobs) bindModInput(data.*k.param, k.input);
    nameEmptyAsNoSample(sampleFile(s));

    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 1 + std::size(knobs), 0); !made) return made;
    gui_node.width = 6;
    gui_node.height = 6;

    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::waveform_display;
    c[0].binding = {gui::BindingTag::waveform_view, &s.waveform_view};
    c[0].rect = {0, 0, 6, 3.5f};
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = c[1 + k];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::float_param, &(data.*knobs[k].param)};
        knob.label = knobs[k].label;
        knob.rect = {2.0f * float(k), 3.5f, 2, 2.5f};
    }
    c[2].config.centered = true;  // brightness: its arc grows from the top centre

    const NodeDef def = getNodeDef(NodeType::SpectralFreeze);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_out);
    for (size_t k = 0; k < std::size(knobs); ++k)
        gui_node.ports[1 + k] = gui::modPort(knobs[k].port, knobs[k].input, uint8_t(1 + k));
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

void registerGUI() { registerNodeGUI(NodeType::SpectralFreeze, setupGUI, refreshGUI); }

}  // namespace graph::nodes::samplers::spectral_freeze
