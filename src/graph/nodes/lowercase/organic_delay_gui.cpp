// Canvas side of the Organic Delay: six knobs in a row; Time shows its value.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::organic_delay {

namespace {

using namespace effect_face;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // This reference reaches the record inside the node's own state, so the controls and
    // modulation rows below are built from live parameters, not from a copy.
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Time", d.time, {0, 0, 2, 2.5f}, {.show_value = true}),
        knob("Feedback", d.feedback, {2, 0, 2, 2.5f}),
        knob("Drift", d.drift, {4, 0, 2, 2.5f}),
        knob("Tone", d.tone, {6, 0, 2, 2.5f}),
        knob("Cross", d.cross, {8, 0, 2, 2.5f}),
        knob("Mix", d.mix, {10, 0, 2, 2.5f}),
    };
    // The rows follow the input order noted beside input_first_mod. Input 0 carries the audio, so
    // Time Mod is input 1 and Mix Mod is input 6. A reordered row must keep its own offset.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Time", "Time Mod", d.time, m + 0, 0),
        floatParam("Feedback", "Feedback Mod", d.feedback, m + 1, 1),
        floatParam("Drift", "Drift Mod", d.drift, m + 2, 2),
        floatParam("Tone", "Tone Mod", d.tone, m + 3, 3),
        floatParam("Cross", "Cross Mod", d.cross, m + 4, 4),
        floatParam("Mix", "Mix Mod", d.mix, m + 5, 5),
    };
    // The face is 12 wide because the Mix knob starts at 10 and takes 2.
    return buildFace(memory, gui_node, NodeType::OrganicDelay, 12, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::OrganicDelay, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::organic_delay
