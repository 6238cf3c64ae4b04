// Canvas side of Mixer and MiniMixer.
#include <string_view>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/mixers/mixer.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::mixers::mixer {

namespace {

// Equals the height of the master slider, so the strips start right below it. The eighth strip
// runs from 1.5 + 2.5 * 7 = 19 to 21.5, the node's full height.
constexpr float channel_strip_top = 1.5f;
constexpr float channel_strip_height = 2.5f;
constexpr std::string_view mini_volume_labels[mini_mixer_channels] = {"1", "2", "3", "4"};

// Returns a component with a default config; callers adjust config afterwards, since assigning the
// result replaces the whole component.
gui::NodeComponent component(gui::ComponentKind kind, gui::BindingTag tag, void* target, std::string_view label,
                             gui::ComponentRect rect) {
    gui::NodeComponent c;
    c.kind = kind;
    c.binding = {tag, target};
    c.label = label;
    c.rect = rect;
    return c;
}

// Every input GUI port is named "In"; the engine ports keep their numbers.
void setupPorts(gui::GUINode& gui_node, NodeType type) {
    // Call this only after allocateGUINode, which has to provide a slot for each port of the
    // definition. The name is replaced after portFromDef because that assignment overwrites the
    // whole port.
    const NodeDef def = getNodeDef(type);
    uint8_t in = 0, out = 0;
    for (size_t p = 0; p < def.ports.size(); ++p) {
        const PortDef& port = def.ports[p];
        gui_node.ports[p] = gui::portFromDef(port, port.isOutput() ? out++ : in++);
        if (!port.isOutput()) gui_node.ports[p].name = "In";
    }
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    gui_node.width = 6;
    gui_node.height = 21.5f;
    // One master slider plus four controls per channel makes 33 components; eight inputs and one
    // output make 9 ports. The final 0 is the param count, as there are no modulation inputs.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1 + 4 * mixer_channels, mixer_channels + 1, 0); !made) {
        return made;
    }
    gui::NodeComponent& master = gui_node.components[0];
    master = component(gui::ComponentKind::slider, gui::BindingTag::float_param, &data.master_volume, "", {0, 0, 6, 1.5f});
    // Repeats the 0 to 1.2 range of mixer_volume; keep the two in step.
    master.config.min = 0.0f;
    master.config.max = 1.2f;

    for (size_t i = 0; i < mixer_channels; ++i) {
        const float y = channel_strip_top + channel_strip_height * float(i);
        // Channel i owns four consecutive components after the master: channel 0 has 1 to 4 and
        // channel 7 has 29 to 32, the last allocated.
        gui::NodeComponent* strip = &gui_node.components[1 + 4 * i];
        strip[0] = component(gui::ComponentKind::knob, gui::BindingTag::float_param, &data.volumes[i], "Vol",
                             {0, y, 2, channel_strip_height});
        strip[1] = component(gui::ComponentKind::knob, gui::BindingTag::float_param, &data.pans[i], "Pan",
                             {2, y, 2, channel_strip_height});
        strip[1].config.centered = true;
        strip[2] = component(gui::ComponentKind::toggle, gui::BindingTag::bool_param, &data.mutes[i], "M",
                             {4, y, 1, channel_strip_height});
        strip[3] = component(gui::ComponentKind::toggle, gui::BindingTag::bool_param, &data.solos[i], "S",
                             {5, y, 1, channel_strip_height});
    }
    setupPorts(gui_node, NodeType::Mixer);
    return {};
}

Status setupMiniGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The controls point straight into this record, so it must stay in place while the GUI node is
    // in use.
    MiniData& data = node.data<MiniData>();
    gui_node.width = 3;
    gui_node.height = 6;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1 + mini_mixer_channels, mini_mixer_channels + 1, 0);
        !made) {
        return made;
    }
    gui_node.components[0] =
        component(gui::ComponentKind::knob, gui::BindingTag::float_param, &data.master_volume, "", {0.5f, 0, 2, 2});
    for (size_t i = 0; i < mini_mixer_channels; ++i) {
        gui::NodeComponent& field = gui_node.components[1 + i];
        // Rows one unit high sit below the two-unit master knob, at y 2 to 5, and end at the
        // node's height of 6.
        field = component(gui::ComponentKind::drag_float, gui::BindingTag::float_param, &data.volumes[i],
                          mini_volume_labels[i], {0, 2.0f + float(i), 3, 1});
        field.config.min = 0.0f;
        field.config.max = 1.0f;
        // Matches the default_value of mini_volume, which differs from its starting value of 1.0.
        field.config.default_value = 0.8f;
    }
    setupPorts(gui_node, NodeType::MiniMixer);
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::Mixer, setupGUI, nullptr);
    registerNodeGUI(NodeType::MiniMixer, setupMiniGUI, nullptr);
}

}  // namespace graph::nodes::mixers::mixer
