// Canvas side of the wavetable morph oscillator: the bars of the shown frame, frame
// and preset selectors, unison and detune fields and the wavetable position knob.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/wavetable_morph_osc.h"
#include "gui/nodes/gui_node.h"

#include <algorithm>

namespace graph::nodes::oscillators::wavetable_morph_osc {

namespace {
// GUI ports: "Freq", "Out", then "WTPos", "Det" and "Smth".
constexpr uint8_t gui_port_position_mod = 2;
constexpr uint8_t gui_port_detune_mod = 3;
// "Smth" belongs to no component, so no knob gesture shows it.
constexpr uint8_t no_component = 0xFF;
}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.wt_position, input_position_mod);
    bindModInput(data.detune, input_detune_mod);
    bindModInput(data.smoothing, input_smoothing_mod);
    // The index is clamped because it selects a row of the four-row `frames` array. A value of 7
    // would otherwise reach past frame 3; here it shows frame 3.
    const int32_t frame = std::clamp(data.edit_frame.value, 0, int32_t(frame_count - 1));
    data.edit_points = {data.frames[frame], point_count};
    data.shown_frame = data.edit_frame.value;
    gui_node.width = 10;
    gui_node.height = 3.5f;
    // The three counts have to cover the writes below: components 0 to 5, ports 0 to 4 and params
    // 0 to 4. On failure the error is returned before those arrays are touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, 5, 5); !made) return made;

    auto& c = gui_node.components;
    c[0].kind = gui::ComponentKind::bar_editor;
    c[0].binding = {gui::BindingTag::bar_editor, &data.edit_points};
    // The rects tile the 10 x 3.5 face. The bars (8 wide) and the knob (2) fill the top 2.5, and
    // the bottom row adds up as 2.75 + 2.5 + 2.5 + 2.25 = 10. Widening one field means narrowing
    // another.
    c[0].rect = {0, 0, 8, 2.5f};
    c[1].kind = gui::ComponentKind::drag_select;
    c[1].binding = {gui::BindingTag::int_param, &data.edit_frame};
    c[1].label = "Frame";
    c[1].rect = {0, 2.5f, 2.75f, 1};  // room for "Frame 1"
    c[1].config = {.options = frame_options, .default_index = 0};
    c[2].kind = gui::ComponentKind::drag_select;
    c[2].binding = {gui::BindingTag::int_param, &data.preset};
    c[2].label = "Wave";
    c[2].rect = {2.75f, 2.5f, 2.5f, 1};
    c[2].config = {.options = preset_options, .default_index = 0};
    c[3].kind = gui::ComponentKind::drag_int;
    c[3].binding = {gui::BindingTag::int_param, &data.unison};
    c[3].label = "Unison";
    c[3].rect = {5.25f, 2.5f, 2.5f, 1};
    // These limits and the default repeat those given to `unison` in Data, as the detune limits
    // below repeat theirs, so both places must change together.
    c[3].config = {.int_min = 1, .int_max = 8, .int_default = 1};
    c[4].kind = gui::ComponentKind::drag_float;
    c[4].binding = {gui::BindingTag::float_param, &data.detune};
    c[4].label = "Detune";
    c[4].rect = {7.75f, 2.5f, 2.25f, 1};
    c[4].config = {.min = 0, .max = 100, .default_value = 10};
    c[5].kind = gui::ComponentKind::knob;
    c[5].binding = {gui::BindingTag::float_param, &data.wt_position};
    c[5].label = "WT POS";
    c[5].rect = {8, 0, 2, 2.5f};

    const NodeDef def = getNodeDef(NodeType::WavetableMorphOsc);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    const struct {
        std::string_view name;
        uint8_t input;
        float position;
        // Index into `c` above: 5 is the position knob and 4 the detune field, so reordering the
        // components means updating this column.
        uint8_t component;
    } mods[] = {{"WTPos", input_position_mod, 0.5f, 5},
                {"Det", input_detune_mod, 1.5f, 4},
                {"Smth", input_smoothing_mod, 2.5f, no_component}};
    for (uint8_t k = 0; k < 3; ++k) {
        // Row k lands on port 2 + k, so "Det" must stay the second row to match
        // `gui_port_detune_mod` (3).
        gui::GUIPort& port = gui_node.ports[gui_port_position_mod + k];
        port = gui::modPort(mods[k].name, mods[k].input, mods[k].component);
        // Position and kind are set after `modPort`, because that assignment replaces the whole
        // port.
        port.position = mods[k].position;
        port.kind = kindByte(SignalKind::Control);
    }

    gui_node.params[0] = {"Frame", &data.edit_frame, gui::ParamKind::Integer, 0, 0};
    gui_node.params[1] = {"Wave", &data.preset, gui::ParamKind::Integer, 0, 0};
    gui_node.params[2] = {"Unison", &data.unison, gui::ParamKind::Integer, 0, 0};
    // Detune and WT POS name their modulation ports here; smoothing has a port but no entry in
    // this list.
    gui_node.params[3] = {"Detune", &data.detune, gui::ParamKind::Float, gui_port_detune_mod, 1};
    gui_node.params[4] = {"WT POS", &data.wt_position, gui::ParamKind::Float, gui_port_position_mod, 1};
    return {};
}

// `refreshGUI` is registered too because `setupGUI` binds the bars to a single frame, and later
// changes of the selector have to be followed.
void registerGUI() { registerNodeGUI(NodeType::WavetableMorphOsc, setupGUI, refreshGUI); }

}  // namespace graph::nodes::oscillators::wavetable_morph_osc
