// Canvas side of the Limiter: the Thresh knob and three drag fields, each with its
// hidden modulation port.
#include "graph/registry/node_tables.h"
#include "graph/nodes/compression/limiter.h"
#include "graph/nodes/effect_face_gui.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::compression::limiter {

namespace {

using namespace effect_face;

// Builds the face from controls placed in components and the modulation rows in params; both refer
// to the same four fields of the node's Data.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<Data>();
    const gui::NodeComponent components[] = {
        knob("Thresh", d.threshold, {0, 0, 2, 3}),
        dragFloat("Atk", d.attack, {2, 0, 3.5f, 1}, {.span = 4, .decimals = 3}),
        dragFloat("Rel", d.release, {2, 1, 3.5f, 1}, {.span = 8}),
        dragFloat("Gain", d.makeup_gain, {2, 2, 3.5f, 1}, {.span = 8}),
    };
    // Row order has to match the order in which init calls bindModInput: Thresh is input 1 and
    // Gain is input 4.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Thresh", "Thresh Mod", d.threshold, m + 0, 0),
        floatParam("Atk", "Atk Mod", d.attack, m + 1, 1),
        floatParam("Rel", "Rel Mod", d.release, m + 2, 2),
        floatParam("Gain", "Gain Mod", d.makeup_gain, m + 3, 3),
    };
    // The width is the knob's 2 plus the fields' 3.5, and the height is three field rows of 1.
    return buildFace(memory, gui_node, NodeType::Limiter, 5.5f, 3, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Limiter, setupGUI, nullptr); }

}  // namespace graph::nodes::compression::limiter
