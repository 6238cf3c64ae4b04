// Canvas side of the waveform oscillators: one waveform selector, the Freq input and
// the Out output.
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::multi_waveform_osc {

namespace {

// Shared by both oscillators, which differ only in the port definitions `type` selects and in
// where the waveform lives. The selector keeps the pointer, so it must stay valid while the
// selector is in use.
Status setupCommon(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, OscWaveform* waveform) {
    gui_node.width = 4;
    gui_node.height = 1.5f;
    // Has to come before the component and port writes below; on failure neither is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 2, 0); !made) return made;

    gui::NodeComponent& selector = gui_node.components[0];
    selector.kind = gui::ComponentKind::drag_select;
    selector.binding = {gui::BindingTag::u32_field, waveform};
    // Centred vertically: 0.25 + 1 + 0.25 = 1.5, the node height.
    selector.rect = {0, 0.25f, 4, 1};
    selector.config = {.options = waveform_options, .default_index = 0};

    const NodeDef def = getNodeDef(type);
    // Both port constants are 0, as inputs and outputs are numbered separately; `def.ports` holds
    // them together, input first.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_freq);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return {};
}

}  // namespace

Status Mono::setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupCommon(memory, gui_node, NodeType::WaveformOsc, &node.data<Data>().waveform);
}

// Poly nodes store `PolyData`, where the waveform follows the voice buffers, so reading them as
// `Data` would bind the wrong bytes.
Status Poly::setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupCommon(memory, gui_node, NodeType::PolyOsc, &node.data<PolyData>().waveform);
}

void registerGUI() {
    registerNodeGUI(NodeType::WaveformOsc, Mono::setupGUI, nullptr);
    registerNodeGUI(NodeType::PolyOsc, Poly::setupGUI, nullptr);
}

}  // namespace graph::nodes::oscillators::multi_waveform_osc
