// Canvas side of the Chorus: Rate, Depth, Mix and Width knobs, Delay and Fdbk drag
// fields, and the six modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/chorus.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::chorus {

namespace {

// One row of the face. The table is shared by all Chorus nodes, so a row names its parameter by
// member pointer and setupGUI resolves it against the node at hand.
struct Widget {
    ModParam Data::*param;
    std::string_view label;
    gui::ComponentKind kind;
    gui::ComponentRect rect;
    // Left empty for the knobs; the drag fields carry their own range and drag settings, which
    // repeat those in the node definition.
    ParamPayload config;
};

// In component order; the modulation inputs follow the same order (inputs 1 to 6).
const Widget widgets[] = {
    {&Data::rate, "Rate", gui::ComponentKind::knob, {0, 0, 2, 2.5f}, {}},
    {&Data::depth, "Depth", gui::ComponentKind::knob, {2, 0, 2, 2.5f}, {}},
    {&Data::mix, "Mix", gui::ComponentKind::knob, {4, 0, 2, 2.5f}, {}},
    {&Data::stereo_width, "Width", gui::ComponentKind::knob, {6, 0, 2, 2.5f}, {}},
    {&Data::delay, "Delay", gui::ComponentKind::drag_float, {0, 2.5f, 4, 1},
     {.min = 1, .max = 30, .default_value = 8, .drag_scale = 12, .skew = 1, .decimals = 1}},
    {&Data::feedback, "Fdbk", gui::ComponentKind::drag_float, {4, 2.5f, 4, 1},
     {.min = 0, .max = 0.8f, .default_value = 0.3f, .drag_scale = 8, .skew = 1, .decimals = 2}},
};
// Indexed together with `widgets`, so both need the same length and order.
constexpr std::string_view mod_names[] = {"Rate Mod", "Depth Mod", "Mix Mod", "Width Mod", "Delay Mod", "Fdbk Mod"};

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<State>().data;
    constexpr size_t count = std::size(widgets);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    // Eight ports: audio in, audio out, then one per widget.
    if (auto made = gui::allocateGUINode(memory, gui_node, count, 2 + count, count); !made) return made;
    const NodeDef def = getNodeDef(NodeType::Chorus);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    for (uint8_t k = 0; k < count; ++k) {
        const Widget& w = widgets[k];
        ModParam& param = data.*w.param;
        // One index drives three numberings. Delay, at k = 4, is component 4, modulation input 5
        // and canvas port 6, because the node counts one audio input first while the canvas counts
        // two audio ports.
        const uint8_t input = uint8_t(input_rate_mod + k);
        const uint8_t gui_port = uint8_t(2 + k);
        // Gives the same pairing as init, as long as the widget order matches the input constants.
        bindModInput(param, input);
        // The component holds a pointer into the node's own state, so the widget and process work
        // on the same parameter.
        gui_node.components[k] = {.kind = w.kind,
                                  .binding = {gui::BindingTag::float_param, &param},
                                  .label = w.label,
                                  .rect = w.rect,
                                  .config = w.config};
        gui_node.ports[gui_port] = gui::modPort(mod_names[k], input, k);
        // Replaces the kind that modPort set, marking the port as a control input.
        gui_node.ports[gui_port].kind = kindByte(SignalKind::Control);
        gui_node.params[k] = {w.label, &param, gui::ParamKind::Float, gui_port, 1};
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::Chorus, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::chorus
