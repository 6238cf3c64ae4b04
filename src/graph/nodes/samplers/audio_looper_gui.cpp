// Canvas side of the Audio Looper: the loop display, the Mon and Rec toggles, the Play
// and Clr buttons, the overdub feedback knob and the mode, grid and after-take selectors.
#include "graph/nodes/samplers/audio_looper.h"
#include "graph/nodes/component_rows_gui.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::audio_looper {

// Binds the controls directly to fields inside the node's State, so a change on the canvas lands
// there without a copy. State therefore has to stay at its address for as long as this face is in
// use.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    // The display follows these flags through pointers, so they need no refresh from here.
    s.view.has_loop = &s.has_loop;
    s.view.recording = &s.showing_recording;

    // The counts are the nine rows, five ports and five params filled in below. Adding an entry to
    // one of those tables means raising its count here too.
    if (auto made = gui::allocateGUINode(memory, gui_node, 9, 5, 5); !made) return made;
    gui_node.width = 9;
    gui_node.height = 7.5f;

    using K = gui::ComponentKind;
    using B = gui::BindingTag;
    // Each rectangle is x, y, width, height in the node's own units. The lowest rows start at 6.5
    // and are 1 high, which gives the node height of 7.5.
    const ComponentRow rows[] = {
        {K::toggle, "Mon", {B::bool_param, &data.monitor}, {0, 3.5f, 1.5f, 2}, {}},
        {K::toggle, "Rec", {B::bool_field, &s.panel_rec}, {1.5f, 3.5f, 1.5f, 2}, {}},
        {K::button, "Play", {B::bool_field, &s.panel_play}, {3, 3.5f, 1.5f, 2}, {}},
        {K::button, "Clr", {B::bool_field, &s.panel_clear}, {4.5f, 3.5f, 1.5f, 2}, {}},
        {K::drag_select, "Mode", {B::int_param, &data.mode}, {0, 5.5f, 4.5f, 1}, mode_options},
        {K::drag_select, "Quant", {B::int_param, &data.quantise}, {0, 6.5f, 4.5f, 1}, quantise_options},
        {K::knob, "Ovdb Fbk", {B::float_param, &data.feedback}, {6.5f, 3.5f, 2, 2.5f}, {}},
        {K::drag_select, "After Rec", {B::int_param, &data.post_record}, {4.5f, 6.5f, 4.5f, 1}, post_record_options},
        {K::looper_display, "", {B::looper, &s.view}, {0, 0, 9, 3.5f}, {}},
    };
    fillComponents(gui_node, rows);

    const NodeDef def = getNodeDef(NodeType::AudioLooper);
    // The definition lists the four inputs first, so their position doubles as the input number.
    // The output follows at index 4 but is numbered from 0 again.
    for (size_t p = 0; p < 4; ++p) gui_node.ports[p] = gui::portFromDef(def.ports[p], uint8_t(p));
    gui_node.ports[4] = gui::portFromDef(def.ports[4], output_out);

    const gui::ParamDescriptor params[] = {
        {.label = "Monitor", .param = &data.monitor, .kind = gui::ParamKind::Bool},
        {.label = "Mode", .param = &data.mode, .kind = gui::ParamKind::Integer},
        {.label = "Quantise", .param = &data.quantise, .kind = gui::ParamKind::Integer},
        {.label = "Feedback", .param = &data.feedback, .kind = gui::ParamKind::Float},
        {.label = "After Rec", .param = &data.post_record, .kind = gui::ParamKind::Integer},
    };
    std::copy(std::begin(params), std::end(params), gui_node.params.begin());
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::AudioLooper, setupGUI, refreshGUI); }

}  // namespace graph::nodes::samplers::audio_looper
