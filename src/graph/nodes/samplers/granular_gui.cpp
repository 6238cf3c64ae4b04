// Canvas side of Granular: the waveform with the region markers and the grains' play
// markers, ten knobs with their hidden modulation ports (named by the bare knob labels),
// the Sync and Rec toggles and the grid-step selector.
#include "graph/nodes/component_rows_gui.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::granular {

namespace {

// One knob's parameter, label, node input and place. The parameter is a pointer to member, so one
// constexpr table serves the record of any node.
struct KnobRow {
    ModParam Data::*param;
    std::string_view label;
    uint8_t input;
    gui::ComponentRect rect;
};
// Knob order is component order and modulation-port order.
constexpr KnobRow knobs[] = {
    {&Data::position, "Pos", input_position_mod, {4, 3.5f, 2, 2.5f}},
    {&Data::grain_size, "Size", input_size_mod, {0, 3.5f, 2, 2.5f}},
    {&Data::grain_density, "Dens", input_density_mod, {2, 3.5f, 2, 2.5f}},
    {&Data::pitch, "Pitch", input_pitch_mod, {0, 6, 2, 2.5f}},
    {&Data::position_jitter, "Jitter", input_jitter_mod, {6, 3.5f, 2, 2.5f}},
    {&Data::spray, "Spray", input_spray_mod, {8, 3.5f, 2, 2.5f}},
    {&Data::amplitude_jitter, "Amp", input_amp_jitter_mod, {10, 3.5f, 2, 2.5f}},
    {&Data::pitch_jitter, "P.Jit", input_pitch_jitter_mod, {2, 6, 2, 2.5f}},
    {&Data::octave_range, "Oct", input_octave_mod, {4, 6, 2, 2.5f}},
    {&Data::reverse_chance, "Rev", input_reverse_mod, {6, 6, 2, 2.5f}},
};
// Component 0 is the waveform.
constexpr size_t first_knob = 1;
// Ports 0 to 2 are the plain inputs and port 3 is the output.
constexpr size_t first_mod_port = 4;

}  // namespace

// Fills the components first and the ports after them. The bindings hold addresses inside the
// node's State, so the State must stay in place as long as they are used.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    for (const KnobRow& k : knobs) bindModInput(data.*k.param, k.input);
    nameEmptyAsNoSample(sampleFile(s));
    s.waveform_view.single_marker = 0;

    // 14 components: the waveform, ten knobs and three rows. The ports also come to 14, four plus
    // one per knob. A failed allocation returns before any component is written.
    if (auto made = gui::allocateGUINode(memory, gui_node, 14, first_mod_port + std::size(knobs), 0); !made) {
        return made;
    }
    gui_node.width = 12;
    gui_node.height = 8.5f;

    using K = gui::ComponentKind;
    using B = gui::BindingTag;
    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = K::waveform_display;
    c[0].binding = {B::waveform_view, &s.waveform_view};
    c[0].rect = {0, 0, 12, 3.5f};
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = c[first_knob + k];
        knob.kind = K::knob;
        knob.binding = {B::float_param, &(data.*knobs[k].param)};
        knob.label = knobs[k].label;
        knob.rect = knobs[k].rect;
    }
    const ComponentRow rows[] = {
        {K::toggle, "Sync", {B::bool_field, &data.tempo_sync}, {8, 6, 2, 1.5f}, {}},
        {K::drag_select, "", {B::u32_field, &data.sync_division}, {8, 7.5f, 4, 1}, division_options},
        {K::toggle, "Rec", {B::bool_field, &s.rec_toggle}, {10, 6, 2, 1.5f}, {}},
    };
    // The rows follow the knobs: Sync is component 11, the grid step 12 and Rec 13.
    for (size_t r = 0; r < std::size(rows); ++r) {
        gui::NodeComponent& row = c[first_knob + std::size(knobs) + r];
        row.kind = rows[r].kind;
        row.label = rows[r].label;
        row.binding = rows[r].binding;
        row.rect = rows[r].rect;
        row.config.options = rows[r].options;
    }
    // 12 is the grid-step selector, a fixed index that must move if a knob or an earlier row is
    // added. Option 2 is "1/16", the record's own initial sync_division.
    c[12].config.default_index = 2;

    const NodeDef def = getNodeDef(NodeType::Granular);
    for (uint8_t p = 0; p < 3; ++p) gui_node.ports[p] = gui::portFromDef(def.ports[p], p);
    gui_node.ports[3] = gui::portFromDef(def.ports[3], output_out);
    // Port and input numbers differ by one because the output sits at port 3: Pos (k = 0) is port
    // 4, input 3, component 1.
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui_node.ports[first_mod_port + k] = gui::modPort(knobs[k].label, knobs[k].input, uint8_t(first_knob + k));
    }
    // Comes last because it reads the components filled above.
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

void registerGUI() { registerNodeGUI(NodeType::Granular, setupGUI, refreshGUI); }

}  // namespace graph::nodes::samplers::granular
