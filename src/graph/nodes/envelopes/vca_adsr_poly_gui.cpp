// Canvas side of VCA ADSR Poly: four knobs and the In, Gate and Out ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/envelope_gui.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"

namespace graph::nodes::envelopes::vca_adsr_poly {

namespace {

// The knobs and parameter entries are built from pointers into the node's own Data, so they act on
// the live settings. The counts passed to allocateGUINode have to cover the entries filled below:
// four components, three ports and four parameters.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    gui_node.width = 8;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 3, 4); !made) return made;

    ModParam* const params[] = {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time};
    constexpr std::string_view labels[] = {"A", "D", "S", "R"};
    for (uint8_t i = 0; i < 4; ++i) {
        // Steps of 2 put the knobs at 0, 2, 4 and 6, filling the width of 8 and matching the
        // rectangles in the node definition.
        gui_node.components[i] = knobComponent(*params[i], labels[i], 2.0f * i);
        gui_node.params[i] = {labels[i], params[i], gui::ParamKind::Float, 0, 0};
    }
    const NodeDef def = getNodeDef(NodeType::VcaAdsrPoly);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_gate);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::VcaAdsrPoly, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::vca_adsr_poly
