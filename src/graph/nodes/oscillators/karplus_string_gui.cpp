// Canvas side of the plucked strings: the exciter's waveform with its region markers,
// six knobs, the impulse selector, and the parameters' modulation ports (named by the
// parameter's label alone, hidden at first).
#include <cstring>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::karplus_string {

namespace {

// Holds a pointer to a member, not an address, so one constant table serves the Data record of
// either node type.
struct KnobRow {
    ModParam Data::*param;
    std::string_view label;
};
// Row k fixes four numbers at once: modulation input 2 + k, component 1 + k, port 3 + k and
// descriptor k. Tune, at k = 5, gets input 7, component 6, port 8 and descriptor 5, so moving a
// row also moves its parameter to another input.
constexpr KnobRow knobs[] = {
    {&Data::decay, "Decay"}, {&Data::brightness, "Bright"}, {&Data::position, "Pos"},
    {&Data::level, "Level"}, {&Data::duration, "Dur"},      {&Data::tune, "Tune"},
};

// The components keep pointers into `shared`, so the node's state must stay where it is for as
// long as the canvas uses them.
Status setupCommon(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, Shared& shared) {
    Data& data = shared.data;
    for (size_t k = 0; k < std::size(knobs); ++k) bindModInput(data.*knobs[k].param, first_mod_input + k);
    // Only an empty name takes the placeholder; a name already in the record is kept.
    if (data.display_name_len == 0) {
        std::memcpy(data.display_name, no_sample_name.data(), no_sample_name.size());
        data.display_name_len = no_sample_name.size();
    }
    // Index 63 is the last byte of the array, so a length up to 63 gets its closing zero and a
    // longer one writes nothing.
    if (data.display_name_len <= max_name_length) data.display_name[data.display_name_len] = 0;

    gui_node.width = 12;
    gui_node.height = 7.5f;
    // Eight components are the display, six knobs and the selector; nine ports are the three fixed
    // ones and six modulation inputs. The arrays are indexed below, so a failure must return here.
    if (auto made = gui::allocateGUINode(memory, gui_node, 8, 9, 6); !made) return made;

    gui::NodeComponent& display = gui_node.components[0];
    display.kind = gui::ComponentKind::waveform_display;
    display.binding = {gui::BindingTag::waveform_view, &shared.waveform_binding};
    display.rect = {0, 0, 12, 3.5f};

    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui::NodeComponent& knob = gui_node.components[1 + k];
        knob.kind = gui::ComponentKind::knob;
        knob.binding = {gui::BindingTag::float_param, &(data.*knobs[k].param)};
        knob.label = knobs[k].label;
        // Six knobs two units wide fill the width of 12, and the row ends at 3.5 + 2.5 = 6, where
        // the selector starts.
        knob.rect = {2.0f * float(k), 3.5f, 2, 2.5f};
    }

    gui::NodeComponent& selector = gui_node.components[7];
    selector.kind = gui::ComponentKind::drag_select;
    // ImpulseType is stored as a uint32_t, so it can be bound as a plain number; the option list
    // must keep the order of the enum's values.
    selector.binding = {gui::BindingTag::u32_field, &data.impulse_type};
    selector.label = "Impulse";
    selector.rect = {0, 6, 12, 1.5f};
    selector.config = {.options = impulse_type_options, .default_index = 0};

    const NodeDef def = getNodeDef(type);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_trig);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_out);
    for (size_t k = 0; k < std::size(knobs); ++k) {
        gui_node.ports[3 + k] = gui::modPort(knobs[k].label, uint8_t(first_mod_input + k), uint8_t(1 + k));
        gui_node.params[k] = gui::ParamDescriptor{.label = knobs[k].label,
                                                  .param = &(data.*knobs[k].param),
                                                  .kind = gui::ParamKind::Float,
                                                  .mod_port = uint8_t(3 + k),
                                                  .has_mod_port = 1};
    }
    return {};
}

}  // namespace

// The node is const, yet the state it yields is written by setupCommon. The state type named here
// must be the one this node type was created with.
Status Mono::setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupCommon(memory, gui_node, NodeType::KarplusString, node.data<MonoState>().shared);
}

Status Poly::setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupCommon(memory, gui_node, NodeType::PolyKarplusString, node.data<PolyState>().shared);
}

void registerGUI() {
    registerNodeGUI(NodeType::KarplusString, Mono::setupGUI, refreshGUI);
    registerNodeGUI(NodeType::PolyKarplusString, Poly::setupGUI, refreshGUI);
}

}  // namespace graph::nodes::oscillators::karplus_string
