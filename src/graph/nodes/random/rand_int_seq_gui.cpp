// Canvas side of Weighted Random: eight weight sliders over eight value knobs, "Clock"
// and "Out".
#include <algorithm>
#include <cmath>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/rand_int_seq.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::rand_int_seq {

namespace {

// Builds one column per slot, 1.5 wide, so eight columns fill the width of 12; sliders of height 3
// over knobs of height 2 fill the height of 5.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    RandIntSeqData& data = node.data<RandIntSeqData>();
    gui_node.width = 12;
    gui_node.height = 5;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2 * slot_count, 2, 0); !made) return made;
    for (size_t k = 0; k < slot_count; ++k) {
        // A slider cannot show a weight outside its travel.
        ModParam& weight = data.probabilities[k];
        // The result is written back into the node's state, so later picks use it too: 1.3 becomes
        // 1, and NaN becomes 1, the default weight.
        weight.value = std::isnan(weight.value) ? 1.0f : std::clamp(weight.value, 0.0f, 1.0f);
        const float x = 1.5f * float(k);
        // Slot k owns components 2k and 2k + 1. Slot 3 has its slider at 6 and its knob at 7, with
        // x = 4.5; the 0.25 centres the slider, 1 wide, in its column.
        gui_node.components[2 * k] = {.kind = gui::ComponentKind::slider,
                                      .binding = {gui::BindingTag::float_param, &weight},
                                      .rect = {0.25f + x, 0, 1, 3},
                                      .config = {.vertical = true}};
        gui_node.components[2 * k + 1] = {.kind = gui::ComponentKind::knob_int,
                                          .binding = {gui::BindingTag::int_param, &data.values[k]},
                                          .rect = {x, 3, 1.5f, 2}};
    }
    const NodeDef def = getNodeDef(NodeType::RandIntSeq);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_clock);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RandIntSeq, setupGUI, nullptr); }

}  // namespace graph::nodes::random::rand_int_seq
