// Canvas side of the Feedback node.
#include "graph/nodes/special/feedback.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::special::feedback {

namespace {

// The position in this list is the stored value: 0 is off, and process treats any other value as
// on. It repeats the list in the node's parameter table, so keep both in the same order.
constexpr std::string_view clip_options[] = {"Off", "On"};

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // Names the same input that init binds. The components and params below hold pointers into the
    // node's own Data, so an edit on the face reaches the values that process reads.
    bindModInput(data.gain, input_gain_mod);
    gui_node.width = 3;
    gui_node.height = 2;
    // Room for 2 components, 3 ports and 2 params, matching the indices filled below. A new entry
    // needs its count raised here first.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 3, 2); !made) return made;

    gui::NodeComponent& gain = gui_node.components[0];
    gain.kind = gui::ComponentKind::drag_float;
    gain.binding = {gui::BindingTag::float_param, &data.gain};
    gain.label = "Gain";
    gain.rect = {0, 1, 3, 1};
    gain.config = {.min = 0.0f, .max = 1.5f, .default_value = 1.0f, .drag_scale = 8.0f, .skew = 1.0f, .decimals = 2};

    gui::NodeComponent& clip = gui_node.components[1];
    clip.kind = gui::ComponentKind::drag_select;
    clip.binding = {gui::BindingTag::int_param, &data.clip};
    clip.label = "Clip";
    clip.rect = {0, 0, 3, 1};
    clip.config = {.options = clip_options, .default_index = 0};

    const NodeDef def = getNodeDef(NodeType::Feedback);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    // The definition's ports list holds just In and Out, so the modulation port is built
    // separately.
    gui_node.ports[2] = gui::modPort("Gain Mod", input_gain_mod, 0);

    gui_node.params[0] = {"Gain", &data.gain, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {"Clip", &data.clip, gui::ParamKind::Integer, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Feedback, setupGUI, nullptr); }

}  // namespace graph::nodes::special::feedback
