// Canvas side of Tavrin: six knobs in a row over the voice count, the transpose, the
// tempo and the Enigma switch.
#include "graph/nodes/effect_face_gui.h"
#include "graph/nodes/lowercase/tavrin.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::lowercase::tavrin {

namespace {

using namespace effect_face;

// Ports and positions below are tied to the node's input constants and to the order of the
// controls, so a new control has to be added to both tables together.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& d = node.data<State>().data;
    // The six knobs are 2 wide and the four controls below them 3 wide, so both rows fill the 12
    // units passed to buildFace; 2.5 plus 1 gives its height of 3.5.
    const gui::NodeComponent components[] = {
        knob("Density", d.density, {0, 0, 2, 2.5f}),
        knob("Chaos", d.chaos, {2, 0, 2, 2.5f}),
        knob("Bright", d.bright, {4, 0, 2, 2.5f}),
        knob("Pad", d.pad, {6, 0, 2, 2.5f}),
        knob("Reverb", d.reverb, {8, 0, 2, 2.5f}),
        knob("Level", d.level, {10, 0, 2, 2.5f}),
        dragInt("Voices", d.voices, 1, int32_t(voice_count), 3, {0, 2.5f, 3, 1}),
        dragInt("Trans", d.transpose, lowest_transpose, highest_transpose, 0, {3, 2.5f, 3, 1}),
        dragFloat("BPM", d.tempo, {6, 2.5f, 3, 1}),
        toggle("Enigma", d.enigma, {9, 2.5f, 3, 1}),
    };
    constexpr uint8_t m = input_first_mod;
    // The last number matches the control's place in the list above: Enigma is 9 because Voices,
    // Trans and BPM take 6 to 8. Voices and Trans are plain integers and have no entry here.
    const ModulatedParam params[] = {
        floatParam("Density", "Density Mod", d.density, m + 0, 0),
        floatParam("Chaos", "Chaos Mod", d.chaos, m + 1, 1),
        floatParam("Bright", "Bright Mod", d.bright, m + 2, 2),
        floatParam("Pad", "Pad Mod", d.pad, m + 3, 3),
        floatParam("Reverb", "Reverb Mod", d.reverb, m + 4, 4),
        floatParam("Level", "Level Mod", d.level, m + 5, 5),
        floatParamWithoutPort("BPM", d.tempo),
        toggleParam("Enigma", "Enigma Mod", d.enigma, input_enigma_mod, 9),
    };
    return buildFace(memory, gui_node, NodeType::Tavrin, 12, 3.5f, components, params);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Tavrin, setupGUI, nullptr); }

}  // namespace graph::nodes::lowercase::tavrin
