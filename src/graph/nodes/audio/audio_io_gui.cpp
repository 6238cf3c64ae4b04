// Canvas side of Audio Out and Audio In: one drop-down of the channels on offer.
#include "graph/core/engine_globals.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio/audio_io.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio {

namespace {

bool isOutput(const Node& node) { return node.nodeType() == NodeType::AudioOutput; }

// The two kinds lay out their state differently, so the type must be checked before the data is
// read. The result is mutable even from a const node because the GUI edits the row in place.
ChannelOptions& optionsOf(const Node& node) {
    return isOutput(node) ? node.data<OutputState>().options : node.data<InputState>();
}

// Points the drop-down at the node's current choices.
void showOptions(gui::GUINode& gui_node, ChannelOptions& options) {
    // A node whose GUI has no components yet has no menu to update.
    if (gui_node.components.empty()) return;
    gui::NodeComponent& menu = gui_node.components[0];
    menu.option_labels = options.labels;
    menu.option_count = options.option_count;
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    gui_node.width = 5;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 0); !made) return made;
    ChannelOptions& options = optionsOf(node);
    gui::NodeComponent& menu = gui_node.components[0];
    menu.kind = gui::ComponentKind::dropdown_menu;
    // The menu writes the row, not the channel code; refreshChannelChoice turns the row into a
    // code on the next refresh.
    menu.binding = {gui::BindingTag::u32_field, &options.selected};
    menu.rect = {0, 0, 5, 2};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(node.nodeType()).ports[0], 0);

    ChannelOwners& owners = isOutput(node) ? output_pair_owners : input_pair_owners;
    // With all claims of this kind dropped, the first list offers everything the device has;
    // refreshes then claim codes again and narrow it.
    owners.clear();
    const uint32_t count = isOutput(node) ? engine_output_channels.load() : engine_input_channels.load();
    buildFilteredOptions(options, node.id, count, owners);
    // A channel that is not on offer shows row 0 here, and `channel` changes only at the next
    // refresh.
    options.selected = 0;
    for (uint64_t i = 0; i < options.option_count; ++i) {
        if (options.values[i] == options.channel) options.selected = uint32_t(i);
    }
    showOptions(gui_node, options);
    return {};
}

void refreshGUI(gui::GUINode& gui_node, Node& node) {
    ChannelOptions& options = optionsOf(node);
    if (isOutput(node)) {
        refreshChannelChoice(options, node.id, output_pair_owners, engine_output_channels.load());
    } else {
        refreshChannelChoice(options, node.id, input_pair_owners, engine_input_channels.load());
    }
    // The menu holds its own copy of the option count, so it must be updated after each rebuild of
    // the list.
    showOptions(gui_node, options);
}

}  // namespace

// Both types can share these functions because each call checks the node's type.
void registerGUI() {
    registerNodeGUI(NodeType::AudioOutput, setupGUI, refreshGUI);
    registerNodeGUI(NodeType::AudioInput, setupGUI, refreshGUI);
}

}  // namespace graph::nodes::audio
