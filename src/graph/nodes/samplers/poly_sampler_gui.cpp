// Canvas side of the Sampler Synth: the waveform with its four region markers, eleven
// knobs and the loop-mode menu.
#include <cstring>

#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::poly_sampler {

namespace {

struct KnobRow {
    ModParam Data::*param;
    std::string_view label;
    float x, y;
};
// Components 1 to 3 and 5 to 12, in component order (the menu is component 4).
constexpr KnobRow knobs[] = {
    {&Data::start_point, "Start", 0, 3.5f},  {&Data::end_point, "End", 2, 3.5f},
    {&Data::root_note, "Root", 4, 3.5f},     {&Data::loop_start, "Lp St", 0, 6},
    {&Data::loop_end, "Lp End", 2, 6},       {&Data::loop_crossfade, "XFade", 4, 6},
    {&Data::amp_attack, "A", 0, 8.5f},       {&Data::amp_decay, "D", 2, 8.5f},
    {&Data::amp_sustain, "S", 4, 8.5f},      {&Data::amp_release, "R", 6, 8.5f},
    {&Data::master_vol, "Vol", 8, 8.5f},
};
// Table entries 0 to 2 land on components 1 to 3; entry 3 ("Lp St") would be component 4, so it
// and the later ones move up by one, and entry 10 ends on component 12.
constexpr size_t menu_index = 4;

}  // namespace

// Binds the face to addresses inside the node's State, so that State has to stay in place for as
// long as the face is used. The name is filled in first so that an empty record shows a text.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    nameEmptyAsNoSample(sampleFile(s));

    // One waveform, eleven knobs and one menu make 13 components; the 2 is for the ports filled in
    // below.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1 + std::size(knobs) + 1, 2, 0); !made) return made;
    gui_node.width = 10;
    gui_node.height = 11;

    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::waveform_display;
    c[0].binding = {gui::BindingTag::waveform_view, &s.waveform_view};
    c[0].rect = {0, 0, 10, 3.5f};
    for (size_t k = 0, index = 1; k < std::size(knobs); ++k, ++index) {
        if (index == menu_index) ++index;
        gui::NodeComponent& knob = c[index];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::float_param, &(data.*knobs[k].param)};
        knob.label = knobs[k].label;
        knob.rect = {knobs[k].x, knobs[k].y, 2, 2.5f};
    }
    // Component 3 is Root only because it is the third table entry; reordering the knobs means
    // changing this index too.
    c[3].config.snap_step = 1.0f;  // Root moves in semitones while dragged
    gui::NodeComponent& menu = c[menu_index];
    menu.kind = gui::ComponentKind::dropdown_menu;
    menu.binding = {gui::BindingTag::u32_field, &data.loop_mode};
    menu.rect = {6, 6.25f, 4, 1.5f};
    menu.config = {.options = loop_mode_options, .default_index = 0};

    const NodeDef def = getNodeDef(NodeType::PolySampler);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

void registerGUI() { registerNodeGUI(NodeType::PolySampler, setupGUI, refreshGUI); }

}  // namespace graph::nodes::samplers::poly_sampler
