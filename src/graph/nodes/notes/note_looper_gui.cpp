// Canvas side of the Note Looper: the Rec toggle, the Play, Clr and Bounce buttons and
// the mode, quantise and after-take selectors, with the ports moved to fit them.
#include <algorithm>
#include <span>

#include "graph/nodes/notes/note_looper.h"
#include "graph/nodes/component_rows_gui.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::notes::note_looper {

namespace {

// Where the face draws each port of the type, in the type's port order.
constexpr float face_port_positions[] = {1, 2, 3, 4, 5, 3.5f};

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    if (auto made = gui::allocateGUINode(memory, gui_node, 7, 6, 3); !made) return made;
    gui_node.width = 6.5f;
    gui_node.height = 5;

    using K = gui::ComponentKind;
    using B = gui::BindingTag;
    const ComponentRow rows[] = {
        {K::toggle, "Rec", {B::bool_field, &s.rec_toggle}, {0, 0, 1.5f, 2}, {}},
        {K::button, "Play", {B::bool_field, &s.play_button}, {1.5f, 0, 1.5f, 2}, {}},
        {K::button, "Clr", {B::bool_field, &s.clear_button}, {3, 0, 1.5f, 2}, {}},
        {K::button, "Bounce", {B::bool_field, &s.bounce_button}, {5, 0, 1.5f, 2}, {}},
        {K::drag_select, "Mode", {B::int_param, &data.mode}, {0, 2, 6.5f, 1}, mode_options},
        {K::drag_select, "Quantise", {B::int_param, &data.quantise}, {0, 3, 6.5f, 1}, quantise_options},
        {K::drag_select, "After Rec", {B::int_param, &data.post_record}, {0, 4, 6.5f, 1}, post_record_options},
    };
    fillComponents(gui_node, rows);

    const NodeDef def = getNodeDef(NodeType::NoteLooper);
    for (size_t p = 0; p < std::size(face_port_positions); ++p) {
        const bool output = def.ports[p].isOutput();
        gui_node.ports[p] = gui::portFromDef(def.ports[p], output ? output_notes : uint8_t(p));
        gui_node.ports[p].position = face_port_positions[p];
    }

    const gui::ParamDescriptor params[] = {
        {.label = "Mode", .param = &data.mode, .kind = gui::ParamKind::Integer},
        {.label = "Quantise", .param = &data.quantise, .kind = gui::ParamKind::Integer},
        {.label = "After Rec", .param = &data.post_record, .kind = gui::ParamKind::Integer},
    };
    std::copy(std::begin(params), std::end(params), gui_node.params.begin());
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::NoteLooper, setupGUI, refreshGUI); }

}  // namespace graph::nodes::notes::note_looper
