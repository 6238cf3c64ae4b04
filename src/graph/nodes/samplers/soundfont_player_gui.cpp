// Canvas side of the SoundFont Player: the file's name above a drop-down of its presets.
// Both follow a newly loaded file.
#include <cstring>

#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::samplers::soundfont_player {

namespace {

constexpr std::string_view no_presets[] = {no_presets_option};

// Points the drop-down at the node's current options, or the single "(none)".
void showOptions(gui::GUINode& gui_node, const State& s) {
    if (gui_node.components.size() < 2) return;
    gui::NodeComponent& menu = gui_node.components[1];
    const auto options = presetOptions(s);
    menu.option_labels = options.empty() ? nullptr : options.data();
    menu.option_count = options.size();
}

// The engine rate followed, then the options of whatever file is loaded.
void refreshFace(gui::GUINode& gui_node, Node& node) {
    refreshGUI(gui_node, node);
    showOptions(gui_node, node.data<State>());
}

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    if (data.display_name_len == 0) {
        std::memcpy(data.display_name, no_font_name.data(), no_font_name.size());
        data.display_name[no_font_name.size()] = 0;
        data.display_name_len = no_font_name.size();
    }
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 2, 0); !made) return made;
    gui_node.width = 8;
    gui_node.height = 2.5f;
    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::label;
    c[0].binding = {gui::BindingTag::name_buffer, &s.name_label};
    c[0].rect = {0, 0, 8, 1};
    c[1].kind = gui::ComponentKind::dropdown_menu;
    c[1].binding = {gui::BindingTag::int_param, &data.preset_index};
    c[1].rect = {0, 1, 8, 1.5f};
    c[1].config.options = no_presets;
    showOptions(gui_node, s);

    const NodeDef def = getNodeDef(NodeType::SoundFontPlayer);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::SoundFontPlayer, setupGUI, refreshFace); }

}  // namespace graph::nodes::samplers::soundfont_player
