// Canvas side of the FM oscillator: Index and Ratio knobs over a waveform selector.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/fm_oscillator.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::fm_oscillator {

namespace {
// GUI ports: "Freq", "FM In", "Out", then the two modulation ports.
constexpr uint8_t gui_port_index_mod = 3;
// GUI ports count the output as well, so each modulation port is one above its node input: input 2
// is port 3 and input 3 is port 4.
constexpr uint8_t gui_port_ratio_mod = 4;
}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The node's state is the Data record itself, and the controls below keep pointers into it, so
    // it must stay in place while they are used.
    Data& data = node.data<Data>();
    bindModInput(data.fm_index, input_index_mod);
    bindModInput(data.ratio, input_ratio_mod);
    gui_node.width = 4;
    gui_node.height = 3.5f;
    // Three components, five ports and two parameters: these counts must cover the fixed indices
    // written below.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 5, 2); !made) return made;

    gui::NodeComponent& index = gui_node.components[0];
    index.kind = gui::ComponentKind::knob;
    index.binding = {gui::BindingTag::float_param, &data.fm_index};
    index.label = "Index";
    index.rect = {0, 0, 2, 2.5f};

    gui::NodeComponent& ratio = gui_node.components[1];
    ratio.kind = gui::ComponentKind::knob;
    ratio.binding = {gui::BindingTag::float_param, &data.ratio};
    ratio.label = "Ratio";
    ratio.rect = {2, 0, 2, 2.5f};
    ratio.config.snap_step = 0.25f;  // while dragged, not in fine mode

    gui::NodeComponent& waveform = gui_node.components[2];
    waveform.kind = gui::ComponentKind::drag_select;
    // The waveform is a plain 32-bit field, not a modulated parameter, so it has no port and no
    // entry in params. The selector works on the enum's number, so waveform_options must list the
    // names in OscWaveform's order.
    waveform.binding = {gui::BindingTag::u32_field, &data.waveform};
    waveform.rect = {0, 2.5f, 4, 1};
    waveform.config = {.options = waveform_options, .default_index = 0};

    const NodeDef def = getNodeDef(NodeType::FMoscillator);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_fm);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_out);
    // The last argument is the index of the control the port belongs to, 0 for Index and 1 for
    // Ratio. The position and kind are set afterwards because this assignment replaces the whole
    // port.
    gui_node.ports[gui_port_index_mod] = gui::modPort("Idx", input_index_mod, 0);
    gui_node.ports[gui_port_index_mod].position = 2.0f;
    gui_node.ports[gui_port_index_mod].kind = kindByte(SignalKind::Control);
    gui_node.ports[gui_port_ratio_mod] = gui::modPort("Rat", input_ratio_mod, 1);
    gui_node.ports[gui_port_ratio_mod].position = 3.0f;
    gui_node.ports[gui_port_ratio_mod].kind = kindByte(SignalKind::Control);

    gui_node.params[0] = {"Index", &data.fm_index, gui::ParamKind::Float, gui_port_index_mod, 1};
    gui_node.params[1] = {"Ratio", &data.ratio, gui::ParamKind::Float, gui_port_ratio_mod, 1};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::FMoscillator, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::fm_oscillator
