// Canvas side of the Arpeggiator++: Length and Octaves fields, then per step an index
// knob over the light of the step the next clock plays.
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/notes/arpeggiator_pp.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::notes::arpeggiator_pp {

namespace {

constexpr size_t component_count = 2 + 2 * step_count;

gui::NodeComponent field(std::string_view label, ModIntParam& param, float y) {
    // The fields go from 0 to 100; the process reads the values within their use.
    return {.kind = gui::ComponentKind::drag_int,
            .binding = {gui::BindingTag::int_param, &param},
            .label = label,
            .rect = {0, y, 3.5f, 1},
            .config = {.int_min = 0, .int_max = 100, .int_default = param.default_value}};
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    gui_node.width = 27.5f;
    gui_node.height = 3;
    const size_t ports = getNodeDef(NodeType::ArpeggiatorPP).ports.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, component_count, ports, 0); !made) return made;
    gui_node.components[0] = field("Length", data.length, 0);
    gui_node.components[1] = field("Octaves", data.octave_range, 2);
    for (size_t k = 0; k < step_count; ++k) {
        const float x = 3.5f + 1.5f * float(k);
        gui_node.components[2 + k] = effect_face::intKnob("", data.indices[k], {x, 0, 1.5f, 2});
        gui_node.components[2 + step_count + k] = {.kind = gui::ComponentKind::light,
                                                   .binding = {gui::BindingTag::bool_field, &data.step_lights[k]},
                                                   .rect = {x, 2, 1.5f, 1}};
    }
    clock::faces::copyDefPorts(gui_node, NodeType::ArpeggiatorPP);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ArpeggiatorPP, setupGUI, nullptr); }

}  // namespace graph::nodes::notes::arpeggiator_pp
