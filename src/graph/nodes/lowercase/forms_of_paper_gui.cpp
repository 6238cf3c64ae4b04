// Canvas side of Forms of Paper: five knobs over the gesture and material selectors.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/forms_of_paper.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::forms_of_paper {

namespace {

using namespace effect_face;
using lc_node::indexField;

// Builds the node's face from two lists over the same saved Data: the components place the knobs
// and selectors on the grid, and the parameters tie each knob to its modulation input. Both refer
// to fields of the node's own state, so edits reach the record that process reads.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // The positions repeat those of the params table in forms_of_paper.cpp; a layout change must
    // be made in both.
    const gui::NodeComponent components[] = {
        knob("Activity", d.activity, {0, 0, 2, 2.5f}),
        knob("Size", d.size, {2, 0, 2, 2.5f}),
        knob("Body", d.body, {4, 0, 2, 2.5f}),
        knob("Tone", d.tone, {6, 0, 2, 2.5f}),
        knob("Level", d.level, {8, 0, 2, 2.5f}),
        segmentSelector(indexField(d.gesture), gesture_options, {0, 2.5f, 10, 1.5f}),
        segmentSelector(indexField(d.material), material_options, {0, 4, 10, 1.5f}),
    };
    // Inputs count on from the first modulation input in the order Activity, Size, Body, Tone,
    // Level, so Tone is input 4.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Activity", "Activity Mod", d.activity, m + 0, 0),
        floatParam("Size", "Size Mod", d.size, m + 1, 1),
        floatParam("Body", "Body Mod", d.body, m + 2, 2),
        floatParam("Tone", "Tone Mod", d.tone, m + 3, 3),
        floatParam("Level", "Level Mod", d.level, m + 4, 4),
    };
    return buildFace(memory, gui_node, NodeType::FormsOfPaper, 10, 5.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::FormsOfPaper, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::forms_of_paper
