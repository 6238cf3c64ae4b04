// Canvas side of Whisper: six knobs in a row.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/whisper.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::whisper {

namespace {

using namespace effect_face;

// Each Data field is bound twice, once to a knob and once to a modulated parameter. Both bindings
// must point at the same field, or modulation would act on a different value from the one the knob
// shows.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    const gui::NodeComponent components[] = {
        knob("Talk", d.talk, {0, 0, 2, 2.5f}),     knob("Breath", d.breath, {2, 0, 2, 2.5f}),
        knob("Sibil.", d.sibilance, {4, 0, 2, 2.5f}), knob("Clicks", d.clicks, {6, 0, 2, 2.5f}),
        knob("Close", d.close, {8, 0, 2, 2.5f}),   knob("Level", d.level, {10, 0, 2, 2.5f}),
    };
    // Modulation inputs are consecutive from input_first_mod, so Clicks takes m + 3. A parameter
    // inserted in the middle shifts the numbers of those after it.
    constexpr uint8_t m = input_first_mod;
    const ModulatedParam params[] = {
        floatParam("Talk", "Talk Mod", d.talk, m + 0, 0),
        floatParam("Breath", "Breath Mod", d.breath, m + 1, 1),
        floatParam("Sibil.", "Sibil. Mod", d.sibilance, m + 2, 2),
        floatParam("Clicks", "Clicks Mod", d.clicks, m + 3, 3),
        floatParam("Close", "Close Mod", d.close, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
    };
    // The width of 12 is six knobs of 2 units each.
    return buildFace(memory, gui_node, NodeType::Whisper, 12, 2.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Whisper, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::whisper
